/*
 * Decodes one video stream of a media file into 32-bit pictures or Y, Cb, Cr planes of a chosen
 * size, each timed in 100 ns units from the file's start. open sets up the demuxer and decoder,
 * discards every other stream and may decode the first picture ahead to learn the size.
 * Impl::receive feeds packets until a frame comes; convert turns it when the stream is rotated and
 * scales it through PictureScaler; decode_into gives it a time. A current picture and one decoded
 * ahead let next and advance_to step by time. set_planar and seek drop both pictures.
 */
#include "platform/media_video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ffmpeg_handles.h"

extern "C" {
#include <libavutil/display.h>
}
#include "platform/media_file.h"
#include "platform/picture_scaler.h"

namespace corvexa::platform {

namespace {

// Pictures above this many pixels (more than 1920x1088) are decoded with
// bounded memory.
constexpr std::int64_t kLargePicture = 1920 * 1088;

// One converted picture with its time in ticks from the file's start.
struct Picture {
  std::vector<std::uint8_t> pixels;  // 32-bit picture, or the planes Y, Cb, Cr
  std::int64_t time = 0;
};

// Clockwise degrees that turn the stream's pictures upright.
int stream_rotation(const AVStream& st) {
  const std::uint8_t* matrix = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) return 0;
  const double ccw = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (std::isnan(ccw)) return 0;
  // The display matrix gives a counter-clockwise angle, so it is negated and rounded to a quarter
  // turn. For example, 270 counter-clockwise becomes -270, and adding 360 gives 90 clockwise.
  int degrees = static_cast<int>(std::lround(-ccw / 90.0)) * 90 % 360;
  if (degrees < 0) degrees += 360;
  return degrees;
}

// `src` (w x h samples of `bytes` each) turned clockwise by `degrees`.
void rotate(const std::uint8_t* src, int w, int h, int stride, int bytes, int degrees, std::uint8_t* dst) {
  // For 90 and 270 width and height swap. Any angle other than 90 and 270 is turned as 180; the
  // function is only used when the rotation is not 0.
  const int dw = degrees == 180 ? w : h;
  const int dh = degrees == 180 ? h : w;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      int sx = x, sy = y;
      // For 90 clockwise, output sample (x, y) comes from source column y, row h-1-x, so the
      // source's bottom-left corner lands top left.
      if (degrees == 90) sx = y, sy = h - 1 - x;
      else if (degrees == 270) sx = w - 1 - y, sy = x;
      else sx = w - 1 - x, sy = h - 1 - y;
      // Output rows are dw samples with no padding; source rows step by `stride`.
      std::memcpy(dst + (static_cast<std::size_t>(y) * dw + x) * bytes,
                  src + static_cast<std::size_t>(sy) * stride + static_cast<std::size_t>(sx) * bytes,
                  static_cast<std::size_t>(bytes));
    }
}

}  // namespace

// Decoding state, shared by MediaVideo's methods, that lasts from open to destruction.
struct MediaVideo::Impl {
  FormatHandle format;
  CodecHandle codec;
  PictureScaler scaler;
  int rotation = 0;
  bool planar = false;
  PlanarTarget target;
  // Mutable so the const planes() can fill it and hand out its address.
  mutable MediaVideo::Planes planes;
  bool have_colour = false;
  PictureColour colour;
  bool first_interlaced = false, first_top_first = false;
  // Turning: the picture in 4:4:4 (or 32 bits) at its stored size, then
  // turned.
  SwsHandle flat;
  // Width, height and pixel format that `flat` was made for; a change in any of them rebuilds it.
  int flat_key[3] = {0, 0, -1};
  std::vector<std::uint8_t> stored, turned;
  PacketHandle packet;
  FrameHandle frame;
  int index = -1;
  AVRational time_base{1, 1};
  std::int64_t file_start = 0;  // ticks
  std::int64_t time_per_frame = 0;
  Picture current, ahead;
  bool have_current = false, have_ahead = false;
  bool draining = false, ended = false;
  // The time of the last picture handed out; -1 before the first one or after a seek.
  std::int64_t last_time = -1;
  // Pictures without a time stamp of their own (AVI) get the decode stamp of
  // the packet that let them out: with B pictures that is a few frames
  // late, by as much as the first picture is; that delay is taken off.
  std::int64_t first_dts = AV_NOPTS_VALUE;
  std::int64_t dts_delay = AV_NOPTS_VALUE;

  // May come out negative for stamps before the file's start.
  std::int64_t ticks(std::int64_t value) const {
    return av_rescale_q(value, time_base, AVRational{1, static_cast<int>(kMediaTicksPerSecond)}) -
           file_start;
  }

  bool peeked = false;  // `frame` holds a picture decoded ahead to learn the size

  // The first picture's description stands for the stream.
  void note_first() {
    // Only the first picture decoded after opening sets the colour and scan flags. Later pictures,
    // even after a seek, leave them unchanged.
    if (have_colour) return;
    colour = frame_colour(*frame);
    first_interlaced = frame->interlaced_frame != 0;
    first_top_first = frame->top_field_first != 0;
    have_colour = true;
  }

  bool receive() {
    // A picture decoded ahead by open is handed out before anything new is decoded.
    if (peeked) {
      peeked = false;
      return true;
    }
    while (true) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == 0) return true;
      // Any error other than EAGAIN, or EAGAIN while draining, ends decoding.
      if (got != AVERROR(EAGAIN) || draining) return false;
      av_packet_unref(packet.get());
      bool fed = false;
      // Reads packets until one of this stream comes; the others are dropped.
      while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
          fed = true;
          break;
        }
        av_packet_unref(packet.get());
      }
      if (!fed) {
        // At the end of the file a null packet makes the decoder give up the pictures it still
        // holds.
        draining = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      // The first packet sent after opening or a seek sets the base for the decode-stamp
      // correction.
      if (first_dts == AV_NOPTS_VALUE) first_dts = packet->dts;
      // A damaged packet is skipped: the pictures after it still come.
      avcodec_send_packet(codec.get(), packet.get());
    }
  }

  // The decoded frame as the 4:4:4 picture (or, for 32-bit output, the
  // bottom-up picture) turned upright; its format and planes in `format`,
  // `data`, `strides`.
  bool turn(int& format, const std::uint8_t* data[4], int strides[4], int& w, int& h, bool bgra) {
    const int fw = frame->width, fh = frame->height;
    const int out_format = bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV444P;
    const int key[3] = {fw, fh, frame->format};
    // The scaler context is rebuilt only when the frame's size or pixel format changes.
    if (!flat || std::memcmp(key, flat_key, sizeof key) != 0) {
      flat.reset(sws_getContext(fw, fh, static_cast<AVPixelFormat>(frame->format), fw, fh,
                                static_cast<AVPixelFormat>(out_format),
                                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                nullptr, nullptr));
      if (!flat) return false;
      std::memcpy(flat_key, key, sizeof key);
    }
    // Samples keep their range and matrix: the planar step converts them.
    const int* coefficients = sws_getCoefficients(colour.matrix == 709    ? SWS_CS_ITU709
                                                  : colour.matrix == 2020 ? SWS_CS_BT2020
                                                                          : SWS_CS_ITU601);
    const int range = colour.full_range ? 1 : 0;
    // For 4:4:4 both sides use the same coefficients and keep the source range, so the samples are
    // only laid out again. Output as BGRA is full range.
    sws_setColorspaceDetails(flat.get(), coefficients, range, coefficients, bgra ? 1 : range, 0, 1 << 16, 1 << 16);
    const std::size_t plane = static_cast<std::size_t>(fw) * fh;
    const int planes_out = bgra ? 1 : 3, bytes = bgra ? 4 : 1;
    // One 32-bit plane, or three full-size planes, of fw × fh samples.
    stored.resize(plane * (bgra ? 4 : 3));
    turned.resize(stored.size());
    std::uint8_t* dst[4] = {stored.data(), bgra ? nullptr : stored.data() + plane,
                            bgra ? nullptr : stored.data() + 2 * plane, nullptr};
    const int dst_strides[4] = {fw * bytes, bgra ? 0 : fw, bgra ? 0 : fw, 0};
    if (sws_scale(flat.get(), frame->data, frame->linesize, 0, fh, dst, dst_strides) != fh) return false;
    // For 90 and 270 the turned picture swaps width and height, e.g. 1920x1080 becomes 1080x1920.
    w = rotation == 180 ? fw : fh;
    h = rotation == 180 ? fh : fw;
    for (int i = 0; i < planes_out; ++i) {
      // Each plane is turned into `turned` at the same offset it had in `stored`.
      rotate(dst[i], fw, fh, dst_strides[i], bytes, rotation, turned.data() + plane * i);
      data[i] = turned.data() + plane * i;
      strides[i] = w * bytes;
    }
    // Unused plane pointers and strides are cleared.
    for (int i = planes_out; i < 4; ++i) data[i] = nullptr, strides[i] = 0;
    format = out_format;
    return true;
  }

  // The current frame into `out`: planes of the target, or a 32-bit
  // picture of width x height, by the same exact conversion as the AVI
  // services' frames get.
  bool convert(Picture& out, int width, int height) {
    int format = frame->format, w = frame->width, h = frame->height;
    const std::uint8_t* data[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    PictureColour in = colour;
    in.chroma_location = frame->chroma_location;
    if (rotation != 0) {
      if (!turn(format, data, strides, w, h, !planar)) return false;
      // The turned picture's chroma is full size, so the source's chroma siting no longer applies.
      in.chroma_location = 0;
    }
    if (planar) {
      const PictureGeometry& g = target.geometry;
      // A target that keeps the source's size takes the width and height given, covering the whole
      // picture.
      const int pw = g.keeps_source() ? width : g.width, ph = g.keeps_source() ? height : g.height;
      PlanarTarget t = target;
      if (g.keeps_source()) t.geometry = {pw, ph, 0, 0, pw, ph};
      const std::size_t luma = static_cast<std::size_t>(pw) * ph;
      // 4:2:0 planes take 1.5 bytes a pixel, e.g. 1920x1080 needs 2073600 + 1036800 = 3110400
      // bytes. set_planar refuses odd sizes, so the quarter planes are exact.
      out.pixels.resize(luma + luma / 2);
      std::uint8_t* y = out.pixels.data();
      return scaler.convert_planar(format, data, strides, w, h, in, t, y, y + luma, y + luma + luma / 4);
    }
    out.pixels.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    const PictureGeometry whole{width, height, 0, 0, width, height};
    // A turned picture is already full-range BGRA, so it is passed as full range with the non-HD
    // matrix. An unturned frame passes its own range and matrix.
    if (rotation != 0) return scaler.convert(format, data, strides, w, h, true, false, whole, out.pixels.data());
    return scaler.convert(format, data, strides, w, h, frame_full_range(*frame), frame_hd_matrix(*frame), whole,
                          out.pixels.data());
  }

  // The next decoded picture, scaled, into `out`.
  bool decode_into(Picture& out, int width, int height) {
    // Once ended, decoding stays off until seek clears it.
    if (ended) return false;
    while (true) {
      if (!receive()) {
        ended = true;
        return false;
      }
      const int w = frame->width, h = frame->height;
      // Frames with no size are passed over.
      if (w <= 0 || h <= 0) continue;
      note_first();
      // A frame that fails conversion is dropped, and the next one is tried.
      if (!convert(out, width, height)) {
        av_frame_unref(frame.get());
        continue;
      }
      std::int64_t pts = frame->best_effort_timestamp;
      // Only frames without their own pts get the correction. The first such frame's lag behind
      // the first packet's dts is measured once and taken off each. For example, with a first dts
      // of 0 and a first stamp of 2, the delay is 2 and that picture lands at 0.
      if (frame->pts == AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && first_dts != AV_NOPTS_VALUE) {
        if (dts_delay == AV_NOPTS_VALUE) dts_delay = std::max<std::int64_t>(0, pts - first_dts);
        pts -= dts_delay;
      }
      // With no stamp at all, a picture follows the last one by time_per_frame; the first picture
      // without one is at 0.
      out.time = pts != AV_NOPTS_VALUE ? ticks(pts)
                 : last_time >= 0      ? last_time + time_per_frame
                                       : 0;
      last_time = out.time;
      av_frame_unref(frame.get());
      return true;
    }
  }
};

MediaVideo::MediaVideo() : impl_(std::make_unique<Impl>()) {}
MediaVideo::~MediaVideo() = default;

std::unique_ptr<MediaVideo> MediaVideo::open(const std::string& path, int index, int width,
                                             int height) {
  std::unique_ptr<MediaVideo> video(new MediaVideo());
  Impl& m = *video->impl_;
  m.format = open_media(path.c_str(), nullptr);
  if (!m.format) return nullptr;
  // A second, separate demux of the file gives the primary video and the frame duration.
  std::unique_ptr<MediaFile> file = MediaFile::open(path);
  if (!file) return nullptr;
  if (index < 0 && file->primary_video() != nullptr) index = file->primary_video()->index;
  if (index < 0 || index >= static_cast<int>(m.format->nb_streams)) return nullptr;
  for (const MediaStreamInfo& s : file->streams())
    if (s.index == index) m.time_per_frame = s.time_per_frame;
  m.index = index;
  AVStream* st = m.format->streams[index];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return nullptr;
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (static_cast<int>(i) != index) m.format->streams[i]->discard = AVDISCARD_ALL;
  m.time_base = st->time_base;
  if (m.format->start_time != AV_NOPTS_VALUE)
    m.file_start = av_rescale(m.format->start_time, kMediaTicksPerSecond, AV_TIME_BASE);
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  m.codec.reset(avcodec_alloc_context3(codec));
  if (!m.codec || avcodec_parameters_to_context(m.codec.get(), st->codecpar) < 0) return nullptr;
  // A thread count of 0 lets FFmpeg choose how many threads to use.
  m.codec->thread_count = 0;
  // Frame threads each hold pictures of their own: at 4096x2160 that is
  // hundreds of megabytes. Large pictures are shared out by slices instead.
  if (static_cast<std::int64_t>(st->codecpar->width) * st->codecpar->height > kLargePicture)
    m.codec->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(m.codec.get(), codec, nullptr) < 0) return nullptr;
  m.packet.reset(av_packet_alloc());
  m.frame.reset(av_frame_alloc());
  if (!m.packet || !m.frame) return nullptr;
  m.rotation = stream_rotation(*st);
  const bool sideways = m.rotation == 90 || m.rotation == 270;
  int coded_w = m.codec->width, coded_h = m.codec->height;
  // The pictures' own size, not a header's (an AVI that says 1088 lines for
  // 1080): the first picture is decoded ahead to learn it.
  if ((width <= 0 || height <= 0) && m.receive()) {
    m.peeked = true;
    m.note_first();
    if (m.frame->width > 0 && m.frame->height > 0) coded_w = m.frame->width, coded_h = m.frame->height;
  }
  // A stream turned on its side swaps the coded width and height, e.g. 1920x1080 turned 90 gives
  // 1080x1920.
  video->width_ = width > 0 ? width : sideways ? coded_h : coded_w;
  video->height_ = height > 0 ? height : sideways ? coded_w : coded_h;
  // A size of 0 or above 16384 in either direction refuses the stream.
  if (video->width_ <= 0 || video->height_ <= 0 || video->width_ > 16384 || video->height_ > 16384)
    return nullptr;
  return video;
}

double MediaVideo::pixel_aspect() const {
  AVStream* st = impl_->format->streams[impl_->index];
  const AVRational sar = av_guess_sample_aspect_ratio(impl_->format.get(), st, nullptr);
  if (sar.num <= 0 || sar.den <= 0) return 0;
  const double aspect = static_cast<double>(sar.num) / sar.den;
  // A pixel turned on its side is as tall as it was wide.
  return impl_->rotation == 90 || impl_->rotation == 270 ? 1 / aspect : aspect;
}

void MediaVideo::sample_aspect(int& num, int& den) const {
  AVStream* st = impl_->format->streams[impl_->index];
  AVRational sar = av_guess_sample_aspect_ratio(impl_->format.get(), st, nullptr);
  // An unknown aspect is taken as square, and it swaps for a stream turned on its side.
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  if (impl_->rotation == 90 || impl_->rotation == 270) std::swap(sar.num, sar.den);
  num = sar.num;
  den = sar.den;
}

int MediaVideo::rotation() const { return impl_->rotation; }

PictureScan MediaVideo::declared_scan() const {
  const Impl& m = *impl_;
  // A frame holding only the first picture's interlace flags. Null is passed when no picture has
  // been decoded yet.
  AVFrame first{};
  first.interlaced_frame = m.first_interlaced;
  first.top_field_first = m.first_top_first;
  return platform::declared_scan(*m.format->streams[m.index]->codecpar, m.have_colour ? &first : nullptr);
}

PictureColour MediaVideo::colour() const { return impl_->colour; }

bool MediaVideo::set_planar(const PlanarTarget* target) {
  Impl& m = *impl_;
  if (target != nullptr) {
    const PictureGeometry& g = target->geometry;
    const int w = g.keeps_source() ? width_ : g.width, h = g.keeps_source() ? height_ : g.height;
    // Planar output needs even sizes because the chroma planes are half in each direction. A null
    // target goes back to 32-bit pictures.
    if (w % 2 || h % 2) return false;
    m.target = *target;
  }
  m.planar = target != nullptr;
  // Both held pictures are in the old layout, so they are dropped; the next picture is decoded
  // fresh.
  m.have_current = m.have_ahead = false;
  return true;
}

const MediaVideo::Planes* MediaVideo::planes() const {
  const Impl& m = *impl_;
  if (!m.planar || !m.have_current) return nullptr;
  const PictureGeometry& g = m.target.geometry;
  const int w = g.keeps_source() ? width_ : g.width, h = g.keeps_source() ? height_ : g.height;
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  const std::uint8_t* y = m.current.pixels.data();
  // The pointers lead into the current picture and hold only until next, advance_to, seek or
  // set_planar changes it.
  m.planes = Planes{y, y + luma, y + luma + luma / 4, w, h};
  return &m.planes;
}

std::int64_t MediaVideo::start_time() const {
  const AVStream* st = impl_->format->streams[impl_->index];
  // The stream's first stamp from the file's start, floored at 0.
  return st->start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, impl_->ticks(st->start_time))
                                          : 0;
}

std::int64_t MediaVideo::time_per_frame() const { return impl_->time_per_frame; }

bool MediaVideo::next() {
  Impl& m = *impl_;
  // A picture already decoded ahead by advance_to is handed out before a new one is decoded.
  if (m.have_ahead) {
    std::swap(m.current, m.ahead);
    m.have_ahead = false;
    m.have_current = true;
    return true;
  }
  if (!m.decode_into(m.current, width_, height_)) return false;
  m.have_current = true;
  return true;
}

// Keeps as current the last picture due at or before `time`. For example, with pictures at 0, 40
// and 80 ms, advance_to(50 ms) leaves 40 ms current and 80 ms ahead. At the end of the stream the
// last picture stays and true is still returned; false only when no picture can be had at all.
bool MediaVideo::advance_to(std::int64_t time) {
  Impl& m = *impl_;
  if (!m.have_current && !next()) return false;
  while (true) {
    if (!m.have_ahead) {
      if (!m.decode_into(m.ahead, width_, height_)) return true;
      m.have_ahead = true;
    }
    if (m.ahead.time > time) return true;
    std::swap(m.current, m.ahead);
    m.have_ahead = false;
  }
}

bool MediaVideo::seek(std::int64_t time) {
  Impl& m = *impl_;
  // The time is moved back to the stream's own base, adding the file's start that ticks() takes
  // off.
  const std::int64_t target =
      av_rescale_q(std::max<std::int64_t>(0, time) + m.file_start,
                   AVRational{1, static_cast<int>(kMediaTicksPerSecond)}, m.time_base);
  // The backward seek lands on a keyframe at or before the target. If it fails, any position up to
  // the target is tried.
  if (av_seek_frame(m.format.get(), m.index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(m.format.get(), m.index, INT64_MIN, target, target, 0) < 0)
    return false;
  // Everything decoded before the seek is dropped. The decode-stamp delay is measured again from
  // the next packet.
  avcodec_flush_buffers(m.codec.get());
  m.peeked = false;
  av_frame_unref(m.frame.get());
  m.have_current = m.have_ahead = false;
  m.draining = m.ended = false;
  m.last_time = -1;
  m.first_dts = m.dts_delay = AV_NOPTS_VALUE;
  return true;
}

// True only when decoding has ended and no picture waits ahead; the current picture may still be
// the last one.
bool MediaVideo::finished() const { return impl_->ended && !impl_->have_ahead; }

const std::uint8_t* MediaVideo::picture() const {
  // Null in planar mode, where planes() gives the picture instead.
  return impl_->have_current && !impl_->planar ? impl_->current.pixels.data() : nullptr;
}

std::int64_t MediaVideo::picture_time() const { return impl_->current.time; }

}  // namespace corvexa::platform
