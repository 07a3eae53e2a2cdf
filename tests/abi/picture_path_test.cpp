// Sources of every kind of picture converted by kavrol-cli as a user would:
// the coded planes (decoded by FFmpeg) against the source converted by
// FFmpeg with the right matrix and range, and the headers' aspect, scan and
// colour description.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/command.h"
#include "support/temp_dir.h"

namespace {

std::string run(const std::string& cmd, int* status = nullptr) { return kavrol_test::run_command(cmd, status); }

bool ffmpeg(const std::string& args) {
  int status = 0;
  const std::string out = run("ffmpeg -nostdin -v error -y " + args, &status);
  if (status != 0) ADD_FAILURE() << "ffmpeg " << args << ": " << out;
  return status == 0;
}

std::string probe(const std::string& file, const std::string& entries) {
  std::string out = run("ffprobe -v error -select_streams v:0 " + entries + " -of csv=p=0 '" + file + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

std::string cli() { return std::string(KAVROL_BIN_DIR) + "/kavrol-cli"; }

struct Psnr {
  double y = 0, cb = 0, cr = 0;
};

// Per-plane PSNR of `coded` against the raw yuv420p `reference` (w x h),
// frame by frame in order (a program stream's time stamps start late).
Psnr psnr(const std::string& coded, const std::string& reference, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string decoded = coded + ".yuv";
  Psnr p;
  if (!ffmpeg("-i '" + coded + "' -f rawvideo -pix_fmt yuv420p '" + decoded + "'")) return p;
  const std::string raw = "-f rawvideo -pix_fmt yuv420p -s " + size + " -i ";
  const std::string out =
      run("ffmpeg -nostdin " + raw + "'" + decoded + "' " + raw + "'" + reference + "' -lavfi psnr -f null -");
  const std::size_t at = out.rfind("PSNR y:");
  if (at == std::string::npos) {
    ADD_FAILURE() << out;
    return p;
  }
  std::sscanf(out.c_str() + at, "PSNR y:%lf u:%lf v:%lf", &p.y, &p.cb, &p.cr);
  return p;
}

struct Case {
  const char* what;
  const char* make;      // ffmpeg arguments making the source, from lavfi
  const char* file;      // source file name
  const char* target;    // kavrol-cli target (PAL)
  int w, h;              // coded size
  const char* reference; // filter giving the expected picture from the source
  double floor;          // least PSNR of every plane
  const char* aspect;    // display aspect FFmpeg reports ("" unchecked)
  const char* field_order;
  const char* matrix;    // colour space FFmpeg reports ("" unchecked)
};

constexpr const char* kPattern = "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 ";

const Case kCases[] = {
    {"colour pattern, Y4M 4:2:0", kPattern, "p.y4m", "mpeg2", 352, 288, "null", 40, "", "progressive",
     ""},
    {"colour pattern, MKV FFV1 4:4:4", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v ffv1 -pix_fmt yuv444p",
     "p.mkv", "mpeg2", 352, 288, "scale=flags=bicubic+accurate_rnd+full_chroma_int", 40, "",
     "progressive", ""},
    {"colour pattern, MP4 H.264 4:2:2",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v libx264 -qp 0 -pix_fmt yuv422p", "p.mp4",
     "mpeg2", 352, 288, "scale=flags=bicubic+accurate_rnd+full_chroma_int", 40, "",
     "progressive", ""},
    {"colour pattern, HuffYUV AVI RGB",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v huffyuv -pix_fmt rgb24", "p.avi", "mpeg2",
     352, 288, "scale=out_color_matrix=bt601:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int",
     40, "", "", ""},
    {"full-range MJPEG AVI, mapped into video range",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v mjpeg -q:v 1 -pix_fmt yuvj420p", "j.avi",
     "mpeg2", 352, 288, "scale=in_range=full:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int",
     38, "", "", ""},
    {"super-white Y4M keeps its levels",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -vf lutyuv=y='clip(val*1.15\\,1\\,254)'", "w.y4m",
     "mpeg2", 352, 288, "null", 40, "", "", ""},
    {"BT.709 1280x720 to DVD, BT.601 on the disc",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 4 -c:v libx264 -qp 0 -pix_fmt yuv420p "
     "-colorspace bt709 -color_primaries bt709 -color_trc bt709",
     "hd.mp4", "dvd", 720, 576,
     "scale=720:576:in_color_matrix=bt709:out_color_matrix=bt601:flags=bicubic+accurate_rnd+full_chroma_int",
     36, "16:9", "", ""},
    {"anamorphic 16:9 MP4 to DVD at full size",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 4 -c:v libx264 -qp 0 -pix_fmt yuv420p -vf setsar=64/45",
     "a.mp4", "dvd", 720, 576, "null", 38, "16:9", "progressive", ""},
    {"anamorphic 16:9 MPG to DVD at full size",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 4 -c:v mpeg2video -q:v 2 -aspect 16:9", "a.mpg", "dvd",
     720, 576, "", 0, "16:9", "", ""},
    {"interlaced bottom field first DV AVI keeps its field order",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 4 -vf tinterlace=interleave_top,setfield=bff "
     "-c:v dvvideo -pix_fmt yuv420p",
     "dv.avi", "dvd", 720, 576, "", 0, "", "bb", ""},
    {"MPEG-1 at the source's size says its pixels are square",
     "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 4 -c:v libx264 -qp 0 -pix_fmt yuv420p", "s.mp4",
     "mpeg1", 640, 480, "", 0, "4:3", "", ""},
    {"MPEG-2 at the source's size keeps 16:9", "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 3 -c:v ffv1",
     "w.mkv", "mpeg2", 1280, 720, "", 0, "16:9", "", "bt709"},
};

class PicturePath : public ::testing::TestWithParam<Case> {};

TEST_P(PicturePath, PlanesMatchTheSourceAndHeadersItsShape) {
  const Case& c = GetParam();
  kavrol_test::TempDir dir;
  const std::string source = dir.file(c.file);
  ASSERT_TRUE(ffmpeg(std::string(c.make) + " '" + source + "'"));
  const std::string out = dir.file("out.mpg");
  int status = 0;
  const std::string said =
      run(cli() + " convert --target " + c.target + " --pal '" + source + "' -o '" + out + "'", &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(probe(out, "-show_entries stream=width,height"),
            std::to_string(c.w) + "," + std::to_string(c.h));
  if (*c.reference) {
    // MPEG-2's chroma siting: level with the left luma column, between rows.
    const std::string reference = dir.file("ref.yuv");
    std::string filter = c.reference;
    if (filter.rfind("scale", 0) == 0) filter += ":out_h_chr_pos=0:out_v_chr_pos=128";
    ASSERT_TRUE(ffmpeg("-i '" + source + "' -vf '" + filter + ",format=yuv420p' -f rawvideo '" + reference + "'"));
    const Psnr p = psnr(out, reference, c.w, c.h);
    EXPECT_GE(p.y, c.floor) << said;
    EXPECT_GE(p.cb, c.floor) << said;
    EXPECT_GE(p.cr, c.floor) << said;
  }
  if (*c.aspect) {
    EXPECT_EQ(probe(out, "-show_entries stream=display_aspect_ratio"), c.aspect);
  }
  if (*c.field_order) {
    EXPECT_EQ(probe(out, "-show_entries stream=field_order"), c.field_order) << said;
  }
  if (*c.matrix) {
    EXPECT_EQ(probe(out, "-show_entries stream=color_space"), c.matrix);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, PicturePath, ::testing::ValuesIn(kCases));

// A phone clip stored on its side with a rotation flag comes out upright.
TEST(PicturePathShape, RotatedClipIsTurnedUpright) {
  kavrol_test::TempDir dir;
  const std::string stored = dir.file("stored.mp4"), source = dir.file("r.mp4");
  // Stored 320x240 on its side, with a flag that turns it upright 240x320.
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=240x320:rate=25 -frames:v 3 -vf transpose=cclock "
                     "-c:v libx264 -qp 0 -pix_fmt yuv420p '" + stored + "'"));
  ASSERT_TRUE(ffmpeg("-i '" + stored + "' -c copy -metadata:s:v:0 rotate=90 '" + source + "'"));
  const std::string out = dir.file("r.mpg");
  int status = 0;
  const std::string said = run(cli() + " convert --target mpeg2 '" + source + "' -o '" + out + "'", &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(probe(out, "-show_entries stream=width,height"), "240,320");
  const std::string reference = dir.file("ref.yuv");
  // FFmpeg turns it as players do.
  ASSERT_TRUE(ffmpeg("-i '" + source + "' -f rawvideo -pix_fmt yuv420p '" + reference + "'"));
  EXPECT_GE(psnr(out, reference, 240, 320).y, 38);
}

// To AVI: the pixels' shape reaches the file, so players show the source's
// display aspect.
TEST(PicturePathShape, ToAviKeepsThePixelShape) {
  kavrol_test::TempDir dir;
  const std::string source = dir.file("s.mp4");
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 -c:v libx264 -pix_fmt yuv420p "
                     "-vf setsar=16/15 '" + source + "'"));
  const std::string out = dir.file("s.avi");
  int status = 0;
  const std::string said = run(cli() + " to-avi '" + source + "' -o '" + out + "'", &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(probe(out, "-show_entries stream=sample_aspect_ratio"), "16:15");
}

}  // namespace
