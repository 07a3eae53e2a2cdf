// Making a disc ready to burn in one step: each source becomes a title (DVD)
// or a track (VideoCD, SuperVCD) coded at the rate that fills the disc, the
// well-kept authoring tools build the image, and the result is read back and
// compared with the plan. kavrol-cli and the desktop program both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fit_plan.h"

namespace corvexa {
class AviToMpegJob;
}

namespace kavrol::disc {

struct DiscRequest {
  DiscFormat format = DiscFormat::kDvd;
  int standard = -1;           // -1: from the first source, 0: NTSC, 1: PAL
  std::uint64_t size = 0;      // 0: dvd5 for DVD, cd80 for the CD formats
  double chapter_minutes = 5;  // DVD: a chapter this often, the first at 0; 0: none
  std::vector<std::string> inputs;
  std::string output;          // DVD: .iso or a folder; CD: .cue
};

// Called on the thread that runs make().
class DiscListener {
 public:
  virtual ~DiscListener() = default;
  // The plan, what conforming changes, each step.
  virtual void note(const std::string& line) = 0;
  // One value for the whole run, 0 to 10000, and the engine's stage (or
  // kStageAuthor while the tools run).
  virtual void progress(int stage, int value) = 0;
  // Asked several times a second; false stops the run.
  virtual bool keep_going() = 0;
};

inline constexpr int kStageAuthor = 4;

struct DiscOutcome {
  bool done = false;
  bool stopped = false;
  std::string error;          // why it failed, in our words and the tools'
  std::string made;           // the image, folder or .cue
  std::uint64_t bytes = 0;    // its size (the .bin for the CD formats)
  FitPlan plan;
};

using JobFactory = std::function<corvexa::AviToMpegJob*()>;

// The size a request means (its own, or its format's default).
std::uint64_t disc_size_of(const DiscRequest& request);

// Why the request cannot be made, before anything is measured ("" when it
// can): the output's name and folder, a missing tool (naming its package).
std::string request_refusal(const DiscRequest& request);

// Measures the sources and plans the disc without writing anything.
bool plan_disc(const JobFactory& make_job, const DiscRequest& request, std::vector<TitleLength>& titles,
               bool& pal, FitPlan& plan, std::string& error);

// The whole run. Nothing but the finished output is left behind; an earlier
// output of the same name stays until the new one is complete.
DiscOutcome make_disc(const JobFactory& make_job, const DiscRequest& request, DiscListener& listener);

}  // namespace kavrol::disc
