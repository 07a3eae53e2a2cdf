/*
 * Reads back the titles of a DVD-Video folder: VIDEO_TS.IFO's title table gives each title's
 * chapter count and title set, then that set's IFO is opened, its part-of-title table leads to the
 * title's first program chain, and that chain's playback time gives the title's length. The
 * big-endian readers return 0 for any offset past the data, so a broken table reads as zeros
 * instead of beyond the buffer.
 */
#include "dvd_readback.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace kavrol::disc {

namespace {

constexpr std::size_t kSector = 2048;

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Returns 0 when the two bytes would lie past the end.
  return at + 2 <= b.size() ? (b[at] << 8) | b[at + 1] : 0;
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return at + 4 <= b.size() ? (be16(b, at) << 16) | be16(b, at + 2) : 0;
}
// 0x59 gives 59.
int bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// A program chain's playback time: hours, minutes, seconds and frames in
// BCD, the frame rate in the top bits of the last byte.
double playback_seconds(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  // Top bits 3 mean 29.97 frames a second, anything else 25: bytes 01 02 03 50 give 3600 + 120 + 3
  // + 10/25 = 3723.4 seconds.
  const double fps = (b[at + 3] >> 6) == 3 ? 30000.0 / 1001 : 25.0;
  return bcd(b[at]) * 3600.0 + bcd(b[at + 1]) * 60.0 + bcd(b[at + 2]) + bcd(b[at + 3] & 0x3F) / fps;
}

}  // namespace

bool read_dvd_titles(const std::string& video_ts, std::vector<DvdTitleFound>& titles, std::string& error) {
  titles.clear();
  std::vector<std::uint8_t> vmg;
  if (!read_file(video_ts + "/VIDEO_TS.IFO", vmg) || vmg.size() < 0x100 ||
      std::string(vmg.begin(), vmg.begin() + 12) != "DVDVIDEO-VMG") {
    error = "VIDEO_TS.IFO is missing or no video manager";
    return false;
  }
  // The title search pointer table: one entry of 12 bytes for each title.
  const std::size_t table = be32(vmg, 0xC4) * kSector;
  const std::uint32_t count = be16(vmg, table);
  // All entries are checked to lie within the file before any is read.
  if (table == 0 || count == 0 || table + 8 + count * 12 > vmg.size()) {
    error = "VIDEO_TS.IFO has no title table";
    return false;
  }
  for (std::uint32_t t = 0; t < count; ++t) {
    const std::size_t entry = table + 8 + t * 12;
    DvdTitleFound found;
    found.chapters = static_cast<int>(be16(vmg, entry + 2));
    // The title set's number chooses which VTS_nn_0.IFO to open.
    const int title_set = vmg[entry + 6], title_in_set = vmg[entry + 7];
    char name[32];
    std::snprintf(name, sizeof name, "/VTS_%02d_0.IFO", title_set);
    std::vector<std::uint8_t> vts;
    if (!read_file(video_ts + name, vts) || vts.size() < 0x100 ||
        std::string(vts.begin(), vts.begin() + 12) != "DVDVIDEO-VTS") {
      error = std::string(name + 1) + " is missing or no title set";
      return false;
    }
    // The title's first program chain, through the part-of-title table.
    const std::size_t ptt = be32(vts, 0xC8) * kSector;
    const std::size_t ptt_offset = be32(vts, ptt + 8 + (title_in_set - 1) * 4);
    const std::uint32_t pgc_number = be16(vts, ptt + ptt_offset);
    const std::size_t pgcit = be32(vts, 0xCC) * kSector;
    // The chain number must lie between 1 and the chain count of the set's program chain table.
    if (pgc_number == 0 || pgc_number > be16(vts, pgcit)) {
      error = std::string(name + 1) + " has no program chain for title " + std::to_string(t + 1);
      return false;
    }
    // Each search entry is 8 bytes, its chain's offset at byte 4, counted from the table's start.
    const std::size_t pgc = pgcit + be32(vts, pgcit + 8 + (pgc_number - 1) * 8 + 4);
    found.seconds = playback_seconds(vts, pgc + 4);
    titles.push_back(found);
  }
  return true;
}

}  // namespace kavrol::disc
