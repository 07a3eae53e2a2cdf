/*
 * Runs the disc command: parses its options into a disc::DiscRequest, checks it with
 * disc::request_refusal, loads the engine, then hands disc::make_disc a maker of conversion jobs
 * and a listener that forwards events to one ProgressReporter. The interrupt watcher starts before
 * the engine loads, and the output's folder is registered before the disc is made, so a second
 * Ctrl-C can clear the run's working files there. The outcome picks the exit status: stopped,
 * failed, or completed with a note comparing the bytes written with the disc's size.
 */
#include "disc_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvexa/avi_to_mpeg.h"
#include "disc_maker.h"
#include "disc_size.h"
#include "engine_library.h"
#include "file_checks.h"
#include "interrupts.h"
#include "progress_reporter.h"

namespace kavrol {

namespace {

// The disc's events go to the run's one progress reporter: the plan and
// each step as notes, encoding and authoring as two stages of one value.
class CliDiscListener final : public disc::DiscListener {
 public:
  explicit CliDiscListener(ProgressReporter& report) : report_(report) {}
  void note(const std::string& line) override { report_.note(line); }
  // The value is divided by 100 to give the percent the reporter takes, so 2500 shows as 25%; any
  // stage other than authoring is shown as encode.
  void progress(int stage, int value) override {
    report_.progress(stage == disc::kStageAuthor ? "author" : "encode", value / 100.0);
  }
  // Turns false as soon as the watcher has recorded a first SIGINT or SIGTERM.
  bool keep_going() override { return interrupt_signal() == 0; }

 private:
  ProgressReporter& report_;
};

// Only the three lower-case names are taken; for any other name the format is left untouched and
// false comes back.
bool parse_format(const std::string& name, disc::DiscFormat& format) {
  if (name == "dvd") format = disc::DiscFormat::kDvd;
  else if (name == "vcd") format = disc::DiscFormat::kVideoCd;
  else if (name == "svcd") format = disc::DiscFormat::kSuperVcd;
  else return false;
  return true;
}

}  // namespace

// argv[1] is the command word, so options start at index 2. An option that needs a value but ends
// the line, such as a trailing "--size", falls through to the unknown-option branch because it
// starts with '-'.
int run_disc(int argc, char** argv, const char* usage) {
  disc::DiscRequest request;
  bool target_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--target" && i + 1 < argc) {
      if (!parse_format(argv[++i], request.format)) {
        std::fprintf(stderr, "kavrol-cli: disc: unknown target '%s' (dvd, vcd or svcd)\n", argv[i]);
        return 2;
      }
      target_given = true;
    } else if (a == "--pal" || a == "--ntsc") {
      // The last of --pal and --ntsc wins: 1 for PAL, 0 for NTSC; with neither, the request keeps
      // its default.
      request.standard = a == "--pal" ? 1 : 0;
    } else if (a == "--size" && i + 1 < argc) {
      if (!disc::parse_disc_size(argv[++i], request.size)) {
        std::fprintf(stderr, "kavrol-cli: disc: '%s' is no size (bytes with K, M or G, dvd5, dvd9, cd74, cd80)\n",
                     argv[i]);
        return 2;
      }
    } else if (a == "--chapters" && i + 1 < argc) {
      char* end = nullptr;
      const double minutes = std::strtod(argv[++i], &end);
      // Refuses empty text, trailing characters ("5x" leaves end on 'x'), negatives, NaN (the
      // !(minutes >= 0) form catches it) and more than a million minutes; 0 passes.
      if (end == argv[i] || *end != '\0' || !(minutes >= 0) || minutes > 1e6) {
        std::fprintf(stderr, "kavrol-cli: disc: '%s' is no number of minutes\n", argv[i]);
        return 2;
      }
      request.chapter_minutes = minutes;
    } else if (a == "-o" && i + 1 < argc) {
      request.output = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kavrol-cli: unknown option '%s'\n%s", a.c_str(), usage);
      return 2;
    } else {
      request.inputs.push_back(a);
    }
  }
  // --size and --chapters may be left out, but a target, at least one input and an output are
  // required.
  if (!target_given || request.inputs.empty() || request.output.empty()) {
    std::fprintf(stderr, "kavrol-cli: disc needs --target, an input and -o\n%s", usage);
    return 2;
  }
  // The reporter's heading names every source, so inputs a.avi and b.avi give "a.avi, b.avi".
  std::string sources = request.inputs.front();
  for (std::size_t i = 1; i < request.inputs.size(); ++i) sources += ", " + request.inputs[i];
  ProgressReporter report(sources);
  // A refused request ends here, before the watcher starts or the engine library is loaded.
  if (const std::string refusal = disc::request_refusal(request); !refusal.empty())
    return report.failed(request.output, refusal);
  start_interrupt_watcher();
  EngineLibrary engine;
  if (!engine.load()) return report.failed(request.output, engine.error());
  // A second Ctrl-C removes the working folder the run keeps there.
  set_output_folder(folder_of(request.output));
  // The factory is looked up once; each call of make_job builds a new job from it, or gives null
  // when the engine had no such factory.
  const CorvexaFactory factory = engine.heap_factory("AVITOMPEG");
  const disc::JobFactory make_job = [factory]() {
    return factory != nullptr ? static_cast<corvexa::AviToMpegJob*>(factory()) : nullptr;
  };
  CliDiscListener listener(report);
  const auto start = std::chrono::steady_clock::now();
  const disc::DiscOutcome outcome = disc::make_disc(make_job, request, listener);
  // A recorded signal counts as a stop even when make_disc came back done.
  if (outcome.stopped || interrupt_signal() != 0) return report.stopped(request.output, interrupted_status());
  if (!outcome.done) return report.failed(request.output, outcome.error);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Reports the bytes written against the disc's capacity, both as disc::size_text renders them.
  report.note(outcome.made + ": " + disc::size_text(static_cast<double>(outcome.bytes)) + " of " +
              disc::size_text(static_cast<double>(disc::disc_size_of(request))));
  return report.completed(outcome.made, total);
}

}  // namespace kavrol
