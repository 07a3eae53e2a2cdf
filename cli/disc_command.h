// kavrol-cli disc: a DVD-Video folder or image, or a VideoCD or SuperVCD
// image, from one or more sources, filling the disc.
#pragma once

namespace kavrol {

// Draws the one progress line convert uses: the stage, the value (0 to
// 10000) and the seconds the value took to get there.
using ProgressLine = void (*)(int stage, int progress, double seconds);

int run_disc(int argc, char** argv, const char* usage, ProgressLine draw);

}  // namespace kavrol
