// The authoring tools' runner: output kept, a stop ends the tool at once, a
// missing program is told apart, and the lines that mark trouble are found.
#include <gtest/gtest.h>

#include <chrono>

#include "tool_run.h"

namespace {

using kavrol::disc::run_tool;

// The third argument is the stop check; nullptr lets the tool run to its end. Both the tool's
// standard output and its error stream land in r.output, and r.status carries the exit code, 3
// here.
TEST(ToolRun, KeepsWhatTheToolPrintsOnBothStreams) {
  const auto r = run_tool({"sh", "-c", "echo out; echo err >&2; exit 3"}, "", nullptr);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("out"), std::string::npos);
  EXPECT_NE(r.output.find("err"), std::string::npos);
}

// The second argument is the working folder, so pwd prints /tmp; the fourth adds NAME=value
// entries to the tool's environment, which the echo then reads back.
TEST(ToolRun, RunsInTheFolderWithTheEnvironmentGiven) {
  const auto r = run_tool({"sh", "-c", "pwd; echo \"$KAVROL_TOOL_TEST\""}, "/tmp", nullptr, {"KAVROL_TOOL_TEST=yes"});
  EXPECT_EQ(r.output, "/tmp\nyes\n");
}

TEST(ToolRun, AStopEndsTheToolAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  int ticks = 0;
  // The stop check returns true twice and false on its third call, so the runner is told to stop
  // after a few polls; finishing well under ten seconds shows sleep was ended, not waited out.
  const auto r = run_tool({"sleep", "30"}, "", [&] { return ++ticks < 3; });
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ToolRun, AMissingProgramIsNotStarted) {
  // find_program gives an empty string for a name it cannot locate, and run_tool reports started
  // false for it rather than a failed status.
  EXPECT_EQ(kavrol::disc::find_program("kavrol-no-such-tool"), "");
  EXPECT_FALSE(run_tool({"kavrol-no-such-tool"}, "", nullptr).started);
  EXPECT_NE(kavrol::disc::find_program("sh"), "");
}

TEST(ToolRun, FindsTheMarkedLines) {
  const std::string output = "STAT: VOBU 1\nWARN: first\nINFO: fine\nERR:  second\n";
  // Only lines holding one of the markers are kept, in output order, joined by newlines with no
  // trailing one; no match gives an empty string.
  EXPECT_EQ(kavrol::disc::lines_with(output, {"WARN:", "ERR:"}), "WARN: first\nERR:  second");
  EXPECT_EQ(kavrol::disc::lines_with(output, {"FATAL"}), "");
}

}  // namespace
