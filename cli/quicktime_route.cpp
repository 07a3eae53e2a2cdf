/*
 * Runs a to-avi conversion through the separately loaded libLumaport.so and turns its reports into
 * an exit status. load opens the library once and checks that it exports the factory symbol. takes
 * and convert each create a fresh job from that factory, use it and Release it. The library
 * reports through the plain function on_report, which records each report in the one global Heard
 * record under its mutex and wakes the waiter. convert clears that record, starts the job, and
 * waits in 200 ms steps until an end report arrives, passing progress on and polling `stop` on the
 * way, so the record expects one job reporting at a time.
 */
#include "quicktime_route.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "engine_library.h"
#include "interrupts.h"
#include "lumaport/lumaport.h"

namespace kavrol {

namespace {

// The progress function is a plain function: what it hears is kept here.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  // The latest progress value, passed unchanged to convert's callback in percent x 100.
  int progress = 0;
  // Set by any report that is not a progress report; convert clears it before each start and loops
  // until it is set.
  bool ended = false;
  // The end report's value, compared with lumaport::kCompleted.
  int result = 0;
};
Heard g_heard;

// The library calls this; its first argument is ignored, and every report kind other than
// kReportProgress is taken as the end.
void on_report(std::int32_t, const lumaport::ProgressReport* report) {
  std::lock_guard<std::mutex> hold(g_heard.lock);
  if (report->kind == lumaport::kReportProgress) {
    g_heard.progress = report->value;
  } else {
    g_heard.ended = true;
    g_heard.result = report->value;
  }
  g_heard.changed.notify_all();
}

// The desktop program's words for each end.
const char* result_text(int result) {
  // Any result not listed falls to the plain "failed".
  switch (result) {
    case lumaport::kNotInstalled:
    case lumaport::kMinimalInstallation: return "the QuickTime support is not installed";
    case lumaport::kConvertError: return "Convert error!";
    case lumaport::kOpenFailed:
    case lumaport::kOpenFailedToo: return "Open the MOV file failed!";
    case lumaport::kInitialiseError: return "Initialize error!";
    default: return "failed";
  }
}

using Job = lumaport::QuickTimeJob;

}  // namespace

QuickTimeRoute::~QuickTimeRoute() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

// dlopen is tried on the first call only, so a library that failed to open stays unopened;
// RTLD_NODELETE keeps it mapped even after the destructor's dlclose.
bool QuickTimeRoute::load() {
  if (!tried_) {
    tried_ = true;
    const std::string path = program_folder() + "/libLumaport.so";
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
  // Checked on every call: a library that opens but lacks the factory counts as not loaded.
  return handle_ != nullptr && ::dlsym(handle_, "_NEW_LUMAPORT") != nullptr;
}

bool QuickTimeRoute::takes(const std::string& input) {
  if (!load()) return false;
  auto factory = reinterpret_cast<LumaportFactory>(::dlsym(handle_, "_NEW_LUMAPORT"));
  auto* job = static_cast<Job*>(factory());
  if (job == nullptr) return false;
  // A nonzero answer from CanConvert means the library takes this input.
  const bool taken = job->CanConvert(input.c_str()) != 0;
  job->Release();
  return taken;
}

int QuickTimeRoute::convert(const std::string& input, const std::string& output,
                            const std::function<bool()>& stop, const std::function<void(int)>& progress) {
  error_.clear();
  if (!load()) {
    error_ = "libLumaport.so could not be loaded";
    return 1;
  }
  auto factory = reinterpret_cast<LumaportFactory>(::dlsym(handle_, "_NEW_LUMAPORT"));
  auto* job = static_cast<Job*>(factory());
  if (job == nullptr) {
    error_ = "libLumaport.so could not create a job";
    return 1;
  }
  {
    // Cleared before Start, so an end report left by an earlier job cannot end this loop at once.
    std::lock_guard<std::mutex> hold(g_heard.lock);
    g_heard.progress = 0;
    g_heard.ended = false;
  }
  job->SetFiles(input.c_str(), output.c_str());
  job->SetWindow(nullptr, on_report);
  job->Start();
  bool stopped = false;
  std::unique_lock<std::mutex> hold(g_heard.lock);
  while (!g_heard.ended) {
    // Wakes on each report or after 200 ms at most, so stop() is polled even while the library is
    // silent.
    g_heard.changed.wait_for(hold, std::chrono::milliseconds(200));
    if (!stopped && stop()) {
      stopped = true;
      // The lock is released around Stop because the end report it waits for has to take the same
      // lock in on_report.
      hold.unlock();
      job->Stop();  // waits; the end report comes before it returns
      hold.lock();
      continue;
    }
    const int value = g_heard.progress;
    // Released around the callback, so reports can still be recorded while it draws.
    hold.unlock();
    progress(value);
    hold.lock();
  }
  const int result = g_heard.result;
  hold.unlock();
  job->Release();
  // A stop counts only when the job did not complete; a job that completed anyway returns 0.
  if (stopped && result != lumaport::kCompleted) return kavrol::interrupted_status();
  if (result != lumaport::kCompleted) {
    error_ = std::string(result_text(result)) + " (KAVROL_LOG=stderr says why)";
    return 1;
  }
  // Sends 100% at the end, because the last report heard may have been lower.
  progress(10000);
  return 0;
}

}  // namespace kavrol
