// kavrol-cli to-avi and codecs: the media-to-AVI job and its compressor
// lists, reached through the engine's slots as the desktop program does.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvexa/media_to_avi.h"
#include "audio_track_option.h"
#include "engine_library.h"
#include "file_checks.h"
#include "interrupts.h"
#include "job_events.h"
#include "progress_reporter.h"
#include "quicktime_route.h"
#include "to_avi_command.h"

namespace kavrol {

namespace {

// True once the interrupt watcher has seen a signal; both routes poll it between reports.
bool stop_asked() { return kavrol::interrupt_signal() != 0; }

// Turns the engine's callbacks into JobEvents: an error, completion or cancellation each hand a
// message and a success flag to events.finish, and progress values pass straight on.
class ToAviSink final : public corvexa::MediaToAviSink {
 public:
  // A null error text becomes "failed".
  void OnError(const char* text) override { events.finish(text != nullptr ? text : "failed", false); }
  void OnCompleted() override { events.finish("", true); }
  void OnActivated() override {}
  void OnCancelled() override { events.finish("cancelled", false); }
  void OnProgress(std::int32_t value) override { events.progress(value); }

  JobEvents events;
};

constexpr const char* kStage = "avi";

// Encodes one UTF-16 unit at a time into one to three bytes: 'é' (0xE9) gives 0xC3 0xA9, and '€'
// (0x20AC) gives 0xE2 0x82 0xAC.
std::string utf16_to_utf8(const char16_t* text) {
  std::string out;
  for (; *text != u'\0'; ++text) {
    const char32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Calls the member `name_at` for each index below `count` and releases each returned name with
// std::free; an index whose call fails or gives null is skipped, so the list can be shorter than
// `count`.
template <class Object, class NameAt>
std::vector<std::string> names_of(Object* object, int count, NameAt name_at) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char16_t* name = nullptr;
    if ((object->*name_at)(i, &name) && name != nullptr) {
      names.push_back(utf16_to_utf8(name));
      std::free(name);
    }
  }
  return names;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The list entry `wanted` names: the whole name, the encoder in its
// parentheses ("mpeg4"), the start of the name or any part of it, ignoring
// case. "none" is
// the list's size, which stores the stream uncompressed; -1 when nothing fits.
int find_compressor(const std::vector<std::string>& names, const std::string& wanted) {
  const std::string w = lower(wanted);
  if (w == "none") return static_cast<int>(names.size());
  // The passes run from strictest to loosest, and each returns the first index it matches: with
  // "mpeg4 fast" and "Codec A (mpeg4)", "mpeg4" finds index 1 in the parentheses pass, before the
  // prefix pass could pick index 0.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]) == w) return static_cast<int>(i);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]).find("(" + w + ")") != std::string::npos) return static_cast<int>(i);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]).rfind(w, 0) == 0) return static_cast<int>(i);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]).find(w) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// A dot marks an extension only after the last slash: "dir.v/clip" gives "dir.v/clip.avi",
// "clip.mov" gives "clip.avi", and "clip.AVI" gives "clip-converted.avi".
std::string default_output(const std::string& input) {
  const std::size_t dot = input.rfind('.'), slash = input.rfind('/');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_extension ? input.substr(0, dot) : input;
  // Never the source itself.
  return lower(has_extension ? input.substr(dot) : "") == ".avi" ? stem + "-converted.avi"
                                                                  : stem + ".avi";
}

struct ToAviOptions {
  // --divx asks for the engine's DivX preset; a machine without that compressor fails the run.
  bool divx = false;
  std::string video, audio;  // empty: the preset's choice
  int audio_track = -1;      // from 0; -1 the one players choose
};

// Runs one input through the engine's MEDIATOAVI job with its own ProgressReporter, and every
// return goes through that reporter, which supplies the exit status; once the job exists, each
// path must Release it.
int convert_one(const EngineLibrary& engine, const std::string& input, const std::string& output,
                const ToAviOptions& options) {
  const std::string made = output.empty() ? default_output(input) : output;
  ProgressReporter report(input);
  auto* job = static_cast<corvexa::MediaToAvi*>(engine.heap_factory("MEDIATOAVI")());
  if (job == nullptr) return report.failed(made, "the engine could not create a media-to-AVI job");
  ToAviSink sink;
  job->SetSink(&sink);
  job->SetDialogParent(corvexa::headless_dialog_parent());
  job->SetAudioTrack(options.audio_track);
  // The preset is applied before the named compressors, so any --video or --audio choice is
  // selected after it.
  if (options.divx && !job->SetCompressorPreset(corvexa::kPresetDivx)) {
    job->Release();
    return report.failed(made, "no DivX compressor on this machine");
  }
  // Video and audio are handled alike: each entry pairs the wanted name with the job's compressor
  // names and the member that selects one.
  struct Choice {
    const std::string& wanted;
    int count;
    std::vector<std::string> names;
    bool (corvexa::MediaToAvi::*select)(std::int32_t);
    const char* kind;
  } choices[] = {
      {options.video, job->VideoCompressorCount(),
       names_of(job, job->VideoCompressorCount(), &corvexa::MediaToAvi::VideoCompressorName),
       &corvexa::MediaToAvi::SelectVideoCompressor, "video"},
      {options.audio, job->AudioCompressorCount(),
       names_of(job, job->AudioCompressorCount(), &corvexa::MediaToAvi::AudioCompressorName),
       &corvexa::MediaToAvi::SelectAudioCompressor, "audio"},
  };
  for (Choice& c : choices) {
    if (c.wanted.empty()) continue;
    // May equal the list's size, meaning "none".
    const int index = find_compressor(c.names, c.wanted);
    if (index < 0) {
      job->Release();
      // Status 2 for an unknown compressor name makes run_to_avi stop the whole list, as it does
      // for a usage error.
      return report.failed(made, std::string("no ") + c.kind + " compressor '" + c.wanted +
                                     "' (see kavrol-cli codecs)", {}, 2);
    }
    (job->*c.select)(index);
  }
  // The source file is set only after the compressors are chosen; a file the engine cannot read
  // fails here with status 1.
  if (!job->SetSourceFile(input.c_str())) {
    job->Release();
    return report.failed(made, "not a media file this program can read");
  }
  // Where a second Ctrl-C looks for the working file.
  set_output_folder(folder_of(made));
  job->SetOutputFile(made.c_str());
  const auto start = std::chrono::steady_clock::now();
  // Taken before Start, so that after a stop output_replaced can tell whether this run produced a
  // new file.
  const OutputSnapshot before = snapshot_output(made);
  job->Start();
  int stage = 0, progress = 0;
  bool stopped = false;
  // Each pass brings the latest stage and progress; an interrupt is checked before anything is
  // drawn.
  while (sink.events.wait(stage, progress)) {
    if (stop_asked()) {
      job->Stop();
      stopped = true;
      break;
    }
    // The engine counts in hundredths of a percent: 4550 is drawn as 45.5%.
    report.progress(kStage, progress / 100.0);
  }
  job->Release();  // waits for the worker; a stopped run's file is removed
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A stop that came as the run ended loses to it: the output is in place.
  const bool stop = stopped || stop_asked();
  // Completion counts when the sink heard it, or, after a stop, when the output changed since the
  // snapshot.
  const bool finished = sink.events.completed() || (stop && output_replaced(before, made));
  // Tested before the failure case, so a stopped run reports the interrupted status instead of the
  // engine's cancellation text.
  if (stop && !finished) return report.stopped(made, kavrol::interrupted_status());
  if (!finished) return report.failed(made, sink.events.error());
  return report.completed(made, total);
}

// A QuickTime, MP4 or Flash input, through libLumaport.so: MPEG-4 (DivX)
// video and MP3 sound.
int convert_movie(QuickTimeRoute& route, const std::string& input, const std::string& output) {
  // Follows convert_one, but the route polls stop_asked itself and returns 0, 1 or the interrupted
  // status.
  const std::string made = output.empty() ? default_output(input) : output;
  ProgressReporter report(input);
  set_output_folder(folder_of(made));
  const auto start = std::chrono::steady_clock::now();
  // Times the run from just before the conversion starts, for the completion report.
  auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const OutputSnapshot before = snapshot_output(made);
  int status =
      route.convert(input, made, stop_asked, [&](int value) { report.progress(kStage, value / 100.0); });
  // A stop that lost the race with the end: the new file is there.
  if (stop_asked() && status != 0 && output_replaced(before, made)) status = 0;
  // After an interrupt, any nonzero status, a library failure included, is reported as stopped.
  if (stop_asked() && status != 0) return report.stopped(made, kavrol::interrupted_status());
  if (status != 0) return report.failed(made, route.error());
  return report.completed(made, seconds());
}

}  // namespace

// Arguments start at index 2, after the program and the command. An option lacking its value falls
// through to the unknown-option branch, so a trailing "-o" is reported as unknown.
int run_to_avi(int argc, char** argv, const char* usage) {
  ToAviOptions options;
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--divx") {
      options.divx = true;
    } else if (a == "--video" && i + 1 < argc) {
      options.video = argv[++i];
    } else if (a == "--audio" && i + 1 < argc) {
      options.audio = argv[++i];
    } else if (a == "--audio-track" && i + 1 < argc) {
      options.audio_track = parse_audio_track(argv[++i]);
      // A negative track number means parse_audio_track refused the text.
      if (options.audio_track < 0) {
        std::fprintf(stderr, "kavrol-cli: --audio-track takes a track number from 1\n%s", usage);
        return 2;
      }
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kavrol-cli: unknown option '%s'\n%s", a.c_str(), usage);
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "kavrol-cli: to-avi needs an input\n%s", usage);
    return 2;
  }
  // -o names one file, so it needs exactly one input; with several inputs each one gets
  // default_output.
  if (!output.empty() && inputs.size() != 1) {
    std::fprintf(stderr, "kavrol-cli: -o takes one input only\n");
    return 2;
  }
  // Started before any job, so that stop_asked sees an interrupt during every run in the list.
  start_interrupt_watcher();
  EngineLibrary engine;
  if (!engine.load()) {
    std::fprintf(stderr, "kavrol-cli: %s\n", engine.error().c_str());
    return 1;
  }
  int status = 0;
  // One route serves the whole list, so the library is opened at most once.
  QuickTimeRoute quicktime;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    // Compressors or a sound track chosen on the command line are the engine
    // job's to honour.
    const bool chosen = options.divx || !options.video.empty() || !options.audio.empty() ||
                        options.audio_track >= 0;
    const int one = !chosen && quicktime.takes(input) ? convert_movie(quicktime, input, output)
                                                      : convert_one(engine, input, output, options);
    // A stop ends the list; one that lost the race with the last run's end
    // leaves its finished output and success.
    if (stop_asked() && (one != 0 || i + 1 < inputs.size())) return interrupted_status();
    // Status 2 (an unknown compressor) would fail every input alike, so the list ends here.
    if (one == 2) return one;
    // Other failures mark the run as failed and go on to the next input.
    if (one != 0) status = 1;
  }
  return status;
}

// Each list comes from a fresh CODECLIST object; a list that cannot be enumerated prints "(none)"
// and sets status 1, and the other list is still printed.
int run_codecs(int argc, char** /*argv*/, const char* usage) {
  if (argc > 2) {
    std::fprintf(stderr, "kavrol-cli: codecs takes no arguments\n%s", usage);
    return 2;
  }
  EngineLibrary engine;
  if (!engine.load()) {
    std::fprintf(stderr, "kavrol-cli: %s\n", engine.error().c_str());
    return 1;
  }
  int status = 0;
  const struct {
    const char* title;
    bool (corvexa::CodecList::*enumerate)();
  } kinds[] = {{"Video compressors", &corvexa::CodecList::EnumerateVideoCompressors},
               {"Audio compressors", &corvexa::CodecList::EnumerateAudioCompressors}};
  for (const auto& kind : kinds) {
    auto* list = static_cast<corvexa::CodecList*>(engine.heap_factory("CODECLIST")());
    // A failed factory returns 1 at once, possibly after the video list has already been printed.
    if (list == nullptr) return 1;
    std::printf("%s:\n", kind.title);
    if (!(list->*kind.enumerate)()) {
      std::printf("  (none)\n");
      status = 1;
    }
    for (const std::string& name : names_of(list, list->Count(), &corvexa::CodecList::NameAt))
      std::printf("  %s\n", name.c_str());
    list->Release();
  }
  // Printed once after both lists; it matches find_compressor's "none", which stores a stream
  // uncompressed.
  std::printf("  (\"none\" stores a stream uncompressed: BGR 24-bit video, 16-bit PCM sound)\n");
  return status;
}

}  // namespace kavrol
