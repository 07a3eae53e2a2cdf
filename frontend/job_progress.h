// The whole job's progress as the dialog shows it. The AVI-to-MPEG job runs
// its stages (video, audio, multiplexing) each from 0 to 100 and announces
// each one; this folds them into one figure that only moves forward, stays
// below 100% until the job says it is complete, and keeps one clock for the
// time left.
#pragma once

#include <cstdint>

#include <QElapsedTimer>
#include <QString>

namespace kavrol {

class JobProgress {
 public:
  // A new run: 0%, the clock starts.
  void start();
  // The engine's stage number (1 video, 2 audio, 3 multiplexing); any other
  // number lets the reports cover the whole run.
  void stage(std::int32_t number);
  // A report of the current stage in percent x 100; out-of-range values
  // (the engine's "stage ended early" marker among them) move nothing.
  void report(std::int32_t value);
  // The run completed: 100%.
  void complete();

  // The whole run in percent x 100 (0..9900 while it runs, 10000 when done).
  std::int32_t value() const { return value_; }
  int percent() const { return value_ / 100; }
  // "m:ss left", or empty while too little is known (and once complete).
  QString timeLeft() const;
  // For tests: the figure the time left is computed from, at `elapsed_ms`.
  QString timeLeftAt(std::int64_t elapsed_ms) const;

 private:
  std::int32_t base_ = 0;      // where the current stage starts, x 100
  std::int32_t span_ = 10000;  // how much of the run it covers, x 100
  std::int32_t value_ = 0;
  QElapsedTimer clock_;
};

}  // namespace kavrol
