#include "platform/picture_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ffmpeg_handles.h"

namespace corvexa::platform {

PictureScan declared_scan(const AVCodecParameters& stream, const AVFrame* first_frame) {
  switch (stream.field_order) {
    case AV_FIELD_PROGRESSIVE: return PictureScan::kProgressive;
    case AV_FIELD_TT:
    case AV_FIELD_TB: return PictureScan::kTopFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return PictureScan::kBottomFirst;
    default: break;
  }
  // These codecs say for every picture whether it is interlaced.
  switch (stream.codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_DVVIDEO:
      if (first_frame == nullptr) return PictureScan::kUnknown;
      if (!first_frame->interlaced_frame) return PictureScan::kProgressive;
      return first_frame->top_field_first ? PictureScan::kTopFirst : PictureScan::kBottomFirst;
    case AV_CODEC_ID_MPEG1VIDEO: return PictureScan::kProgressive;
    default: return PictureScan::kUnknown;
  }
}

namespace {

// A sample that stands out from both neighbouring lines (the other field)
// while its own field runs smoothly through it is a comb tooth.
constexpr int kTooth = 24;

}  // namespace

void ScanDetector::add(const std::uint8_t* luma, int width, int height, int stride) {
  if (width < 8 || height < 8) return;
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    previous_.clear();
  }
  int teeth = 0, moved = 0, still_teeth = 0;
  std::int64_t tff = 0, bff = 0;  // field distances under each order
  const bool have_previous = !previous_.empty();
  const auto at = [&](int x, int y) { return static_cast<int>(luma[static_cast<std::size_t>(y) * stride + x]); };
  const auto was = [&](int x, int y) { return static_cast<int>(previous_[static_cast<std::size_t>(y) * width + x]); };
  for (int y = 2; y + 2 < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      if (!have_previous) continue;
      const int c = at(x, y);
      const int other = std::abs(at(x, y - 1) + at(x, y + 1) - 2 * c);
      const int same = std::abs(at(x, y - 2) + at(x, y + 2) - 2 * c);
      const bool tooth = other > kTooth && other > 4 * same;
      // Fields differ only where the picture moves: teeth in still parts
      // are the picture's own fine detail.
      if (std::abs(c - was(x, y)) > 8) {
        ++moved;
        if (tooth) ++teeth;
      } else if (tooth) {
        ++still_teeth;
      }
      // This picture's line y against the previous picture's other field
      // at the same place.
      const int interpolated = (was(x, y - 1) + was(x, y + 1) + 1) / 2;
      const int distance = std::abs(c - interpolated);
      // Top-field line now against the previous bottom field: near in time
      // when the top field comes first (it follows it directly).
      if (y % 2 == 0) tff += distance;
      else bff += distance;
    }
  }
  const int samples = (height - 4) * (width / 2);
  // Combing shows in the moving part far more than in the still one.
  const double moving_rate = moved > 0 ? static_cast<double>(teeth) / moved : 0;
  const double still_rate = static_cast<double>(still_teeth) / std::max(1, samples - moved);
  if (have_previous && moved > samples / 100) {
    if (moving_rate > 0.1 && moving_rate > 4 * still_rate) {
      ++combed_;
      if (tff * 10 < bff * 9) ++top_first_;
      else if (bff * 10 < tff * 9) ++bottom_first_;
    } else if (moving_rate < 0.05) {
      ++smooth_;
    }
  }
  previous_.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(previous_.data() + static_cast<std::size_t>(y) * width, luma + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(width));
}

PictureScan ScanDetector::verdict() const {
  if (combed_ == 0 && smooth_ == 0) return PictureScan::kUnknown;
  if (smooth_ >= combed_) return PictureScan::kProgressive;
  return bottom_first_ > top_first_ ? PictureScan::kBottomFirst : PictureScan::kTopFirst;
}

}  // namespace corvexa::platform
