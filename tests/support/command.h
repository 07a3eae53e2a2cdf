// Runs a shell command for a test and gives back what it printed.
#pragma once

#include <string>

namespace kavrol_test {

// Standard output and error together; `status` receives the exit code
// (-1 when the command did not exit normally).
std::string run_command(const std::string& command, int* status = nullptr);

}  // namespace kavrol_test
