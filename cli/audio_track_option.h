// --audio-track N, shared by convert and to-avi: tracks are counted from 1
// on the command line and from 0 by the engine.
#pragma once

#include <cstdlib>
#include <string>

namespace kavrol {

// The engine's track number for the text after --audio-track; -1 when it is
// not a whole number from 1.
inline int parse_audio_track(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int number = std::atoi(text.c_str());
  return number >= 1 ? number - 1 : -1;
}

}  // namespace kavrol
