#include "job_progress.h"

#include <algorithm>

#include "time_left.h"

namespace kavrol {
namespace {

// Shares of the run, x 100: encoding the video is most of the work.
struct StageShare {
  std::int32_t base, span;
};
StageShare share_of(std::int32_t stage) {
  switch (stage) {
    case 1: return {0, 8000};
    case 2: return {8000, 1000};
    case 3: return {9000, 1000};
    default: return {0, 10000};
  }
}

// The last step is the job's own "completed", not a report.
constexpr std::int32_t kRunningCeiling = 9900;

}  // namespace

void JobProgress::start() {
  base_ = 0;
  span_ = 10000;
  value_ = 0;
  clock_.start();
}

void JobProgress::stage(std::int32_t number) {
  const StageShare share = share_of(number);
  base_ = share.base;
  span_ = share.span;
  value_ = std::min(std::max(value_, base_), kRunningCeiling);
}

void JobProgress::report(std::int32_t value) {
  if (value < 0 || value > 10000 || value_ >= 10000) return;
  const std::int32_t whole = base_ + static_cast<std::int32_t>(std::int64_t{value} * span_ / 10000);
  value_ = std::max(value_, std::min(whole, kRunningCeiling));
}

void JobProgress::complete() { value_ = 10000; }

QString JobProgress::timeLeft() const {
  return clock_.isValid() ? timeLeftAt(clock_.elapsed()) : QString();
}

QString JobProgress::timeLeftAt(std::int64_t elapsed_ms) const {
  return time_left_text(elapsed_ms, value_);
}

}  // namespace kavrol
