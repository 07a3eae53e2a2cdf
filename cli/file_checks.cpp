/*
 * Checks paths before a conversion and takes before-and-after snapshots of an output path, all
 * with stat(2). refuse_paths checks length, then the input, then the output's folder, then any
 * file already at the output, and returns the first problem as a message. snapshot_output and
 * output_replaced go as a pair: a snapshot taken before the run is compared with what is on disk
 * after it.
 */
#include "file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavrol {

namespace {

// Only the first 40 bytes are shown, so a 5000-byte path gives its start, "...", and both byte
// counts.
std::string too_long(const std::string& path) {
  if (path.size() <= kLongestPath) return {};
  return path.substr(0, 40) + "...: path too long (" + std::to_string(path.size()) +
         " bytes, at most " + std::to_string(kLongestPath) + ")";
}

}  // namespace

// "a/b.mpg" gives "a", "/x.mpg" gives "/", and "x.mpg" gives ".".
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string refuse_paths(const std::string& input, const std::string& output) {
  if (std::string why = too_long(input); !why.empty()) return why;
  if (std::string why = too_long(output); !why.empty()) return why;
  struct stat in {};
  if (::stat(input.c_str(), &in) != 0) return input + ": " + std::strerror(errno);
  if (S_ISDIR(in.st_mode)) return input + ": is a folder";
  // Block devices are accepted as input beside regular files.
  if (!S_ISREG(in.st_mode) && !S_ISBLK(in.st_mode)) return input + ": not a regular file";

  const std::string folder = folder_of(output);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0)
    return "output folder " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(dir.st_mode)) return "output folder " + folder + ": not a folder";
  // Creating a file in a directory needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "output folder " + folder + ": not writable (" + std::strerror(errno) + ")";

  struct stat out {};
  if (::stat(output.c_str(), &out) == 0) {
    // Matching device and inode catch the input under another spelling, such as "./a.avi" or a
    // hard link, which a name comparison would miss.
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
      return output + ": the output is the input file";
    if (S_ISDIR(out.st_mode)) return output + ": is a folder";
    // An existing regular file passes the checks.
    if (!S_ISREG(out.st_mode)) return output + ": exists and is not a regular file";
  }
  return {};
}

OutputSnapshot snapshot_output(const std::string& path) {
  OutputSnapshot shot;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return shot;
  shot.exists = true;
  shot.device = st.st_dev;
  shot.inode = st.st_ino;
  // Folds seconds and nanoseconds into one count, so 10 s and 5 ns give 10000000005.
  shot.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return shot;
}

bool output_replaced(const OutputSnapshot& before, const std::string& path) {
  struct stat st {};
  // Nothing regular at the path means false; otherwise a path that was empty before, or any change
  // of device, inode or modification time, counts as replaced.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const OutputSnapshot now = snapshot_output(path);
  return !before.exists || now.device != before.device || now.inode != before.inode ||
         now.modified_ns != before.modified_ns;
}

}  // namespace kavrol
