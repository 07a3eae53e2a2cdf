#include "fit_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "disc_size.h"

namespace kavrol::disc {

namespace {

// Program stream packing: a DVD pack of 2048 bytes carries about 2018 of
// video or 2010 of sound after its pack and packet headers; a CD sector of
// 2324 about 2290 and 2280. Each DVD GOP of at most half a second brings a
// navigation pack.
constexpr double kDvdVideoPayload = 2018.0, kDvdSoundPayload = 2010.0, kDvdPack = 2048.0;
constexpr double kCdVideoPayload = 2290.0, kCdSoundPayload = 2280.0, kCdSector = 2324.0;
constexpr double kNavPacksPerSecond = 1.0 / 0.48;
// The packs a stream starts and ends with.
constexpr double kStreamEnds = 4 * 2048.0;

// What authoring adds. DVD: the VIDEO_TS and title set IFOs with their
// backups (a few sectors each, plus 12 bytes for each VOBU in the title set's
// address maps), AUDIO_TS, and for an image the ISO 9660/UDF structures.
constexpr double kDvdIfoBytes = 2 * (3 + 6) * 2048.0;
constexpr double kDvdIfoBytesPerSecond = 2 * 12 * kNavPacksPerSecond;
constexpr double kIsoBytes = 460 * 2048.0;
// VideoCD/SuperVCD: the ISO track with the VCD/SVCD folders, and for each
// track the gap and margins vcdimager puts around it, in 2352-byte sectors.
constexpr double kCdFixedSectors = 450;
constexpr double kVideoCdSectorsPerTrack = 225, kSuperVcdSectorsPerTrack = 150;

// The size is aimed this far below the disc, so that what the encoder and
// the tools do not keep to the byte stays under it.
constexpr double kAimBelow = 0.007;

// VideoCD's video is coded at a fixed rate.
constexpr int kVideoCdRate = 1150000;

double cd_sectors_for_stream(double bytes) { return std::ceil(bytes / kCdSector); }

}  // namespace

int lowest_video_rate(DiscFormat format) {
  switch (format) {
    case DiscFormat::kDvd: return 1500000;
    case DiscFormat::kSuperVcd: return 1000000;
    case DiscFormat::kVideoCd: return kVideoCdRate;
  }
  return 0;
}

int highest_video_rate(DiscFormat format) {
  switch (format) {
    // Room under the 9.8 Mbit/s peak the multiplexer's rate allows.
    case DiscFormat::kDvd: return 9000000;
    // The SuperVCD preset's rate, under its 2.376 Mbit/s peak.
    case DiscFormat::kSuperVcd: return 2300000;
    case DiscFormat::kVideoCd: return kVideoCdRate;
  }
  return 0;
}

double expected_stream_bytes(DiscFormat format, const TitleLength& t, int video_bit_rate) {
  const double video = video_bit_rate * t.seconds / 8, sound = t.sound_bit_rate * t.seconds / 8;
  if (format == DiscFormat::kDvd)
    return video * kDvdPack / kDvdVideoPayload + sound * kDvdPack / kDvdSoundPayload +
           std::ceil(t.seconds * kNavPacksPerSecond) * kDvdPack + kStreamEnds;
  if (format == DiscFormat::kVideoCd) return (std::ceil(t.seconds * 75) + 25) * kCdSector;
  return video * kCdSector / kCdVideoPayload + sound * kCdSector / kCdSoundPayload + kStreamEnds;
}

namespace {

// The whole disc for the streams' sizes.
double disc_bytes(DiscFormat format, const std::vector<double>& streams, double seconds, bool iso) {
  double sum = 0;
  if (format == DiscFormat::kDvd) {
    for (double s : streams) sum += std::ceil(s / kDvdPack) * kDvdPack;
    sum += kDvdIfoBytes + kDvdIfoBytesPerSecond * seconds;
    if (iso) sum += kIsoBytes;
    return sum;
  }
  double sectors = kCdFixedSectors;
  const double per_track = format == DiscFormat::kVideoCd ? kVideoCdSectorsPerTrack : kSuperVcdSectorsPerTrack;
  for (double s : streams) sectors += cd_sectors_for_stream(s) + per_track;
  return sectors * static_cast<double>(kCdSectorBytes);
}

double disc_bytes_at(DiscFormat format, const std::vector<TitleLength>& titles, int rate, bool iso) {
  std::vector<double> streams;
  double seconds = 0;
  for (const TitleLength& t : titles) {
    streams.push_back(t.made_bytes > 0 ? static_cast<double>(t.made_bytes) : expected_stream_bytes(format, t, rate));
    seconds += t.seconds;
  }
  return disc_bytes(format, streams, seconds, iso);
}

std::string rate_text(int bits_per_second) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f Mbit/s", bits_per_second / 1e6);
  return text;
}

}  // namespace

std::string duration_text(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

FitPlan plan_fit(DiscFormat format, const std::vector<TitleLength>& titles, std::uint64_t size, bool iso) {
  FitPlan plan;
  plan.size = size;
  int sound = 0;
  for (const TitleLength& t : titles) {
    plan.seconds += t.seconds;
    sound = std::max(sound, t.sound_bit_rate);
  }
  const double aim = static_cast<double>(size) * (1 - kAimBelow);
  const int low = lowest_video_rate(format), high = highest_video_rate(format);
  // The size grows with the rate: the highest rate that keeps under the aim,
  // to the bit per second.
  int rate = high;
  if (format != DiscFormat::kVideoCd && disc_bytes_at(format, titles, high, iso) > aim) {
    int lo = 0, hi = high;
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      (disc_bytes_at(format, titles, mid, iso) <= aim ? lo : hi) = mid;
    }
    rate = lo;
  }
  plan.capped = rate == high && format != DiscFormat::kVideoCd;
  plan.video_bit_rate = rate;
  plan.expected_bytes = disc_bytes_at(format, titles, rate, iso);
  const bool dvd = format == DiscFormat::kDvd;
  const std::size_t n = titles.size();
  char line[256];
  std::snprintf(line, sizeof line, "%zu %s, %s, video %s%s, sound %s, expected %s of %s", n,
                dvd ? (n == 1 ? "title" : "titles") : (n == 1 ? "track" : "tracks"),
                duration_text(plan.seconds).c_str(), rate_text(rate).c_str(),
                format == DiscFormat::kVideoCd ? "" : " average",
                sound > 0 ? (std::to_string(sound / 1000) + " kbit/s").c_str() : "none",
                size_text(plan.expected_bytes).c_str(), size_text(static_cast<double>(size)).c_str());
  plan.summary = line;
  const bool too_big = format == DiscFormat::kVideoCd ? plan.expected_bytes > static_cast<double>(size)
                                                      : rate < low;
  if (too_big) {
    // How much would fit at the lowest rate, for the message.
    double fits = 0;
    const double at_low = disc_bytes_at(format, titles, low, iso);
    if (at_low > 0 && plan.seconds > 0) fits = plan.seconds * static_cast<double>(size) / at_low;
    std::snprintf(line, sizeof line,
                  "the sources play %s, but at %s (the lowest rate for this disc) only about %s fits in %s",
                  duration_text(plan.seconds).c_str(), rate_text(low).c_str(),
                  duration_text(std::floor(fits)).c_str(), size_text(static_cast<double>(size)).c_str());
    plan.refusal = line;
    return plan;
  }
  plan.fits = true;
  return plan;
}

}  // namespace kavrol::disc
