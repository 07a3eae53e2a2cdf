// What kavrol-cli checks before it starts a conversion, so that a run that
// cannot succeed is refused with a message naming the file or folder, before
// anything is opened or written.
#pragma once

#include <string>

namespace kavrol {

// Longest path the engine takes: PATH_MAX less its terminator.
inline constexpr std::size_t kLongestPath = 4095;

// Why the conversion of `input` into `output` cannot start; empty when it can.
std::string refuse_paths(const std::string& input, const std::string& output);

// What was at a path before a run, to tell afterwards whether the run put a
// new file there: a stop that comes as a run ends may lose the race, and
// then the disk, not the stop, says how the run ended.
struct OutputSnapshot {
  bool exists = false;
  unsigned long long device = 0, inode = 0;
  long long modified_ns = 0;
};
OutputSnapshot snapshot_output(const std::string& path);
// A regular file is at `path` that was not there in `before`.
bool output_replaced(const OutputSnapshot& before, const std::string& path);

// Folder part of a path ("." when none).
std::string folder_of(const std::string& path);

}  // namespace kavrol
