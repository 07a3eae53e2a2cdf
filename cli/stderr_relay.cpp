#include "stderr_relay.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace kavrol {

namespace {

std::mutex g_write_lock;
int g_report_fd = STDERR_FILENO;
// On the heap: a process that ends some other way must not meet a joinable
// thread among its static objects.
std::thread* g_relay = nullptr;
int g_saved_stderr = -1;

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void pass_on(const std::string& line, ProgressStyle style) {
  if (style == ProgressStyle::kJson) {
    write_report("{\"note\":" + json_string(line) + "}\n");
  } else if (line.rfind("kavrol: note: ", 0) != 0) {
    write_report(line + "\n");
  }
}

void relay(int from, ProgressStyle style) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A bar's carriage returns (a tool's own) leave only what was drawn last.
      if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
      if (!line.empty()) pass_on(line, style);
    }
  }
  if (!pending.empty()) pass_on(pending, style);
  ::close(from);
}

}  // namespace

void write_report(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_write_lock);
  write_all(g_report_fd, text.data(), text.size());
}

StderrRelay::StderrRelay(ProgressStyle style) {
  if (style != ProgressStyle::kJson && style != ProgressStyle::kQuiet) return;
  int ends[2];
  if (::pipe(ends) != 0) return;
  const int saved = ::dup(STDERR_FILENO);
  if (saved < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  ::close(ends[1]);
  g_saved_stderr = saved;
  g_report_fd = saved;
  // The interrupt watcher alone takes Ctrl-C and SIGTERM: the relay blocks them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  g_relay = new std::thread(relay, ends[0], style);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

StderrRelay::~StderrRelay() {
  if (g_saved_stderr < 0) return;
  std::fflush(stderr);
  // The pipe's last writing end closes: the relay drains it and ends.
  ::dup2(g_saved_stderr, STDERR_FILENO);
  g_relay->join();
  delete g_relay;
  g_relay = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_write_lock);
    g_report_fd = STDERR_FILENO;
  }
  ::close(g_saved_stderr);
  g_saved_stderr = -1;
}

}  // namespace kavrol
