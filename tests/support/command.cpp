/*
 * Runs a shell command through popen with stderr merged into stdout, gathers the output chunk by
 * chunk with fgets, and decodes pclose's status.
 */
#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace kavrol_test {

std::string run_command(const std::string& command, int* status) {
  std::string out;
  int raw = -1;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    raw = pclose(pipe);
  }
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace kavrol_test
