// MYMEDIASOURCE: the frames of any media file in order, through the media
// layer, for the conversion job when our AVI services cannot decode a file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/factory.h"
#include "core/kinds.h"
#include "core/object_impl.h"
#include "corvexa/media_source.h"
#include "corvexa/media_video_info.h"
#include "platform/media_video.h"

namespace corvexa::core {

namespace {

class MediaSourceObject final : public EngineObjectImpl<MediaSource, MediaSourceObject> {
 public:
  bool Init() override {
    Close();
    preview_ = nullptr;
    return true;
  }

  void Shutdown() { Close(); }

  bool Open(const char* path) override {
    if (path == nullptr || strnlen(path, kMaxPath) >= kMaxPath) return false;
    Close();
    auto* info = static_cast<MediaVideoInfo*>(make_heap_object(construct_mediavideoinfo));
    if (info == nullptr) return false;
    const bool measured = info->Open(path);
    frame_count_ = info->FrameCount();
    width_ = info->Width();
    height_ = info->Height();
    info->Release();
    if (!measured || frame_count_ <= 0 || width_ <= 0 || height_ <= 0) {
      Close();
      return false;
    }
    // The pictures stand upright at the stream's own size.
    video_ = platform::MediaVideo::open(path, -1);
    if (!video_ || video_->time_per_frame() <= 0) {
      Close();
      return false;
    }
    width_ = video_->width();
    height_ = video_->height();
    path_ = path;
    return true;
  }

  void Close() override {
    video_.reset();
    planar_ = false;
    scan_ = 0;
    path_.clear();
    have_picture_ = false;
    position_ = frame_count_ = 0;
    width_ = height_ = 0;
  }

  bool SetPlanes(const PlaneRequest* request) override {
    if (!video_ || position_ != 0) return false;
    if (request == nullptr) {
      planar_ = false;
      return video_->set_planar(nullptr);
    }
    platform::PlanarTarget target;
    target.geometry = {request->width, request->height, request->x, request->y, request->active_width,
                       request->active_height};
    target.matrix = request->matrix == 709 ? 709 : 601;
    target.cosited = request->cosited != 0;
    target.fields = request->fields != 0;
    planar_ = video_->set_planar(&target);
    return planar_;
  }

  bool GetPlanes(PlanarFrame* out, std::int64_t frame) override {
    if (!video_ || !planar_ || out == nullptr) return false;
    while (position_ < frame)
      if (!Advance()) return false;
    if (frame == position_ && !Advance()) return false;
    const platform::MediaVideo::Planes* p = video_->planes();
    if (!have_picture_ || p == nullptr) return false;
    *out = PlanarFrame{p->y, p->cb, p->cr, p->width, p->width / 2, p->width, p->height};
    return true;
  }

  void GetPictureInfo(PictureInfo* out) override {
    if (out == nullptr) return;
    *out = PictureInfo{0, 0, 0, 601};
    if (!video_) return;
    out->pixel_aspect = video_->pixel_aspect();
    out->rotation = video_->rotation();
    out->scan = Scan();
    out->matrix = video_->colour().matrix;
  }

  bool GetFrame(FrameHolder* holder, std::int32_t* line_bytes, std::int64_t frame) override {
    if (!video_ || planar_ || holder == nullptr || line_bytes == nullptr) return false;
    *line_bytes = width_ * 4;
    const std::int64_t bytes = static_cast<std::int64_t>(width_) * 4 * height_;
    if (bytes > INT32_MAX || !holder->Allocate(static_cast<std::int32_t>(bytes))) return false;
    const bool ok = frame == position_ ? NextFrame(holder->Data()) : CopyFrame(holder->Data());
    if (!ok) return false;
    DrawPreview();
    return true;
  }

  void SetPreviewWindow(PreviewSurface* surface) override { preview_ = surface; }
  std::int64_t Position() override { return position_; }

  void DrawPreview() override {
    if (preview_ != nullptr && have_picture_ && preview_->IsVisible())
      preview_->Present(video_->picture(), width_, height_);
  }

  bool CopyFrame(std::uint8_t* buffer) override {
    if (!have_picture_ || buffer == nullptr || video_->picture() == nullptr) return false;
    std::memcpy(buffer, video_->picture(), static_cast<std::size_t>(width_) * 4 * height_);
    return true;
  }

  // Frame n is the picture on show in the middle of its frame time, so that a
  // stream whose pictures are not evenly spaced still comes out at its frame
  // rate. The last picture stands until the measured frame count is reached
  // (a video a little shorter than its file); after that the stream has ended.
  bool NextFrame(std::uint8_t* buffer) override {
    if (planar_ || !Advance()) return false;
    return CopyFrame(buffer);
  }

  std::int32_t Width() override { return width_; }
  std::int32_t Height() override { return height_; }
  std::int64_t FrameCount() override { return frame_count_; }

 private:
  bool Advance() {
    if (!video_ || position_ >= frame_count_) return false;
    const std::int64_t tpf = video_->time_per_frame();
    const std::int64_t time = video_->start_time() + position_ * tpf + tpf / 2;
    ++position_;
    if (!video_->advance_to(time) || (video_->picture() == nullptr && video_->planes() == nullptr)) return false;
    have_picture_ = true;
    return true;
  }

  // The scan the stream declares, else what its first pictures show (looked
  // at through a second decoder, so that this one stays at its start).
  std::int32_t Scan() {
    if (scan_ != 0) return scan_;
    platform::PictureScan scan = platform::PictureScan::kUnknown;
    std::unique_ptr<platform::MediaVideo> probe = platform::MediaVideo::open(path_, -1);
    const platform::PlanarTarget whole;
    if (probe && probe->set_planar(&whole)) {
      platform::ScanDetector detector;
      for (int i = 0; i < platform::ScanDetector::kPictures && probe->next(); ++i) {
        if (i == 0) {
          scan = probe->declared_scan();
          if (scan != platform::PictureScan::kUnknown) break;
        }
        const platform::MediaVideo::Planes* p = probe->planes();
        if (p != nullptr) detector.add(p->y, p->width, p->height, p->width);
      }
      if (scan == platform::PictureScan::kUnknown) scan = detector.verdict();
    }
    scan_ = static_cast<std::int32_t>(scan);
    return scan_;
  }

  PreviewSurface* preview_ = nullptr;
  bool planar_ = false;
  std::int32_t scan_ = 0;
  std::string path_;
  std::unique_ptr<platform::MediaVideo> video_;
  bool have_picture_ = false;
  std::int32_t width_ = 0, height_ = 0;
  std::int64_t position_ = 0;
  std::int64_t frame_count_ = 0;
};

}  // namespace

EngineObject* construct_mymediasource() { return construct_kind<MediaSourceObject>(); }

}  // namespace corvexa::core
