// The sizes a disc may be asked to fill: bytes with K, M or G (powers of
// 1000) or the name of a disc.
#pragma once

#include <cstdint>
#include <string>

namespace kavrol::disc {

inline constexpr std::uint64_t kDvd5Bytes = 4700372992ULL;
inline constexpr std::uint64_t kDvd9Bytes = 8543666176ULL;
// A CD image (.bin) holds 2352 bytes for each of 75 sectors a second.
inline constexpr std::uint64_t kCdSectorBytes = 2352;
inline constexpr std::uint64_t kCd74Bytes = 74ULL * 60 * 75 * kCdSectorBytes;
inline constexpr std::uint64_t kCd80Bytes = 80ULL * 60 * 75 * kCdSectorBytes;

// False when `text` is no size.
bool parse_disc_size(const std::string& text, std::uint64_t& bytes);

// "4.70 GB", "812 MB", "640 kB": powers of 1000, three figures.
std::string size_text(double bytes);

}  // namespace kavrol::disc
