// Sound decoded by FFmpeg and resampled to 16-bit interleaved PCM: the sound
// of other media files, and the AVI sound that the conversion's own paths do
// not read (AC-3, MP2, AAC, ADPCM, float, 24-bit PCM, more than two
// channels, odd rates).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/avi_services.h"

namespace corvexa::platform {

class DecodedAudio {
 public:
  // The audio stream `stream` of its file, delivered at `out_rate` Hz with
  // one or two channels (more are mixed down to two). Null when FFmpeg
  // cannot decode it.
  static std::unique_ptr<DecodedAudio> open(const AviStream& stream, int out_rate);
  // The audio stream of any media file that is its `track`th (counted from 0
  // among its audio streams; -1 the primary one); `out_rate` 0 chooses
  // decoded_output_rate of the source's rate. The sound follows its time
  // stamps: the first sample delivered is the one due at `origin` (100 ns
  // units from the start of the file), silence where the stream starts
  // later or pauses, sound before it or overlapping dropped. Null when
  // FFmpeg cannot decode it or its rate is not a sound rate.
  static std::unique_ptr<DecodedAudio> open_file(const std::string& path, int out_rate,
                                                 int track = -1, std::int64_t origin = 0);
  ~DecodedAudio();

  int channels() const { return out_channels_; }
  int rate() const { return out_rate_; }
  // Up to `size` bytes of PCM; 0 at the end, -1 when decoding failed for good.
  std::int64_t read(std::uint8_t* out, std::int64_t size);
  // Starts again from the beginning of the stream (from `origin`).
  bool rewind();
  // Goes on from about `time` (100 ns units from the start of the file).
  bool seek(std::int64_t time);

 private:
  DecodedAudio() = default;
  static std::unique_ptr<DecodedAudio> open_stream(const std::string& path,
                                                   const char* format_name, int index,
                                                   int out_rate);
  bool decode_more();
  // Pads or trims so that the frame now decoded lands where its time stamp
  // says; false when it is to be dropped whole.
  bool place_frame(std::int64_t* skip_input);
  bool resample(const std::uint8_t* const* input, int count);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int out_rate_ = 0;
  int out_channels_ = 0;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_offset_ = 0;
  bool finished_ = false;
  // Following the time stamps (media files; AVI sound is counted as stored).
  bool timed_ = false;
  std::int64_t origin_ = 0;  // ticks from the start of the file
  // Output samples so far, those still inside the resampler counted too.
  std::int64_t placed_ = 0;
  // After a seek the next frame sets the place instead of being placed.
  bool resync_ = false;
};

// Sound rates the media layer takes (a header claiming 1 Hz or 10 MHz is a
// damaged or hostile file, not sound).
inline constexpr int kMinSoundRate = 4000;
inline constexpr int kMaxSoundRate = 384000;
inline bool usable_sound_rate(int rate) { return rate >= kMinSoundRate && rate <= kMaxSoundRate; }

// The longest pause inside a stream that is filled with silence; a longer
// one is closed.
inline constexpr std::int64_t kMaxFilledGap = 10 * 10000000LL;

// The rate decoded sound is delivered at: 44100 Hz for the 11025 family,
// 48000 Hz for everything else.
int decoded_output_rate(int source_rate);

}  // namespace corvexa::platform
