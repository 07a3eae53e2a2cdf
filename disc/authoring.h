// The authoring steps, each through its tool: dvdauthor for the DVD-Video
// folder, genisoimage for its ISO 9660/UDF image, vcdimager for VideoCD and
// SuperVCD images; and the read-back of what they made. A warning or error
// a tool prints fails the step with the tool's own text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavrol::disc {

struct AuthoredTitle {
  std::string stream;             // the title's program stream
  double seconds = 0;
  std::vector<double> chapters;   // chapter starts in seconds, the first 0
};

// How a step reports: the share of it done (0 to 1); false stops it.
using StepTick = std::function<bool(double done)>;

struct StepResult {
  bool ok = false;
  bool stopped = false;
  std::string error;
};

// The Debian package that brings `program` (for the message when it lacks).
std::string package_of(const std::string& program);

// Writes the DVD-Video structure (VIDEO_TS, AUDIO_TS) into `folder`, which
// must not exist; the titles play one after another from the first.
StepResult author_dvd_folder(const std::vector<AuthoredTitle>& titles, bool pal, const std::string& work,
                             const std::string& folder, const StepTick& tick);

// The ISO 9660/UDF DVD-Video image of `folder`.
StepResult make_dvd_image(const std::string& folder, const std::string& volume, const std::string& image,
                          const StepTick& tick);

// Copies the files `names` of an image's VIDEO_TS into `into` (for the
// read-back), through xorriso: another reader than the one that wrote it.
StepResult extract_ifos(const std::string& image, const std::vector<std::string>& names, const std::string& into);

// Checks the titles, chapters and lengths the IFOs of `video_ts` hold
// against what was authored.
StepResult check_dvd(const std::string& video_ts, const std::vector<AuthoredTitle>& titles);

// A VideoCD (`super` false) or SuperVCD image: `cue` and the .bin beside it.
StepResult author_cd(const std::vector<AuthoredTitle>& tracks, bool super, const std::string& work,
                     const std::string& cue, const std::string& bin, const StepTick& tick);

// Checks the tracks vcd-info finds in the image against what was authored.
StepResult check_cd(const std::string& cue, const std::vector<AuthoredTitle>& tracks, bool super);

}  // namespace kavrol::disc
