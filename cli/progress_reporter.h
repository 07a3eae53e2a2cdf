// How kavrol-cli tells the world about a job: every command (convert, to-avi,
// disc) reports its stages, progress and result through one
// ProgressReporter, which writes them in the style chosen for the run — a
// redrawn bar on a terminal, plain lines in a log, JSON objects for programs,
// or nothing but errors.
#pragma once

#include <chrono>
#include <string>

namespace kavrol {

enum class ProgressStyle {
  kBar,    // standard error is a terminal: one line redrawn in place
  kLines,  // a file or pipe: a line per stage start and per 10% at most
  kJson,   // --progress=json: one JSON object per line
  kQuiet,  // --quiet: errors only
};

// Takes --progress=STYLE and --quiet (-q) out of the arguments wherever they
// stand and sets the style of the run (the default follows whether standard
// error is a terminal). False with `error` set for an unknown style.
bool take_output_options(int& argc, char** argv, std::string& error);

ProgressStyle progress_style();
void set_progress_style(ProgressStyle style);

class ProgressReporter {
 public:
  explicit ProgressReporter(std::string input);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // A line about the run that is not progress (what conforming changes, the
  // plan of a disc).
  void note(const std::string& text);
  // `stage` ("video", "audio", "multiplex", "avi", ...) at `percent` (0-100);
  // a new stage name starts a new stage, whose time left counts from here.
  void progress(const std::string& stage, double percent);

  // The last word on the input; each returns the exit status it stands for.
  // A run the job calls finished counts only with its output in place (a
  // file, or a folder such as a DVD's).
  int completed(const std::string& output, double seconds);
  // `reason` first, then `detail` (the engine's own explanation) when given.
  int failed(const std::string& output, const std::string& reason,
             const std::string& detail = {}, int status = 1);
  int stopped(const std::string& output, int status);

 private:
  void header();
  void end_bar();
  void draw_bar(double percent, double left);

  std::string input_;
  ProgressStyle style_;
  bool header_shown_ = false;
  bool bar_drawn_ = false;
  std::string stage_;
  std::chrono::steady_clock::time_point stage_start_;
  int shown_step_ = -1;  // the last tenth (lines) or whole percent (JSON) written
};

// Text written as a JSON string literal, quotes included.
std::string json_string(const std::string& text);

}  // namespace kavrol
