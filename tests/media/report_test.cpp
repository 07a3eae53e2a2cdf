// The information report, through MEDIAPLAYDLL's information slots: the AVI
// description for files our AVI services open, the media description for the
// rest, and kavrol-cli info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_reports.h"
#include "core/factory.h"
#include "core/kinds.h"
#include "corvexa/media_player.h"
#include "media_fixtures.h"
#include "support/avi_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace corvexa;
using media_test::ffmpeg_fixture;
using media_test::kTestPicture;
using media_test::kTestTone;

using PlayerHandle = media_test::Owned<MediaPlayer>;

// Builds a fresh MediaPlayer through media_test::make_object with core::construct_mediaplaydll;
// most tests call it once per case, so each case starts from an empty report.
PlayerHandle make_player() { return media_test::make_object<MediaPlayer>(core::construct_mediaplaydll); }

// Turns each CR LF pair into a lone LF by dropping a CR only when an LF follows it; lone CRs stay,
// so "a\r\nb\r" becomes "a\nb\r".
std::string lf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Every line ends in CR LF, and no lone LF or CR is left.
bool crlf_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An LF at index 0, or one not preceded by CR, is a bare LF.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    // A CR at the end, or one not followed by LF, is a lone CR.
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
  }
  // Empty text fails, and so does text whose last line has no ending: "a\r\nb" is false even
  // though each pair is well formed.
  return !text.empty() && text.back() == '\n';
}

// --- Report A, on AVIs from our writer ---------------------------------------

struct AviCase {
  const char* name;
  // The frame rate is rate/scale: 30000/1001 gives the 29.970 in the expected text, and 25/1 gives
  // 25.000.
  std::uint32_t rate, scale;
  // Number of video chunks written; write_avi ignores it when video is false.
  int frames;
  bool video;
  std::uint32_t compression;  // fourcc; 0 for raw 24-bit
  std::uint16_t audio_tag;    // 0: no sound
  // The exact InfoText, CR LF throughout, compared whole.
  const char* expected;
};

// Used as both compression and handler, so the report prints it in fccHandler; write_avi gives
// such frames 200 filler bytes instead of a picture.
constexpr std::uint32_t kUndecodable = make_fourcc('Z', 'Z', 'Z', 'Z');

// Order matters: WhichDescriptionAnswers takes entry 6, the undecodable one. Worked numbers: 250
// frames at 25/1 is 10 s, shown as 0:00:10; 5 frames at 25/1 is 0.2 s, shown as 0:00:00; 2
// channels × 44100 Hz × 16 bits is 1,411,200 bit/s, shown as 1411.200Kb/s.
const AviCase kAviCases[] = {
    {"video only, 250 frames at 25/1", 25, 1, 250, true, 0, 0,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:    \r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tFrame Rate:25.000\r\n\tTotal Frame:250\r\n"
     "\tTotal Time:0:00:10\r\n\tColor Depth:24\r\n\tDisplay Aspect:4:3\r\n\r\nAudio Info:\r\n\tNo Audio\r\n"},
    {"44.1 kHz stereo PCM", 25, 1, 5, true, 0, kWaveFormatPcm,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:    \r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tFrame Rate:25.000\r\n\tTotal Frame:5\r\n"
     "\tTotal Time:0:00:00\r\n\tColor Depth:24\r\n\tDisplay Aspect:4:3\r\n\r\nAudio Info:\r\n\tAudio Format:PCM\r\n"
     "\tSample Rate:44.100KHz\r\n\tBit Rate:1411.200Kb/s\r\n\tChannel:2\r\n\r\n"},
    {"sound only", 25, 1, 0, false, 0, kWaveFormatPcm,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tNo Video\r\n\r\nAudio Info:\r\n\tAudio Format:PCM\r\n"
     "\tSample Rate:44.100KHz\r\n\tBit Rate:1411.200Kb/s\r\n\tChannel:2\r\n\r\n"},
    {"a sound format without a name", 30000, 1001, 3, true, 0, 0x2000,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:    \r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tFrame Rate:29.970\r\n\tTotal Frame:3\r\n"
     "\tTotal Time:0:00:00\r\n\tColor Depth:24\r\n\tDisplay Aspect:4:3\r\n\r\nAudio Info:\r\n"
     "\tAudio Format Handle:8192\r\n\tSample Rate:44.100KHz\r\n\tBit Rate:1411.200Kb/s\r\n"
     "\tChannel:2\r\n\r\n"},
    // A header with scale 0 or rate 0 has no frame rate to divide by: the
    // lines that need it are left out, the others stand.
    {"scale 0", 25, 0, 4, true, 0, 0,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:    \r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tTotal Frame:4\r\n\tColor Depth:24\r\n\tDisplay Aspect:4:3\r\n\r\n"
     "Audio Info:\r\n\tNo Audio\r\n"},
    {"rate 0", 0, 1, 4, true, 0, 0,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:    \r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tFrame Rate:0.000\r\n\tTotal Frame:4\r\n\tColor Depth:24\r\n\tDisplay Aspect:4:3\r\n\r\n"
     "Audio Info:\r\n\tNo Audio\r\n"},
    // Frames nothing decodes: still the AVI description, without a depth.
    {"undecodable video", 25, 1, 3, true, kUndecodable, kWaveFormatMpegLayer3,
     "File Type:AVI\r\n\r\nVideo Info:\r\n\tStream Name:\r\n\tfccHandler:ZZZZ\r\n"
     "\tWidth:32\r\n\tHeight:24\r\n\tFrame Rate:25.000\r\n\tTotal Frame:3\r\n"
     "\tTotal Time:0:00:00\r\n\tDisplay Aspect:4:3\r\n\r\nAudio Info:\r\n\tAudio Format:Mpeg Layer 3\r\n"
     "\tSample Rate:44.100KHz\r\n\tBit Rate:1411.200Kb/s\r\n\tChannel:2\r\n\r\n"},
};

// Writes a 32x24 video stream when c.video is set, and a sound stream when audio_tag is nonzero,
// to "case.avi" in dir; a second call on the same dir reuses that name.
std::string write_avi(const kavrol_test::TempDir& dir, const AviCase& c) {
  kavrol_test::AviWriter writer;
  // -1 marks a stream that was not added; add_chunk is only called for indices of 0 or more.
  int v = -1, a = -1;
  if (c.video) {
    kavrol_test::AviVideoFormat video;
    video.width = 32;
    video.height = 24;
    video.rate = c.rate;
    video.scale = c.scale;
    video.compression = c.compression;
    // Handler and compression are the same fourcc, and raw video leaves both 0.
    video.handler = c.compression;
    v = writer.add_video(video);
  }
  if (c.audio_tag != 0) {
    kavrol_test::AviAudioFormat audio;
    audio.format = kavrol_test::pcm_format(2, 44100, 16);
    // Only the tag changes and the 2-channel 44100 Hz 16-bit layout stays, so every sound case
    // reports the same rates whatever its tag.
    audio.format.format_tag = c.audio_tag;
    a = writer.add_audio(audio);
  }
  // The sound-only case has frames 0, so it writes 5 sound chunks instead.
  const int frames = c.video ? c.frames : 5;
  for (int f = 0; f < frames; ++f) {
    if (v >= 0)
      writer.add_chunk(v, c.compression == 0 ? kavrol_test::test_picture_bgr24(32, 24, f)
                                             : std::vector<std::uint8_t>(200, 0x5A));
    // 1764 sample frames per chunk is 44100/25, one 25 fps frame's worth; the f * 1764 offset
    // continues the tone across chunks.
    if (a >= 0) writer.add_chunk(a, kavrol_test::tone_pcm16(44100, 2, 1764, 440.0, f * 1764));
  }
  const std::string path = dir.file("case.avi");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void; the
  // path is returned even on failure.
  EXPECT_TRUE(writer.write(path));
  return path;
}

TEST(AviReport, TextsOfGeneratedFiles) {
  for (const AviCase& c : kAviCases) {
    SCOPED_TRACE(c.name);
    // A new temporary directory per case, so the fixed name "case.avi" never meets an earlier
    // file.
    kavrol_test::TempDir dir;
    const std::string path = write_avi(dir, c);
    PlayerHandle player = make_player();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->OpenInfo(path.c_str()));
    EXPECT_EQ(std::string(player->InfoText()), c.expected);
    // Without video the width, height and frame count read 0; with video the count equals the
    // chunks written.
    EXPECT_EQ(player->InfoWidth(), c.video ? 32 : 0);
    EXPECT_EQ(player->InfoHeight(), c.video ? 24 : 0);
    EXPECT_EQ(player->InfoFrameCount(), c.video ? c.frames : 0);
  }
}

TEST(AviReport, SecondsAndFramesOfTheFile) {
  const std::string path = media_test::raw_avi_fixture("ten_seconds.avi", 250, false);
  PlayerHandle player = make_player();
  ASSERT_TRUE(player->OpenInfo(path.c_str()));
  EXPECT_EQ(player->InfoSeconds(), 10);
  EXPECT_EQ(player->InfoFrameCount(), 250);
  // After CloseInfo the counts are 0 and InfoText is the empty string, not a null pointer.
  player->CloseInfo();
  EXPECT_EQ(player->InfoFrameCount(), 0);
  EXPECT_EQ(player->InfoWidth(), 0);
  EXPECT_STREQ(player->InfoText(), "");
}

// --- Report B, on files from the ffmpeg tool ------------------------------------

struct MediaCase {
  // Name handed to ffmpeg_fixture for the file it makes.
  const char* file;
  std::string args;
  // Report B spells its labels differently from report A ("File type", "TotalFrame", "Khz",
  // "Channels"), which is what lets WhichDescriptionAnswers tell the two apart by prefix.
  const char* expected;
};

// 160x120, 50 frames, 0:00:02; WhatThePreviewKeeps reads back the same numbers.
constexpr const char* kPictureLines =
    "\tWidth:160\r\n\tHeight:120\r\n\tTotalFrame:50\r\n\tTotalTime:0:00:02\r\n\tColor Depth:32\r\n"
    "\tDisplay Aspect:4:3\r\n";

// The tone's lines: the sound's coded bit rate (kbit/s), as ffprobe gives it.
std::string tone_lines(const char* kbits) {
  // kbits is pasted in as given, e.g. "384.000" gives "Bit Rate:384.000Kb/s".
  return std::string("\tSample Rate:44.100Khz\r\n\tBit Rate:") + kbits + "Kb/s\r\n\tChannels:2\r\n";
}

std::vector<MediaCase> media_cases() {
  // Picture plus tone, forced to 2 channels, with the codec arguments appended by each case.
  const std::string both = std::string(kTestPicture) + " " + kTestTone + " -ac 2 ";
  const std::string tone = std::string(kTestTone) + " -ac 2 ";
  // Full text for a file with both streams: picture lines, a blank line, then the tone.
  const auto av = [](const char* kbits) {
    return std::string("Video Info:\r\n") + kPictureLines + "\r\nAudio Info:\r\n" + tone_lines(kbits);
  };
  // Sound-only files keep an empty Video Info section.
  const auto a = [](const char* kbits) {
    return std::string("Video Info:\r\n\r\nAudio Info:\r\n") + tone_lines(kbits);
  };
  // Static because each case keeps c_str() pointers into these strings; they must outlive the
  // returned vector and every test that reads it.
  static std::vector<std::string> texts = {
      "File type:Mpeg\r\n\r\n" + av("384.000"),
      "File type:Mpeg2\r\n\r\n" + av("384.000"),
      "File type:Asf(WMV)\r\n\r\n" + av("128.000"),
      "File type:Mpeg Audio(Mp3)\r\n\r\n" + a("128.000"),
      "File type:Mpeg2 Audio\r\n\r\nVideo Info:\r\n\r\nAudio Info:\r\n"
      "\tSample Rate:22.050Khz\r\n\tBit Rate:160.000Kb/s\r\n\tChannels:1\r\n",
      "File type:Wave\r\n\r\n" + a("1411.200"),
      "File type:Dolby ac3\r\n\r\n" + a("192.000"),
      "File type:QuickTime(MOV)\r\n\r\n" + av("127.887"),
      "File type:Mpeg Video\r\n\r\nVideo Info:\r\n" + std::string(kPictureLines) + "\r\nAudio Info:\r\n",
  };
  // Each case indexes texts in the same order as the list above; half_rate.mp2 has no -ac 2, so it
  // reports 22.050Khz and one channel.
  return {
      {"system.mpg", both + "-c:v mpeg1video -c:a mp2 -f mpeg", texts[0].c_str()},
      {"program.mpg", both + "-c:v mpeg2video -c:a mp2 -f vob", texts[1].c_str()},
      {"clip.wmv", both + "-c:v wmv2 -c:a wmav2", texts[2].c_str()},
      {"tone.mp3", tone + "-c:a libmp3lame", texts[3].c_str()},
      {"half_rate.mp2", "-f lavfi -i sine=sample_rate=22050:duration=2 -c:a mp2", texts[4].c_str()},
      {"tone.wav", tone + "-c:a pcm_s16le", texts[5].c_str()},
      {"tone.ac3", tone + "-c:a ac3", texts[6].c_str()},
      {"clip.mov", both + "-c:v mpeg4 -c:a aac", texts[7].c_str()},
      {"pictures.m1v", std::string(kTestPicture) + " -c:v mpeg1video -f mpeg1video", texts[8].c_str()},
  };
}

TEST(MediaReport, TextsOfFilesFfmpegMakes) {
  for (const MediaCase& c : media_cases()) {
    SCOPED_TRACE(c.file);
    const std::string path = ffmpeg_fixture(c.file, c.args);
    // An empty path means ffmpeg made nothing; the case fails but the loop goes on to the others.
    if (path.empty()) {
      ADD_FAILURE() << "ffmpeg could not make " << c.file;
      continue;
    }
    PlayerHandle player = make_player();
    ASSERT_TRUE(player->OpenInfo(path.c_str()));
    EXPECT_EQ(std::string(player->InfoText()), c.expected);
  }
}

// Same file and arguments as the system.mpg case; the numbers match its kPictureLines.
TEST(MediaReport, WhatThePreviewKeeps) {
  const std::string path = ffmpeg_fixture(
      "system.mpg", std::string(kTestPicture) + " " + kTestTone + " -ac 2 -c:v mpeg1video -c:a mp2 -f mpeg");
  ASSERT_FALSE(path.empty());
  PlayerHandle player = make_player();
  ASSERT_TRUE(player->OpenInfo(path.c_str()));
  EXPECT_EQ(player->InfoSeconds(), 2);
  EXPECT_EQ(player->InfoFrameCount(), 50);
  EXPECT_EQ(player->InfoWidth(), 160);
  EXPECT_EQ(player->InfoHeight(), 120);
}

TEST(MediaReport, NotAMediaFileIsTheWholeText) {
  kavrol_test::TempDir dir;
  // Text, 3000 filler bytes under an .avi name, and an empty .mpg: each is refused.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"notes.txt", "Some words, not a picture.\n"},
      {"noise.avi", std::string(3000, '\x5A')},
      {"empty.mpg", ""},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    ASSERT_TRUE(media_test::write_text_file(path, bytes));
    PlayerHandle player = make_player();
    EXPECT_FALSE(player->OpenInfo(path.c_str()));
    // A refused file still leaves a report: its path followed by " is not a media file" and CR LF.
    EXPECT_EQ(std::string(player->InfoText()), path + " is not a media file\r\n");
    EXPECT_EQ(player->InfoFrameCount(), 0);
  }
  PlayerHandle player = make_player();
  // A file that does not exist gets the same message as one that is not media.
  const std::string missing = dir.file("missing.wmv");
  EXPECT_FALSE(player->OpenInfo(missing.c_str()));
  EXPECT_EQ(std::string(player->InfoText()), missing + " is not a media file\r\n");
}

// An AVI the AVI services read is always described by them, even when its
// video does not decode; an MPEG file named .avi is described by the media
// layer.
TEST(MediaReport, WhichDescriptionAnswers) {
  kavrol_test::TempDir dir;
  const std::string undecodable = write_avi(dir, kAviCases[6]);
  PlayerHandle player = make_player();
  ASSERT_TRUE(player->OpenInfo(undecodable.c_str()));
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(std::string(player->InfoText()).rfind("File Type:AVI\r\n", 0), 0u);

  // An MPEG system stream saved under an .avi name.
  const std::string misnamed = ffmpeg_fixture(
      "mpeg_named.avi", std::string(kTestPicture) + " -c:v mpeg1video -f mpeg");
  ASSERT_FALSE(misnamed.empty());
  // The same player is reused, so this OpenInfo replaces the first report.
  ASSERT_TRUE(player->OpenInfo(misnamed.c_str()));
  EXPECT_EQ(std::string(player->InfoText()).rfind("File type:Mpeg\r\n", 0), 0u);
}

// Paths longer than the engine takes are refused, never cut into the name of
// another file (here: the first 259 characters name a real file).
TEST(MediaReport, OverlongPathsAreRefused) {
  kavrol_test::TempDir dir;
  std::string name = dir.path().string() + "/";
  // Pads with 'a' until the whole path is exactly 259 characters.
  name.append(259 - name.size(), 'a');
  ASSERT_EQ(name.size(), 259u);
  std::filesystem::copy_file(media_test::raw_avi_fixture("short.avi", 3, false), name);
  PlayerHandle player = make_player();
  EXPECT_TRUE(player->OpenInfo(name.c_str())) << "259 characters still fit";
  // 260 characters; if the path were cut to 259, it would name the real file made above.
  const std::string longer = name + "b";
  EXPECT_FALSE(player->OpenInfo(longer.c_str()));
  EXPECT_FALSE(player->PlayerOpen(longer.c_str()));
  // Null and empty paths are refused as well.
  EXPECT_FALSE(player->OpenInfo(nullptr));
  EXPECT_FALSE(player->OpenInfo(""));
}

TEST(MediaReport, SharedClips) {
  int seen = 0;
  for (const media_test::ClipReport& c : media_test::kClipReports) {
    // An empty path means the clip is absent; it is skipped and not counted.
    const std::string path = kavrol_test::media_clip(c.clip);
    if (path.empty()) continue;
    SCOPED_TRACE(c.clip);
    ++seen;
    PlayerHandle player = make_player();
    ASSERT_TRUE(player->OpenInfo(path.c_str()));
    const std::string text = player->InfoText();
    EXPECT_TRUE(crlf_only(text));
    // Checks the line endings first, then compares the LF form with the shared text.
    EXPECT_EQ(lf(text), c.text);
  }
  // Skips only when no clip at all was found.
  if (seen == 0) GTEST_SKIP() << "the shared clips are not present";
}

TEST(InfoCommand, PrintsReportsAndFailsForNonMedia) {
  const std::string cli = std::string(KAVROL_BIN_DIR) + "/kavrol-cli";
  const std::string wav = ffmpeg_fixture("tone.wav", std::string(kTestTone) + " -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  int status = -1;
  // The path is single-quoted for the shell that command_output runs.
  std::string out = media_test::command_output(cli + " info '" + wav + "'", &status);
  EXPECT_EQ(status, 0);
  // Without --crlf the command prints LF-only lines.
  EXPECT_EQ(out, "File type:Wave\n\nVideo Info:\n\nAudio Info:\n\tSample Rate:44.100Khz\n"
                 "\tBit Rate:1411.200Kb/s\n\tChannels:2\n");
  out = media_test::command_output(cli + " info --crlf '" + wav + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(crlf_only(out));

  kavrol_test::TempDir dir;
  const std::string text = dir.file("readme.txt");
  ASSERT_TRUE(media_test::write_text_file(text, "hello\n"));
  // One good file and one bad: the exit status is 1, and each report is headed "==> path <==".
  out = media_test::command_output(cli + " info '" + wav + "' '" + text + "'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("==> " + wav + " <==\nFile type:Wave\n"), std::string::npos);
  EXPECT_NE(out.find(text + " is not a media file\n"), std::string::npos);
  // No files at all: the status is 2, and the messages are discarded.
  media_test::command_output(cli + " info 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace

namespace {

// Copies each presented picture and remembers the last size; the visible flag is what IsVisible
// reports.
class RecordingSurface final : public PreviewSurface {
 public:
  bool visible = true;
  std::vector<std::vector<std::uint8_t>> pictures;
  int width = 0, height = 0;
  bool IsVisible() override { return visible; }
  void Present(const std::uint8_t* pixels, std::int32_t w, std::int32_t h) override {
    // Copies w × 4 × h bytes, 4 per pixel; the multiplication is done in size_t, so large pictures
    // do not overflow int.
    pictures.emplace_back(pixels, pixels + static_cast<std::size_t>(w) * 4 * h);
    width = w;
    height = h;
  }
};

// Slots 22 and 23: the described file's frames on the information surface,
// read the way the description was made.
TEST(InfoFrames, ShownOnAVisibleSurface) {
  const std::string avi = media_test::raw_avi_fixture("info_frames.avi", 5, false);
  const std::string mov = ffmpeg_fixture("info_frames.mov", std::string(kTestPicture) + " -c:v mpeg4 -q:v 3");
  ASSERT_FALSE(mov.empty());
  struct Case {
    std::string path;
    int width, height;
  };
  for (const Case& c : {Case{avi, 32, 24}, Case{mov, 160, 120}}) {
    SCOPED_TRACE(c.path);
    PlayerHandle player = make_player();
    RecordingSurface surface;
    player->SetInfoWindow(&surface);
    // Before any OpenInfo there is no described file, so nothing is drawn.
    player->ShowInfoFrame(1);
    EXPECT_TRUE(surface.pictures.empty()) << "nothing is described yet";
    ASSERT_TRUE(player->OpenInfo(c.path.c_str()));
    // Frames 1, 3, 1 give three pictures: the first two differ, and the third repeats the first.
    player->ShowInfoFrame(1);
    player->ShowInfoFrame(3);
    player->ShowInfoFrame(1);
    ASSERT_EQ(surface.pictures.size(), 3u);
    EXPECT_EQ(surface.width, c.width);
    EXPECT_EQ(surface.height, c.height);
    EXPECT_NE(surface.pictures[0], surface.pictures[1]);
    EXPECT_EQ(surface.pictures[0], surface.pictures[2]) << "going back shows the same frame";
    // Once the surface is hidden, ShowInfoFrame draws nothing, so the count stays at 3.
    surface.visible = false;
    player->ShowInfoFrame(2);
    EXPECT_EQ(surface.pictures.size(), 3u) << "a hidden surface is not drawn on";
  }
}

}  // namespace
