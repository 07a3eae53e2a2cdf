// Runs an authoring tool (dvdauthor, xorriso, vcdimager...) as a program,
// keeping what it prints, and ends it when the caller asks to stop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kavrol::disc {

struct ToolResult {
  bool started = false;   // false: the program could not be run
  bool stopped = false;   // ended because the caller asked
  int status = -1;        // exit status; -1 when it died of a signal
  std::string output;     // standard output and standard error together
};

// The program's full path on PATH, or "" when it is not installed.
std::string find_program(const std::string& name);

// Runs `argv` (argv[0] looked up on PATH) in `folder` with its own process
// group, so that a Ctrl-C at the terminal reaches only us; `tick` is called
// about ten times a second and ends the tool when it returns false.
// `environment` adds NAME=VALUE entries to ours.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& folder,
                    const std::function<bool()>& tick, const std::vector<std::string>& environment = {});

// The lines of `output` that hold any of `marks` (a tool's warnings and
// errors), one after another.
std::string lines_with(const std::string& output, const std::vector<std::string>& marks);

}  // namespace kavrol::disc
