/*
 * Turns engine callbacks into queued calls on the dialog's receiver. Both sinks copy each event's
 * data into a lambda and hand it to their relay. QuickTime reports go through the one registered
 * relay, held in a global pointer behind a mutex. failure_message builds the text shown for a
 * failed run.
 */
#include "job_events.h"

#include <mutex>

namespace kavrol {
namespace {

// A null text from the engine becomes an empty string.
QString engine_text(const char* text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

std::mutex& listener_lock() {
  static std::mutex lock;
  return lock;
}
const EventRelay*& listener() {
  static const EventRelay* relay = nullptr;
  return relay;
}

}  // namespace

void AviToMpegEvents::OnError(const char* text) {
  // The text is copied here, so the queued event carries its own copy.
  const QString words = engine_text(text);
  relay_.post([words](JobEventReceiver& r) { r.jobFailed(words); });
}
void AviToMpegEvents::OnSpare(std::int32_t stage) {
  relay_.post([stage](JobEventReceiver& r) { r.jobStage(stage); });
}
void AviToMpegEvents::OnCompleted() { relay_.post([](JobEventReceiver& r) { r.jobCompleted(); }); }
void AviToMpegEvents::OnProgress(std::int32_t value) {
  relay_.post([value](JobEventReceiver& r) { r.jobProgress(value); });
}

void MediaToAviEvents::OnError(const char* text) {
  const QString words = engine_text(text);
  relay_.post([words](JobEventReceiver& r) { r.jobFailed(words); });
}
void MediaToAviEvents::OnCompleted() { relay_.post([](JobEventReceiver& r) { r.jobCompleted(); }); }
void MediaToAviEvents::OnCancelled() { relay_.post([](JobEventReceiver& r) { r.jobCancelled(); }); }
void MediaToAviEvents::OnProgress(std::int32_t value) {
  relay_.post([value](JobEventReceiver& r) { r.jobProgress(value); });
}

void set_quicktime_listener(const EventRelay* relay) {
  std::lock_guard<std::mutex> hold(listener_lock());
  listener() = relay;
}

void quicktime_progress(std::int32_t, const lumaport::ProgressReport* report) {
  if (report == nullptr) return;
  const std::int32_t kind = report->kind, value = report->value;
  // The post happens under the lock, so set_quicktime_listener can't clear the relay in the middle
  // of it.
  std::lock_guard<std::mutex> hold(listener_lock());
  if (listener() != nullptr) {
    listener()->post([kind, value](JobEventReceiver& r) { r.quickTimeReport(kind, value); });
  }
}

QString failure_message(const QString& engine_text) {
  QString message = "Convert failed!";
  const QString reason = engine_text.trimmed();
  // " convert error " gives just "Convert failed!", while "disk full" is added on a second line.
  if (!reason.isEmpty() && reason.compare("Convert Error", Qt::CaseInsensitive) != 0) {
    message += "\n" + reason;
  }
  return message;
}

}  // namespace kavrol
