// Which sound a conversion takes: one of several tracks, chosen or said;
// sound alone from any container, mixed down to what the encoder takes; a
// variable frame rate brought to a constant one for an AVI.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media_fixtures.h"
#include "support/temp_dir.h"

namespace {

using media_test::command_output;
using media_test::ffmpeg_fixture;

const std::string kCli = std::string(KAVROL_BIN_DIR) + "/kavrol-cli";

// The loudest level of a file's sound, in dB (ffmpeg's volumedetect); -200
// when it has none.
double peak_db(const std::string& path) {
  const std::string said = command_output("ffmpeg -nostdin -hide_banner -i '" + path +
                                          "' -map 0:a:0 -af volumedetect -f null - 2>&1");
  const std::size_t at = said.find("max_volume:");
  return at == std::string::npos ? -200.0 : std::stod(said.substr(at + 11));
}

std::string probe(const std::string& path, const std::string& entries) {
  return command_output("ffprobe -v error " + entries + " -of csv=p=0 '" + path + "'");
}

// Track 1 is silent, track 2 a tone: the output's loudness tells which was taken.
TEST(SoundTracks, ChosenOrTheFirstAndAlwaysSaid) {
  const std::string two = ffmpeg_fixture(
      "two_tracks.avi", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                        "-f lavfi -i anullsrc=sample_rate=44100:channel_layout=stereo -f lavfi "
                        "-i sine=frequency=440:sample_rate=44100:duration=2 -map 0 -map 1 -map 2 "
                        "-shortest -c:v mpeg4 -c:a mp3");
  const std::string mkv = ffmpeg_fixture(
      "two_tracks.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                        "-f lavfi -i anullsrc=sample_rate=48000:channel_layout=stereo -f lavfi "
                        "-i sine=frequency=440:sample_rate=48000:duration=2 -map 0 -map 1 -map 2 "
                        "-shortest -c:v mpeg4 -c:a ac3");
  ASSERT_FALSE(two.empty() || mkv.empty());
  kavrol_test::TempDir dir;
  struct Case {
    const char* what;
    std::string command;
    std::string output;
    bool loud;
  } cases[] = {
      {"AVI, first track", "convert --target mpeg1 '" + two + "' -o '" + dir.file("a1.mpg") + "'", dir.file("a1.mpg"), false},
      {"AVI, track 2", "convert --target vcd --audio-track 2 '" + two + "' -o '" + dir.file("a2.mpg") + "'", dir.file("a2.mpg"), true},
      {"MKV, track 2", "convert --target dvd --audio-track 2 '" + mkv + "' -o '" + dir.file("m2.mpg") + "'", dir.file("m2.mpg"), true},
      {"MKV to AVI, first track", "to-avi '" + mkv + "' -o '" + dir.file("m1.avi") + "'", dir.file("m1.avi"), false},
      {"AVI to AVI, track 2", "to-avi --audio-track 2 '" + two + "' -o '" + dir.file("t2.avi") + "'", dir.file("t2.avi"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string said = command_output("'" + kCli + "' " + c.command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find(c.loud ? "track 2 of 2" : "track 1 of 2"), std::string::npos) << said;
    if (c.loud)
      EXPECT_GT(peak_db(c.output), -20.0);
    else
      EXPECT_LT(peak_db(c.output), -60.0);
  }
  for (const char* command : {"convert --target mpeg1", "to-avi"}) {
    SCOPED_TRACE(command);
    int status = -1;
    const std::string said = command_output("'" + kCli + "' " + command + " --audio-track 3 '" + two + "' -o '" +
                                                dir.file("none.out") + "' 2>&1",
                                            &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("track"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.out")));
  }
  int status = -1;
  command_output("'" + kCli + "' to-avi --audio-track 0 '" + two + "' 2>&1", &status);
  EXPECT_EQ(status, 2) << "tracks count from 1";
}

// Sound alone in a WAV of 16 channels gives the MPEG audio stream a sound-only
// AVI gives, mixed down to stereo.
TEST(SoundTracks, SoundAloneFromAnyContainer) {
  const std::string wav = ffmpeg_fixture(
      "sixteen.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -filter_complex "
                     "\"[0]asplit=16[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9][a10][a11][a12][a13][a14][a15];"
                     "[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9][a10][a11][a12][a13][a14][a15]amerge=inputs=16\" "
                     "-c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  kavrol_test::TempDir dir;
  int status = -1;
  const std::string said = command_output("'" + kCli + "' convert --target mpeg1 '" + wav + "' -o '" +
                                              dir.file("sound.mp2") + "' 2>&1",
                                          &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_NE(said.find("16 channels"), std::string::npos) << said;
  EXPECT_EQ(probe(dir.file("sound.mp2"), "-show_entries stream=codec_name,channels"), "mp2,2\n");
  EXPECT_GT(peak_db(dir.file("sound.mp2")), -20.0);
}

// Pictures at uneven times (a phone's variable rate) become an AVI of one
// constant rate, with every compressor.
TEST(SoundTracks, VariableFrameRateToAvi) {
  // 30 fps, then 29.3 fps: an average rate of 610000/20223, which no
  // compressor's 16-bit time base takes as it stands.
  const std::string vfr = ffmpeg_fixture(
      "vfr.mp4", "-f lavfi -i testsrc=size=160x120:rate=30:duration=1 -f lavfi "
                 "-i testsrc=size=160x120:rate=2930/100:duration=1.03 -f lavfi "
                 "-i sine=frequency=440:sample_rate=44100:duration=2 "
                 "-filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a -fps_mode vfr "
                 "-video_track_timescale 90000 -c:v libx264 -c:a aac");
  ASSERT_FALSE(vfr.empty());
  kavrol_test::TempDir dir;
  for (const char* video : {"mpeg4", "mjpeg", "none"}) {
    SCOPED_TRACE(video);
    const std::string out = dir.file(std::string(video) + ".avi");
    int status = -1;
    const std::string said = command_output(
        "'" + kCli + "' to-avi --video " + video + " '" + vfr + "' -o '" + out + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::string rate = probe(out, "-select_streams v -show_entries stream=avg_frame_rate");
    const std::size_t slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos) << rate;
    const double fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    EXPECT_NEAR(fps, 30.16, 0.05) << rate;
  }
  int status = -1;
  const std::string said = command_output(
      "'" + kCli + "' to-avi --divx '" + vfr + "' -o '" + dir.file("divx.avi") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
}

}  // namespace
