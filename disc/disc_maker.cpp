/*
 * Turns a request into a finished disc: make_disc builds a DiscRun, which refuses a bad request
 * (request_refusal), measures every source through its own conversion job (plan_disc), then
 * encodes the titles one by one into a private working folder beside the output and hands the
 * streams to the authoring steps and their read-back checks. TitleSink carries each job's events
 * from the engine's worker thread under a mutex, and encode_title polls it while turning them into
 * one run-wide progress value, encoding taking 92 % and the tools the rest. Only a result that
 * passed its checks and size limit is renamed over the output, and DiscRun's destructor deletes
 * the working folder with whatever is left in it.
 */
#include "disc_maker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "authoring.h"
#include "corvexa/avi_to_mpeg.h"
#include "corvexa/mpeg_encoder.h"
#include "disc_size.h"
#include "tool_run.h"

namespace kavrol::disc {

namespace fs = std::filesystem;

namespace {

// Encoding takes this share of the run's progress; the tools the rest.
constexpr double kEncodingShare = 0.92;
// Within one title: video, then sound, then the multiplexer.
constexpr double kStageStart[4] = {0, 0, 0.85, 0.93};

// Any value outside the three formats falls through the switch and is treated as DVD.
std::int32_t target_kind(DiscFormat format) {
  switch (format) {
    case DiscFormat::kDvd: return corvexa::kTargetDvd;
    case DiscFormat::kVideoCd: return corvexa::kTargetVideoCd;
    case DiscFormat::kSuperVcd: return corvexa::kTargetSuperVcd;
  }
  return corvexa::kTargetDvd;
}

// The length test comes first so the compare never starts before the text; the match is
// case-sensitive, so "disc.ISO" does not end with ".iso".
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as "disc.iso" has an empty parent, which means the current folder.
  return parent.empty() ? "." : parent.string();
}

// The job's events, from its worker thread to the thread running the disc.
class TitleSink final : public corvexa::ConvertSink {
 public:
  // An error marks the job finished but not completed; a null text gets a fixed message.
  void OnError(const char* text) override { finish(text ? text : "Convert Error", false); }
  void OnSpare(std::int32_t stage) override {
    std::lock_guard<std::mutex> hold(lock_);
    stage_ = stage;
    // A new stage starts its progress at 0, so its share is counted from that stage's start.
    progress_ = 0;
    changed_.notify_all();
  }
  void OnCompleted() override { finish("", true); }
  void OnProgress(std::int32_t value) override {
    std::lock_guard<std::mutex> hold(lock_);
    progress_ = value;
    changed_.notify_all();
  }
  // Waits a little for news; false once the job has ended.
  bool wait(int& stage, int& progress) {
    // Wakes on any event or after 150 ms, so the caller asks keep_going several times a second
    // even while the engine is silent; it still hands out the latest stage and progress after the
    // job ended.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(150));
    stage = stage_;
    progress = progress_;
    return !finished_;
  }
  bool completed() {
    std::lock_guard<std::mutex> hold(lock_);
    return completed_;
  }

 private:
  // Sets finished_ under the lock and wakes the waiter, so its next wait returns false.
  void finish(const std::string& error, bool completed) {
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
    completed_ = completed;
    finished_ = true;
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool finished_ = false, completed_ = false;
  std::string error_;
  int stage_ = corvexa::kConvertStageVideo, progress_ = 0;
};

// Releases the job on every way out of the scope that owns it, early failures included.
struct JobHandle {
  corvexa::AviToMpegJob* job = nullptr;
  ~JobHandle() {
    if (job != nullptr) job->Release();
  }
};

// A name for the image's volume: the output's, in the letters ISO 9660 takes.
std::string volume_name(const std::string& output) {
  // Lower-case letters become capitals, digits and capitals stay, anything else becomes '_', and
  // at most 32 characters are kept: "my trip.iso" gives "MY_TRIP"; an empty stem gives
  // "DVD_VIDEO".
  std::string stem = fs::path(output).stem().string(), volume;
  for (char c : stem) {
    if (volume.size() == 32) break;
    if (c >= 'a' && c <= 'z') volume += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) volume += c;
    else volume += '_';
  }
  return volume.empty() ? "DVD_VIDEO" : volume;
}

// The chapter starts of a title: every `minutes`, the first at 0, none in
// its last second.
std::vector<double> chapter_starts(double seconds, double minutes) {
  std::vector<double> starts = {0};
  if (minutes <= 0) return starts;
  const double step = minutes * 60;
  // Example: 1260 seconds every 5 minutes gives step 300 and starts 0, 300, 600, 900, 1200; at
  // 1200.5 seconds 1200 is dropped since it is not below 1199.5; never more than 99 starts.
  for (int k = 1; k * step < seconds - 1 && starts.size() < 99; ++k) starts.push_back(k * step);
  return starts;
}

double seconds_total_of(const std::vector<TitleLength>& titles) {
  double sum = 0;
  for (const TitleLength& t : titles) sum += t.seconds;
  return sum;
}

bool is_dvd_folder(const std::string& path) {
  std::error_code ec;
  // True only when every entry is VIDEO_TS or AUDIO_TS, an empty folder included; a folder that
  // cannot be listed leaves ec set and gives false.
  for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "VIDEO_TS" && name != "AUDIO_TS") return false;
  }
  return !ec;
}

// Holds the request, factory and listener by reference, so they must outlive the run; the
// destructor removes work_ and everything moved into it.
class DiscRun {
 public:
  DiscRun(const JobFactory& make_job, const DiscRequest& request, DiscListener& listener)
      : make_job_(make_job), request_(request), listener_(listener) {}
  ~DiscRun() {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  DiscOutcome run();

 private:
  bool encode_title(std::size_t index, int rate, std::string& error);
  void report(int stage, double share_done);
  // Always false, so a bool method can end with return fail(...).
  bool fail(const std::string& error) {
    outcome_.error = error;
    return false;
  }
  // True when the step failed, after copying its stop flag and text into the outcome.
  bool step_failed(const StepResult& step) {
    if (step.ok) return false;
    outcome_.stopped = step.stopped;
    outcome_.error = step.error;
    return true;
  }
  bool place_result(const std::string& made);

  const JobFactory& make_job_;
  const DiscRequest& request_;
  DiscListener& listener_;
  DiscOutcome outcome_;
  // Filled by plan_disc; each title's made_bytes is set once it is encoded, and plan_fit then
  // counts that real size instead of an estimate.
  std::vector<TitleLength> titles_;
  std::vector<AuthoredTitle> authored_;
  // Set by plan_disc from the request or the first source.
  bool pal_ = true;
  std::string work_;
  double seconds_done_ = 0;  // of the titles already encoded
};

void DiscRun::report(int stage, double share_done) {
  // The share is clamped to 0..1 and scaled: 0.5 becomes 5000.
  listener_.progress(stage, static_cast<int>(std::clamp(share_done, 0.0, 1.0) * 10000));
}

bool DiscRun::encode_title(std::size_t index, int rate, std::string& error) {
  JobHandle handle;
  handle.job = static_cast<corvexa::AviToMpegJob*>(make_job_());
  corvexa::AviToMpegJob* job = handle.job;
  // fail fills outcome_.error, which run keeps in preference to `error`.
  if (job == nullptr) return fail("the engine could not create a conversion job");
  TitleSink sink;
  job->SetTarget(target_kind(request_.format), pal_ ? 1 : 0);
  job->SetStandardFromSource(0);
  job->SetConforming(1);
  // VideoCD video has a fixed rate, so no average rate is set.
  if (request_.format != DiscFormat::kVideoCd) job->SetAverageBitRate(rate);
  job->SetSink(&sink);
  const std::string& input = request_.inputs[index];
  if (!job->SetSourceFile(input.c_str())) return fail(input + ": path too long");
  const std::string stream = work_ + "/title_" + std::to_string(index + 1) + ".mpg";
  job->SetOutputFile(stream.c_str());
  job->Start();
  // Each line of what conforming changed is noted, indented by two spaces; a last piece without a
  // newline is taken whole.
  for (std::string changes = job->Adjustments(); !changes.empty();) {
    const std::size_t end = changes.find('\n');
    listener_.note("  " + changes.substr(0, end));
    changes = end == std::string::npos ? "" : changes.substr(end + 1);
  }
  // The floor keeps the division defined when every title measured 0 seconds.
  const double total = std::max(1e-9, seconds_total_of(titles_));
  int stage = 0, progress = 0;
  bool stopping = false;
  while (sink.wait(stage, progress)) {
    if (!listener_.keep_going()) {
      // A stopped run reports nothing more: the job's release waits for it.
      job->Stop();
      stopping = true;
      break;
    }
    const int s = std::clamp(stage, 1, 3);
    const double end = s == 3 ? 1.0 : kStageStart[s + 1];
    // Example: two titles of 600 s, the first in stage 2 at progress 5000: within is 0.85 + 0.08 ×
    // 0.5 = 0.89, and the run is at 0.92 × 600 × 0.89 / 1200 ≈ 0.409, reported as 4094.
    const double within = kStageStart[s] + (end - kStageStart[s]) * std::clamp(progress, 0, 10000) / 10000.0;
    report(s, kEncodingShare * (seconds_done_ + titles_[index].seconds * within) / total);
  }
  // The engine's text is read before the handle releases the job.
  const std::string reason = sink.completed() ? "" : job->LastError();
  // Asked again so that a stop arriving just as the job ends still counts as stopped, not as
  // success.
  if (stopping || !listener_.keep_going()) {
    outcome_.stopped = true;
    return false;
  }
  if (!sink.completed()) {
    error = input + ": the conversion failed" + (reason.empty() ? std::string() : ": " + reason);
    return false;
  }
  std::error_code ec;
  const std::uint64_t bytes = fs::file_size(stream, ec);
  // A missing or empty stream fails the title even though the engine reported completion.
  if (ec || bytes == 0) {
    error = input + ": the engine reported success but made no stream";
    return false;
  }
  // The real size lets the next title's rate make up for what this one over- or undershot.
  titles_[index].made_bytes = bytes;
  seconds_done_ += titles_[index].seconds;
  AuthoredTitle t;
  t.stream = stream;
  t.seconds = titles_[index].seconds;
  t.chapters = chapter_starts(t.seconds, request_.chapter_minutes);
  authored_.push_back(t);
  return true;
}

// A folder output is first moved into the working folder, where the destructor deletes it, then
// the new folder takes its name; a file output is renamed over the old one.
bool DiscRun::place_result(const std::string& made) {
  // The new output takes the place of an earlier one only once complete.
  const std::string& output = request_.output;
  std::error_code ec;
  if (fs::is_directory(made)) {
    if (fs::exists(output, ec)) {
      fs::rename(output, work_ + "/earlier", ec);
      if (ec) return fail("cannot move the earlier " + output + " aside: " + ec.message());
    }
    fs::rename(made, output, ec);
  } else {
    fs::rename(made, output, ec);
  }
  if (ec) return fail("cannot put the result in place as " + output + ": " + ec.message());
  return true;
}

DiscOutcome DiscRun::run() {
  const std::string refusal = request_refusal(request_);
  if (!refusal.empty()) {
    outcome_.error = refusal;
    return outcome_;
  }
  std::string error;
  if (!plan_disc(make_job_, request_, titles_, pal_, outcome_.plan, error)) {
    outcome_.error = error;
    return outcome_;
  }
  listener_.note(outcome_.plan.summary);
  if (!outcome_.plan.fits) {
    outcome_.error = outcome_.plan.refusal + "; nothing was encoded";
    return outcome_;
  }
  const std::string folder = folder_of(request_.output);
  std::error_code ec;
  // Absolute: the tools run inside it.
  work_ = (fs::absolute(folder, ec) / (".kavrol-" + std::to_string(::getpid()) + "-disc")).lexically_normal().string();
  // A leftover of an earlier run with the same id is cleared before the folder is made.
  fs::remove_all(work_, ec);
  if (!fs::create_directory(work_, ec)) {
    outcome_.error = "cannot make a working folder in " + folder + ": " + ec.message();
    // Cleared so the destructor removes nothing.
    work_.clear();
    return outcome_;
  }
  const bool iso = ends_with(request_.output, ".iso");
  const std::uint64_t size = disc_size_of(request_);
  // Each title at the rate that fills what the titles before it left.
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    // Planned anew before each title: titles already made count with their real sizes and the rest
    // at the trial rate.
    const FitPlan now = plan_fit(request_.format, titles_, size, iso);
    listener_.note(request_.inputs[i]);
    if (!encode_title(i, now.video_bit_rate, error)) {
      if (outcome_.error.empty()) outcome_.error = error;
      return outcome_;
    }
  }
  // Maps a tool's share onto the last 8 %: done 0.5 gives 0.96, reported as 9600.
  auto tick = [this](double done) {
    report(kStageAuthor, kEncodingShare + (1 - kEncodingShare) * done);
    return listener_.keep_going();
  };
  std::string made;
  if (request_.format == DiscFormat::kDvd) {
    const std::string dvd = work_ + "/DVD";
    // With an image, authoring takes the first half of the tools' share and the image the second.
    auto author_tick = [&](double done) { return tick(iso ? done * 0.5 : done); };
    if (step_failed(author_dvd_folder(authored_, pal_, work_, dvd, author_tick))) return outcome_;
    if (step_failed(check_dvd(dvd + "/VIDEO_TS", authored_))) return outcome_;
    made = dvd;
    if (iso) {
      made = work_ + "/image.iso";
      auto image_tick = [&](double done) { return tick(0.5 + done * 0.5); };
      if (step_failed(make_dvd_image(dvd, volume_name(request_.output), made, image_tick))) return outcome_;
      // What the image holds, not only what went in.
      if (step_failed(extract_ifos(made, {"VIDEO_TS.IFO", "VTS_01_0.IFO"}, work_ + "/check"))) return outcome_;
      if (step_failed(check_dvd(work_ + "/check", authored_))) return outcome_;
    }
    // An image counts its own size; a folder the sum of its regular files, an error ending the
    // walk.
    outcome_.bytes = 0;
    std::error_code size_ec;
    if (iso) {
      outcome_.bytes = fs::file_size(made, size_ec);
    } else {
      for (fs::recursive_directory_iterator it(made, size_ec), end; !size_ec && it != end; it.increment(size_ec))
        if (it->is_regular_file(size_ec)) outcome_.bytes += it->file_size(size_ec);
    }
  } else {
    const bool super = request_.format == DiscFormat::kSuperVcd;
    const std::string cue = work_ + "/image.cue", bin = work_ + "/image.bin";
    // The .cue names its .bin; it must name the one beside the output.
    const std::string final_bin = fs::path(request_.output).replace_extension(".bin").string();
    if (step_failed(author_cd(authored_, super, work_, cue, bin, tick))) return outcome_;
    if (step_failed(check_cd(cue, authored_, super))) return outcome_;
    outcome_.bytes = fs::file_size(bin, ec);
    // The .bin is held to the size asked for before anything replaces an earlier output.
    if (outcome_.bytes > size) {
      outcome_.error = "the image came to " + std::to_string(outcome_.bytes) + " bytes, more than the " +
                       std::to_string(size) + " asked for; nothing was kept";
      return outcome_;
    }
    {
      std::ofstream fixed(work_ + "/final.cue");
      // The FILE line names the .bin by file name alone, so the .cue finds it beside itself
      // wherever the pair lies.
      fixed << "FILE \"" << fs::path(final_bin).filename().string() << "\" BINARY\n";
      std::ifstream in(cue);
      std::string line;
      std::getline(in, line);  // vcdimager's FILE line
      while (std::getline(in, line)) fixed << line << '\n';
      // Checked after all writes, so a failure in any of them refuses the .cue.
      if (!fixed) {
        fail("cannot write the .cue file");
        return outcome_;
      }
    }
    // An earlier .bin waits aside until the new pair is in place.
    const std::string earlier_bin = work_ + "/earlier.bin";
    const bool had_bin = fs::exists(final_bin, ec);
    // An earlier .bin is moved aside first, and restored if the new one cannot take its place.
    if (had_bin) fs::rename(final_bin, earlier_bin, ec);
    if (!ec) fs::rename(bin, final_bin, ec);
    if (ec) {
      if (had_bin) fs::rename(earlier_bin, final_bin, ec);
      fail("cannot put " + final_bin + " in place: " + ec.message());
      return outcome_;
    }
    // If the .cue cannot be placed, the new .bin goes and the earlier one returns, so the old pair
    // stays as it was.
    if (!place_result(work_ + "/final.cue")) {
      fs::remove(final_bin, ec);
      if (had_bin) fs::rename(earlier_bin, final_bin, ec);
      return outcome_;
    }
    outcome_.made = request_.output;
    outcome_.done = true;
    report(kStageAuthor, 1);
    return outcome_;
  }
  // Same limit for the DVD folder or image, checked before anything is replaced.
  if (outcome_.bytes > size) {
    outcome_.error = "the DVD came to " + std::to_string(outcome_.bytes) + " bytes, more than the " +
                     std::to_string(size) + " asked for; nothing was kept";
    return outcome_;
  }
  if (!place_result(made)) return outcome_;
  outcome_.made = request_.output;
  outcome_.done = true;
  report(kStageAuthor, 1);
  return outcome_;
}

}  // namespace

std::uint64_t disc_size_of(const DiscRequest& request) {
  // A size of 0 means the format's default: dvd5 for DVD, cd80 otherwise.
  if (request.size > 0) return request.size;
  return request.format == DiscFormat::kDvd ? kDvd5Bytes : kCd80Bytes;
}

// Checks run in order and the first failure's message is returned; only cheap checks on names,
// files and tools, nothing is measured.
std::string request_refusal(const DiscRequest& request) {
  if (request.inputs.empty()) return "no source was given";
  if (request.output.empty()) return "no output was given";
  const bool cd = request.format != DiscFormat::kDvd;
  if (cd && !ends_with(request.output, ".cue")) return request.output + ": a VideoCD or SuperVCD image is a .cue file";
  if (request.format == DiscFormat::kDvd && request.inputs.size() > 99) return "a DVD holds at most 99 titles";
  if (cd && request.inputs.size() > 98) return "a CD holds at most 98 tracks";
  // Written as a negation so that NaN is refused as well as negative values.
  if (!(request.chapter_minutes >= 0)) return "the chapter interval must be 0 or more minutes";
  std::error_code ec;
  const std::string folder = folder_of(request.output);
  if (!fs::is_directory(folder, ec)) return folder + ": no such folder";
  if (::access(folder.c_str(), W_OK) != 0) return folder + ": cannot write there";
  const bool iso = ends_with(request.output, ".iso");
  // A DVD folder output may replace only a folder that holds nothing but VIDEO_TS and AUDIO_TS.
  if (request.format == DiscFormat::kDvd && !iso && fs::exists(request.output, ec) &&
      (!fs::is_directory(request.output, ec) || !is_dvd_folder(request.output)))
    return request.output + ": exists and is no DVD folder; it is left as it is";
  if ((iso || cd) && fs::is_directory(request.output, ec)) return request.output + ": is a folder";
  for (const std::string& input : request.inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return input + ": no such file";
    if (!S_ISREG(st.st_mode)) return input + ": not a file";
    // When the output does not exist yet, equivalent reports an error and false, so the source
    // passes.
    if (fs::equivalent(input, request.output, ec)) return input + ": is also the output";
  }
  // Every tool the run needs, before hours of encoding.
  std::vector<std::string> tools;
  if (request.format == DiscFormat::kDvd) {
    tools = {"dvdauthor"};
    if (iso) tools.insert(tools.end(), {"genisoimage", "xorriso"});
  } else {
    tools = {"vcdimager", "vcd-info"};
  }
  for (const std::string& tool : tools)
    if (find_program(tool).empty())
      return tool + " is not installed; it comes with the Debian package " + package_of(tool) +
             " (apt-get install " + package_of(tool) + ")";
  return "";
}

// Each source gets its own job, released at the end of its iteration; nothing is written.
bool plan_disc(const JobFactory& make_job, const DiscRequest& request, std::vector<TitleLength>& titles,
               bool& pal, FitPlan& plan, std::string& error) {
  titles.clear();
  // Standard -1 starts as PAL here, 0 is NTSC and 1 PAL; the first source's measurement then sets
  // pal below.
  pal = request.standard != 0;
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    JobHandle handle;
    handle.job = static_cast<corvexa::AviToMpegJob*>(make_job());
    if (handle.job == nullptr) {
      error = "the engine could not create a conversion job";
      return false;
    }
    handle.job->SetTarget(target_kind(request.format), pal ? 1 : 0);
    // The first source chooses PAL or NTSC unless the request did; one
    // disc holds one of them.
    handle.job->SetStandardFromSource(request.standard < 0 && i == 0 ? 1 : 0);
    handle.job->SetConforming(1);
    corvexa::RunMeasure measure{};
    const std::string& input = request.inputs[i];
    if (!handle.job->SetSourceFile(input.c_str()) || !handle.job->Measure(&measure)) {
      error = input + ": " + handle.job->LastError();
      return false;
    }
    // A source without pictures is refused even when it has sound.
    if (measure.pictures <= 0) {
      error = input + ": has no video; a disc title needs pictures";
      return false;
    }
    if (i == 0) pal = measure.pal != 0;
    TitleLength t;
    t.seconds = measure.seconds;
    t.sound_bit_rate = measure.sound_bit_rate;
    titles.push_back(t);
  }
  plan = plan_fit(request.format, titles, disc_size_of(request), ends_with(request.output, ".iso"));
  return true;
}

DiscOutcome make_disc(const JobFactory& make_job, const DiscRequest& request, DiscListener& listener) {
  DiscRun run(make_job, request, listener);
  return run.run();
}

}  // namespace kavrol::disc
