// The description of an AVI file, from its stream headers and formats as our
// AVI services read them.
#include <algorithm>
#include <cstring>
#include <optional>

#include "corvexa/avi_types.h"
#include "media/info_report.h"
#include "platform/avi_services.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"

namespace corvexa::media {

namespace {

// The handler code's four characters in file order; a byte that is no
// printable character (rawvideo leaves the code 0) is shown as a space
// rather than cutting the line short.
std::string handler_text(std::uint32_t handler) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((handler >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : ' ';
  }
  return text;
}

// The stream's frame rectangle; files that leave it empty have the picture's
// size in their format instead.
void frame_size(const platform::AviStream& stream, std::int32_t& width, std::int32_t& height) {
  const AviStreamInfo& info = stream.info();
  width = info.frame_right;
  height = info.frame_bottom;
  if (info.frame_right > info.frame_left && info.frame_bottom > info.frame_top) return;
  const std::vector<std::uint8_t>& format = stream.format();
  if (format.size() < sizeof(BitmapInfoHeader)) return;
  BitmapInfoHeader header;
  std::memcpy(&header, format.data(), sizeof header);
  width = header.width;
  height = header.height < 0 ? -header.height : header.height;
}

// What the decoder and the packets say of a stream, where the headers are
// wrong: a 1088-line H.264 frame holding a 1080-line picture, an average
// byte rate of 0.
struct StreamTruth {
  const platform::MediaStreamInfo* info = nullptr;
  const platform::StreamMeasure* held = nullptr;
};

struct FileTruth {
  std::unique_ptr<platform::MediaFile> file;
  std::optional<platform::MediaMeasure> measure;

  explicit FileTruth(const std::string& path)
      : file(platform::MediaFile::open(path)), measure(platform::measure_media(path)) {}
  // Our AVI services number streams in file order, as FFmpeg does.
  StreamTruth stream(int ordinal) const {
    StreamTruth truth;
    if (file)
      for (const platform::MediaStreamInfo& s : file->streams())
        if (s.index == ordinal) truth.info = &s;
    if (measure) truth.held = measure->find(ordinal);
    return truth;
  }
};

void describe_video(platform::AviFile& file, const FileTruth& truth, InfoReport& report) {
  std::string& text = report.text;
  std::shared_ptr<platform::AviStream> stream = file.get_stream(kStreamTypeVideo, 0);
  if (!stream) {
    text += "\tNo Video\r\n\r\n";
    return;
  }
  report.has_video = true;
  const AviStreamInfo& info = stream->info();
  frame_size(*stream, report.width, report.height);
  const StreamTruth real = truth.stream(stream->ordinal());
  if (real.info != nullptr && real.info->width > 0 && real.info->height > 0) {
    report.width = real.info->width;
    report.height = real.info->height;
  }
  // The header's length: an AVI's empty chunks are frames that repeat the
  // one before, which FFmpeg does not count as packets.
  const std::uint32_t length = info.length;
  report.frame_count = static_cast<std::int32_t>(length);
  append_format(text, "\tStream Name:%s\r\n", std::string(info.name, strnlen(info.name, sizeof info.name)).c_str());
  append_format(text, "\tfccHandler:%s\r\n", handler_text(info.handler).c_str());
  append_format(text, "\tWidth:%d\r\n\tHeight:%d\r\n", report.width, report.height);
  // A header with rate or scale 0 has no frame rate and no running time:
  // those lines are left out, the others stand.
  if (info.scale != 0) {
    const double fps = static_cast<double>(info.rate) / info.scale;
    append_format(text, "\tFrame Rate:%.3f\r\n", fps);
    if (fps > 0) report.time_per_frame = static_cast<std::int64_t>(10000000.0 / fps + 0.5);
  }
  append_format(text, "\tTotal Frame:%d\r\n", static_cast<int>(length));
  if (info.rate != 0 && info.scale != 0) {
    const double fps = static_cast<double>(info.rate) / info.scale;
    const auto seconds = static_cast<std::int64_t>(length / fps);
    report.seconds = static_cast<std::int32_t>(seconds);
    append_format(text, "\tTotal Time:%s\r\n", clock_text(seconds).c_str());
  }
  if (std::unique_ptr<platform::AviFrameDecoder> decoder = platform::AviFrameDecoder::open(stream)) {
    if (const std::uint8_t* bitmap = decoder->get_frame(info.start)) {
      BitmapInfoHeader header;
      std::memcpy(&header, bitmap, sizeof header);
      report.video_decodable = true;
      append_format(text, "\tColor Depth:%d\r\n", header.bit_count);
    }
  }
  const std::string aspect =
      display_aspect_text(report.width, report.height, real.info ? real.info->sample_aspect_num : 0,
                          real.info ? real.info->sample_aspect_den : 0);
  if (!aspect.empty()) append_format(text, "\tDisplay Aspect:%s\r\n", aspect.c_str());
  text += "\r\n";
}

void describe_audio(platform::AviFile& file, const FileTruth& truth, InfoReport& report) {
  std::string& text = report.text;
  std::shared_ptr<platform::AviStream> stream = file.get_stream(kStreamTypeAudio, 0);
  if (!stream) {
    text += "\tNo Audio\r\n";
    return;
  }
  const std::vector<std::uint8_t>& format = stream->format();
  if (format.size() < 16) {
    text += "\tCannot get audio info\r\n";
    return;
  }
  report.has_audio = true;
  WaveFormat wave{};
  std::memcpy(&wave, format.data(), std::min(format.size(), sizeof wave));
  if (wave.format_tag == kWaveFormatPcm)
    text += "\tAudio Format:PCM\r\n";
  else if (wave.format_tag == kWaveFormatMpegLayer3)
    text += "\tAudio Format:Mpeg Layer 3\r\n";
  else
    append_format(text, "\tAudio Format Handle:%d\r\n", wave.format_tag);
  append_format(text, "\tSample Rate:%.3fKHz\r\n", wave.samples_per_sec * 0.001);
  // In bits, as the stream is coded: the decoder's reading of the stream,
  // else the header's bytes, else what the packets hold.
  const StreamTruth real = truth.stream(stream->ordinal());
  std::int64_t bit_rate = real.info != nullptr ? real.info->bit_rate : 0;
  if (bit_rate == 0) bit_rate = static_cast<std::int64_t>(wave.avg_bytes_per_sec) * 8;
  if (bit_rate == 0 && real.held != nullptr) bit_rate = real.held->bit_rate();
  append_format(text, "\tBit Rate:%.3fKb/s\r\n", static_cast<double>(bit_rate) * 0.001);
  append_format(text, "\tChannel:%d\r\n", wave.channels);
  text += "\r\n";
}

}  // namespace

std::optional<InfoReport> describe_avi(const std::string& path) {
  std::shared_ptr<platform::AviFile> file = platform::AviFile::open(path);
  if (!file) return std::nullopt;
  InfoReport report;
  report.from_avi = true;
  report.is_media = true;
  report.can_seek = true;
  report.text = "File Type:AVI\r\n\r\nVideo Info:\r\n";
  const FileTruth truth(path);
  describe_video(*file, truth, report);
  report.text += "Audio Info:\r\n";
  describe_audio(*file, truth, report);
  return report;
}

}  // namespace corvexa::media
