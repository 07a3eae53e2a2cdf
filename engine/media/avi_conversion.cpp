/*
 * Turns one media file into an AVI file in two steps. prepare() opens the source, measures how
 * long its streams really run, clamps the requested range, adds the tracks to the AVI writer,
 * reserves a scratch name beside the output and moves the decoders to the range start. run() then
 * writes one output picture at a time, each followed by the sound up to that picture's end time,
 * then any sound that is left, and renames the scratch file to the output only on success.
 * range_start_, range_stop_, samples_written_ and sound_ended_ carry the position from prepare()
 * through write_sound_until() and run(), so prepare() must succeed before run().
 */
#include "media/avi_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "media/to_avi_messages.h"
#include "mpeg/settings/run_files.h"
#include "platform/avi_file_writer.h"
#include "platform/ffmpeg_handles.h"
#include "platform/decoded_audio.h"
#include "platform/log.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"
#include "platform/media_video.h"

namespace corvexa::media {

namespace {

using platform::kMediaTicksPerSecond;

// The steady clock cannot jump backwards, so the 100 ms progress spacing holds even if the wall
// clock is changed.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A constant frame rate an AVI and its compressors can carry: the stream's
// own, else from its frame duration, else 25 frames per second. A variable
// rate's average (30000/1001 measured as 2997003/100000) becomes the
// standard rate it is close to, or a fraction in 16 bits, which every
// compressor's time base takes.
void output_rate(const platform::MediaStreamInfo& info, std::int64_t time_per_frame, int* rate,
                 int* scale) {
  // Rates outside 1 to 240 frames per second are treated as missing and fall through to the next
  // choice.
  auto usable = [](double fps) { return fps >= 1.0 && fps <= 240.0; };
  double fps = 25.0;
  // The frame duration is in 100 ns units, so for example 400000 gives 1e7 / 400000 = 25 frames
  // per second.
  if (info.rate > 0 && info.scale > 0 && usable(static_cast<double>(info.rate) / info.scale))
    fps = static_cast<double>(info.rate) / info.scale;
  else if (time_per_frame > 0 && usable(1e7 / static_cast<double>(time_per_frame)))
    fps = 1e7 / static_cast<double>(time_per_frame);
  static const int kStandard[][2] = {{24000, 1001}, {24, 1},    {25, 1},    {30000, 1001}, {30, 1},
                                     {50, 1},       {60000, 1001}, {60, 1}, {15, 1},       {12, 1}};
  for (const auto& standard : kStandard) {
    const double candidate = static_cast<double>(standard[0]) / standard[1];
    // A match needs to be within 0.05% of the standard rate: 29.97003 differs from 30000/1001 by
    // far less than 0.015, so it becomes 30000/1001.
    if (std::abs(fps - candidate) < candidate * 0.0005) {
      *rate = standard[0];
      *scale = standard[1];
      return;
    }
  }
  AVRational exact{info.rate, info.scale};
  // With no standard close, the stream's own fraction is kept if usable, else fps is approximated;
  // av_reduce then makes both terms fit 65535, so 17 fps stays 17/1.
  if (exact.num <= 0 || exact.den <= 0 || !usable(av_q2d(exact))) exact = av_d2q(fps, 65535);
  av_reduce(&exact.num, &exact.den, exact.num, exact.den, 65535);
  *rate = exact.num;
  *scale = exact.den;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  // A path that does not exist is not a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writing over the file being read would lose the source.
bool same_file(const std::string& a, const std::string& b) {
  // Device and inode are compared, so a link or another spelling of the same file still counts as
  // the same; if either file is missing the answer is false.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool probe_source(const std::string& path, SourceStreams* found) {
  *found = SourceStreams();
  auto file = platform::MediaFile::open(path);
  if (!file) return false;
  const auto* video = file->primary_video();
  const auto* audio = file->primary_audio();
  found->video = video != nullptr && video->decodable;
  found->audio = audio != nullptr && audio->decodable;
  found->duration = file->duration();
  return true;
}

AviConversion::AviConversion() = default;
// Destroying a conversion that was prepared but not completed removes its scratch file.
AviConversion::~AviConversion() { discard(); }

bool AviConversion::create_muxer(const platform::AviWriterOptions& options) {
  // The options are kept so that prepare() can tell when the existing writer no longer fits.
  writer_options_ = options;
  writer_ = platform::AviFileWriter::create(options);
  return writer_ != nullptr;
}

std::string AviConversion::prepare(const ConversionPlan& plan, std::string* detail) {
  plan_ = plan;
  // An existing writer is reused; only a change in interleave_ms makes a new one.
  if (!writer_ || plan.writer.interleave_ms != writer_options_.interleave_ms) {
    if (!create_muxer(plan.writer)) return kNoMuxer;
  }
  auto file = platform::MediaFile::open(plan.source);
  if (!file) return kNotMedia;
  const platform::MediaStreamInfo* audio_info = file->audio_track(plan.audio_track);
  const platform::MediaStreamInfo* video_info = file->primary_video();
  // Only an explicitly requested track can be missing. The message counts tracks from 1, so
  // plan.audio_track 2 reads "there is no track 3".
  if (plan.audio_track >= 0 && audio_info == nullptr) {
    *detail = "the source has " + std::to_string(file->audio_track_count()) + " sound track(s); there is no track " +
              std::to_string(plan.audio_track + 1);
    return kNoSuchTrack;
  }
  // Streams that cannot be decoded, and sound with a rate the platform will not take, are dropped
  // and do not make prepare() fail.
  if (audio_info != nullptr && !audio_info->decodable) audio_info = nullptr;
  if (video_info != nullptr && !video_info->decodable) video_info = nullptr;
  if (audio_info != nullptr && !platform::usable_sound_rate(audio_info->sample_rate)) {
    platform::notice((plan.source + ": the sound is left out: its header gives a rate of " +
                      std::to_string(audio_info->sample_rate) + " Hz").c_str());
    audio_info = nullptr;
  }
  // The length the streams hold, whatever a header claims; a jump of hours
  // in their time stamps is refused rather than filled.
  const std::optional<platform::MediaMeasure> measure = platform::measure_media(plan.source);
  if (!measure) return kNotMedia;
  if (std::string problem = platform::timeline_problem(*measure, video_info ? video_info->index : -1,
                                                       audio_info ? audio_info->index : -1);
      !problem.empty()) {
    *detail = problem;
    return kTimeGap;
  }
  // The duration is the latest end among the streams actually used; it stays 0 when neither was
  // measured.
  duration_ = 0;
  for (const platform::MediaStreamInfo* used : {video_info, audio_info})
    if (const platform::StreamMeasure* held = used ? measure->find(used->index) : nullptr)
      duration_ = std::max(duration_, held->end);
  if (audio_info != nullptr && file->audio_track_count() > 1)
    platform::notice((plan.source + ": the sound is " +
                      platform::sound_track_text(*audio_info, file->audio_track_of(audio_info->index),
                                                 file->audio_track_count()))
                         .c_str());
  // A negative start becomes 0 and the stop is cut to the measured duration. For example, a start
  // of 10 s in an 8 s file gives an empty range.
  range_start_ = std::max<std::int64_t>(0, plan.start);
  range_stop_ = plan.stop;
  if (duration_ > 0) range_stop_ = std::min(range_stop_, duration_);
  if (range_start_ >= range_stop_) return kEmptyRange;

  if (audio_info != nullptr) {
    const std::string encoder = plan.audio ? plan.audio->encoder : "";
    // The rate the sound is decoded at is the one the chosen audio encoder takes for this source
    // rate; without an encoder the empty name is passed.
    sample_rate_ = platform::encoder_sample_rate(encoder, audio_info->sample_rate);
    // The sound on the pictures' clock: both count from the file's start.
    audio_ = platform::DecodedAudio::open_file(plan.source, sample_rate_,
                                               file->audio_track_of(audio_info->index), 0);
    if (!audio_) {
      *detail = "the sound cannot be decoded";
      return kAudioFailed;
    }
    channels_ = audio_->channels();
  }
  if (video_info != nullptr) {
    video_ = platform::MediaVideo::open(plan.source, video_info->index);
    if (!video_) {
      *detail = "the video cannot be decoded";
      return kVideoFailed;
    }
    output_rate(*video_info, video_->time_per_frame(), &rate_, &scale_);
  }
  // Reached when neither stream survived the checks above.
  if (!audio_ && !video_) return kNoStreams;

  if (audio_) {
    platform::AviAudioTrack track;
    if (plan.audio) track.encoder = plan.audio->encoder;
    track.sample_rate = sample_rate_;
    track.channels = channels_;
    if (!writer_->add_audio(track, detail)) return kAudioFailed;
  }
  if (video_) {
    platform::AviVideoTrack track;
    if (plan.video) {
      track.encoder = plan.video->encoder;
      track.fourcc = plan.video->fourcc;
    }
    track.width = video_->width();
    track.height = video_->height();
    track.rate = rate_;
    track.scale = scale_;
    video_->sample_aspect(track.aspect_num, track.aspect_den);
    track.settings = plan.video_settings;
    if (!writer_->add_video(track, detail)) return kVideoFailed;
  }

  // The file is written under a scratch name beside the output and takes
  // the output's name only once it is complete: a failed or stopped run
  // leaves neither a half-written AVI nor a damaged earlier file.
  if (plan.output.empty() || is_directory(plan.output) || same_file(plan.output, plan.source))
    return kCannotCreate;
  // Hidden and named for this process, as every working file of a run is,
  // so that whoever ends the process at once can find and remove it.
  // A name the file system cannot hold would only fail at the very end.
  const std::string base = plan.output.substr(plan.output.find_last_of('/') + 1);
  // 255 bytes is the longest name that is checked for; a longer one is refused now.
  if (base.size() > 255) return kCannotCreate;
  {
    std::string name;
    // The file is created only to reserve a free name; it is closed and unlinked at once, and the
    // writer creates it again in open_file.
    const int fd = mpeg::create_unique_file(mpeg::folder_of(plan.output), ".avi.part", name);
    if (fd < 0) {
      *detail = plan.output + ": " + std::strerror(errno);
      return kCannotCreate;
    }
    ::close(fd);
    ::unlink(name.c_str());
    scratch_ = name;
  }
  if (scratch_.empty()) return kCannotCreate;
  // The name is cleared on failure so that a later discard() does not touch it.
  if (!writer_->open_file(scratch_, detail)) {
    ::unlink(scratch_.c_str());
    scratch_.clear();
    return kCannotWrite;
  }
  if (video_ && range_start_ > 0) video_->seek(range_start_);
  if (audio_ && range_start_ > 0) {
    // Decoded and dropped rather than sought, so that the sound starts at
    // exactly the first picture's time.
    std::int64_t skip = range_start_ * sample_rate_ / kMediaTicksPerSecond;
    std::vector<std::uint8_t> scrap(64 * 1024);
    const std::int64_t frame_bytes = 2 * channels_;
    while (skip > 0) {
      const std::int64_t want = std::min<std::int64_t>(skip * frame_bytes, static_cast<std::int64_t>(scrap.size()) / frame_bytes * frame_bytes);
      const std::int64_t got = audio_->read(scrap.data(), want);
      if (got <= 0) {
        // Sound that ends inside the skipped part marks the sound as ended, so the run writes
        // none.
        sound_ended_ = true;
        break;
      }
      skip -= got / frame_bytes;
    }
  }
  return "";
}

// Writes sample frames until the count covers `time` (never past range_stop_), counted from
// range_start_. For example, at 48000 Hz one second in gives a target of 48000 frames, read in
// blocks of a tenth of a second (4800 frames). A read below 0 is a failure; a read of 0 ends the
// sound without failing.
bool AviConversion::write_sound_until(std::int64_t time) {
  if (!audio_ || sound_ended_) return true;
  time = std::min(time, range_stop_);
  const std::int64_t target = (time - range_start_) * sample_rate_ / kMediaTicksPerSecond;
  const std::int64_t frame_bytes = 2 * channels_;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::max(1, sample_rate_ / 10)) * frame_bytes);
  while (samples_written_ < target) {
    const std::int64_t want = std::min<std::int64_t>(target - samples_written_,
                                                     static_cast<std::int64_t>(block.size()) / frame_bytes);
    const std::int64_t got = audio_->read(block.data(), want * frame_bytes);
    if (got < 0) return false;
    if (got == 0) {
      sound_ended_ = true;
      return true;
    }
    // Bytes that do not make a whole sample frame are not written.
    const std::int64_t whole = got / frame_bytes * frame_bytes;
    if (!writer_->write_sound(block.data(), static_cast<std::size_t>(whole))) return false;
    samples_written_ += whole / frame_bytes;
  }
  return true;
}

void AviConversion::report(std::int64_t position, const std::function<void(int)>& progress,
                           bool force) {
  const std::int64_t now = now_ms();
  // At most one report every 100 ms unless forced; the clock is updated even when nothing is sent.
  if (!force && last_report_ms_ >= 0 && now - last_report_ms_ < 100) return;
  last_report_ms_ = now;
  // No progress is sent for an unbounded or empty range or at its end. Otherwise halfway through
  // the range gives 5000.
  if (range_stop_ == kUnlimited || range_stop_ <= range_start_ || position >= range_stop_) return;
  progress(static_cast<int>((position - range_start_) * 10000 / (range_stop_ - range_start_)));
}

AviConversion::Outcome AviConversion::run(const std::atomic<bool>& stop,
                                          const std::function<void(int)>& progress) {
  bool ok = true;
  report(range_start_, progress, true);
  if (video_) {
    // The ticks one output frame lasts. The source's own frame duration, when known, decides when
    // the last picture has stopped showing.
    const double frame_ticks = static_cast<double>(kMediaTicksPerSecond) * scale_ / rate_;
    const std::int64_t source_frame = video_->time_per_frame() > 0
                                          ? video_->time_per_frame()
                                          : static_cast<std::int64_t>(frame_ticks);
    for (std::int64_t k = 0; ok; ++k) {
      if (stop) break;
      // Each frame's time comes from k rather than from adding durations, so rounding errors do
      // not build up.
      const std::int64_t t = range_start_ + static_cast<std::int64_t>(k * frame_ticks + 0.5);
      if (t >= range_stop_) break;
      // Failing before the first picture is a failure; failing later simply ends the video.
      if (!video_->advance_to(t)) {
        ok = k > 0;  // not one picture decodes
        break;
      }
      // Past the last picture's time on screen: the video has ended.
      if (video_->finished() && t >= video_->picture_time() + source_frame) break;
      const std::uint8_t* picture = video_->picture();
      if (plan_.preview != nullptr && plan_.preview->IsVisible())
        plan_.preview->Present(picture, video_->width(), video_->height());
      // The sound up to the end of this frame follows each picture, which keeps the two streams
      // interleaved in the file.
      ok = writer_->write_picture(picture) &&
           write_sound_until(range_start_ + static_cast<std::int64_t>((k + 1) * frame_ticks + 0.5));
      report(t, progress, false);
    }
  }
  if (ok && !stop && audio_) {
    // What is left of the sound, or all of it without video.
    while (ok && !stop && !sound_ended_) {
      const std::int64_t at = range_start_ + samples_written_ * kMediaTicksPerSecond / sample_rate_;
      if (at >= range_stop_) break;
      const std::int64_t before = samples_written_;
      // The remaining sound is written a tenth of a second at a time so that progress and stop
      // requests are still noticed.
      ok = write_sound_until(at + kMediaTicksPerSecond / 10);
      report(at, progress, false);
      // A step that writes nothing ends the loop instead of repeating forever.
      if (samples_written_ == before) break;
    }
  }
  // A stop request discards the file even if everything written so far succeeded.
  if (stop) {
    discard();
    return Outcome::kStopped;
  }
  // The scratch file lies in the output's folder, so rename() stays on one file system and
  // replaces any earlier output only once the new one is complete.
  if (!ok || !writer_->finish() || std::rename(scratch_.c_str(), plan_.output.c_str()) != 0) {
    discard();
    return Outcome::kFailed;
  }
  // Clearing the name keeps the destructor's discard() from unlinking the path again.
  scratch_.clear();
  return Outcome::kCompleted;
}

// discard() can be called again safely: once the name is cleared it only abandons the writer.
void AviConversion::discard() {
  if (writer_) writer_->abandon();
  if (!scratch_.empty()) ::unlink(scratch_.c_str());
  scratch_.clear();
}

}  // namespace corvexa::media
