/*
 * Opens a file through open_media and turns each FFmpeg stream into a MediaStreamInfo with
 * describe_stream. It then measures each stream's start from the file's start and names the
 * container from the demuxer's name, reading the file's first bytes for MPEG packs and WebM. Last
 * it picks the primary video and audio streams and settles the duration. Every time passes through
 * to_ticks into 100 ns units, with unknown or negative stamps read as 0. The track helpers count
 * only audio streams, in FFmpeg's order, so a track number and a stream index differ whenever
 * another stream comes first.
 */
#include "platform/media_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ffmpeg_handles.h"

namespace corvexa::platform {

namespace {

std::int64_t to_ticks(std::int64_t value, AVRational time_base) {
  // Unknown and negative stamps both become 0. For example, 90000 in a 1/90000 time base gives
  // 10000000 ticks, one second.
  if (value == AV_NOPTS_VALUE || value < 0) return 0;
  return av_rescale_q(value, time_base, AVRational{1, static_cast<int>(kMediaTicksPerSecond)});
}

// The first bytes of the file, for what the demuxer's name does not tell.
std::vector<std::uint8_t> file_head(const std::string& path, std::size_t size) {
  std::vector<std::uint8_t> head(size);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  // The head is cut to what was read, so a file shorter than `size` gives fewer bytes. A file that
  // cannot be opened gives an empty head, which fails every caller's test.
  head.resize(std::fread(head.data(), 1, size, f));
  std::fclose(f);
  return head;
}

// An MPEG-2 pack header has '01' after its start code, an MPEG-1 one '0010'.
MediaContainer mpeg_stream_kind(const std::string& path) {
  // Looks at up to 64 KiB, first for the RIFF/CDXA wrapper of a Video CD, then for the first pack
  // start code 00 00 01 BA.
  const std::vector<std::uint8_t> head = file_head(path, 65536);
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "CDXA", 4) == 0)
    return MediaContainer::kVideoCd;
  // `i + 4 < size` keeps the byte after the start code inside the head. With no pack found, an
  // MPEG-1 system stream is assumed.
  for (std::size_t i = 0; i + 4 < head.size(); ++i) {
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0xBA)
      return (head[i + 4] & 0xC0) == 0x40 ? MediaContainer::kMpegProgram
                                           : MediaContainer::kMpegSystem;
  }
  return MediaContainer::kMpegSystem;
}

// Matroska and WebM share a demuxer; the EBML header's document type tells.
bool is_webm(const std::string& path) {
  const std::vector<std::uint8_t> head = file_head(path, 64);
  const char kType[] = "webm";
  // Any occurrence of "webm" among the first 64 bytes counts, wherever it sits.
  return std::search(head.begin(), head.end(), kType, kType + 4) != head.end();
}

MediaContainer container_of(const AVFormatContext* context, const std::string& path,
                            const std::vector<MediaStreamInfo>& streams) {
  const std::string name = context->iformat->name;
  // QuickTime and MP4 share one demuxer whose name starts with "mov,". A major brand starting with
  // "qt" means QuickTime; any other brand, or none, means MP4.
  if (name.rfind("mov,", 0) == 0) {
    const AVDictionaryEntry* brand = av_dict_get(context->metadata, "major_brand", nullptr, 0);
    return brand != nullptr && std::strncmp(brand->value, "qt", 2) == 0 ? MediaContainer::kQuickTime
                                                                       : MediaContainer::kMp4;
  }
  if (name.rfind("matroska", 0) == 0) return is_webm(path) ? MediaContainer::kWebM : MediaContainer::kMatroska;
  if (name == "mpegts") return MediaContainer::kTransport;
  if (name == "mpeg") return mpeg_stream_kind(path);
  // Any audio stream below 32000 Hz, such as 22050 or 24000, marks MPEG-2's half rates. A rate of
  // 0 is unknown and does not count.
  if (name == "mp3") {
    // Layer I, II and III alike; the half rates are MPEG-2's extension.
    for (const MediaStreamInfo& s : streams)
      if (s.type == MediaStreamType::kAudio && s.sample_rate > 0 && s.sample_rate < 32000)
        return MediaContainer::kMpeg2Audio;
    return MediaContainer::kMpegAudio;
  }
  if (name == "mpegvideo") return MediaContainer::kMpegVideo;
  if (name == "wav") return MediaContainer::kWave;
  if (name == "ac3") return MediaContainer::kAc3;
  if (name == "asf" || name == "asf_o") return MediaContainer::kAsf;
  if (name == "avi") return MediaContainer::kAvi;
  // Only a file with exactly one stream, coded pcm_dvd, counts as DVD audio.
  if (streams.size() == 1 && streams[0].codec == "pcm_dvd") return MediaContainer::kDvdAudio;
  return MediaContainer::kOther;
}

MediaStreamInfo describe_stream(const AVStream* st) {
  MediaStreamInfo info;
  info.index = st->index;
  const AVCodecParameters* par = st->codecpar;
  info.codec = avcodec_get_name(par->codec_id);
  // Only says that FFmpeg has a decoder for the codec, not that this stream will decode.
  info.decodable = avcodec_find_decoder(par->codec_id) != nullptr;
  info.duration = to_ticks(st->duration, st->time_base);
  // A negative declared bit rate is kept as 0, meaning unknown.
  info.bit_rate = std::max<std::int64_t>(0, st->codecpar->bit_rate);
  // Attached pictures such as cover art stay kOther. They can never become the primary video, and
  // they do not make a sound file count as video.
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    info.type = MediaStreamType::kVideo;
    info.width = par->width;
    info.height = par->height;
    AVRational fps = st->avg_frame_rate;
    // avg_frame_rate is used first, and r_frame_rate when it is unset. For example, 30000/1001
    // gives rate 30000, scale 1001 and time_per_frame 10000000 × 1001 / 30000 = 333667 ticks after
    // rounding.
    if (fps.num <= 0 || fps.den <= 0) fps = st->r_frame_rate;
    if (fps.num > 0 && fps.den > 0) {
      info.rate = fps.num;
      info.scale = fps.den;
      info.time_per_frame = av_rescale(kMediaTicksPerSecond, fps.den, fps.num);
    }
    info.frame_count = st->nb_frames > 0 ? st->nb_frames : 0;
    AVRational sar = st->sample_aspect_ratio;
    // The stream's sample aspect is used first, then the codec's; both left at 0 mean unknown.
    if (sar.num <= 0 || sar.den <= 0) sar = par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
      info.sample_aspect_num = sar.num;
      info.sample_aspect_den = sar.den;
    }
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    info.type = MediaStreamType::kAudio;
    info.sample_rate = par->sample_rate;
    info.channels = par->ch_layout.nb_channels;
    // PCM keeps its own sample size; what is decoded comes out as 16 bits.
    const int pcm_bits = info.codec.rfind("pcm_", 0) == 0 ? av_get_bits_per_sample(par->codec_id) : 0;
    info.bits_per_sample = pcm_bits > 0 ? pcm_bits : 16;
    // PCM with no declared bit rate gets one from its rate, channels and sample size, e.g. 48000
    // Hz × 2 × 16 = 1536000 bits per second.
    if (info.bit_rate == 0 && pcm_bits > 0 && par->sample_rate > 0)
      info.bit_rate = static_cast<std::int64_t>(par->sample_rate) * info.channels * pcm_bits;
  }
  return info;
}

}  // namespace

std::string sound_track_text(const MediaStreamInfo& track, int number, int count) {
  char text[160];
  // The track is shown counted from 1; `number` counts from 0.
  std::snprintf(text, sizeof text, "track %d of %d (%s, %d Hz, %d channel%s)", number + 1, count,
                track.codec.c_str(), track.sample_rate, track.channels, track.channels == 1 ? "" : "s");
  return text;
}

MediaFile::~MediaFile() = default;

const MediaStreamInfo* MediaFile::audio_track(int track) const {
  if (track < 0) return primary_audio();
  for (const MediaStreamInfo& s : streams_)
    if (s.type == MediaStreamType::kAudio && track-- == 0) return &s;
  return nullptr;
}

int MediaFile::audio_track_count() const {
  int count = 0;
  for (const MediaStreamInfo& s : streams_) count += s.type == MediaStreamType::kAudio ? 1 : 0;
  return count;
}

int MediaFile::audio_track_of(int index) const {
  int track = 0;
  for (const MediaStreamInfo& s : streams_) {
    if (s.type != MediaStreamType::kAudio) continue;
    // The inverse of audio_track: the position among audio streams, not FFmpeg's index.
    if (s.index == index) return track;
    ++track;
  }
  return -1;
}

const MediaStreamInfo* MediaFile::find(int index) const {
  for (const MediaStreamInfo& s : streams_)
    if (s.index == index) return &s;
  return nullptr;
}

std::unique_ptr<MediaFile> MediaFile::open(const std::string& path) {
  FormatHandle context = open_media(path.c_str(), nullptr);
  if (!context) return nullptr;
  // FFmpeg shows any text file as a picture of its characters: not media.
  if (std::strcmp(context->iformat->name, "tty") == 0) return nullptr;

  std::unique_ptr<MediaFile> file(new MediaFile());
  file->path_ = path;
  bool any = false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    file->streams_.push_back(describe_stream(context->streams[i]));
    // The file counts as media when at least one stream is video or audio.
    any = any || file->streams_.back().type != MediaStreamType::kOther;
  }
  if (!any) return nullptr;
  // Each stream's start is measured from the file's start and floored at 0. For example, a file
  // starting at 1.4 s whose audio starts at 1.5 s gives the audio a start of 1000000 ticks.
  const std::int64_t file_start =
      context->start_time != AV_NOPTS_VALUE ? to_ticks(context->start_time, AVRational{1, AV_TIME_BASE}) : 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    // streams_ was filled with one entry per FFmpeg stream in order, so position i here is stream
    // i.
    if (st->start_time != AV_NOPTS_VALUE)
      file->streams_[i].start = std::max<std::int64_t>(0, to_ticks(st->start_time, st->time_base) - file_start);
  }
  file->container_ = container_of(context.get(), path, file->streams_);
  // FFmpeg's choice is kept only if it is a stream of the wanted kind here. Otherwise, such as
  // when the choice is an attached picture, the first stream of that kind is taken.
  auto best = [&](AVMediaType type, MediaStreamType ours) {
    int index = av_find_best_stream(context.get(), type, -1, -1, nullptr, 0);
    const MediaStreamInfo* s = index >= 0 ? file->find(index) : nullptr;
    if (s != nullptr && s->type == ours) return index;
    // An attached picture is no video: the next video stream, if any.
    for (const MediaStreamInfo& other : file->streams_)
      if (other.type == ours) return other.index;
    return -1;
  };
  file->primary_video_ = best(AVMEDIA_TYPE_VIDEO, MediaStreamType::kVideo);
  file->primary_audio_ = best(AVMEDIA_TYPE_AUDIO, MediaStreamType::kAudio);

  // The container's duration is used when it is known; otherwise the longest stream's duration, or
  // 0 when none is known.
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    file->duration_ = to_ticks(context->duration, AVRational{1, AV_TIME_BASE});
  } else {
    for (const MediaStreamInfo& s : file->streams_)
      file->duration_ = std::max(file->duration_, s.duration);
  }
  // Seeking is allowed only when the I/O context can seek normally.
  file->can_seek_ = context->pb != nullptr && (context->pb->seekable & AVIO_SEEKABLE_NORMAL);
  return file;
}

}  // namespace corvexa::platform
