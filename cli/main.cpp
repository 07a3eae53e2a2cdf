// kavrol-cli: converts AVI files to MPEG from the command line. It reaches the
// engine exactly as the desktop program does: libCorvexaDll.so loaded from
// beside it, objects from its factories, operations through their slots.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "corvexa/avi_to_mpeg.h"
#include "corvexa/mpeg_encoder.h"
#include "disc_command.h"
#include "audio_track_option.h"
#include "engine_library.h"
#include "file_checks.h"
#include "info_command.h"
#include "interrupts.h"
#include "job_events.h"
#include "kavrol_version.h"
#include "progress_reporter.h"
#include "stderr_relay.h"
#include "to_avi_command.h"

namespace {

const char* kUsage =
    "Usage:\n"
    "  kavrol-cli convert --target mpeg1|vcd|mpeg2|svcd|dvd [--pal|--ntsc] [--keep-source]\n"
    "                     [--audio-track N] INPUT... [-o OUTPUT]\n"
    "  kavrol-cli disc --target dvd|vcd|svcd [--pal|--ntsc] [--size SIZE]\n"
    "                  [--chapters MINUTES] INPUT... -o OUTPUT\n"
    "  kavrol-cli info [--crlf] FILE...\n"
    "  kavrol-cli to-avi [--divx] [--video NAME] [--audio NAME] [--audio-track N]\n"
    "                    INPUT... [-o OUTPUT]\n"
    "  kavrol-cli codecs\n"
    "  kavrol-cli --help\n"
    "  kavrol-cli --version\n"
    "\n"
    "convert  Converts each INPUT (AVI, or any media file FFmpeg plays), one after\n"
    "         another, into an MPEG program stream (or a single elementary stream\n"
    "         when the source has only video or only sound). NTSC presets for\n"
    "         sources at 29.97, 59.94, 23.976 or 24 fps, PAL for the rest, unless\n"
    "         --pal or --ntsc is given. VideoCD, SuperVCD and DVD outputs get the\n"
    "         disc's picture size, rate and sound, with a line for each change;\n"
    "         --keep-source codes the source as it is.\n"
    "         Without -o the output is the input's name with \".mpg\" (\".mp2\" for\n"
    "         sound alone); -o takes one input only.\n"
    "\n"
    "disc     Makes a disc ready to burn: each INPUT becomes a title (DVD) or a\n"
    "         track (VideoCD, SuperVCD), in the order given, coded at the video\n"
    "         rate that fills SIZE (bytes with K, M or G, or dvd5, dvd9, cd74,\n"
    "         cd80; default dvd5 for DVD, cd80 otherwise), which it never exceeds.\n"
    "         DVD: OUTPUT ending in .iso is an ISO image, anything else a folder\n"
    "         with VIDEO_TS and AUDIO_TS; a chapter every MINUTES (default 5,\n"
    "         0 for none). VideoCD and SuperVCD: OUTPUT is the .cue, with its\n"
    "         .bin beside it. Refused before encoding when the sources cannot\n"
    "         fit; needs dvdauthor and xorriso, or vcdimager.\n"
    "\n"
    "info     Prints the information report of each FILE (any media file), as the\n"
    "         desktop program shows it; --crlf keeps the engine's CR LF line ends.\n"
    "\n"
    "to-avi   Converts each INPUT (any media file) into an AVI file, as \"ALL to AVI\"\n"
    "         does, or \"ALL to DivX\" with --divx. --video and --audio choose a\n"
    "         compressor by name, by the encoder in its parentheses or by the start\n"
    "         of its name; \"none\" stores the stream uncompressed. Without -o the\n"
    "         output is the input's name with \".avi\".\n"
    "         QuickTime, MP4 and Flash files (by content) go through libLumaport.so\n"
    "         (MPEG-4 DivX video, MP3 sound) unless compressors are chosen.\n"
    "\n"
    "codecs   Lists the video and audio compressors to-avi can use.\n"
    "\n"
    "--audio-track N  (convert, to-avi) converts the source's Nth sound track\n"
    "         (from 1) instead of the one players choose; a source with several\n"
    "         tracks always has a note saying which one is used.\n"
    "\n"
        "Progress goes to standard error: a bar on a terminal, else a line per stage\n"
    "start and per 10%; --progress=json writes one JSON object per line instead\n"
    "(--progress=auto|bar|lines|json), --quiet (-q) only errors. Both options may\n"
    "stand anywhere on the line.\n"
    "The exit status is 0 when every conversion\n"
    "succeeded, 1 when one failed, 2 for a usage error, 130 after Ctrl-C and 143\n"
    "after SIGTERM (a second Ctrl-C quits at once).\n"
    "Set KAVROL_LOG=stderr (or a file name) to see the encoder's messages.\n";

// -1 for any name not listed, which run_convert reports as an unknown target.
int target_kind(const std::string& name) {
  if (name == "mpeg1") return corvexa::kTargetMpeg1;
  if (name == "vcd") return corvexa::kTargetVideoCd;
  if (name == "mpeg2") return corvexa::kTargetMpeg2;
  if (name == "svcd") return corvexa::kTargetSuperVcd;
  if (name == "dvd") return corvexa::kTargetDvd;
  return -1;
}

// The input's name with its extension replaced by ".mpg", as the engine names it.
std::string default_output(const std::string& input) {
  // Only a dot after the last slash counts as an extension: "a.avi" gives "a.mpg", while
  // "dir.v/clip" gives "dir.v/clip.mpg".
  const std::size_t dot = input.rfind('.'), slash = input.rfind('/');
  return (dot != std::string::npos && (slash == std::string::npos || dot > slash))
             ? input.substr(0, dot) + ".mpg"
             : input + ".mpg";
}

// Passes the job's events on from its worker thread.
class CliSink final : public corvexa::ConvertSink {
 public:
  // These callbacks run on the job's worker thread and only pass their values to events, which
  // convert_one reads on the main thread; a null error text becomes "Convert Error".
  void OnError(const char* text) override { events.finish(text ? text : "Convert Error", false); }
  // The engine announces each stage as it begins.
  void OnSpare(std::int32_t stage) override { events.stage(stage); }
  void OnCompleted() override { events.finish("", true); }
  void OnProgress(std::int32_t value) override { events.progress(value); }

  kavrol::JobEvents events;
};

// Any other stage number, including the 0 that convert_one starts with, is shown as video.
const char* stage_name(int stage) {
  return stage == corvexa::kConvertStageAudio       ? "audio"
         : stage == corvexa::kConvertStageMultiplex ? "multiplex"
                                                    : "video";
}

// Converts one file; returns the exit status for it.
struct ConvertOptions {
  // Stays -1 until a valid --target, and run_convert refuses to start without one.
  int kind = -1;
  // Handed to the engine even when no standard was given; it then goes with
  // SetStandardFromSource(1).
  bool pal = true;
  bool standard_given = false;  // --pal or --ntsc
  bool keep_source = false;
  int audio_track = -1;  // from 0; -1 the one players choose
};

// Checks the paths, configures and starts one job, relays its progress until it ends or a signal
// arrives, then releases it and decides the result from the job's events and the disk.
int convert_one(const kavrol::EngineLibrary& engine, const std::string& input,
                const std::string& output, const ConvertOptions& options) {
  // The engine receives `output` as given, possibly empty, and names the file itself; planned is
  // the name checked, snapshotted and reported unless the engine reports another.
  const std::string planned = output.empty() ? default_output(input) : output;
  kavrol::ProgressReporter report(input);
  if (const std::string refusal = kavrol::refuse_paths(input, planned); !refusal.empty())
    return report.failed(planned, refusal);
  // Registered before the job starts, so a second Ctrl-C removes this run's unfinished files
  // beside the output.
  kavrol::set_output_folder(kavrol::folder_of(planned));
  auto* job = static_cast<corvexa::AviToMpegJob*>(engine.heap_factory("AVITOMPEG")());
  if (job == nullptr) return report.failed(planned, "the engine could not create a conversion job");
  CliSink sink;
  job->SetTarget(options.kind, options.pal ? 1 : 0);
  job->SetStandardFromSource(options.standard_given ? 0 : 1);
  job->SetConforming(options.keep_source ? 0 : 1);
  job->SetAudioTrack(options.audio_track);
  job->SetSink(&sink);
  // When the engine refuses the source name, the job is released here and the failure is reported
  // as a path that is too long.
  if (!job->SetSourceFile(input.c_str())) {
    job->Release();
    return report.failed(planned, "path too long");
  }
  job->SetOutputFile(output.c_str());
  const auto start = std::chrono::steady_clock::now();
  // Taken before Start, so a file this run writes differs from the snapshot in inode or
  // modification time.
  const kavrol::OutputSnapshot before = kavrol::snapshot_output(planned);
  job->Start();
  // What conforming changes, before the run gets going.
  for (std::string changes = job->Adjustments(); !changes.empty();) {
    const std::size_t end = changes.find('\n');
    report.note(changes.substr(0, end));
    changes = end == std::string::npos ? "" : changes.substr(end + 1);
  }
  // The engine names the output it makes (sound alone becomes ".mp2").
  const std::string made = *job->OutputPath() != '\0' ? std::string(job->OutputPath()) : planned;
  const kavrol::OutputSnapshot before_made = made == planned ? before : kavrol::snapshot_output(made);
  int stage = 0, progress = 0;
  bool stopping = false;
  // The loop ends when wait returns false; on the first signal Stop is asked once and the loop is
  // left without drawing more progress.
  while (sink.events.wait(stage, progress)) {
    if (kavrol::interrupt_signal() != 0 && !stopping) {
      job->Stop();
      stopping = true;
      break;
    }
    report.progress(stage_name(stage), progress / 100.0);
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The engine's reason, read before the job goes.
  const std::string reason = sink.events.completed() ? "" : job->LastError();
  job->Release();  // waits for the worker
  // A stop that came as the run ended loses to it: the output is in place
  // (the job, released, no longer says so; the disk does).
  const bool stop_asked = stopping || kavrol::interrupt_signal() != 0;
  // After Ctrl-C at 100%: with the completion event seen, the run counts as finished; without it,
  // a new or changed file at made still counts as finished, and only a stop with nothing new on
  // disk reports stopped.
  const bool finished =
      sink.events.completed() || (stop_asked && kavrol::output_replaced(before_made, made));
  if (stop_asked && !finished) return report.stopped(made, kavrol::interrupted_status());
  // The engine's LastError goes as the detail beneath the event's error text.
  if (!finished) return report.failed(made, sink.events.error(), reason);
  return report.completed(made, total);
}

// Parses convert's options from index 2, refuses bad usage with status 2, loads the engine once
// and converts the inputs in order; the status is 1 if any conversion failed.
int run_convert(int argc, char** argv) {
  ConvertOptions options;
  // An alias, so the parsing below writes straight into options.kind.
  int& kind = options.kind;
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--target" && i + 1 < argc) {
      kind = target_kind(argv[++i]);
      if (kind < 0) {
        std::fprintf(stderr, "kavrol-cli: unknown target '%s'\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (a == "--ntsc" || a == "--pal") {
      options.pal = a == "--pal";
      options.standard_given = true;
    } else if (a == "--keep-source") {
      options.keep_source = true;
    } else if (a == "--audio-track" && i + 1 < argc) {
      options.audio_track = kavrol::parse_audio_track(argv[++i]);
      if (options.audio_track < 0) {
        std::fprintf(stderr, "kavrol-cli: --audio-track takes a track number from 1\n%s", kUsage);
        return 2;
      }
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kavrol-cli: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (kind < 0 || inputs.empty()) {
    std::fprintf(stderr, "kavrol-cli: convert needs --target and an input\n%s", kUsage);
    return 2;
  }
  // -o names a single file, so it is refused with several inputs instead of having every
  // conversion write to one path.
  if (!output.empty() && inputs.size() != 1) {
    std::fprintf(stderr, "kavrol-cli: -o takes one input only\n");
    return 2;
  }
  // Started before the engine loads, so the signals are already blocked in every thread the engine
  // creates.
  kavrol::start_interrupt_watcher();
  kavrol::EngineLibrary engine;
  if (!engine.load()) {
    std::fprintf(stderr, "kavrol-cli: %s\n", engine.error().c_str());
    return 1;
  }
  int status = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Every input gets the same output argument; when it is empty each input gets its own default
    // name.
    int one = convert_one(engine, inputs[i], output, options);
    // A stop ends the list; one that lost the race with the last run's end
    // leaves its finished output and success.
    if (kavrol::interrupt_signal() != 0 && (one != 0 || i + 1 < inputs.size()))
      return kavrol::interrupted_status();
    if (one != 0) status = 1;
  }
  return status;
}

}  // namespace

// Output options are taken out of argv first, wherever they stand, so argv[1] is then the command
// word.
int main(int argc, char** argv) {
  if (std::string error; !kavrol::take_output_options(argc, argv, error)) {
    std::fprintf(stderr, "kavrol-cli: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // No command at all prints the usage to standard error as a usage error.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  // Asked-for help goes to standard output with status 0, unlike a usage error.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("kavrol-cli %s\n", KAVROL_VERSION);
    return 0;
  }
  // Every command's report takes the style chosen here; other writers on
  // standard error pass through the relay in JSON and quiet runs.
  kavrol::StderrRelay relay(kavrol::progress_style());
  if (command == "convert") return run_convert(argc, argv);
  if (command == "disc") return kavrol::run_disc(argc, argv, kUsage);
  if (command == "info") return kavrol::run_info(argc, argv, kUsage);
  if (command == "to-avi") return kavrol::run_to_avi(argc, argv, kUsage);
  if (command == "codecs") return kavrol::run_codecs(argc, argv, kUsage);
  // An unknown command is a usage error, status 2.
  std::fprintf(stderr, "kavrol-cli: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}
