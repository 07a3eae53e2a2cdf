// MEDIAVIDEOINFO: the size, depth and frame count of a media file's video,
// measured through the media layer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/factory.h"
#include "core/kinds.h"
#include "core/object_impl.h"
#include "corvexa/media_video_info.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"

namespace corvexa::core {

namespace {

class MediaVideoInfoObject final : public EngineObjectImpl<MediaVideoInfo, MediaVideoInfoObject> {
 public:
  bool Init() override {
    path_.clear();
    time_per_frame_ = 0;
    frame_count_ = width_ = height_ = bit_count_ = 0;
    return true;
  }

  bool Open(const char* path) override {
    // A path longer than the engine takes is refused, not cut short into
    // the name of some other file.
    if (path == nullptr || strnlen(path, kMaxPath) >= kMaxPath) return false;
    path_ = path;
    std::unique_ptr<platform::MediaFile> file = platform::MediaFile::open(path_);
    if (!file) return false;
    const platform::MediaStreamInfo* video = file->primary_video();
    if (video == nullptr || !video->decodable) return false;
    time_per_frame_ = video->time_per_frame;
    width_ = video->width;
    height_ = video->height;
    bit_count_ = 32;  // the media layer's pictures
    // Without a frame rate there is no frame count to divide out.
    if (time_per_frame_ <= 0) return false;
    // From the first picture to the end of the longest of the sound and
    // picture streams, as their packets span it, not as a header claims it:
    // a damaged or hostile header would have the conversion run for days.
    // Sound longer than the pictures keeps the last picture standing.
    const std::optional<platform::MediaMeasure> measure = platform::measure_media(path_);
    const platform::StreamMeasure* held = measure ? measure->find(video->index) : nullptr;
    if (held == nullptr || held->packets == 0 || held->first < 0) return false;
    // A last packet without a duration still shows for a frame's time.
    std::int64_t end = held->end + (held->end_has_length ? 0 : time_per_frame_);
    for (const platform::MediaStreamInfo& s : file->streams())
      if (const platform::StreamMeasure* other = s.type == platform::MediaStreamType::kAudio && s.decodable
                                                     ? measure->find(s.index)
                                                     : nullptr)
        end = std::max(end, other->end);
    const std::int64_t span = end - held->first;
    // Rounded: a span a few milliseconds short of the last frame's end
    // still holds that frame.
    const std::int64_t frames = (span + time_per_frame_ / 2) / time_per_frame_;
    if (frames <= 0 || frames > INT32_MAX / 4) return false;
    frame_count_ = static_cast<std::int32_t>(frames);
    return true;
  }

  std::int32_t FrameCount() override { return frame_count_; }
  std::int32_t Width() override { return width_; }
  std::int32_t Height() override { return height_; }
  std::int32_t BitCount() override { return bit_count_; }

 private:
  std::string path_;
  std::int64_t time_per_frame_ = 0;
  std::int32_t frame_count_ = 0, width_ = 0, height_ = 0, bit_count_ = 0;
};

}  // namespace

EngineObject* construct_mediavideoinfo() { return construct_kind<MediaVideoInfoObject>(); }

}  // namespace corvexa::core
