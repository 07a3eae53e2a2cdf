// Our program streams as people play them: every target, from an MP4 and
// from an AVI, through GStreamer's decodebin, mpv and, for DVD, mpv through
// the navigation of a dvdauthor-authored disc; none of them may complain. The
// sources flash a white frame and beep at the same instants every two
// seconds, and every output keeps each flash and its beep within one frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// What a shell command printed on stdout and stderr; its exit status.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
  const int st = ::pclose(p);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string cli() { return std::string(KAVROL_BIN_DIR) + "/kavrol-cli"; }

// The lines of `text` that contain none of `harmless`.
std::string lines_without(const std::string& text, const std::vector<std::string>& harmless) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool skip = false;
    for (const auto& h : harmless) skip = skip || line.find(h) != std::string::npos;
    if (!skip) kept += line + "\n";
  }
  return kept;
}

// The sources: 2.8 s at 25 fps, a white frame at 0.4 s and 2.4 s and a 40 ms
// tone starting with each. H.264 with B pictures and AAC in MP4; MPEG-4 with
// B pictures and MP3 in AVI. A third source has pictures only.
constexpr double kFrame = 1.0 / 25;
constexpr double kLength = 2.8;
struct Sources {
  static const Sources& get() {
    static const Sources s;
    return s;
  }
  kavrol_test::TempDir dir;
  std::string mp4, avi, video_only;
  bool ok = false;

 private:
  Sources() {
    mp4 = dir.file("flash_beep.mp4");
    avi = dir.file("flash_beep.avi");
    video_only = dir.file("pictures_only.avi");
    const std::string base = "ffmpeg -nostdin -v error -y ";
    const std::string picture =
        "-f lavfi -i \"color=c=black:s=320x240:r=25:d=2.8,"
        "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,50)\\,10)'\" ";
    const std::string tone =
        "-f lavfi -i \"sine=f=1000:r=48000:d=2.8,"
        "volume=volume=0:enable='gte(mod(t+1.6\\,2)\\,0.04)'\" ";
    ok = run(base + picture + tone + "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -shortest " +
             in_quotes(mp4)).empty() &&
         run(base + "-i " + in_quotes(mp4) + " -c:v mpeg4 -bf 2 -q:v 4 -c:a libmp3lame -b:a 128k " +
             in_quotes(avi)).empty() &&
         run(base + "-f lavfi -i testsrc=s=160x120:r=25:d=4 -c:v mpeg4 " + in_quotes(video_only)).empty();
  }
};

// GStreamer: demuxers, parsers and decoders at warning level, everything
// else at error level (plugin loading talks at warning level).
std::string gstreamer_complaints(const std::string& file) {
  const std::string categories =
      "*:1,mpegpsdemux:2,mpegvideoparse:2,mpegaudioparse:2,ac3parse:2,baseparse:2,"
      "videodecoder:2,audiodecoder:2,libav:2,decodebin:2,typefind:2";
  int status = 0;
  const std::string out = run("GST_DEBUG='" + categories + "' GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -q filesrc location=" +
                                  in_quotes(file) +
                                  " ! decodebin name=d d. ! queue ! fakesink sync=false"
                                  " d. ! queue ! fakesink sync=false",
                              &status);
  std::string bad = lines_without(out, {});
  if (status != 0) bad += "gst-launch-1.0 exit status " + std::to_string(status) + "\n";
  return bad;
}

// Every DVD program stream opens with navigation packets, which carry no time
// stamps by the DVD's rules; FFmpeg's demuxer says so of FFmpeg's own DVDs too.
const char* const kNavigationHasNoTime = "start time for stream 0 is not set in estimate_timings_from_pts";

// Decoding as fast as it can, mpv drops no frame; a loaded machine must not
// make it report a desynchronisation the file does not have.
std::string mpv_complaints(const std::string& target, bool dvd, const std::string& options = "") {
  int status = 0;
  const std::string out = run(
      "mpv --no-config --vo=null --ao=null --untimed --framedrop=no --msg-level=all=warn --term-status-msg= " + options + " " +
          target,
      &status);
  std::vector<std::string> harmless;
  if (dvd) harmless.push_back(kNavigationHasNoTime);
  std::string bad = lines_without(out, harmless);
  if (status != 0) bad += "mpv exit status " + std::to_string(status) + "\n";
  return bad;
}

// libdvdread and libdvdnav say these of every folder that is not a drive.
const std::vector<std::string> kNotADrive = {
    "Couldn't find device name", "Can't read name block", "Encrypted DVD support unavailable",
    "No css library available", "README.css", "for more information", "dvd_read_name failed",
    "Region mask", "**"};

// Authors a DVD of one title that starts the disc and ends it, as discs are
// made, and plays it through libdvdnav up to its last frames. (mpv 0.35 starts
// a title again once it has ended, whatever the disc's post command says, and
// then complains of time running backwards: it does so for FFmpeg's DVDs of
// these sources just as for ours, so playing stops two frames short.)
std::string dvd_complaints(const std::string& program, const std::string& folder, bool pal) {
  const std::string xml = folder + ".xml";
  std::ofstream(xml) << "<dvdauthor dest=\"" << folder << "\">\n"
                     << " <vmgm><fpc>jump title 1;</fpc></vmgm>\n"
                     << " <titleset><titles><pgc><vob file=\"" << program
                     << "\"/><post>exit;</post></pgc></titles></titleset>\n"
                     << "</dvdauthor>\n";
  int status = 0;
  const std::string authored =
      run(std::string("VIDEO_FORMAT=") + (pal ? "PAL" : "NTSC") + " dvdauthor -x " + in_quotes(xml), &status);
  std::string bad;
  if (status != 0) bad += "dvdauthor exit status " + std::to_string(status) + "\n" + authored;
  std::istringstream in(authored);
  std::string line;
  while (std::getline(in, line))
    if (line.find("WARN") != std::string::npos || line.find("ERR") != std::string::npos) bad += line + "\n";
  if (!bad.empty()) return bad;
  std::string played = mpv_complaints("--dvd-device=" + in_quotes(folder) + " dvd://", true,
                                      "--end=" + std::to_string(kLength - 2 * kFrame));
  return lines_without(played, kNotADrive);
}

// Times (seconds) where a run of white frames and of loud sound begins, as
// FFmpeg decodes the file.
struct Marks {
  std::vector<double> flashes, beeps;
};

std::vector<double> onsets(const std::string& printed, const std::string& key, bool (*on)(const std::string&)) {
  std::vector<double> found;
  std::istringstream in(printed);
  std::string line;
  double t = 0, last_on = -10;
  while (std::getline(in, line)) {
    const auto at = line.find("pts_time:");
    if (at != std::string::npos) t = std::atof(line.c_str() + at + 9);
    const auto k = line.find(key + "=");
    if (k == std::string::npos) continue;
    if (!on(line.substr(k + key.size() + 1))) continue;
    if (t - last_on > 0.5) found.push_back(t);
    last_on = t;
  }
  return found;
}

Marks marks(const std::string& file) {
  Marks m;
  const std::string pictures = run("ffmpeg -nostdin -v error -i " + in_quotes(file) +
                                   " -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -");
  m.flashes = onsets(pictures, "lavfi.signalstats.YAVG", [](const std::string& v) { return std::atof(v.c_str()) > 128; });
  const std::string sound =
      run("ffmpeg -nostdin -v error -i " + in_quotes(file) +
          " -vn -af asetnsamples=n=240,astats=metadata=1:reset=1,"
          "ametadata=print:key=lavfi.astats.Overall.RMS_level:file=- -f null -");
  m.beeps = onsets(sound, "lavfi.astats.Overall.RMS_level", [](const std::string& v) {
    return v.find("inf") == std::string::npos && std::atof(v.c_str()) > -30;
  });
  return m;
}

std::string describe(const Marks& m) {
  std::ostringstream s;
  s << "flashes";
  for (double t : m.flashes) s << " " << t;
  s << "; beeps";
  for (double t : m.beeps) s << " " << t;
  return s.str();
}

void expect_in_sync(const std::string& file) {
  const Marks m = marks(file);
  ASSERT_EQ(m.flashes.size(), 2u) << describe(m);
  ASSERT_EQ(m.beeps.size(), 2u) << describe(m);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(m.beeps[i], m.flashes[i], kFrame) << describe(m);
  EXPECT_NEAR(m.flashes[1] - m.flashes[0], 2.0, kFrame) << describe(m);
}

struct TargetCase {
  const char* name;
  const char* target;
  bool dvd;
};

const TargetCase kTargets[] = {
    {"Mpeg1", "mpeg1", false}, {"VideoCd", "vcd", false}, {"Mpeg2", "mpeg2", false},
    {"SuperVcd", "svcd", false}, {"Dvd", "dvd", true},
};

// Cases show by name in test listings.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class PlayerTest : public ::testing::TestWithParam<TargetCase> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "gst-launch-1.0", "mpv", "dvdauthor"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    if (!Sources::get().ok) GTEST_SKIP() << "ffmpeg could not make the sources";
  }
  kavrol_test::TempDir dir;
};

TEST_P(PlayerTest, PlayersAreSilentAndFlashesMeetBeeps) {
  const TargetCase& c = GetParam();
  const Sources& sources = Sources::get();
  for (const std::string& source : {sources.mp4, sources.avi}) {
    SCOPED_TRACE(source);
    const std::string out = dir.file(std::string(c.target) + (source == sources.mp4 ? "_mp4" : "_avi") + ".mpg");
    int status = 0;
    const std::string said =
        run(cli() + " convert --target " + c.target + " --pal " + in_quotes(source) + " -o " + in_quotes(out), &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(gstreamer_complaints(out), "");
    EXPECT_EQ(mpv_complaints(in_quotes(out), c.dvd), "");
    if (c.dvd) {
      EXPECT_EQ(dvd_complaints(out, out + ".disc", true), "");
    }
    expect_in_sync(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, PlayerTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToAviSync, FlashesMeetBeeps) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!Sources::get().ok) GTEST_SKIP() << "ffmpeg could not make the sources";
  kavrol_test::TempDir dir;
  const std::string out = dir.file("out.avi");
  int status = 0;
  const std::string said = run(cli() + " to-avi " + in_quotes(Sources::get().mp4) + " -o " + in_quotes(out), &status);
  ASSERT_EQ(status, 0) << said;
  expect_in_sync(out);
}

// A source without sound still gives the disc targets a program stream their
// authoring tools take without a word.
TEST(PicturesOnly, DiscTargetsGiveProgramStreamsTheToolsTake) {
  for (const char* tool : {"ffprobe", "dvdauthor", "vcdimager"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  if (!Sources::get().ok) GTEST_SKIP() << "ffmpeg could not make the sources";
  kavrol_test::TempDir dir;
  for (const char* target : {"vcd", "svcd", "dvd"}) {
    SCOPED_TRACE(target);
    const std::string name = std::string(target) + ".mpg";
    const std::string out = dir.file(name);
    int status = 0;
    const std::string said =
        run(cli() + " convert --target " + target + " --pal " + in_quotes(Sources::get().video_only) + " -o " +
                in_quotes(out),
            &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(run("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + in_quotes(out)), "mpeg\n");
    const std::string cd = "cd " + in_quotes(dir.path().string()) + " && ";
    std::string tool;
    if (std::string(target) == "dvd") {
      tool = run(cd + "VIDEO_FORMAT=PAL dvdauthor -o " + std::string(target) + "_disc -t " + name, &status);
    } else {
      tool = run(cd + "vcdimager -t " + (std::string(target) == "vcd" ? "vcd2" : "svcd") + " -c " + target +
                     ".cue -b " + target + ".bin " + name,
                 &status);
    }
    EXPECT_EQ(status, 0) << tool;
    EXPECT_EQ(lines_without(tool, {}).find("WARN"), std::string::npos) << tool;
    EXPECT_EQ(tool.find("ERR"), std::string::npos) << tool;
  }
}

}  // namespace

namespace {

// Sound that starts 0.3 s after the picture (as phones and editors write
// MP4s) must keep its place.
TEST(LateSoundSync, FlashesMeetBeepsWhenTheSoundStartsLate) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  kavrol_test::TempDir dir;
  const std::string source = dir.file("late_sound.mp4");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=320x240:r=25:d=2.8,"
                "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,50)\\,10)'\" "
                "-itsoffset 0.3 -f lavfi -i \"sine=f=1000:r=48000:d=2.5,"
                "volume=volume=0:enable='gte(mod(t+1.9\\,2)\\,0.04)'\" "
                "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -c:a aac " + in_quotes(source)),
            "");
  for (const char* target : {"dvd", "mpeg1"}) {
    SCOPED_TRACE(target);
    const std::string out = dir.file(std::string(target) + ".mpg");
    int status = 0;
    const std::string said =
        run(cli() + " convert --target " + target + " --pal " + in_quotes(source) + " -o " + in_quotes(out), &status);
    ASSERT_EQ(status, 0) << said;
    expect_in_sync(out);
  }
  const std::string avi = dir.file("out.avi");
  int status = 0;
  ASSERT_EQ((run(cli() + " to-avi " + in_quotes(source) + " -o " + in_quotes(avi), &status), status), 0);
  expect_in_sync(avi);
}

}  // namespace
