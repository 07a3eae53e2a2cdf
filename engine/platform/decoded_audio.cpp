/*
 * Decodes one audio stream with FFmpeg into 16-bit interleaved PCM, stereo or mono, at a chosen
 * rate, through a swresample context. open reads an AVI stream untimed, taking samples as the
 * decoder gives them. open_file probes any media file and is timed: place_frame puts each decoded
 * frame where its time stamp says, relative to `origin`, filling gaps with silence and cutting
 * overlaps. read draws bytes from pending_, which decode_more refills. seek and rewind reset
 * decoder, resampler and timing state together before reading resumes.
 */
#include "platform/decoded_audio.h"

#include <algorithm>
#include <cstring>

#include "platform/ffmpeg_handles.h"
#include "platform/media_file.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace corvexa::platform {

struct DecodedAudio::Impl {
  FormatHandle format;
  CodecHandle codec;
  SwrHandle resampler;
  PacketHandle packet;
  FrameHandle frame;
  // FFmpeg index of the stream decoded; every other stream is discarded.
  int index = -1;
  // Set once no packets are left and the decoder has been told so.
  bool draining = false;
  // Set once the resampler's held samples have been taken out after the decoder ended.
  bool flushed = false;
  std::int64_t file_start = 0;  // ticks
  // Output samples made since the start (or the last seek), and those by
  // which closed pauses have moved the rest of the stream forward.
  std::int64_t produced = 0, closed = 0;
  // A decoder with a delay of its own (WMA, Vorbis) stamps its first output
  // with a later packet's time: the first packet's time, less the samples it
  // says to skip, is when the sound starts, and the difference is taken off.
  std::int64_t first_packet_pts = AV_NOPTS_VALUE;
  std::int64_t first_skip = 0;  // samples
  std::int64_t delay = AV_NOPTS_VALUE;  // ticks
  // Silence in the decoder's own format, fed in pieces of this many samples.
  static constexpr int kSilenceSamples = 4096;
  // One plane of silence: kSilenceSamples × channels samples for packed formats, or
  // kSilenceSamples for planar ones, whose channels all read this same plane.
  std::vector<std::uint8_t> silence;
};

int decoded_output_rate(int source_rate) {
  // Multiples of 11025 keep to the 44100 family and all else goes to 48000: 22050 gives 44100,
  // while 32000 or 0 gives 48000.
  return source_rate > 0 && source_rate % 11025 == 0 ? 44100 : 48000;
}

DecodedAudio::~DecodedAudio() = default;

std::unique_ptr<DecodedAudio> DecodedAudio::open(const AviStream& stream, int out_rate) {
  // Untimed: the AVI demuxer is forced and frames are taken as decoded, with no silence filled or
  // samples cut.
  return open_stream(stream.file()->path(), "avi", stream.ordinal(), out_rate);
}

std::unique_ptr<DecodedAudio> DecodedAudio::open_file(const std::string& path, int out_rate,
                                                      int track, std::int64_t origin) {
  std::unique_ptr<MediaFile> file = MediaFile::open(path);
  const MediaStreamInfo* audio = file ? file->audio_track(track) : nullptr;
  // Null when the file has no such track or its rate is unusable. A non-positive out_rate is
  // picked from the source rate.
  if (audio == nullptr || !usable_sound_rate(audio->sample_rate)) return nullptr;
  if (out_rate <= 0) out_rate = decoded_output_rate(audio->sample_rate);
  std::unique_ptr<DecodedAudio> decoded = open_stream(path, nullptr, audio->index, out_rate);
  if (!decoded) return nullptr;
  Impl& m = *decoded->impl_;
  decoded->timed_ = true;
  // A negative origin is clamped to 0. The file's start time is turned from AV_TIME_BASE units
  // into ticks, so frame times can be counted from it.
  decoded->origin_ = std::max<std::int64_t>(0, origin);
  if (m.format->start_time != AV_NOPTS_VALUE)
    m.file_start = av_rescale(m.format->start_time, kMediaTicksPerSecond, AV_TIME_BASE);
  // Silence as the decoder would give it, for pauses and a late start.
  const int channels = m.codec->ch_layout.nb_channels;
  const AVSampleFormat format = m.codec->sample_fmt;
  const int plane_bytes = av_samples_get_buffer_size(nullptr, 1, Impl::kSilenceSamples, format, 1);
  const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
  if (plane_bytes <= 0) return nullptr;
  m.silence.resize(static_cast<std::size_t>(plane_bytes) * (planes == 1 ? channels : 1));
  std::uint8_t* silence_planes[1] = {m.silence.data()};
  // The packed form of the format is filled over the whole buffer, which gives the format's own
  // silence value rather than assuming zero bytes.
  av_samples_set_silence(silence_planes, 0,
                         planes == 1 ? Impl::kSilenceSamples * channels : Impl::kSilenceSamples, 1,
                         av_get_packed_sample_fmt(format));
  return decoded;
}

std::unique_ptr<DecodedAudio> DecodedAudio::open_stream(const std::string& path,
                                                        const char* format_name, int index,
                                                        int out_rate) {
  std::unique_ptr<DecodedAudio> audio(new DecodedAudio());
  audio->impl_ = std::make_unique<Impl>();
  Impl& m = *audio->impl_;
  m.format = open_media(path.c_str(), format_name);
  // The index is range-checked before any stream is touched. A null format name lets FFmpeg probe
  // the file.
  if (!m.format || index < 0 || index >= static_cast<int>(m.format->nb_streams)) return nullptr;
  m.index = index;
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (static_cast<int>(i) != m.index) m.format->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* par = m.format->streams[m.index]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return nullptr;
  m.codec.reset(avcodec_alloc_context3(codec));
  if (!m.codec || avcodec_parameters_to_context(m.codec.get(), par) < 0) return nullptr;
  if (avcodec_open2(m.codec.get(), codec, nullptr) < 0) return nullptr;
  const int in_channels = m.codec->ch_layout.nb_channels;
  // A rate far outside sound's would have the resampler make gigabytes.
  if (in_channels <= 0 || !usable_sound_rate(m.codec->sample_rate)) return nullptr;
  // More than two input channels are mixed down to stereo by the resampler.
  audio->out_channels_ = in_channels >= 2 ? 2 : 1;
  audio->out_rate_ = out_rate;
  AVChannelLayout out_layout;
  av_channel_layout_default(&out_layout, audio->out_channels_);
  AVChannelLayout in_layout;
  // A layout with unspecified order is replaced by the default layout for its channel count, so
  // the resampler can mix it.
  if (m.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in_layout, in_channels);
  else
    av_channel_layout_copy(&in_layout, &m.codec->ch_layout);
  SwrContext* swr = nullptr;
  int made = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, out_rate, &in_layout,
                                 m.codec->sample_fmt, m.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (made < 0 || swr == nullptr) return nullptr;
  m.resampler.reset(swr);
  if (swr_init(swr) < 0) return nullptr;
  m.packet.reset(av_packet_alloc());
  m.frame.reset(av_frame_alloc());
  if (!m.packet || !m.frame) return nullptr;
  return audio;
}

bool DecodedAudio::resample(const std::uint8_t* const* input, int count) {
  Impl& m = *impl_;
  const int bytes_per_frame = 2 * out_channels_;
  // swr_get_out_samples gives an upper bound, so pending_ grows by that much and is cut back to
  // what was made, or to its old size on failure. A null input with count 0 takes out what the
  // resampler still holds.
  const int max_out = swr_get_out_samples(m.resampler.get(), count);
  if (max_out <= 0) return true;
  const std::size_t at = pending_.size();
  pending_.resize(at + static_cast<std::size_t>(max_out) * bytes_per_frame);
  std::uint8_t* planes[1] = {pending_.data() + at};
  const int n = swr_convert(m.resampler.get(), planes, max_out,
                            const_cast<const std::uint8_t**>(input), count);
  if (n < 0) {
    pending_.resize(at);
    return false;
  }
  pending_.resize(at + static_cast<std::size_t>(n) * bytes_per_frame);
  // produced counts output sample frames; place_frame compares time stamps against it.
  m.produced += n;
  return true;
}

bool DecodedAudio::place_frame(std::int64_t* skip_input) {
  Impl& m = *impl_;
  *skip_input = 0;
  const std::int64_t pts = m.frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return true;
  const AVStream* st = m.format->streams[m.index];
  const AVRational tick{1, static_cast<int>(kMediaTicksPerSecond)};
  // The decoder's delay is measured once per seek, on the first timed frame: its time less the
  // first packet's time and skip samples, never below 0.
  if (m.delay == AV_NOPTS_VALUE) {
    m.delay = 0;
    if (m.first_packet_pts != AV_NOPTS_VALUE) {
      const std::int64_t expected = av_rescale_q(m.first_packet_pts, st->time_base, tick) +
                                    av_rescale(m.first_skip, kMediaTicksPerSecond, m.codec->sample_rate);
      m.delay = std::max<std::int64_t>(0, av_rescale_q(pts, st->time_base, tick) - expected);
    }
  }
  // The frame's time in ticks from the file's start, less the delay. `due` is that time from
  // origin_ in output samples, less closed pauses; `placed` is where output actually stands,
  // counting samples the resampler still holds.
  const std::int64_t ticks = av_rescale_q(pts, st->time_base, tick) - m.file_start - m.delay;
  const std::int64_t due =
      av_rescale(ticks - origin_, out_rate_, kMediaTicksPerSecond) - m.closed;
  const std::int64_t placed = m.produced + swr_get_delay(m.resampler.get(), out_rate_);
  if (resync_) {
    // After a seek, the first frame's position is taken as given rather than filled or cut.
    resync_ = false;
    m.produced = due;
    return true;
  }
  const std::int64_t ahead = due - placed;
  // Time stamps that wander by less than this are the container's rounding.
  const std::int64_t tolerance = out_rate_ / 200;
  const int in_rate = m.codec->sample_rate;
  if (ahead > tolerance) {
    if (ahead > av_rescale(kMaxFilledGap, out_rate_, kMediaTicksPerSecond)) {
      // Hours of silence are no sound: the pause is closed.
      m.closed += ahead;
      return true;
    }
    // Silence is counted in input samples and fed through the resampler, so it is mixed and
    // rate-converted like sound, in pieces no larger than the silence buffer.
    std::int64_t fill = av_rescale(ahead, in_rate, out_rate_);
    // Every plane of a planar format reads the same silence.
    const std::vector<const std::uint8_t*> silence(
        static_cast<std::size_t>(std::max(m.codec->ch_layout.nb_channels, 1)), m.silence.data());
    while (fill > 0) {
      const int piece = static_cast<int>(std::min<std::int64_t>(fill, Impl::kSilenceSamples));
      if (!resample(silence.data(), piece)) return false;
      fill -= piece;
    }
  } else if (ahead < -tolerance) {
    const std::int64_t drop = av_rescale(-ahead, in_rate, out_rate_);
    if (drop >= m.frame->nb_samples) return false;
    *skip_input = drop;
  }
  return true;
}

bool DecodedAudio::decode_more() {
  Impl& m = *impl_;
  while (true) {
    int got = avcodec_receive_frame(m.codec.get(), m.frame.get());
    if (got == 0) {
      std::int64_t skip = 0;
      // A frame that place_frame rejects is released, and decoding goes on.
      if (timed_ && !place_frame(&skip)) {
        av_frame_unref(m.frame.get());
        continue;
      }
      const AVSampleFormat format = static_cast<AVSampleFormat>(m.frame->format);
      const bool planar = av_sample_fmt_is_planar(format) != 0;
      const int channels = m.frame->ch_layout.nb_channels;
      // Byte offset of the cut samples in each plane. Ten samples of packed 16-bit stereo are 40
      // bytes; ten of planar float are 40 bytes per plane.
      const std::int64_t step =
          skip * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
      const int planes = planar ? channels : 1;
      std::vector<const std::uint8_t*> input(static_cast<std::size_t>(std::max(planes, 1)));
      for (int i = 0; i < planes; ++i) input[static_cast<std::size_t>(i)] = m.frame->extended_data[i] + step;
      const std::size_t before = pending_.size();
      const bool ok = resample(input.data(), m.frame->nb_samples - static_cast<int>(skip));
      av_frame_unref(m.frame.get());
      if (!ok) return false;
      // The resampler may hold back a short frame's output, so decoding goes on until some bytes
      // come out.
      if (pending_.size() == before) continue;
      return true;
    }
    if (got == AVERROR_EOF) {
      // The resampler is emptied once after the decoder ends; later calls report the end.
      if (m.flushed) return false;
      // What the resampler still holds.
      m.flushed = true;
      const std::size_t before = pending_.size();
      if (!resample(nullptr, 0)) return false;
      return pending_.size() > before;
    }
    // Any error other than a request for input ends the stream.
    if (got != AVERROR(EAGAIN)) return false;
    if (m.draining) return false;
    av_packet_unref(m.packet.get());
    bool fed = false;
    // Packets of other streams are released and reading goes on. At the end of the file an empty
    // packet is sent, to drain the decoder.
    while (av_read_frame(m.format.get(), m.packet.get()) >= 0) {
      if (m.packet->stream_index == m.index) {
        fed = true;
        break;
      }
      av_packet_unref(m.packet.get());
    }
    if (!fed) {
      m.draining = true;
      avcodec_send_packet(m.codec.get(), nullptr);
      continue;
    }
    // The first timed packet after opening or a seek sets the base for the delay. The first four
    // bytes of its skip-samples side data, little-endian, give the samples to skip at the start.
    if (m.first_packet_pts == AV_NOPTS_VALUE && m.packet->pts != AV_NOPTS_VALUE) {
      m.first_packet_pts = m.packet->pts;
      std::size_t size = 0;
      const std::uint8_t* skip = av_packet_get_side_data(m.packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
      m.first_skip = skip != nullptr && size >= 4 ? AV_RL32(skip) : 0;
    }
    // A damaged packet is skipped: the rest of the sound still plays.
    avcodec_send_packet(m.codec.get(), m.packet.get());
  }
}

std::int64_t DecodedAudio::read(std::uint8_t* out, std::int64_t size) {
  std::int64_t done = 0;
  // Fewer than `size` bytes come back only at the end. Once finished_ is set, further reads give 0
  // until a seek.
  while (done < size) {
    // A used-up buffer is emptied before decoding more, so pending_ holds no more than one
    // decode_more's output.
    if (pending_offset_ >= pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
      if (finished_ || !decode_more()) {
        finished_ = true;
        break;
      }
      continue;
    }
    std::int64_t n = std::min<std::int64_t>(size - done,
                                            static_cast<std::int64_t>(pending_.size() - pending_offset_));
    std::memcpy(out + done, pending_.data() + pending_offset_, static_cast<std::size_t>(n));
    pending_offset_ += static_cast<std::size_t>(n);
    done += n;
  }
  return done;
}

bool DecodedAudio::rewind() {
  // seek(0) sets resync_. Clearing it and the counters places the first frame against origin_, so
  // a stream starting after origin_ is preceded by silence again.
  if (!seek(0)) return false;
  // From the origin again, with the silence before a late start.
  resync_ = false;
  impl_->produced = impl_->closed = 0;
  return true;
}

bool DecodedAudio::seek(std::int64_t time) {
  Impl& m = *impl_;
  const AVRational base = m.format->streams[m.index]->time_base;
  // The time in ticks is turned into the stream's base. Past 0 the file's start time is added;
  // time 0 keeps target 0.
  std::int64_t target = av_rescale_q(std::max<std::int64_t>(0, time),
                                     AVRational{1, static_cast<int>(kMediaTicksPerSecond)}, base);
  if (time > 0 && m.format->start_time != AV_NOPTS_VALUE)
    target += av_rescale_q(m.format->start_time, AVRational{1, AV_TIME_BASE}, base);
  // A backward seek to a key frame at or before the target is tried first, then any position up to
  // the target.
  if (av_seek_frame(m.format.get(), m.index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(m.format.get(), m.index, INT64_MIN, target, target, 0) < 0)
    return false;
  // Decoder and resampler lose what they held, and timing state is measured afresh from the next
  // packets. resync_ makes the next frame's position the new base.
  avcodec_flush_buffers(m.codec.get());
  swr_init(m.resampler.get());
  m.draining = false;
  m.flushed = false;
  m.first_packet_pts = m.delay = AV_NOPTS_VALUE;
  m.first_skip = 0;
  resync_ = true;
  finished_ = false;
  pending_.clear();
  pending_offset_ = 0;
  return true;
}

}  // namespace corvexa::platform
