// The scan of pictures that do not declare it, told from the pictures.
#include "platform/picture_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using corvexa::platform::PictureScan;
using corvexa::platform::ScanDetector;

// A soft-edged disc moving right; `time` in fields.
std::uint8_t scene(int x, int y, double time) {
  const double cx = 40 + 6 * time, cy = 60;
  const double d = std::hypot(x - cx, y - cy);
  return static_cast<std::uint8_t>(d < 30 ? 200 : d < 34 ? 200 - (d - 30) * 35 : 60);
}

// Picture n: progressive (both fields at one time), or interlaced with the
// first field at time 2n and the other one field later.
std::vector<std::uint8_t> picture(int n, PictureScan scan, int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const bool top = y % 2 == 0;
    double t = 2.0 * n;
    if (scan == PictureScan::kTopFirst && !top) t += 1;
    if (scan == PictureScan::kBottomFirst && top) t += 1;
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = scene(x, y, t);
  }
  return p;
}

TEST(ScanDetector, TellsProgressiveAndEachFieldOrder) {
  for (PictureScan scan : {PictureScan::kProgressive, PictureScan::kTopFirst, PictureScan::kBottomFirst}) {
    SCOPED_TRACE(static_cast<int>(scan));
    ScanDetector detector;
    const int w = 176, h = 120;
    for (int n = 0; n < 8; ++n) detector.add(picture(n, scan, w, h).data(), w, h, w);
    EXPECT_EQ(detector.verdict(), scan);
  }
}

TEST(ScanDetector, StillPicturesTellNothing) {
  ScanDetector detector;
  const std::vector<std::uint8_t> still = picture(0, PictureScan::kTopFirst, 64, 64);
  for (int n = 0; n < 5; ++n) detector.add(still.data(), 64, 64, 64);
  EXPECT_EQ(detector.verdict(), PictureScan::kUnknown);
}

}  // namespace
