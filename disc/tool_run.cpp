/*
 * Finds a program on PATH and runs it under posix_spawn. Its standard input comes from /dev/null,
 * its standard output and error share one pipe, and it gets its own process group and default
 * signal handling. run_tool reads the pipe in steps of up to 100 ms, calls the caller's tick
 * between steps and sends SIGTERM once when tick returns false. It reaps the child with a
 * non-blocking waitpid, then drains what is left in the pipe. lines_with picks lines out of the
 * gathered output afterwards.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace kavrol::disc {

std::string find_program(const std::string& name) {
  // A name holding a slash is used as a path as it stands and is not searched for.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", stands for the current folder.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& folder,
                    const std::function<bool()>& tick, const std::vector<std::string>& environment) {
  ToolResult result;
  if (argv.empty()) return result;
  const std::string program = find_program(argv[0]);
  if (program.empty()) return result;
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child, while the dup2 actions below give it the write end
  // as descriptors 1 and 2 without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Our threads block SIGINT and SIGTERM for the watcher; the tool must not
  // inherit that, nor receive the terminal's Ctrl-C before we decide.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  // The added NAME=VALUE entries come before the inherited ones in the child's environment.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  result.started = true;

  bool open = true;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    if (open) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      // A 100 ms wait keeps tick running about ten times a second even while the tool is silent,
      // and the usleep after the pipe ends keeps the same pace.
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
      }
    } else {
      ::usleep(100000);
    }
    // stopped is set once, so SIGTERM goes out only once, and the loop still waits until the child
    // has exited.
    if (!result.stopped && tick && !tick()) {
      result.stopped = true;
      ::kill(pid, SIGTERM);
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) reaped = true;
  }
  // What the tool printed last, after it ended.
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  // A child ended by a signal, including the SIGTERM sent on stop, gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A line holding several marks is added once, lines are joined by '\n' with none after the last,
// and no matches give "".
std::string lines_with(const std::string& output, const std::vector<std::string>& marks) {
  std::string found;
  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    for (const std::string& mark : marks) {
      if (line.find(mark) == std::string::npos) continue;
      if (!found.empty()) found += '\n';
      found += line;
      break;
    }
  }
  return found;
}

}  // namespace kavrol::disc
