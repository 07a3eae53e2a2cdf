/*
 * Handles SIGINT and SIGTERM on a thread of their own instead of in a signal handler.
 * start_interrupt_watcher blocks both signals in the calling thread and starts a detached thread
 * that takes them with sigwait. The first signal is stored for the conversion code to poll through
 * interrupt_signal; a second removes the engine's unfinished files in the folder last given to
 * set_output_folder and ends the process at once. Threads inherit the blocked set from the thread
 * that creates them, so the watcher must start before the engine's threads do.
 */
#include "interrupts.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kavrol {

namespace {

// Zero until the first signal, then that signal's number, set only once.
std::atomic<int> g_signal{0};
std::mutex g_folder_lock;
std::string g_folder;

// The engine names everything it writes before the output is finished
// ".kavrol-<pid>-...", beside the output (a disc run its working folder).
void remove_unfinished_files() {
  // Copied under the lock so the directory scan runs without holding it.
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(g_folder_lock);
    folder = g_folder;
  }
  if (folder.empty()) return;
  // The process id in the prefix leaves other runs' files alone: pid 4242 gives ".kavrol-4242-".
  const std::string prefix = ".kavrol-" + std::to_string(::getpid()) + "-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A disc's working folder goes with everything in it.
    std::error_code ec;
    std::filesystem::remove_all(folder + "/" + name, ec);
  }
  ::closedir(dir);
}

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void watch() {
  const sigset_t set = watched();
  while (true) {
    int sig = 0;
    // A failed wait is simply retried.
    if (sigwait(&set, &sig) != 0) continue;
    int expected = 0;
    // Only the first signal gets stored; each later one finds a nonzero value and ends the
    // process.
    if (g_signal.compare_exchange_strong(expected, sig)) {
      std::fprintf(stderr, "\nkavrol-cli: stopping (press Ctrl-C again to quit at once)\n");
      continue;
    }
    // Cleans up before _exit, which skips destructors and atexit handlers and so does not wait for
    // the engine's threads.
    remove_unfinished_files();
    std::fprintf(stderr, "\nkavrol-cli: quit before the conversion stopped\n");
    ::_exit(interrupted_status());
  }
}

}  // namespace

void start_interrupt_watcher() {
  const sigset_t set = watched();
  // Blocks the signals in this thread and in every thread it creates afterwards, including the
  // watcher; sigwait needs them blocked to receive them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(watch).detach();
}

int interrupt_signal() { return g_signal.load(); }

// 130 is 128 plus SIGINT and 143 is 128 plus SIGTERM; with no signal yet this still gives 130.
int interrupted_status() { return g_signal.load() == SIGTERM ? 143 : 130; }

void set_output_folder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_folder_lock);
  g_folder = folder;
}

}  // namespace kavrol
