/*
 * Reads a size a disc may be asked to fill, either a disc name or a number with an optional K, M
 * or G suffix in powers of 1000, floored to whole bytes, and formats byte counts as short text.
 */
#include "disc_size.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavrol::disc {

bool parse_disc_size(const std::string& text, std::uint64_t& bytes) {
  if (text == "dvd5") return bytes = kDvd5Bytes, true;
  if (text == "dvd9") return bytes = kDvd9Bytes, true;
  if (text == "cd74") return bytes = kCd74Bytes, true;
  if (text == "cd80") return bytes = kCd80Bytes, true;
  // Must start with a digit, so "-1", "+5" and ".5" are refused before strtod.
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str()) return false;
  const std::string unit(end);
  double scale = 1;
  if (unit == "K" || unit == "k") scale = 1e3;
  else if (unit == "M") scale = 1e6;
  else if (unit == "G") scale = 1e9;
  else if (!unit.empty()) return false;
  const double value = std::floor(number * scale);
  // "4.7G" gives 4700000000; "0.5" floors to 0 and is refused, as is anything above 1e15.
  if (!(value >= 1) || value > 1e15) return false;
  bytes = static_cast<std::uint64_t>(value);
  return true;
}

std::string size_text(double bytes) {
  char text[32];
  // 812000000 bytes give "812.0 MB".
  if (bytes >= 1e9) std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  else if (bytes >= 1e6) std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  return text;
}

}  // namespace kavrol::disc
