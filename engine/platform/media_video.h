// The pictures of a media file's video in playback order, as bottom-up
// 32-bit pictures (bytes B, G, R, unused; width x 4 bytes a row).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/picture_scaler.h"
#include "platform/picture_scan.h"

namespace corvexa::platform {

class MediaVideo {
 public:
  // The primary video stream of `path` (or stream `index` when it is not -1),
  // scaled to `width` x `height` (0 x 0: the stream's own size). Null when
  // there is no such stream or FFmpeg cannot decode it.
  static std::unique_ptr<MediaVideo> open(const std::string& path, int index = -1,
                                          int width = 0, int height = 0);
  ~MediaVideo();

  // Pictures are turned upright (display rotation) before anything else:
  // width() and height() are the upright picture's.
  int width() const { return width_; }
  int height() const { return height_; }
  // Width over height of a pixel of the upright picture (stream, then
  // codec, then container); 0 when none says.
  double pixel_aspect() const;
  // The same as a fraction; 1:1 when none says.
  void sample_aspect(int& num, int& den) const;
  // Clockwise degrees the pictures are turned to stand upright.
  int rotation() const;
  // What the stream declares of its scan (kUnknown before the first picture
  // unless the container says).
  PictureScan declared_scan() const;
  // The decoded pictures' colour description (after the first picture).
  PictureColour colour() const;

  // Pictures as the encoder's planes (`target`, whose default geometry keeps
  // the upright size) from now on; null: 32-bit pictures again. Call before
  // the first picture is decoded or after a seek.
  bool set_planar(const PlanarTarget* target);
  struct Planes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
    int width = 0, height = 0;
  };
  // The current picture's planes (planar mode), or null.
  const Planes* planes() const;

  // When the stream's first picture is shown, from the start of the file.
  std::int64_t start_time() const;
  // From the stream's frame rate; 0 when it has none.
  std::int64_t time_per_frame() const;

  // Decodes the next picture; false at the end of the stream or when
  // decoding has failed for good.
  bool next();
  // Decodes forward until picture() is the one on show at `time`: the last
  // one that starts at or before it (the first picture before the first
  // start, the last picture after the end). False only when no picture could
  // be decoded at all.
  bool advance_to(std::int64_t time);
  // Moves so that the next advance_to(time) or next() finds the picture on
  // show at `time`.
  bool seek(std::int64_t time);
  // No picture follows the current one.
  bool finished() const;

  // The current picture, or null before the first; valid until the next call.
  const std::uint8_t* picture() const;
  std::int64_t picture_time() const;

 private:
  MediaVideo();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_ = 0, height_ = 0;
};

}  // namespace corvexa::platform
