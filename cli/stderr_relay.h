// Standard error as the chosen progress style needs it. In JSON and quiet
// runs whatever else writes there (the engine's notes, FFmpeg's messages, the
// authoring tools a command runs) goes through a pipe to a relay thread:
// JSON runs get each such line as a {"note": ...} object, so that every line
// a program reads is JSON; quiet runs lose the engine's notes and keep the
// rest. The report's own lines are written past the pipe, one at a time.
#pragma once

#include <string>

#include "progress_reporter.h"

namespace kavrol {

class StderrRelay {
 public:
  explicit StderrRelay(ProgressStyle style);
  ~StderrRelay();  // restores standard error after the last line is through
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;
};

// Writes `text` whole on the real standard error.
void write_report(const std::string& text);

}  // namespace kavrol
