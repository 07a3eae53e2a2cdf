// AVITOMPEG: one conversion of an AVI file into an MPEG program stream (or a
// single elementary stream), run on a worker thread of the job's own.
#pragma once

#include <cstdint>

#include "corvexa/object.h"
#include "corvexa/preview.h"
#include "corvexa/sinks.h"

namespace corvexa {

// What a run of the job will make, as Measure finds it before any coding.
struct RunMeasure {
  std::int32_t pictures;       // pictures the video codes (0: sound alone)
  double seconds;              // how long the output plays
  std::int32_t sound_bit_rate; // bit/s of the coded sound (0: none)
  std::uint8_t pal;            // the form of the target the run takes
};

class AviToMpegJob : public EngineObject {
 public:
  virtual void SetTarget(std::int32_t kind, std::uint8_t pal) = 0;   // 4
  virtual void SetSplitSize(std::int32_t megabytes) = 0;             // 5
  virtual void Reserved6(std::int32_t value) = 0;                    // 6
  // 7: false when the path does not fit kMaxPath.
  virtual bool SetSourceFile(const char* path) = 0;
  // 8: an empty path selects the default name at Start; a path that does not
  // fit kMaxPath makes Start fail.
  virtual void SetOutputFile(const char* path) = 0;
  virtual void SetPreviewWindow(PreviewSurface* surface) = 0;        // 9
  virtual void SetSink(ConvertSink* sink) = 0;                       // 10
  virtual void Stop() = 0;                                           // 11
  // 12: opens and measures the source on the caller's thread, then runs the
  // encoding on the worker. Failures reach the sink as "Convert Error".
  virtual void Start() = 0;
  // 13: why the last Start or run failed, in the engine's words ("" when
  // nothing failed). The sink still receives "Convert Error".
  virtual const char* LastError() = 0;
  // 14: whether VideoCD, SuperVCD and DVD conversions bring the picture,
  // rate and sound to what the disc requires (on unless turned off).
  virtual void SetConforming(std::uint8_t on) = 0;
  // 15: whether Start picks the PAL or NTSC form of the target from the
  // source's frame rate instead of the form SetTarget named (off unless
  // turned on).
  virtual void SetStandardFromSource(std::uint8_t on) = 0;
  // 16: after Start, one line for each change made to the source (picture
  // size, rate, sound), separated by newlines; "" when none.
  virtual const char* Adjustments() = 0;
  // 17: after Start, the file the run writes.
  virtual const char* OutputPath() = 0;
  // 18: the video's average bit rate for the next runs, kept within the
  // target's maximum by the bounded variable-rate mode; 0 restores the
  // preset's rate control. DVD and SuperVCD only.
  virtual void SetAverageBitRate(std::int32_t bits_per_second) = 0;
  // 19: opens and measures the source as Start would, fills `out` and closes
  // it again; false (with LastError) when Start would refuse the source.
  virtual bool Measure(RunMeasure* out) = 0;
  // 20: before Start, which of the source's sound tracks to convert, from 0
  // (-1, the default: the one players choose). A track the source does not
  // have makes Start fail.
  virtual void SetAudioTrack(std::int32_t track) = 0;

 protected:
  ~AviToMpegJob() = default;
};

}  // namespace corvexa
