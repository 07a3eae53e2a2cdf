// Media files our AVI services cannot open go into the AVI-to-MPEG job all
// the same: frames through the frame source, sound decoded by the platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "core/factory.h"
#include "core/kinds.h"
#include "corvexa/avi_to_mpeg.h"
#include "corvexa/mpeg_encoder.h"
#include "media_fixtures.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

using namespace corvexa;

// Builds the job through the factory, points it at a recording sink, and waits up to 300 s for the
// end. The job is released in every case after waiting. Success needs an end, exactly one
// completion and no errors.
bool convert(const std::string& source, const std::string& output, int kind) {
  auto* job = static_cast<AviToMpegJob*>(core::make_heap_object(core::construct_avitompeg));
  if (job == nullptr) return false;
  kavrol_test::RecordingSink sink;
  job->SetTarget(kind, 1);
  job->SetSink(&sink);
  job->SetSourceFile(source.c_str());
  job->SetOutputFile(output.c_str());
  job->Start();
  const bool ended = sink.wait_for_end(std::chrono::seconds(300));
  job->Release();
  return ended && sink.completed == 1 && sink.errors.empty();
}

// Runs ffprobe with csv output and no keys, then strips trailing newlines and commas. The result
// is the bare values.
std::string probe(const std::string& file, const std::string& entries) {
  std::string out = media_test::command_output("ffprobe -v error " + entries + " -of csv=p=0 '" + file + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

struct Source {
  const char* file;
  const char* codecs;
  int kind;
};

// Each clip is one second of a 25 fps 176x144 test picture plus a 440 Hz tone, made by ffmpeg with
// the given codecs. The output must decode with -xerror and exit code 0, hold 25 to 27 frames, and
// carry about one second of sound.
TEST(OtherMediaConversion, FramesAndWholeSound) {
  const Source sources[] = {
      {"any.mp4", "-c:v mpeg4 -c:a aac", kTargetMpeg1},
      {"any.wmv", "-c:v wmv2 -c:a wmav2", kTargetMpeg2},
      {"any.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", kTargetDvd},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.file);
    const std::string clip = media_test::ffmpeg_fixture(
        s.file, std::string("-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ") + s.codecs);
    ASSERT_FALSE(clip.empty());
    kavrol_test::TempDir dir;
    const std::string out = dir.file("out.mpg");
    ASSERT_TRUE(convert(clip, out, s.kind));
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>/dev/null").c_str()), 0);
    const int frames = std::atoi(
        probe(out, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames").c_str());
    EXPECT_GE(frames, 25);
    EXPECT_LE(frames, 27);
    // The sound's frames counted, not a program stream's estimate from its
    // last time stamp (short by the frames of the last packet).
    double sound = 0;
    std::istringstream lines(probe(out, "-select_streams a:0 -show_entries packet=duration_time"));
    for (std::string line; std::getline(lines, line);) sound += std::atof(line.c_str());
    EXPECT_NEAR(sound, 1.0, 0.1);
  }
}

// A text file named .mp4 must fail to convert and leave no output file.
TEST(OtherMediaConversion, NotMediaStillFails) {
  kavrol_test::TempDir dir;
  const std::string text = dir.file("words.mp4");
  ASSERT_TRUE(media_test::write_text_file(text, "no pictures\n"));
  EXPECT_FALSE(convert(text, dir.file("out.mpg"), kTargetMpeg1));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.mpg")));
}

}  // namespace
