// The description of any media file, through the media layer: the kind of
// file, the primary video stream as it decodes, the primary audio stream as
// the PCM it decodes to.
#include <numeric>
#include <optional>

#include "media/info_report.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"

namespace corvexa::media {

namespace {

using platform::MediaContainer;

// Each line carries its own blank line after it; containers not listed give "Unknown".
const char* file_type_line(MediaContainer container) {
  switch (container) {
    case MediaContainer::kMpegSystem: return "File type:Mpeg\r\n\r\n";
    case MediaContainer::kMpegProgram: return "File type:Mpeg2\r\n\r\n";
    case MediaContainer::kMpegAudio: return "File type:Mpeg Audio(Mp3)\r\n\r\n";
    case MediaContainer::kMpegVideo: return "File type:Mpeg Video\r\n\r\n";
    case MediaContainer::kWave: return "File type:Wave\r\n\r\n";
    case MediaContainer::kVideoCd: return "File type:Mpeg VideoCD\r\n\r\n";
    case MediaContainer::kDvdAudio: return "File type:DVD Audio\r\n\r\n";
    case MediaContainer::kMpeg2Audio: return "File type:Mpeg2 Audio\r\n\r\n";
    case MediaContainer::kAc3: return "File type:Dolby ac3\r\n\r\n";
    case MediaContainer::kAsf: return "File type:Asf(WMV)\r\n\r\n";
    case MediaContainer::kAvi: return "File type:AVI\r\n\r\n";
    case MediaContainer::kMp4: return "File type:MP4\r\n\r\n";
    case MediaContainer::kQuickTime: return "File type:QuickTime(MOV)\r\n\r\n";
    case MediaContainer::kMatroska: return "File type:Matroska(MKV)\r\n\r\n";
    case MediaContainer::kWebM: return "File type:WebM\r\n\r\n";
    case MediaContainer::kTransport: return "File type:Mpeg Transport Stream\r\n\r\n";
    default: return "File type:Unknown\r\n\r\n";
  }
}

// Pictures come out of the media layer as 32-bit pictures.
constexpr int kPictureBits = 32;

void describe_video(const platform::MediaFile& file, const platform::MediaMeasure* measure,
                    InfoReport& report) {
  const platform::MediaStreamInfo* video = file.primary_video();
  // Without a video stream nothing is added under the heading; "No Video" only appears for a
  // stream that will not decode.
  if (video == nullptr) return;
  std::string& text = report.text;
  if (!video->decodable) {
    text += "\tNo Video\r\n";
    return;
  }
  report.has_video = true;
  report.video_decodable = true;
  report.time_per_frame = video->time_per_frame;
  std::int64_t frames = 0;
  // With no frame time, frames, width and height stay 0, so Width and Height print 0 and
  // TotalFrame prints Unknown.
  if (video->time_per_frame != 0) {
    // What the packets span, not what a header claims.
    const platform::StreamMeasure* held = measure != nullptr ? measure->find(video->index) : nullptr;
    if (held != nullptr && held->duration() > 0) {
      // When the measured end leaves out the last packet's own length, one frame time is added,
      // then rounded to whole frames: a span of 39,600,000 plus 400,000 with a frame time of
      // 400,000 gives 100 frames.
      const std::int64_t span = held->duration() + (held->end_has_length ? 0 : video->time_per_frame);
      frames = (span + video->time_per_frame / 2) / video->time_per_frame;
    } else {
      // The container's duration, divided with the remainder dropped.
      frames = file.duration() / video->time_per_frame;
    }
    report.width = video->width;
    report.height = video->height;
  }
  report.frame_count = static_cast<std::int32_t>(frames);
  append_format(text, "\tWidth:%d\r\n", report.width);
  append_format(text, "\tHeight:%d\r\n", report.height);
  if (frames != 0)
    append_format(text, "\tTotalFrame:%lld\r\n", static_cast<long long>(frames));
  else
    text += "\tTotalFrame:Unknown\r\n";
  // report.seconds is set by describe_media before this runs.
  if (report.seconds != 0)
    append_format(text, "\tTotalTime:%s\r\n", clock_text(report.seconds).c_str());
  else
    text += "\tTotalTime:Unknown\r\n";
  append_format(text, "\tColor Depth:%d\r\n", kPictureBits);
  const std::string aspect = display_aspect_text(report.width, report.height, video->sample_aspect_num,
                                                 video->sample_aspect_den);
  if (!aspect.empty()) append_format(text, "\tDisplay Aspect:%s\r\n", aspect.c_str());
}

void describe_audio(const platform::MediaFile& file, const platform::MediaMeasure* measure,
                    InfoReport& report) {
  const platform::MediaStreamInfo* audio = file.primary_audio();
  if (audio == nullptr) return;
  std::string& text = report.text;
  // A stream that decodes but gives no sample rate or channel count counts as no audio.
  if (!audio->decodable || audio->sample_rate <= 0 || audio->channels <= 0) {
    text += "\tNo Audio\r\n";
    return;
  }
  report.has_audio = true;
  // The coded rate, as the stream declares it or as its packets hold it.
  std::int64_t bit_rate = audio->bit_rate;
  const platform::StreamMeasure* held = measure != nullptr ? measure->find(audio->index) : nullptr;
  // The packets' rate is used only when the stream declares none.
  if (bit_rate == 0 && held != nullptr) bit_rate = held->bit_rate();
  append_format(text, "\tSample Rate:%.3fKhz\r\n", audio->sample_rate * 0.001);
  if (bit_rate > 0)
    append_format(text, "\tBit Rate:%.3fKb/s\r\n", static_cast<double>(bit_rate) * 0.001);
  else
    text += "\tBit Rate:Unknown\r\n";
  append_format(text, "\tChannels:%d\r\n", audio->channels);
}

}  // namespace

InfoReport describe_media(const std::string& path) {
  InfoReport report;
  std::unique_ptr<platform::MediaFile> file = platform::MediaFile::open(path);
  if (!file) {
    // is_media and can_seek stay false, and every count stays 0.
    report.text = path + " is not a media file\r\n";
    return report;
  }
  report.is_media = true;
  report.can_seek = file->can_seek();
  // Without a measure the length falls back to the container's duration below.
  const std::optional<platform::MediaMeasure> measure = platform::measure_media(path);
  // The length the streams hold; a header's claim only where they tell nothing.
  std::int64_t length = 0;
  if (measure)
    for (const platform::StreamMeasure& s : measure->streams) {
      const platform::MediaStreamInfo* info = nullptr;
      for (const platform::MediaStreamInfo& candidate : file->streams())
        if (candidate.index == s.index) info = &candidate;
      // Streams with no matching info, or of type kOther, are skipped, so they never set the
      // length.
      if (info != nullptr && info->type != platform::MediaStreamType::kOther)
        length = std::max(length, s.end);
    }
  if (length == 0) length = file->duration();
  // Whole seconds, rounded down and capped at INT32_MAX.
  report.seconds = static_cast<std::int32_t>(std::min<std::int64_t>(length / platform::kMediaTicksPerSecond, INT32_MAX));
  report.text = file_type_line(file->container());
  report.text += "Video Info:\r\n";
  // seconds must already be set here, because describe_video prints it.
  describe_video(*file, measure ? &*measure : nullptr, report);
  // The video part ends without a blank line, so one is added before the audio heading.
  report.text += "\r\nAudio Info:\r\n";
  describe_audio(*file, measure ? &*measure : nullptr, report);
  return report;
}

}  // namespace corvexa::media
