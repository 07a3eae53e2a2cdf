/*
 * Reads the frames of an AVI's first video stream through the platform decoder, or, after
 * UseMediaSource, from a caller's MediaSource. ReadFrame hands them out as 32-bit BGRA pictures
 * and ReadPlanes as Y, Cb and Cr planes, both at the geometry from SetGeometry. SetPlanar switches
 * to planes and copies the current geometry into target_, so SetGeometry has to come first. Scan
 * also changes the decoder's planar setting, so it belongs before SetPlanar. Each delivered frame
 * is also presented on the preview surface while that surface is visible.
 */
#include "core/video_frame_reader.h"

#include <cstring>

#include "core/bitmap_convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace corvexa::core {

bool VideoFrameReader::Open(const std::string& path) {
  // A reader that is already open returns true and keeps its current file.
  if (file_) return true;
  file_ = platform::AviFile::open(path);
  if (!file_) return false;
  // width_ and height_ are the stored size; if no video stream is found, file_ stays open and
  // is_open() is still true.
  width_ = static_cast<int>(file_->info().width);
  height_ = static_cast<int>(file_->info().height);
  stream_ = file_->get_stream(kStreamTypeVideo, 0);
  if (!stream_) return false;
  decoder_ = platform::AviFrameDecoder::open(stream_);
  return decoder_ != nullptr;
}

bool VideoFrameReader::ReadHeader(AviStreamInfo& info) {
  if (!stream_) return false;
  info = stream_->info();
  return true;
}

const std::uint8_t* VideoFrameReader::decode(std::int64_t frame, std::size_t& size) {
  if (!decoder_) return nullptr;
  const std::uint8_t* bitmap = decoder_->get_frame(frame);
  if (bitmap == nullptr) return nullptr;
  BitmapInfoHeader h;
  std::memcpy(&h, bitmap, sizeof h);
  // Colour table entries are clr_used when it is set, else 2^bit_count for depths of 8 or less,
  // else none. For example, 8 bits with clr_used 0 gives 256 entries, so size = h.size + 1024 +
  // size_image.
  std::size_t table = h.clr_used ? h.clr_used : (h.bit_count <= 8 ? (1u << h.bit_count) : 0);
  size = h.size + table * 4 + h.size_image;
  return bitmap;
}

int VideoFrameReader::ProbeDepth(std::int64_t frame) {
  // A media source always delivers 32-bit pictures, so it is never probed.
  if (media_ != nullptr) return 32;
  std::size_t size = 0;
  const std::uint8_t* bitmap = decode(frame, size);
  int depth = bitmap ? bitmap_depth(bitmap, size) : 0;
  return (depth == 8 || depth == 16 || depth == 24 || depth == 32) ? depth : 0;
}

std::int64_t VideoFrameReader::LastDecodable(std::int64_t last, std::int64_t first) {
  // Media source frames are not test-decoded; only the range is checked.
  if (media_ != nullptr) return last >= first ? last : -1;
  std::size_t size = 0;
  for (std::int64_t frame = last; frame >= first; --frame)
    if (decode(frame, size) != nullptr) return frame;
  return -1;
}

bool VideoFrameReader::SetGeometry(const platform::PictureGeometry& geometry) {
  geometry_ = geometry;
  // decoder_scales_ records whether the decoder applies the geometry itself; when it doesn't,
  // ReadFrame scales with scaler_.
  decoder_scales_ = decoder_ != nullptr && decoder_->set_geometry(geometry);
  return decoder_ != nullptr || media_ != nullptr;
}

bool VideoFrameReader::SetPlanar(const platform::PlanarTarget* target) {
  // Both flags are cleared first, so a refused call leaves the reader in RGB mode.
  planar_ = decoder_planes_ = false;
  if (target != nullptr) {
    target_ = *target;
    // The geometry is captured now; a later SetGeometry does not reach target_.
    target_.geometry = geometry_;
  }
  if (media_ != nullptr) {
    if (target == nullptr) return media_->SetPlanes(nullptr);
    const platform::PictureGeometry& g = geometry_;
    const PlaneRequest request{g.width, g.height, g.x, g.y, g.active_width, g.active_height, target->matrix,
                               static_cast<std::uint8_t>(target->cosited ? 1 : 0),
                               static_cast<std::uint8_t>(target->fields ? 1 : 0)};
    // The request carries the geometry plus the target's matrix, siting and field flags as 0 or 1.
    planar_ = media_->SetPlanes(&request);
  } else if (decoder_ != nullptr) {
    if (target == nullptr) {
      decoder_->set_planar(nullptr);
      return true;
    }
    // 4:2:0 planes need an even picture.
    planar_ = width() % 2 == 0 && height() % 2 == 0;
    // A decoder that cannot give planes gives its bitmaps, converted here.
    decoder_planes_ = planar_ && decoder_->set_planar(&target_);
  }
  // With neither a media source nor a decoder this returns false.
  return planar_;
}

const PlanarFrame* VideoFrameReader::ReadPlanes(std::int64_t frame) {
  if (!planar_) return nullptr;
  if (media_ != nullptr) {
    if (!media_->GetPlanes(&planes_, frame)) return nullptr;
  } else if (decoder_planes_) {
    const platform::AviFrameDecoder::Planes* p = decoder_->get_planes(frame);
    if (p == nullptr) return nullptr;
    // The luma stride is the width and the chroma stride half of it.
    planes_ = PlanarFrame{p->y, p->cb, p->cr, p->width, p->width / 2, p->width, p->height};
  } else {
    // Stored bitmaps of any depth: 32 bits first, then one conversion.
    std::size_t size = 0;
    const std::uint8_t* bitmap = decode(frame, size);
    if (bitmap == nullptr || width_ <= 0 || height_ <= 0) return nullptr;
    source_picture_.resize(static_cast<std::size_t>(width_) * 4 * static_cast<std::size_t>(height_));
    convert_bitmap_to_32(bitmap, size, width_, height_, source_picture_.data());
    const int w = width(), h = height();
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    // Luma plus two quarter-size chroma planes: at 720x576, luma is 414720 bytes, Cb starts at
    // 414720, Cr at 518400, and the total is 622080.
    plane_data_.resize(luma + luma / 2);
    std::uint8_t* y = plane_data_.data();
    const int stride = width_ * 4;
    // The converted picture is bottom-up, so reading starts at its last row with a negative stride
    // to give top-down planes.
    const std::uint8_t* rows[4] = {source_picture_.data() + static_cast<std::size_t>(stride) * (height_ - 1), nullptr,
                                   nullptr, nullptr};
    const int strides[4] = {-stride, 0, 0, 0};
    platform::PlanarTarget t = target_;
    // A geometry that keeps the source is replaced by an explicit full-size one for the scaler.
    if (t.geometry.keeps_source()) t.geometry = {w, h, 0, 0, w, h};
    if (!scaler_.convert_planar(AV_PIX_FMT_BGRA, rows, strides, width_, height_, platform::PictureColour{true},
                                t, y, y + luma, y + luma + luma / 4))
      return nullptr;
    planes_ = PlanarFrame{y, y + luma, y + luma + luma / 4, w, w / 2, w, h};
  }
  ShowPlanes();
  return &planes_;
}

// The preview shows the coded planes; it never changes them.
void VideoFrameReader::ShowPlanes() {
  // Converting for the preview costs nothing while it is hidden or absent.
  if (preview_ == nullptr || !preview_->IsVisible()) return;
  const int w = planes_.width, h = planes_.height;
  preview_picture_.resize(static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h));
  if (preview_scaler_.planes_to_bgra(planes_.y, planes_.cb, planes_.cr, w, h, target_.matrix,
                                     preview_picture_.data()))
    preview_->Present(preview_picture_.data(), w, h);
}

double VideoFrameReader::pixel_aspect() {
  if (media_ != nullptr) {
    MediaSource::PictureInfo info{};
    media_->GetPictureInfo(&info);
    return info.pixel_aspect;
  }
  // Without a stream the aspect is 0, meaning unknown.
  return stream_ ? stream_->pixel_aspect() : 0.0;
}

platform::PictureScan VideoFrameReader::Scan(std::int64_t first, std::int64_t last) {
  if (media_ != nullptr) {
    MediaSource::PictureInfo info{};
    media_->GetPictureInfo(&info);
    return static_cast<platform::PictureScan>(info.scan);
  }
  // Odd-sized sources and sources without a decoder are reported as unknown without reading any
  // frame.
  if (decoder_ == nullptr || width_ % 2 || height_ % 2) return platform::PictureScan::kUnknown;
  // The source's own frames, unscaled: scaling would hide the combs.
  const platform::PlanarTarget whole;
  // A default PlanarTarget asks for planes as stored, unscaled.
  if (!decoder_->set_planar(&whole)) {
    // Stored bitmaps carry no scan of their own.
    decoder_->set_planar(nullptr);
    return platform::PictureScan::kUnknown;
  }
  platform::PictureScan scan = platform::PictureScan::kUnknown;
  platform::ScanDetector detector;
  // At most ScanDetector::kPictures frames from first are examined, stopping early at last or at a
  // frame that will not decode.
  for (std::int64_t f = first; f <= last && f < first + platform::ScanDetector::kPictures; ++f) {
    const platform::AviFrameDecoder::Planes* p = decoder_->get_planes(f);
    if (p == nullptr) break;
    if (f == first) {
      // A scan the decoder declares for the stream is taken as it is, without detection.
      scan = decoder_->declared_scan();
      if (scan != platform::PictureScan::kUnknown) break;
    }
    detector.add(p->y, p->width, p->height, p->width);
  }
  if (scan == platform::PictureScan::kUnknown) scan = detector.verdict();
  // The decoder is left in bitmap mode afterwards, whatever SetPlanar had set.
  decoder_->set_planar(nullptr);
  return scan;
}

int VideoFrameReader::SourceMatrix(std::int64_t first) {
  if (media_ != nullptr) {
    MediaSource::PictureInfo info{};
    media_->GetPictureInfo(&info);
    return info.matrix;
  }
  // Without a decoder the matrix falls back to 601.
  if (decoder_ == nullptr) return 601;
  std::size_t size = 0;
  // If the first frame won't decode, the matrix is chosen from the picture size.
  if (decode(first, size) == nullptr) return platform::matrix_by_size(width_, height_);
  return decoder_->colour().matrix;
}

bool VideoFrameReader::ReadFrame(FrameHolder& holder, std::int32_t& line_bytes,
                                 std::int64_t frame) {
  // Only sources that give planes natively take this path; stored bitmaps in planar mode still
  // convert straight to RGB below.
  if (planar_ && (media_ != nullptr || decoder_planes_)) {
    // A caller that takes RGB pictures from a decoder giving planes gets the
    // planes in RGB.
    const PlanarFrame* p = ReadPlanes(frame);
    if (p == nullptr) return false;
    line_bytes = p->width * 4;
    const std::int64_t bytes = static_cast<std::int64_t>(p->width) * 4 * p->height;
    // Pictures above INT32_MAX bytes are refused, since the holder takes a 32-bit size.
    if (bytes > INT32_MAX || !holder.Allocate(static_cast<std::int32_t>(bytes))) return false;
    return preview_scaler_.planes_to_bgra(p->y, p->cb, p->cr, p->width, p->height, target_.matrix, holder.Data());
  }
  if (media_ != nullptr) return ReadMediaFrame(holder, line_bytes, frame);
  std::size_t size = 0;
  const std::uint8_t* bitmap = decode(frame, size);
  if (bitmap == nullptr || width_ <= 0 || height_ <= 0) return false;
  const int w = width(), h = height();
  line_bytes = w * 4;
  const std::int64_t bytes = static_cast<std::int64_t>(w) * 4 * h;
  if (bytes > INT32_MAX || !holder.Allocate(static_cast<std::int32_t>(bytes))) return false;
  // No scaling step is needed when the geometry is the stored size or the decoder has already
  // scaled.
  if (geometry_.keeps_source() || decoder_scales_) {
    convert_bitmap_to_32(bitmap, size, w, h, holder.Data());
  } else {
    // Stored frames of any depth are made 32 bits first, then scaled.
    source_picture_.resize(static_cast<std::size_t>(width_) * 4 * static_cast<std::size_t>(height_));
    convert_bitmap_to_32(bitmap, size, width_, height_, source_picture_.data());
    if (!scaler_.scale_bgra(source_picture_.data(), width_, height_, geometry_, holder.Data()))
      return false;
  }
  if (preview_ != nullptr && preview_->IsVisible()) preview_->Present(holder.Data(), w, h);
  return true;
}

void VideoFrameReader::UseMediaSource(MediaSource* source) {
  // Only the size is replaced; the AVI file and decoder stay open until Close.
  media_ = source;
  width_ = source->Width();
  height_ = source->Height();
}

// The frame source goes forward only: frames that the rate leaves out are
// fetched and passed over, and a frame asked for again repeats the last.
bool VideoFrameReader::ReadMediaFrame(FrameHolder& holder, std::int32_t& line_bytes,
                                      std::int64_t frame) {
  if (width_ <= 0 || height_ <= 0) return false;
  source_picture_.resize(static_cast<std::size_t>(width_) * 4 * static_cast<std::size_t>(height_));
  std::uint8_t* picture = source_picture_.data();
  // Frames before the requested one are decoded into the buffer and discarded.
  while (media_->Position() < frame)
    if (!media_->NextFrame(picture)) return false;
  // At the current position the next frame is fetched; behind it, CopyFrame repeats the last
  // fetched picture.
  const bool fetched = frame == media_->Position() ? media_->NextFrame(picture) : media_->CopyFrame(picture);
  if (!fetched) return false;
  const int w = width(), h = height();
  line_bytes = w * 4;
  const std::int64_t bytes = static_cast<std::int64_t>(w) * 4 * h;
  if (bytes > INT32_MAX || !holder.Allocate(static_cast<std::int32_t>(bytes))) return false;
  if (geometry_.keeps_source())
    std::memcpy(holder.Data(), picture, static_cast<std::size_t>(bytes));
  else if (!scaler_.scale_bgra(picture, width_, height_, geometry_, holder.Data()))
    return false;
  if (preview_ != nullptr && preview_->IsVisible()) preview_->Present(holder.Data(), w, h);
  return true;
}

std::string VideoFrameReader::codec_name() const {
  // With no stream the name is empty.
  if (!stream_) return "";
  std::uint32_t code = stream_->info().handler;
  const std::vector<std::uint8_t>& format = stream_->format();
  if (format.size() >= sizeof(BitmapInfoHeader)) {
    BitmapInfoHeader h;
    std::memcpy(&h, format.data(), sizeof h);
    // A nonzero compression code in the bitmap header takes precedence over the stream's handler
    // code.
    if (h.compression != 0) code = h.compression;
  }
  std::string name;
  for (int i = 0; i < 4; ++i) {
    // Characters are taken low byte first, and any byte outside printable ASCII becomes '?'.
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    name += (c >= 32 && c < 127) ? c : '?';
  }
  return name;
}

void VideoFrameReader::Close() {
  // Close keeps the geometry, target, preview and buffers, so they still apply after a later Open.
  planar_ = decoder_planes_ = false;
  media_ = nullptr;
  decoder_.reset();
  stream_.reset();
  file_.reset();
}

}  // namespace corvexa::core
