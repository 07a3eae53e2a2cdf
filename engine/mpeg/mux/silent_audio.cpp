#include "mpeg/mux/silent_audio.h"

#include <cmath>
#include <vector>

namespace corvexa::mpeg::mux {

bool write_silent_layer2(File& out, double seconds) {
  constexpr int kSampleRate = 44100;
  constexpr int kSamplesPerFrame = 1152;
  constexpr long long kBitRate = 224000;
  // Bytes per frame without padding, and the fraction the padding slots make up.
  constexpr long long kFrameNumerator = 144 * kBitRate;  // 144 x bit rate / rate
  const long long frames = seconds > 0
                               ? static_cast<long long>(std::ceil(seconds * kSampleRate / kSamplesPerFrame))
                               : 0;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameNumerator / kSampleRate + 1), 0);
  long long sent = 0;  // bytes so far, against the exact 144 x bit rate / rate per frame
  for (long long n = 0; n < frames; ++n) {
    const long long due = (n + 1) * kFrameNumerator / kSampleRate;
    const std::size_t size = static_cast<std::size_t>(due - sent);
    const bool padded = size > static_cast<std::size_t>(kFrameNumerator / kSampleRate);
    // sync, MPEG-1, layer II, no CRC; 224 kbit/s (index 11), 44.1 kHz; stereo.
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = static_cast<std::uint8_t>(0xB0 | (padded ? 0x02 : 0x00));
    frame[3] = 0x00;
    if (!out.write_all(frame.data(), size)) return false;
    sent = due;
  }
  return true;
}

}  // namespace corvexa::mpeg::mux
