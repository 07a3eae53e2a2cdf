// Pictures brought to the size the encoder codes: converted to 32-bit BGRA
// with exact rounding and full chroma interpolation, scaled into an active
// rectangle of the output, the rest black. One libswscale step does both.
#pragma once

#include <cstdint>
#include <memory>

namespace corvexa::platform {

// The output picture and the rectangle the source fills in it (top-down
// coordinates). A default geometry keeps the source's size.
struct PictureGeometry {
  int width = 0, height = 0;
  int x = 0, y = 0, active_width = 0, active_height = 0;
  bool keeps_source() const { return width == 0 || height == 0; }
};

// How a decoded picture's samples are to be read.
struct PictureColour {
  bool full_range = false;
  int matrix = 601;           // 601, 709 or 2020 (Y'CbCr pictures only)
  int chroma_location = 0;    // FFmpeg's AVChromaLocation; 0: unknown
};

// Matrix of a picture that does not say: BT.709 from 1280x720 up, as
// players assume.
int matrix_by_size(int width, int height);

// The planes the encoder codes: 4:2:0 studio range of `geometry`'s size.
struct PlanarTarget {
  PictureGeometry geometry;
  int matrix = 601;         // 601 or 709: the matrix the sequence states
  bool cosited = true;      // chroma sited as MPEG-2 has it; else centred (MPEG-1)
  bool fields = false;      // interlaced: each field scaled on its own
};

class PictureScaler {
 public:
  PictureScaler();
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // A decoded picture in FFmpeg pixel format `format` (planes and strides as
  // FFmpeg gives them; `full_range`, `hd_matrix` from the frame's colour
  // description) into the bottom-up BGRA picture `out` of `g`'s size.
  bool convert(int format, const std::uint8_t* const planes[4], const int strides[4], int width,
               int height, bool full_range, bool hd_matrix, const PictureGeometry& g,
               std::uint8_t* out);
  // The same picture as the target's planes (bars black), in one step:
  // range, matrix and chroma siting converted, scaled with accurate rounding.
  // `y` is width x height, `cb` and `cr` half that each way, rows top-down.
  // Samples 1 to 254 stay as they come; only 0 and 255 are brought in.
  bool convert_planar(int format, const std::uint8_t* const planes[4], const int strides[4], int width,
                      int height, const PictureColour& in, const PlanarTarget& out, std::uint8_t* y,
                      std::uint8_t* cb, std::uint8_t* cr);
  // A top-down 4:2:0 picture (studio range, `matrix`) as a bottom-up BGRA
  // picture of the same size: what a preview shows of the coded planes.
  bool planes_to_bgra(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                      int height, int matrix, std::uint8_t* out);
  // A bottom-up BGRA picture of width x height into `out` as above.
  bool scale_bgra(const std::uint8_t* in, int width, int height, const PictureGeometry& g,
                  std::uint8_t* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  struct Planar;
  std::unique_ptr<Planar> planar_;
};

}  // namespace corvexa::platform
