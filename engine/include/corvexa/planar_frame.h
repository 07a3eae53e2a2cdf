// A picture as the encoder codes it: planar 4:2:0 Y'CbCr, studio range,
// rows top-down.
#pragma once

#include <cstdint>

namespace corvexa {

struct PlanarFrame {
  const std::uint8_t* y;
  const std::uint8_t* cb;
  const std::uint8_t* cr;
  std::int32_t y_stride, c_stride;
  std::int32_t width, height;
};

// The planes a frame source is asked for: the output picture, the
// rectangle the source fills in it (the rest black), and how.
struct PlaneRequest {
  std::int32_t width, height;  // 0 x 0: the source's own size
  std::int32_t x, y, active_width, active_height;
  std::int32_t matrix;    // 601 or 709
  std::uint8_t cosited;   // chroma sited as MPEG-2 has it (else centred)
  std::uint8_t fields;    // interlaced: each field scaled on its own
};

}  // namespace corvexa
