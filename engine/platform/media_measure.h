// What a media file's streams really hold, read packet by packet without
// decoding: a header's duration or frame count may be wrong, damaged or
// hostile, the packets are what a conversion will get.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::platform {

struct StreamMeasure {
  int index = -1;
  std::int64_t packets = 0, bytes = 0;
  // Times in 100 ns units from the start of the file; `first` is -1 when no
  // packet had a time stamp.
  std::int64_t first = -1, end = 0;
  bool end_has_length = false;  // the packet that ends it gave its duration
  // The longest step forward between two packets' time stamps, and where.
  std::int64_t largest_gap = 0, gap_at = 0;

  std::int64_t duration() const { return first >= 0 && end > first ? end - first : 0; }
  // Coded bits per second over the stream's length; 0 when unknown.
  std::int64_t bit_rate() const;
};

struct MediaMeasure {
  std::vector<StreamMeasure> streams;
  const StreamMeasure* find(int index) const;
};

// Null when the file cannot be demultiplexed.
std::optional<MediaMeasure> measure_media(const std::string& path);

// A pause in the time stamps longer than this is no pause but a damaged or
// joined file: filling it would make hours of repeated pictures.
inline constexpr std::int64_t kMaxTimeGap = 10 * 10000000LL;

// Why the timeline of the given streams (-1 for none) cannot be converted in
// step, or "" when it can.
std::string timeline_problem(const MediaMeasure& measure, int video_index, int audio_index);

}  // namespace corvexa::platform
