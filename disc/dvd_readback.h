// Reads back what a DVD-Video folder holds: its titles, their chapters and
// how long each plays, from the IFO files' title and program chain tables.
#pragma once

#include <string>
#include <vector>

namespace kavrol::disc {

struct DvdTitleFound {
  int chapters = 0;
  double seconds = 0;
};

// The titles of the VIDEO_TS folder `video_ts`; false with `error` set when
// its IFOs cannot be read.
bool read_dvd_titles(const std::string& video_ts, std::vector<DvdTitleFound>& titles, std::string& error);

}  // namespace kavrol::disc
