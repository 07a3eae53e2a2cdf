/*
 * Writes one run's progress and result to standard error in one of four styles, and the success
 * line to standard output. The style is shared by the whole process: take_output_options sets it
 * from --quiet and --progress, otherwise the first progress_style call chooses a bar on a terminal
 * and lines elsewhere. Each ProgressReporter copies the style when built, so it must be settled
 * before any reporter exists. A reporter prints its input's name once before its first note or
 * progress, leaves a bar line open until a note or a result closes it, and turns each ending into
 * an exit status.
 */
#include "progress_reporter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "stderr_relay.h"

namespace kavrol {

namespace {

// Used only once g_style_chosen is true; before that progress_style decides from the terminal.
ProgressStyle g_style = ProgressStyle::kLines;
bool g_style_chosen = false;

// The text is cut at 63 characters if longer.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Rounds to the nearest second, so 89.6 becomes 90 and "1:30".
std::string minutes_and_seconds(double seconds) {
  const int whole = static_cast<int>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressStyle progress_style() {
  if (!g_style_chosen) {
    g_style = ::isatty(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kLines;
    g_style_chosen = true;
  }
  return g_style;
}

void set_progress_style(ProgressStyle style) {
  g_style = style;
  g_style_chosen = true;
}

// Keeps every other argument in its order, so "kavrol-cli -q convert x.avi" becomes "kavrol-cli
// convert x.avi". Of several --progress options the last wins; "--progress" as the last argument
// has no value and is kept for the command to refuse. argv[argc] is reset to null so the list
// stays terminated.
bool take_output_options(int& argc, char** argv, std::string& error) {
  int kept = 1;
  bool quiet = false;
  const char* chosen = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--quiet") == 0 || std::strcmp(a, "-q") == 0) {
      quiet = true;
    } else if (std::strncmp(a, "--progress=", 11) == 0) {
      chosen = a + 11;
    } else if (std::strcmp(a, "--progress") == 0 && i + 1 < argc) {
      chosen = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  if (chosen != nullptr) {
    const std::string name = chosen;
    if (name == "json") {
      set_progress_style(ProgressStyle::kJson);
    } else if (name == "bar") {
      set_progress_style(ProgressStyle::kBar);
    } else if (name == "lines") {
      set_progress_style(ProgressStyle::kLines);
    } else if (name != "auto") {
      error = "unknown progress style '" + name + "' (auto, bar, lines or json)";
      return false;
    }
  }
  // JSON stays JSON: its last object carries the errors.
  if (quiet && progress_style() != ProgressStyle::kJson) set_progress_style(ProgressStyle::kQuiet);
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  // Lead bytes 0x80 to 0xC1 and 0xF5 up give 0, which also rejects two-byte overlong forms; "é" as
  // C3 A9 gives 2.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead >= 0xF5   ? 0
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or code points past U+10FFFF.
  if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
      (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
    return 0;
  return length;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else if (u < 0x80) {
      out += c;
    } else if (const std::size_t length = utf8_length(text, i); length > 0) {
      out.append(text, i, length);
      i += length - 1;
    } else {
      out += "\\ufffd";  // a byte of a name in another encoding: JSON stays UTF-8
    }
  }
  return out + "\"";
}

// The style is copied here, so a later change of style does not reach this reporter.
ProgressReporter::ProgressReporter(std::string input)
    : input_(std::move(input)), style_(progress_style()) {}

// A reporter ended with a bar open still ends its line.
ProgressReporter::~ProgressReporter() { end_bar(); }

void ProgressReporter::header() {
  if (header_shown_) return;
  header_shown_ = true;
  // JSON objects carry the input in each object, and the quiet style prints no heading.
  if (style_ == ProgressStyle::kBar || style_ == ProgressStyle::kLines) write_report(input_ + "\n");
}

void ProgressReporter::end_bar() {
  if (!bar_drawn_) return;
  bar_drawn_ = false;
  write_report("\n");
}

void ProgressReporter::note(const std::string& text) {
  switch (style_) {
    case ProgressStyle::kBar:
    case ProgressStyle::kLines:
      header();
      end_bar();
      write_report("  " + text + "\n");
      break;
    case ProgressStyle::kJson:
      write_report("{\"input\":" + json_string(input_) + ",\"note\":" + json_string(text) + "}\n");
      break;
    case ProgressStyle::kQuiet:
      break;
  }
}

// At 45.7% whole is 45 and 45 * 30 / 100 gives 13 '#' and 17 '-'. The '\r' redraws the line in
// place, and the padded tail overwrites a longer "left" text from the previous draw.
void ProgressReporter::draw_bar(double percent, double left) {
  const int whole = static_cast<int>(percent);
  const int width = 30;
  std::string bar(static_cast<std::size_t>(whole * width / 100), '#');
  bar.append(static_cast<std::size_t>(width) - bar.size(), '-');
  const std::string rest = left >= 0 ? "  " + minutes_and_seconds(left) + " left" : "";
  char line[128];
  std::snprintf(line, sizeof line, "\r  %-9s [%s] %3d%%%-14s", stage_.c_str(), bar.c_str(), whole,
                rest.c_str());
  write_report(line);
  bar_drawn_ = true;
}

void ProgressReporter::progress(const std::string& stage, double percent) {
  if (style_ == ProgressStyle::kQuiet) return;
  header();
  // Values outside 0 to 100 are clamped first, so 120 is treated as 100.
  percent = std::fmin(std::fmax(percent, 0.0), 100.0);
  const auto now = std::chrono::steady_clock::now();
  const bool new_stage = stage != stage_;
  if (new_stage) {
    stage_ = stage;
    stage_start_ = now;
    shown_step_ = -1;
  }
  // The time left at the stage's pace so far, once it has moved a little.
  const double spent = std::chrono::duration<double>(now - stage_start_).count();
  // After 60 s at 25% this gives 60 * 75 / 25 = 180 s, shown as "3:00 left"; below 1% the time
  // left is unknown (-1).
  const double left = percent >= 1.0 && percent < 100.0 ? spent * (100.0 - percent) / percent
                      : percent >= 100.0                ? 0.0
                                                        : -1.0;
  switch (style_) {
    case ProgressStyle::kBar:
      // At 100% the bar shows no time left.
      draw_bar(percent, percent < 100.0 ? left : -1.0);
      break;
    case ProgressStyle::kLines: {
      // One line per tenth: within a stage 3% prints (new stage), 7% is skipped and 12% prints.
      const int tenth = static_cast<int>(percent / 10.0);
      if (!new_stage && tenth <= shown_step_) break;
      shown_step_ = tenth;
      std::string line = "  " + stage_ + " " + std::to_string(static_cast<int>(percent)) + "%";
      if (left >= 0.5) line += " (" + minutes_and_seconds(left) + " left)";
      write_report(line + "\n");
      break;
    }
    case ProgressStyle::kJson: {
      const int whole = static_cast<int>(percent);
      // One object per whole percent, and always one for a new stage.
      if (!new_stage && whole <= shown_step_) break;
      shown_step_ = whole;
      write_report("{\"input\":" + json_string(input_) + ",\"stage\":" + json_string(stage_) +
                   ",\"percent\":" + format("%.1f", percent) +
                   ",\"eta_s\":" + (left >= 0 ? format("%.1f", left) : "null") + "}\n");
      break;
    }
    case ProgressStyle::kQuiet:
      break;
  }
}

// Counts the bytes of a file, or of every regular file under a folder such as a disc's VIDEO_TS
// folder; anything else at output turns the success into a failure with failed's status.
int ProgressReporter::completed(const std::string& output, double seconds) {
  end_bar();
  std::error_code error;
  const auto kind = std::filesystem::status(output, error).type();
  long long bytes = 0;
  if (kind == std::filesystem::file_type::regular) {
    bytes = static_cast<long long>(std::filesystem::file_size(output, error));
  } else if (kind == std::filesystem::file_type::directory) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(output, error))
      if (entry.is_regular_file(error)) bytes += static_cast<long long>(entry.file_size(error));
  } else {
    return failed(output, "the engine reported success but " + output + " is missing");
  }
  if (style_ == ProgressStyle::kJson) {
    write_report("{\"input\":" + json_string(input_) + ",\"result\":\"ok\",\"output\":" +
                 json_string(output) + ",\"bytes\":" + std::to_string(bytes) +
                 ",\"seconds\":" + format("%.1f", seconds) + "}\n");
  }
  if (style_ != ProgressStyle::kQuiet) {
    // The success line goes to standard output in every style but quiet, JSON included.
    std::printf("%s -> %s (%lld bytes, %.1f s)\n", input_.c_str(), output.c_str(), bytes, seconds);
    std::fflush(stdout);
  }
  return 0;
}

int ProgressReporter::failed(const std::string& output, const std::string& reason,
                             const std::string& detail, int status) {
  end_bar();
  if (style_ == ProgressStyle::kJson) {
    const std::string why = detail.empty() ? reason : reason + ": " + detail;
    write_report("{\"input\":" + json_string(input_) + ",\"result\":\"failed\",\"output\":" +
                 json_string(output) + ",\"reason\":" + json_string(why) + "}\n");
    return status;
  }
  // Reasons that name a file of their own keep it; others get the input's name.
  const bool named = reason.rfind(input_ + ":", 0) == 0;
  write_report("kavrol-cli: " + (named ? reason : input_ + ": " + reason) + "\n");
  if (!detail.empty()) write_report("kavrol-cli: " + detail + "\n");
  return status;
}

int ProgressReporter::stopped(const std::string& output, int status) {
  end_bar();
  if (style_ == ProgressStyle::kJson) {
    write_report("{\"input\":" + json_string(input_) + ",\"result\":\"stopped\",\"output\":" +
                 json_string(output) + ",\"reason\":" +
                 json_string(status == 143 ? "stopped by SIGTERM" : "stopped by Ctrl-C") + "}\n");
    return status;
  }
  // Bar, lines and quiet styles all print this message.
  write_report("kavrol-cli: stopped; nothing of " + output + " was kept\n");
  return status;
}

}  // namespace kavrol
