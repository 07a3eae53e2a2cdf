// kavrol-cli disc: a DVD-Video folder or image, or a VideoCD or SuperVCD
// image, from one or more sources, filling the disc.
#pragma once

namespace kavrol {

int run_disc(int argc, char** argv, const char* usage);

}  // namespace kavrol
