// Fitting the sources to a disc: from their lengths and the sound's rate,
// the video's average bit rate that fills the size, with every overhead the
// program stream, the authoring and the file system add.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrol::disc {

enum class DiscFormat { kDvd, kVideoCd, kSuperVcd };

// One title (DVD) or track (CD) as the encoder will make it.
struct TitleLength {
  double seconds = 0;
  int sound_bit_rate = 0;  // 0: no sound
  // Set once the title is encoded: the program stream's size.
  std::uint64_t made_bytes = 0;
};

struct FitPlan {
  bool fits = false;
  std::string refusal;      // why not, when it does not fit
  int video_bit_rate = 0;   // average (DVD, SuperVCD) or fixed (VideoCD)
  bool capped = false;      // held at the disc's highest rate
  double seconds = 0;       // all titles
  double expected_bytes = 0;
  std::uint64_t size = 0;
  std::string summary;      // the line printed before the run
};

// The plan for `titles` on a disc of `size` bytes (the .iso, the folder's
// files or the .bin). Titles already made count with their real size.
FitPlan plan_fit(DiscFormat format, const std::vector<TitleLength>& titles, std::uint64_t size, bool iso);

// What the program stream of a title not yet made is expected to take.
double expected_stream_bytes(DiscFormat format, const TitleLength& title, int video_bit_rate);

// "1:23:10", or "0:40" under an hour.
std::string duration_text(double seconds);

// The bit rates a format allows for the video's average.
int lowest_video_rate(DiscFormat format);
int highest_video_rate(DiscFormat format);

}  // namespace kavrol::disc
