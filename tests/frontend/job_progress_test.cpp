// The dialog's progress: stages folded into one figure that only moves
// forward, reaches 100% only on completion, and keeps its time left to the end.
#include <gtest/gtest.h>

#include <vector>

#include "job_progress.h"

namespace kavrol {
namespace {

struct Event {
  int stage;  // 0: a progress report of `value`
  int value;
};

TEST(JobProgress, MovesOnlyForwardAndCompletesAtOneHundred) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<int> percents;  // after each event
  } cases[] = {
      {"the stages of an MPEG run",
       {{1, 0}, {0, 5000}, {0, 10000}, {2, 0}, {0, 5000}, {3, 0}, {0, 2000}, {0, 10000}},
       {0, 40, 80, 80, 85, 90, 92, 99}},
      // Runs seen in use: a stage restarting at a lower figure.
      {"98 then 73", {{0, 9800}, {0, 7300}, {0, 8000}}, {98, 98, 98}},
      {"no stages, ends short of 100", {{0, 5000}, {0, 9000}, {0, 10000}}, {50, 90, 99}},
      {"the engine's early-end marker and nonsense", {{0, 4000}, {0, -100}, {0, 20000}}, {40, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobProgress progress;
    progress.start();
    ASSERT_EQ(c.events.size(), c.percents.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      if (c.events[i].stage != 0) {
        progress.stage(c.events[i].stage);
      } else {
        progress.report(c.events[i].value);
      }
      EXPECT_EQ(progress.percent(), c.percents[i]) << "after event " << i;
    }
    progress.complete();
    EXPECT_EQ(progress.percent(), 100);
    progress.report(100);  // a late report moves nothing
    EXPECT_EQ(progress.percent(), 100);
  }
}

TEST(JobProgress, TimeLeftRunsToTheEnd) {
  JobProgress progress;
  progress.start();
  progress.stage(1);
  progress.report(5000);
  EXPECT_EQ(progress.timeLeftAt(40000), "1:00 left");  // 40% in 40 s
  progress.stage(3);
  progress.report(10000);  // every stage done, the job not yet complete
  EXPECT_EQ(progress.timeLeftAt(99000), "0:01 left");
  progress.complete();
  EXPECT_EQ(progress.timeLeftAt(100000), "");
}

}  // namespace
}  // namespace kavrol
