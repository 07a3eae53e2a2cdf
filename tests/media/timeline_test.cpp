// Where the streams of a media file start and how long they really are:
// sound placed by its time stamps, lengths from the packets rather than the
// headers, and hostile headers that must end in seconds and bounded memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/decoded_audio.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"
#include "support/temp_dir.h"

namespace {

using media_test::ffmpeg_fixture;

const std::string kCli = std::string(KAVROL_BIN_DIR) + "/kavrol-cli";

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Every 16-bit sample frame (left channel) of the sound of `path`, decoded as
// the conversions decode it, placed on the clock of the file's video.
std::vector<std::int16_t> placed_sound(const std::string& path, int rate) {
  auto file = corvexa::platform::MediaFile::open(path);
  if (!file) return {};
  const auto* video = file->primary_video();
  auto audio = corvexa::platform::DecodedAudio::open_file(path, rate, -1, video ? video->start : 0);
  if (!audio) return {};
  std::vector<std::int16_t> left;
  std::vector<std::uint8_t> block(4096 * 4);
  const int channels = audio->channels();
  while (true) {
    const std::int64_t got = audio->read(block.data(), static_cast<std::int64_t>(block.size()));
    if (got <= 0) break;
    for (std::int64_t i = 0; i + 2 * channels <= got; i += 2 * channels) {
      std::int16_t s;
      std::memcpy(&s, block.data() + i, 2);
      left.push_back(s);
    }
  }
  return left;
}

// Seconds from the start to the first loud sample; -1 when none is.
double onset(const std::vector<std::int16_t>& sound, int rate, std::size_t from = 0) {
  for (std::size_t i = from; i < sound.size(); ++i)
    if (std::abs(static_cast<int>(sound[i])) > 3000) return static_cast<double>(i) / rate;
  return -1;
}

// Sound that starts after the picture is preceded by silence, sound that
// starts before it is trimmed, and a pause in the middle is kept: the tone
// stays where its time stamps put it.
TEST(SoundTimeline, PlacedByItsTimeStamps) {
  const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
  const std::string late = ffmpeg_fixture(
      "late_sound.mp4", picture + "-itsoffset 0.5 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 "
                                  "-c:v mpeg4 -c:a aac");
  const std::string early = ffmpeg_fixture(
      "early_sound.mkv", "-itsoffset 0.3 " + picture +
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2.3 -c:v mpeg4 -c:a mp2");
  const std::string paused = ffmpeg_fixture(
      "paused_sound.mkv", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                          "-af \"asetpts='if(gte(T,1),PTS+2/TB,PTS)'\" -c:a mp2 -b:a 192k");
  ASSERT_FALSE(late.empty() || early.empty() || paused.empty());
  constexpr int kRate = 48000;

  const std::vector<std::int16_t> late_sound = placed_sound(late, kRate);
  EXPECT_NEAR(onset(late_sound, kRate), 0.5, 0.02);
  EXPECT_NEAR(static_cast<double>(late_sound.size()) / kRate, 2.0, 0.05);

  const std::vector<std::int16_t> early_sound = placed_sound(early, kRate);
  EXPECT_NEAR(onset(early_sound, kRate), 0.0, 0.005) << "the first 0.3 s are before the picture";
  EXPECT_NEAR(static_cast<double>(early_sound.size()) / kRate, 2.0, 0.05);

  // 1 s of tone, 2 s of silence, 1 s of tone.
  const std::vector<std::int16_t> paused_sound = placed_sound(paused, kRate);
  EXPECT_NEAR(static_cast<double>(paused_sound.size()) / kRate, 4.0, 0.05);
  EXPECT_NEAR(onset(paused_sound, kRate, static_cast<std::size_t>(1.1 * kRate)), 3.0, 0.03);
}

// The length of a stream is what its packets span, whatever the header says.
TEST(SoundTimeline, MeasuredFromThePackets) {
  const std::string paused = ffmpeg_fixture(
      "paused_sound.mkv", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                          "-af \"asetpts='if(gte(T,1),PTS+2/TB,PTS)'\" -c:a mp2 -b:a 192k");
  ASSERT_FALSE(paused.empty());
  const auto measure = corvexa::platform::measure_media(paused);
  ASSERT_TRUE(measure);
  ASSERT_EQ(measure->streams.size(), 1u);
  const corvexa::platform::StreamMeasure& s = measure->streams[0];
  EXPECT_NEAR(s.end / 1e7, 4.0, 0.05);
  EXPECT_NEAR(s.largest_gap / 1e7, 2.0, 0.05);
  EXPECT_EQ(corvexa::platform::timeline_problem(*measure, -1, 0), "") << "a pause of 2 s is kept";
  EXPECT_NEAR(s.bit_rate() / 1000.0, 192.0 / 2, 10.0) << "2 s of sound at 192 kbit/s over 4 s";
}

// --- Hostile headers, through kavrol-cli as a user meets them ----------------

struct CliRun {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;
  std::string said;
};

// Runs kavrol-cli with its messages captured; the peak memory of the process.
CliRun run_cli(const std::string& arguments, const std::string& log) {
  CliRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) ::_exit(126);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", ("exec '" + kCli + "' " + arguments).c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  std::ifstream in(log);
  run.said.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

// Sanitizers keep shadow memory of their own: the bound holds for the
// program as shipped.
bool memory_is_measured() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}
constexpr long kMemoryBoundKb = 200 * 1024;

// Overwrites the 32-bit big-endian duration of every box named `box` (at
// `offset` bytes past its name; version 0 boxes).
void patch_durations(std::vector<std::uint8_t>& mp4, const char* box, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i + 4 + offset + 4 <= mp4.size(); ++i) {
    if (std::memcmp(mp4.data() + i, box, 4) != 0 || mp4[i + 4] != 0) continue;
    for (int b = 0; b < 4; ++b) mp4[i + offset + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
  }
}

struct HostileCase {
  const char* what;
  std::string file;  // made in the test
  const char* command;
  int status;
  const char* says;  // in the messages, or null
};

TEST(HostileHeaders, EndInSecondsWithinBoundedMemory) {
  kavrol_test::TempDir dir;
  const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
  // MP4 and MOV whose movie, track and media headers claim 2^32-1 or 2^31 units.
  const std::string plain = ffmpeg_fixture("plain.mp4", picture + tone + "-c:v mpeg4 -c:a aac");
  const std::string plain_mov = ffmpeg_fixture("plain.mov", picture + tone + "-c:v mpeg4 -c:a aac");
  // Video time stamps that jump by 100,000 s after the first second.
  const std::string gap = ffmpeg_fixture(
      "gap.mkv", picture + tone + "-vf \"setpts='if(gte(T,1),PTS+100000/TB,PTS)'\" -c:v mjpeg -c:a mp2");
  // Sound whose header says 1 Hz: a WAV alone and beside a picture in MKV.
  const std::string wav = ffmpeg_fixture("rate.wav", "-f lavfi -i sine=sample_rate=8000:duration=2 -c:a pcm_s16le");
  const std::string mkv = ffmpeg_fixture("rate.mkv", picture + tone + "-c:v mjpeg -c:a pcm_s16le");
  ASSERT_FALSE(plain.empty() || plain_mov.empty() || gap.empty() || wav.empty() || mkv.empty());

  std::vector<std::uint8_t> bytes = bytes_of(plain);
  for (const char* box : {"mvhd", "mdhd"}) patch_durations(bytes, box, 20, 0xFFFFFFFFu);
  patch_durations(bytes, "tkhd", 24, 0xFFFFFFFFu);
  ASSERT_TRUE(write_bytes(dir.file("long.mp4"), bytes));
  bytes = bytes_of(plain_mov);
  for (const char* box : {"mvhd", "mdhd"}) patch_durations(bytes, box, 20, 0x80000000u);
  patch_durations(bytes, "tkhd", 24, 0x80000000u);
  ASSERT_TRUE(write_bytes(dir.file("long.mov"), bytes));
  bytes = bytes_of(wav);
  // WAV: sample rate at 24, byte rate at 28 (little-endian).
  const std::uint8_t one_hz[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(bytes.data() + 24, one_hz, sizeof one_hz);
  ASSERT_TRUE(write_bytes(dir.file("one_hz.wav"), bytes));
  bytes = bytes_of(mkv);
  // Matroska: SamplingFrequency (0xB5), an 8-byte float 48000 made 1.
  const std::uint8_t rate48k[10] = {0xB5, 0x88, 0x40, 0xE7, 0x70, 0, 0, 0, 0, 0};
  const std::uint8_t rate1[10] = {0xB5, 0x88, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(rate48k), std::end(rate48k));
  ASSERT_NE(at, bytes.end());
  std::copy(std::begin(rate1), std::end(rate1), at);
  ASSERT_TRUE(write_bytes(dir.file("one_hz.mkv"), bytes));
  std::filesystem::copy_file(gap, dir.file("gap.mkv"));

  // A bound against runs that go on for hours; sanitized builds run several
  // times slower.
#ifdef __SANITIZE_ADDRESS__
  constexpr double kRunBoundSeconds = 600.0;
#else
  constexpr double kRunBoundSeconds = 60.0;
#endif
  const HostileCase cases[] = {
      {"MP4 claiming 2^32-1", "long.mp4", "convert --target mpeg1 '%s' -o '%s.mpg'", 0, nullptr},
      {"MP4 claiming 2^32-1 to AVI", "long.mp4", "to-avi --video mpeg4 '%s' -o '%s.avi'", 0, nullptr},
      {"MOV claiming 2^31", "long.mov", "convert --target vcd '%s' -o '%s.mpg'", 0, nullptr},
      {"MKV with a 100,000 s gap", "gap.mkv", "convert --target dvd '%s' -o '%s.mpg'", 1, "jump"},
      {"MKV with a 100,000 s gap to AVI", "gap.mkv", "to-avi '%s' -o '%s.avi'", 1, "jump"},
      {"WAV at 1 Hz", "one_hz.wav", "convert --target mpeg1 '%s' -o '%s.mp2'", 1, "1 Hz"},
      {"WAV at 1 Hz to AVI", "one_hz.wav", "to-avi '%s' -o '%s.avi'", 1, nullptr},
      {"MKV with sound at 1 Hz", "one_hz.mkv", "convert --target mpeg1 '%s' -o '%s.mpg'", 0, "1 Hz"},
      {"MKV with sound at 1 Hz to AVI", "one_hz.mkv", "to-avi '%s' -o '%s.avi'", 0, "1 Hz"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir.file(c.file);
    const std::string out = dir.file(std::string("out_") + c.file);
    char arguments[2048];
    std::snprintf(arguments, sizeof arguments, c.command, source.c_str(), out.c_str());
    const CliRun run = run_cli(arguments, dir.file("log.txt"));
    EXPECT_EQ(run.status, c.status) << run.said;
    EXPECT_LT(run.seconds, kRunBoundSeconds) << "a run's time follows the content, 2 s here";
    if (memory_is_measured()) {
      EXPECT_LT(run.peak_kb, kMemoryBoundKb);
    }
    if (c.says != nullptr) {
      EXPECT_NE(run.said.find(c.says), std::string::npos) << run.said;
    }
    // Whatever the end, nothing but a finished output is left.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".kavrol-", 0), std::string::npos);
  }
  // The reports say what the streams hold.
  media_test::command_output("'" + kCli + "' info '" + dir.file("long.mp4") + "' > '" + dir.file("info.txt") + "'");
  std::ifstream in(dir.file("info.txt"));
  const std::string info((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(info.find("TotalFrame:50\n"), std::string::npos) << info;
  EXPECT_NE(info.find("TotalTime:0:00:02\n"), std::string::npos) << info;
}

// A 4096x2160 source through to-AVI: the decoder shares large pictures out
// by slices rather than holding a set of pictures per frame thread. What is
// left (two 35 MB pictures of the media layer, the decoder's own, the
// writer's) stays under this bound.
TEST(HostileHeaders, LargePicturesInBoundedMemory) {
  if (!memory_is_measured()) GTEST_SKIP() << "the sanitizers' own memory would be counted";
  constexpr long kLargePictureBoundKb = 300 * 1024;
  const std::string big = ffmpeg_fixture(
      "big.mp4", "-f lavfi -i testsrc=size=4096x2160:rate=25:duration=0.2 -c:v mpeg4 -q:v 10");
  ASSERT_FALSE(big.empty());
  kavrol_test::TempDir dir;
  for (const char* video : {"none", "mjpeg"}) {
    SCOPED_TRACE(video);
    const CliRun run = run_cli(std::string("to-avi --video ") + video + " '" + big + "' -o '" +
                                   dir.file("big.avi") + "'",
                               dir.file("log.txt"));
    EXPECT_EQ(run.status, 0) << run.said;
    EXPECT_LT(run.peak_kb, kLargePictureBoundKb);
  }
}

}  // namespace
