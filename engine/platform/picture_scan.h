// How a source's pictures were scanned: as its stream says, or as its
// pictures show when it does not say.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecParameters;
struct AVFrame;

namespace corvexa::platform {

enum class PictureScan { kUnknown, kProgressive, kTopFirst, kBottomFirst };

// What the stream declares: its field order, else (for codecs that code
// the scan of every picture) the first decoded frame's flags.
PictureScan declared_scan(const AVCodecParameters& stream, const AVFrame* first_frame);

// Tells progressive from interlaced pictures by their combing, and the field
// order by which field of a picture lies nearer in time to the next one's.
// Fed the luma of consecutive pictures of one size.
class ScanDetector {
 public:
  void add(const std::uint8_t* luma, int width, int height, int stride);
  // kUnknown while no picture has moved enough to tell.
  PictureScan verdict() const;
  // Pictures worth looking at before deciding.
  static constexpr int kPictures = 24;

 private:
  int width_ = 0, height_ = 0;
  int combed_ = 0, smooth_ = 0;
  int top_first_ = 0, bottom_first_ = 0;
  std::vector<std::uint8_t> previous_;
};

}  // namespace corvexa::platform
