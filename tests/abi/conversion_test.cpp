/*
 * Loads the conversion library at runtime, makes an AVI-to-MPEG job through its exported factory
 * and runs it end to end, then judges the output with the ffprobe and ffmpeg tools. The library is
 * opened once for the suite, and each test gets its own fixture and temporary directory. convert
 * sets the target, sink, preview, source and output before Start, waits on a recording sink for
 * the end, then releases the job. Tests make sources with ffmpeg's lavfi generators and check
 * frame counts, sound length, leftover files, and that the output is byte-identical with and
 * without a preview.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "corvexa/avi_to_mpeg.h"
#include "corvexa/object.h"
#include "corvexa/preview.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

// The whole conversion, reached as the front-ends reach it.
class Conversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here rather than midway
    // through a test. The handle is shared by all tests in the suite.
    handle_ = dlopen((std::string(KAVROL_BIN_DIR) + "/libCorvexaDll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    if (handle_) dlclose(handle_);
  }
  // If loading failed, each test stops here before any dlsym on a null handle.
  void SetUp() override { ASSERT_NE(handle_, nullptr); }

  // Runs one job to its end; true when it completed.
  bool convert(const std::string& source, const std::string& output, int kind, bool pal,
               corvexa::PreviewSurface* preview = nullptr) {
    // The factory is looked up on every call, so each conversion works on a new job object.
    auto make = reinterpret_cast<CorvexaFactory>(dlsym(handle_, "_NEW_AVITOMPEG"));
    auto* job = static_cast<corvexa::AviToMpegJob*>(make());
    if (job == nullptr) return false;
    kavrol_test::RecordingSink sink;
    // kind picks the target as in the first test's table (0 mpeg1, 1 vcd, 2 mpeg2, 3 svcd, 4 dvd);
    // pal is passed as 1 or 0.
    job->SetTarget(kind, pal ? 1 : 0);
    job->SetSink(&sink);
    job->SetPreviewWindow(preview);
    job->SetSourceFile(source.c_str());
    job->SetOutputFile(output.c_str());
    // All setters come before Start; from then on the sink receives the job's progress and end.
    job->Start();
    // A job that never ends yields false after 300 s instead of blocking the suite.
    bool ended = sink.wait_for_end(std::chrono::seconds(300));
    job->Release();
    // Success needs the end signal, exactly one completion and no recorded error.
    return ended && sink.completed == 1 && sink.errors.empty();
  }

  static std::string probe(const std::string& file, const std::string& entries) {
    std::string cmd = "ffprobe -v error " + entries + " -of csv=p=0 '" + file + "'";
    std::string out;
    if (std::FILE* pipe = popen(cmd.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }

  static bool decodes_cleanly(const std::string& file) {
    // -xerror makes ffmpeg stop with a non-zero status at the first decoding error, so 0 means the
    // whole file decoded.
    return std::system(("ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null - 2>/dev/null").c_str()) == 0;
  }

  static int decoded_video_frames(const std::string& file) {
    return std::atoi(probe(file, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames").c_str());
  }

  static double audio_seconds(const std::string& file) {
    return std::atof(probe(file, "-select_streams a:0 -show_entries stream=duration").c_str());
  }

  static void *handle_;
  kavrol_test::TempDir dir_;
};
void* Conversion::handle_ = nullptr;

bool make_source(const std::string& path, const std::string& inputs, const std::string& codecs) {
  std::string cmd = "ffmpeg -nostdin -v error -y " + inputs + " " + codecs + " '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(Conversion, EveryTargetFromAnAviWithSound) {
  // 2 s of a moving picture at 25 fps and a tone; 352x288 keeps it quick.
  const std::string source = dir_.file("clip.avi");
  ASSERT_TRUE(make_source(source,
                          "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 "
                          "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2",
                          "-c:v mpeg4 -vtag XVID -q:v 3 -c:a pcm_s16le -ac 2"));
  struct Target {
    const char* name;
    int kind;
    bool pal;
  };
  for (Target t : {Target{"mpeg1", 0, true}, Target{"vcd", 1, true}, Target{"mpeg2", 2, true},
                   Target{"svcd", 3, true}, Target{"dvd", 4, false}}) {
    SCOPED_TRACE(t.name);
    const std::string output = dir_.file(std::string(t.name) + ".mpg");
    ASSERT_TRUE(convert(source, output, t.kind, t.pal));
    EXPECT_TRUE(decodes_cleanly(output));
    // 25 fps into the NTSC DVD is brought to the disc's 29.97 fps: the same
    // 2 s in 60 frames.
    EXPECT_EQ(decoded_video_frames(output), t.kind == 4 && !t.pal ? 60 : 50);
    EXPECT_NEAR(audio_seconds(output), 2.0, 0.1);
  }
  // The VideoCD program stream is one an authoring tool takes as it is.
  if (std::system("command -v vcdimager > /dev/null 2>&1") == 0) {
    kavrol_test::TempDir disc;
    const std::string cmd = "cd '" + disc.path().string() + "' && vcdimager -t vcd2 -c disc.cue -b disc.bin '" +
                            dir_.file("vcd.mpg") + "' 2>&1";
    std::string out;
    int status = -1;
    if (std::FILE* pipe = popen(cmd.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      // pclose returns the wait status, which is 0 only when vcdimager exited with 0.
      status = pclose(pipe);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("finished ok"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  }
  // Only the source and the outputs remain: no streams, units or temporary files.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string ext = entry.path().extension().string();
    EXPECT_TRUE(ext == ".mpg" || ext == ".avi") << entry.path();
    ++files;
  }
  // One source plus the five outputs make 6.
  EXPECT_EQ(files, 6);
}

TEST_F(Conversion, VideoOnlySourceBecomesAnElementaryStreamAtTheOutputName) {
  const std::string source = dir_.file("silent.avi");
  ASSERT_TRUE(make_source(source, "-f lavfi -i testsrc2=size=176x144:rate=10:duration=1", "-c:v mjpeg -an"));
  const std::string output = dir_.file("silent.mpg");
  ASSERT_TRUE(convert(source, output, 0, true));
  EXPECT_EQ(probe(output, "-show_entries format=format_name"), "mpegvideo");
  EXPECT_EQ(decoded_video_frames(output), 30);  // 10 fps, every frame three times
  EXPECT_FALSE(std::filesystem::exists(dir_.file("silent.m1v")));
}

}  // namespace

namespace {

// Counts the pictures shown and keeps the mean of their green channel.
class CountingPreview final : public corvexa::PreviewSurface {
 public:
  bool IsVisible() override { return true; }
  void Present(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
    ++shown;
    double sum = 0;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Pixels are four bytes each, and byte 1 of each is summed as green. A 352x288 picture sums
    // 101376 values.
    for (std::size_t i = 0; i < count; ++i) sum += pixels[i * 4 + 1];
    // An empty picture gives 0 rather than a division by zero. Each call overwrites the mean, so
    // only the last picture's value is kept.
    green = count ? sum / count : 0;
  }
  int shown = 0;
  double green = 0;
};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The preview is shown the coded picture; turning it on changes no byte.
TEST_F(Conversion, PreviewShowsThePictureWithoutChangingTheOutput) {
  struct Source {
    const char* name;
    const char* codecs;
  };
  // The three sources differ in codec and pixel layout (MPEG-4 4:2:0, H.264 4:2:2, FFV1 RGB), so
  // the preview is fed from each kind of decoded picture.
  for (Source s : {Source{"clip.avi", "-c:v mpeg4 -vtag XVID -q:v 3"}, Source{"clip.mp4", "-c:v libx264 -pix_fmt yuv422p"},
                   Source{"clip.mkv", "-c:v ffv1 -pix_fmt bgr0"}}) {
    SCOPED_TRACE(s.name);
    const std::string source = dir_.file(s.name);
    ASSERT_TRUE(make_source(source, "-f lavfi -i testsrc2=size=352x288:rate=25:duration=0.4", s.codecs));
    const std::string plain = dir_.file(std::string(s.name) + ".plain.mpg");
    const std::string shown = dir_.file(std::string(s.name) + ".shown.mpg");
    CountingPreview preview;
    ASSERT_TRUE(convert(source, plain, 2, true));
    ASSERT_TRUE(convert(source, shown, 2, true, &preview));
    // 0.4 s at 25 fps gives 10 pictures.
    EXPECT_EQ(preview.shown, 10);
    EXPECT_GT(preview.green, 40);  // a picture, not a black surface
    // Comparing whole contents shows the preview leaves the encoding untouched.
    EXPECT_TRUE(bytes_of(plain) == bytes_of(shown));
  }
}
