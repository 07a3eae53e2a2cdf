// MYMEDIASOURCE: the video frames of any media file in playback order, as
// bottom-up 32-bit pictures. Frames are fetched forward only: a request for
// the current position fetches the next frame, any other number repeats the
// picture fetched last.
#pragma once

#include <cstdint>

#include "corvexa/frame_holder.h"
#include "corvexa/object.h"
#include "corvexa/planar_frame.h"
#include "corvexa/preview.h"

namespace corvexa {

class MediaSource : public EngineObject {
 public:
  virtual bool Open(const char* path) = 0;  // 4
  virtual void Close() = 0;                 // 5
  // 6: sizes `holder` to width x 4 x height, fills it, stores width x 4 into
  // `line_bytes`; false at the end of the stream or when decoding fails.
  virtual bool GetFrame(FrameHolder* holder, std::int32_t* line_bytes, std::int64_t frame) = 0;
  virtual void SetPreviewWindow(PreviewSurface* surface) = 0;  // 7
  virtual std::int64_t Position() = 0;                         // 8: frames fetched so far
  virtual void DrawPreview() = 0;                              // 9
  // 10: the last fetched picture into `buffer` (width x 4 x height bytes).
  virtual bool CopyFrame(std::uint8_t* buffer) = 0;
  // 11: fetches the next frame, then CopyFrame.
  virtual bool NextFrame(std::uint8_t* buffer) = 0;
  virtual std::int32_t Width() = 0;        // 12
  virtual std::int32_t Height() = 0;       // 13
  virtual std::int64_t FrameCount() = 0;   // 14
  // 15: frames come as planes (GetPlanes) instead of pictures from now on;
  // null: pictures again. False when the request cannot be met.
  virtual bool SetPlanes(const PlaneRequest* request) = 0;
  // 16: frame `frame` as planes, by the same forward rule as GetFrame; they
  // stay valid until the next call. False at the end or on failure.
  virtual bool GetPlanes(PlanarFrame* out, std::int64_t frame) = 0;
  // 17: the picture's shape and scan as the file gives them.
  struct PictureInfo {
    double pixel_aspect;   // width over height of a pixel; 0 when unknown
    std::int32_t rotation; // clockwise degrees to turn the picture upright: 0, 90, 180, 270
    std::int32_t scan;     // 0 unknown, 1 progressive, 2 top field first, 3 bottom field first
    std::int32_t matrix;   // 601, 709 or 2020
  };
  virtual void GetPictureInfo(PictureInfo* out) = 0;

 protected:
  ~MediaSource() = default;
};

}  // namespace corvexa
