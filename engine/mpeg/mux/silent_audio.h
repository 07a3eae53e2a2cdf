// A sound track of digital silence for targets that must carry one: a
// VideoCD player and its authoring tools expect a sound stream even when the
// source had none.
#pragma once

#include "mpeg/mux/mux_files.h"

namespace corvexa::mpeg::mux {

// Writes MPEG-1 layer II frames at 44.1 kHz, 224 kbit/s, stereo (the VideoCD
// sound format) covering at least `seconds`. Every frame allocates no bits to
// any subband, so it is the header and zeros.
bool write_silent_layer2(File& out, double seconds);

}  // namespace corvexa::mpeg::mux
