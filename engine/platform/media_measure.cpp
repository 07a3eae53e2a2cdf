/*
 * Reads every packet of a file once, without decoding. For each stream it keeps the packet count,
 * the byte total, the earliest and latest time, and the largest forward step between decode
 * stamps. timeline_problem turns a step longer than kMaxTimeGap into a message. Entries are placed
 * by FFmpeg's stream number, so find and direct indexing reach the same entry.
 */
#include "platform/media_measure.h"

#include <algorithm>
#include <cstdio>

#include "platform/ffmpeg_handles.h"
#include "platform/media_file.h"

namespace corvexa::platform {

std::int64_t StreamMeasure::bit_rate() const {
  const std::int64_t length = duration();
  // Bytes over length, rounded. For example, 1000000 bytes over 8 s (80000000 ticks) give 1000000
  // × 8 × 10000000 / 80000000 = 1000000 bits per second.
  return length > 0 ? static_cast<std::int64_t>(static_cast<double>(bytes) * 8 * kMediaTicksPerSecond / length + 0.5) : 0;
}

const StreamMeasure* MediaMeasure::find(int index) const {
  for (const StreamMeasure& s : streams)
    if (s.index == index) return &s;
  return nullptr;
}

std::optional<MediaMeasure> measure_media(const std::string& path) {
  FormatHandle format = open_media(path.c_str(), nullptr);
  if (!format) return std::nullopt;
  MediaMeasure measure;
  measure.streams.resize(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) measure.streams[i].index = static_cast<int>(i);
  // The furthest decode time seen so far for each stream; -1 until the stream has a stamped
  // packet.
  std::vector<std::int64_t> last(format->nb_streams, -1);
  const AVRational ticks{1, static_cast<int>(kMediaTicksPerSecond)};
  const std::int64_t file_start =
      format->start_time != AV_NOPTS_VALUE ? av_rescale(format->start_time, kMediaTicksPerSecond, AV_TIME_BASE) : 0;
  PacketHandle packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const int index = packet->stream_index;
    // Packets of streams FFmpeg adds after opening have no entry and are passed over.
    if (index < 0 || index >= static_cast<int>(measure.streams.size())) {
      av_packet_unref(packet.get());
      continue;
    }
    StreamMeasure& s = measure.streams[static_cast<std::size_t>(index)];
    const AVRational base = format->streams[index]->time_base;
    ++s.packets;
    s.bytes += packet->size;
    const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp != AV_NOPTS_VALUE) {
      const std::int64_t at = av_rescale_q(stamp, base, ticks) - file_start;
      const std::int64_t length = packet->duration > 0 ? av_rescale_q(packet->duration, base, ticks) : 0;
      // `first` is the earliest time seen, floored at 0. `end` is the latest time a packet
      // reaches, counting its duration.
      s.first = s.first < 0 ? std::max<std::int64_t>(0, at) : std::min(s.first, std::max<std::int64_t>(0, at));
      // On a tie the later packet decides whether the end came with a duration.
      if (at + length >= s.end) {
        s.end = at + length;
        s.end_has_length = length > 0;
      }
      // Decode order: the steps of the decode stamps, where there are any.
      const std::int64_t order = packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts, base, ticks) - file_start : at;
      std::int64_t& previous = last[static_cast<std::size_t>(index)];
      // Only forward steps count, and `previous` never moves back, so B-picture reordering leaves
      // no false gap. For example, decode stamps at 0, 0.04 s and 15 s give largest_gap 14.96 s at
      // 0.04 s.
      if (previous >= 0 && order - previous > s.largest_gap) {
        s.largest_gap = order - previous;
        s.gap_at = previous;
      }
      previous = std::max(previous, order);
    }
    av_packet_unref(packet.get());
  }
  return measure;
}

namespace {

std::string clock(std::int64_t ticks) {
  // Whole seconds only, e.g. 37230000000 ticks give 3723 s, shown as "1:02:03".
  const std::int64_t seconds = ticks / kMediaTicksPerSecond;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

std::string timeline_problem(const MediaMeasure& measure, int video_index, int audio_index) {
  // Video is checked before sound, and only the first stream over the limit is named. An index of
  // -1, or a stream not measured, is passed over.
  for (const int index : {video_index, audio_index}) {
    const StreamMeasure* s = index >= 0 ? measure.find(index) : nullptr;
    if (s == nullptr || s->largest_gap <= kMaxTimeGap) continue;
    return std::string("the source's ") + (index == video_index ? "video" : "sound") +
           " time stamps jump from " + clock(s->gap_at) + " to " + clock(s->gap_at + s->largest_gap) +
           " (a damaged or joined file); it cannot be converted in step";
  }
  return "";
}

}  // namespace corvexa::platform
