// kavrol-cli disc end to end on generated sources of a few seconds: DVD image
// and folder, VideoCD and SuperVCD images with two titles or tracks, read back
// by tools that are not ours and sized as asked; what is refused before any
// encoding; stops during encoding and authoring; missing and complaining tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dvd_readback.h"
#include "safety_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kavrol_test::listing;
using kavrol_test::run_command;

const std::string kCli = std::string(KAVROL_BIN_DIR) + "/kavrol-cli";

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool has_program(const char* name) {
  int status = 0;
  run_command(std::string("command -v ") + name, &status);
  return status == 0;
}

// Two sources unlike the disc: 320x240 at 29.97 fps with 44.1 kHz mono sound
// (AVI), and 400x300 at 25 fps with 48 kHz stereo MP3 (Matroska).
struct Sources {
  std::string first, second;
};
Sources make_sources(const kavrol_test::TempDir& dir, double first_seconds, double second_seconds) {
  Sources s{dir.file("one.avi"), dir.file("two.mkv")};
  int status = 0;
  const std::string out = run_command(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=44100 "
      "-t " + std::to_string(first_seconds) + " -c:v mjpeg -q:v 4 -c:a pcm_s16le -shortest '" + s.first + "' && "
      "ffmpeg -v error -y -f lavfi -i mandelbrot=size=400x300:rate=25 -f lavfi -i sine=frequency=660:sample_rate=48000 "
      "-ac 2 -t " + std::to_string(second_seconds) + " -c:v mpeg4 -q:v 3 -c:a libmp3lame -shortest '" + s.second + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  return s;
}

std::string disc(const std::string& arguments, int* status, const std::string& path_prefix = "") {
  const std::string env = path_prefix.empty() ? "" : "PATH='" + path_prefix + "':\"$PATH\" ";
  return run_command(env + "timeout 600 '" + kCli + "' disc " + arguments + " 2>&1", status);
}

std::uint64_t size_of(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec);
  std::uint64_t sum = 0;
  for (const auto& e : fs::recursive_directory_iterator(path, ec))
    if (e.is_regular_file()) sum += e.file_size();
  return sum;
}

void expect_on_target(std::uint64_t bytes, std::uint64_t size, const std::string& what) {
  EXPECT_LE(bytes, size) << what;
  EXPECT_GE(static_cast<double>(bytes), static_cast<double>(size) * 0.97) << what;
}

// lsdvd's titles and chapters, when lsdvd is there.
void expect_lsdvd(const std::string& dvd, const std::vector<int>& chapters) {
  if (!has_program("lsdvd")) return;
  int status = 0;
  const std::string listing_text = run_command("lsdvd -c '" + dvd + "' 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << listing_text;
  const std::regex title(R"(Title: (\d+), Length: [0-9:.]+ Chapters: (\d+))");
  std::vector<int> found;
  for (std::sregex_iterator it(listing_text.begin(), listing_text.end(), title), end; it != end; ++it)
    found.push_back(std::stoi((*it)[2]));
  EXPECT_EQ(found, chapters) << listing_text;
}

TEST(CliDisc, DvdImageWithTwoTitlesFillsTheSize) {
  kavrol_test::TempDir dir;
  // Five seconds each: a chapter at 3 s leaves more than the last second.
  const Sources s = make_sources(dir, 5, 5);
  int status = 0;
  const std::string said = disc("--target dvd --pal --size 4.6M --chapters 0.05 '" + s.first + "' '" + s.second +
                                    "' -o '" + dir.file("movie.iso") + "'",
                                &status);
  ASSERT_EQ(status, 0) << said;
  // The plan came before the run.
  EXPECT_NE(said.find("2 titles, 0:10, video "), std::string::npos) << said;
  EXPECT_NE(said.find("expected "), std::string::npos) << said;
  expect_on_target(size_of(dir.file("movie.iso")), 4600000, said);
  // Chapters every 3 s: 0, 3 for the first title and 0, 3 for the second.
  expect_lsdvd(dir.file("movie.iso"), {2, 2});
  EXPECT_EQ(listing(dir.path().string()), (std::set<std::string>{"one.avi", "two.mkv", "movie.iso"}));
}

TEST(CliDisc, DvdFolderWithTwoTitlesFillsTheSize) {
  kavrol_test::TempDir dir;
  const Sources s = make_sources(dir, 4, 4);
  int status = 0;
  const std::string out = dir.file("movie");
  const std::string said =
      disc("--target dvd --size 2.8M --chapters 0 '" + s.first + "' '" + s.second + "' -o '" + out + "'", &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_TRUE(fs::is_directory(out + "/VIDEO_TS"));
  EXPECT_TRUE(fs::is_directory(out + "/AUDIO_TS"));
  expect_on_target(size_of(out), 2800000, said);
  std::vector<kavrol::disc::DvdTitleFound> titles;
  std::string error;
  ASSERT_TRUE(kavrol::disc::read_dvd_titles(out + "/VIDEO_TS", titles, error)) << error;
  ASSERT_EQ(titles.size(), 2u);
  // The first source at 29.97 fps made NTSC: both titles are NTSC, one chapter.
  EXPECT_NE(said.find("400x300 \u2192 720x480"), std::string::npos) << said;
  for (const auto& t : titles) {
    EXPECT_EQ(t.chapters, 1);
    EXPECT_NEAR(t.seconds, 4.0, 0.5);
  }
  expect_lsdvd(out, {1, 1});
}

TEST(CliDisc, VideoCdAndSuperVcdImagesWithTwoTracks) {
  struct CdCase {
    const char* target;
    const char* size;       // "" for the default
    std::uint64_t bytes;    // what the size means, 0: only "under cd80"
    const char* format;     // vcd-info's word
  } cases[] = {
      {"vcd", "", 0, "VCD 2.0 detected"},
      {"svcd", "3.6M", 3600000, "SVCD detected"},
  };
  kavrol_test::TempDir dir;
  const Sources s = make_sources(dir, 4, 3);
  for (const CdCase& c : cases) {
    const std::string cue = dir.file(std::string(c.target) + ".cue");
    const std::string bin = dir.file(std::string(c.target) + ".bin");
    int status = 0;
    const std::string said = disc(std::string("--target ") + c.target + (*c.size ? " --size " : "") + c.size + " '" +
                                      s.first + "' '" + s.second + "' -o '" + cue + "'",
                                  &status);
    ASSERT_EQ(status, 0) << c.target << "\n" << said;
    EXPECT_NE(said.find("2 tracks, 0:07"), std::string::npos) << said;
    if (c.bytes > 0) {
      expect_on_target(size_of(bin), c.bytes, said);
    } else {
      EXPECT_LE(size_of(bin), 846720000u);
    }
    // The .cue names the .bin beside it.
    EXPECT_NE(contents(cue).find("FILE \"" + std::string(c.target) + ".bin\" BINARY"), std::string::npos)
        << contents(cue);
    const std::string info = run_command("vcd-info -B -f -E -c '" + cue + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find(c.format), std::string::npos) << info;
    // Two entries, the second at the start of the second track.
    EXPECT_NE(info.find("entries: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("ENTRY[01]: track#  2"), std::string::npos) << info;
  }
}

TEST(CliDisc, RefusedBeforeAnythingIsEncoded) {
  kavrol_test::TempDir dir;
  const Sources s = make_sources(dir, 3, 3);
  const std::string both = "'" + s.first + "' '" + s.second + "'";
  struct RefusalCase {
    const char* what;
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"too small a size", "--target dvd --size 1M " + both + " -o '" + dir.file("x.iso") + "'", 1,
       "the sources play 0:06, but at 1.50 Mbit/s"},
      {"VideoCD not a .cue", "--target vcd " + both + " -o '" + dir.file("x.bin") + "'", 1, ".cue"},
      {"no such source", "--target dvd '" + dir.file("none.avi") + "' -o '" + dir.file("x.iso") + "'", 1,
       "no such file"},
      {"a folder that is not a DVD's", "--target dvd " + both + " -o '" + dir.path().string() + "'", 1,
       "no DVD folder"},
      {"a size that is none", "--target dvd --size 5X " + both + " -o '" + dir.file("x.iso") + "'", 2, "no size"},
      {"no output", "--target dvd " + both, 2, "-o"},
  };
  const auto before = listing(dir.path().string());
  for (const RefusalCase& c : cases) {
    int status = 0;
    const std::string said = disc(c.arguments, &status);
    EXPECT_EQ(status, c.status) << c.what << "\n" << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.what << "\n" << said;
    EXPECT_EQ(said.find("video ["), std::string::npos) << c.what << "\n" << said;
    EXPECT_EQ(listing(dir.path().string()), before) << c.what;
  }
}

// A stand-in for an authoring tool, first on PATH.
void fake_tool(const std::string& folder, const std::string& name, const std::string& script) {
  fs::create_directories(folder);
  const std::string path = folder + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(CliDisc, MissingToolsAreNamedWithTheirPackage) {
  kavrol_test::TempDir dir;
  const Sources s = make_sources(dir, 2, 2);
  // Only what the shell and the refusal need: no authoring tool at all.
  const std::string bare = dir.file("bare");
  fs::create_directories(bare);
  for (const char* target : {"dvd", "vcd"}) {
    const std::string out = dir.file(std::string("out.") + (std::string(target) == "dvd" ? "iso" : "cue"));
    int status = 0;
    const std::string said = run_command("PATH='" + bare + "' '" + kCli + "' disc --target " + target + " '" +
                                             s.first + "' -o '" + out + "' 2>&1",
                                         &status);
    EXPECT_EQ(status, 1) << said;
    const std::string tool = std::string(target) == "dvd" ? "dvdauthor" : "vcdimager";
    EXPECT_NE(said.find(tool + " is not installed; it comes with the Debian package " + tool), std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(CliDisc, AWarningFromAToolFailsTheRunWithItsText) {
  kavrol_test::TempDir dir;
  const Sources s = make_sources(dir, 2, 2);
  const std::string bin = dir.file("fakebin");
  fake_tool(bin, "vcdimager", "echo '++ WARN: a complaint about the stream'; exit 0");
  std::ofstream(dir.file("v.cue")) << "earlier";
  int status = 0;
  const std::string said = disc("--target vcd '" + s.first + "' -o '" + dir.file("v.cue") + "'", &status, bin);
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("vcdimager warned:\n++ WARN: a complaint about the stream"), std::string::npos) << said;
  EXPECT_EQ(contents(dir.file("v.cue")), "earlier");
  EXPECT_EQ(listing(dir.path().string()), (std::set<std::string>{"one.avi", "two.mkv", "fakebin", "v.cue"}));
}

// kavrol-cli in the background, its messages in a file.
class Running {
 public:
  Running(const std::string& command, const std::string& log) : log_(log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >'" + log + "' 2>&1").c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Running() { finish(); }
  // Waits until `ready` holds; false when the program ended first.
  template <typename Ready>
  bool wait_until(Ready ready) {
    for (int i = 0; i < 30000; ++i) {
      if (ready()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  int finish() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
    return status_;
  }
  std::string said() const { return contents(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Whether a file whose name ends in `tail` is anywhere under `folder`.
bool holds(const std::string& folder, const std::string& tail) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

TEST(CliDisc, StopsDuringEncodingAndAuthoringLeaveOnlyWhatWasThere) {
  kavrol_test::TempDir dir, logs;
  const Sources s = make_sources(dir, 3, 3);
  const std::string bin = dir.file("fakebin");
  // An authoring that takes its time; it notes that it ran.
  fake_tool(bin, "dvdauthor", "echo $$ > '" + dir.file("fakebin/ran") + "'; exec sleep 60");
  struct StopCase {
    const char* what;
    int sig;
    int status;
    bool in_authoring;
  } cases[] = {
      {"Ctrl-C while encoding", SIGINT, 130, false},
      {"SIGTERM while encoding", SIGTERM, 143, false},
      {"Ctrl-C while authoring", SIGINT, 130, true},
  };
  for (const StopCase& c : cases) {
    std::ofstream(dir.file("movie.iso")) << "earlier";
    fs::remove(dir.file("fakebin/ran"));
    const auto before = listing(dir.path().string());
    const std::string path = c.in_authoring ? "env PATH='" + bin + "':\"$PATH\" " : "";
    Running run(path + "'" + kCli + "' disc --target dvd '" + s.first + "' '" + s.second + "' -o '" +
                    dir.file("movie.iso") + "'",
                logs.file(std::string(c.what) + ".txt"));
    const bool ready = run.wait_until([&] {
      return c.in_authoring ? fs::exists(dir.file("fakebin/ran")) : holds(dir.path().string(), ".m2v");
    });
    ASSERT_TRUE(ready) << c.what << "\n" << run.said();
    run.signal(c.sig);
    EXPECT_EQ(run.finish(), c.status) << c.what << "\n" << run.said();
    EXPECT_EQ(listing(dir.path().string()), before) << c.what << "\n" << run.said();
    EXPECT_EQ(contents(dir.file("movie.iso")), "earlier") << c.what;
    if (c.in_authoring) {
      // The tool was ended with the run.
      const pid_t tool = std::stoi(contents(dir.file("fakebin/ran")));
      EXPECT_NE(::kill(tool, 0), 0) << c.what;
    }
  }
}

}  // namespace
