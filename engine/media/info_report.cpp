/*
 * Holds the shared helpers of the info report: printf-style appending to a string, an h:mm:ss
 * clock, a display-aspect name, and describe_file, which tries the AVI description first and falls
 * back to the media layer.
 */
#include "media/info_report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace corvexa::media {

std::string clock_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  std::string text;
  // Hours do not wrap: 90061 seconds gives "25:01:01"; negative counts show as 0:00:00.
  append_format(text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

void append_format(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // The first pass only measures; the second needs the va_copy because a consumed va_list cannot
  // be reused. A size of 0 or an error appends nothing.
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::vector<char> line(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    text.append(line.data(), static_cast<std::size_t>(size));
  }
  va_end(again);
}

std::string display_aspect_text(int width, int height, int sample_num, int sample_den) {
  if (width <= 0 || height <= 0) return "";
  if (sample_num <= 0 || sample_den <= 0) sample_num = sample_den = 1;
  // Example: 720x576 with a 16:15 sample aspect gives 11520 / 8640 = 1.333, which is named "4:3".
  const double ratio = static_cast<double>(width) * sample_num / (static_cast<double>(height) * sample_den);
  // The shapes players and discs name, within a percent.
  static const struct {
    double value;
    const char* text;
  } kNamed[] = {{4.0 / 3.0, "4:3"}, {16.0 / 9.0, "16:9"}, {1.0, "1:1"}, {5.0 / 4.0, "5:4"},
                {3.0 / 2.0, "3:2"}, {16.0 / 10.0, "16:10"}, {9.0 / 16.0, "9:16"}, {3.0 / 4.0, "3:4"},
                {2.21, "2.21:1"}};
  for (const auto& named : kNamed)
    if (ratio > named.value * 0.99 && ratio < named.value * 1.01) return named.text;
  std::string text;
  append_format(text, "%.2f:1", ratio);
  return text;
}

InfoReport describe_file(const std::string& path) {
  if (std::optional<InfoReport> avi = describe_avi(path)) return *avi;
  return describe_media(path);
}

}  // namespace corvexa::media
