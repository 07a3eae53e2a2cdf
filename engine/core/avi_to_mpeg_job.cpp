// AVITOMPEG: one conversion of an AVI file into MPEG. Start opens and
// measures the source on the caller's thread; the encoding runs on a worker
// thread that pulls frames and sound through the two callbacks below.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/audio_reader.h"
#include "core/conform_plan.h"
#include "core/factory.h"
#include "core/frame_rate_map.h"
#include "core/kinds.h"
#include "core/object_impl.h"
#include "core/output_name.h"
#include "core/source_checks.h"
#include "core/video_frame_reader.h"
#include "corvexa/avi_to_mpeg.h"
#include "corvexa/media_source.h"
#include "corvexa/mpeg_encoder.h"
#include "platform/avi_services.h"
#include "platform/log.h"
#include "platform/media_file.h"
#include "platform/media_measure.h"

namespace corvexa::core {

namespace {

constexpr const char* kConvertError = "Convert Error";

bool fits_path(const char* path) { return path != nullptr && strnlen(path, kMaxPath) < kMaxPath; }

// One conversion job, set up by the caller's setters and run by Start. Start measures the source
// on the caller's thread into shared fields. The worker then reads those fields through the static
// callbacks, which receive this object as their context. Nothing may re-measure or close the
// readers while the worker is running.
class AviToMpegJobObject final : public EngineObjectImpl<AviToMpegJob, AviToMpegJobObject> {
 public:
  // The frame source may come back null; later steps then simply cannot fall back to it. Init
  // fails only when no encoder can be made. The relay keeps the encoder so it can fetch the
  // encoder's own message when the run fails.
  bool Init() override {
    ClearState();
    audio_ = std::make_unique<AudioReader>();
    video_ = std::make_unique<VideoFrameReader>();
    media_source_ = construct_mymediasource_if_any();
    encoder_ = static_cast<MpegEncoder*>(make_heap_object(construct_mympegenc));
    relay_.encoder = encoder_;
    return encoder_ != nullptr;
  }

  // The worker is ended first because its callbacks use the readers and the encoder. Closing or
  // releasing those while it runs would pull them from under it.
  void Shutdown() {
    EndWorker();
    CloseAll();
    ReleaseObject(media_source_);
    media_source_ = nullptr;
    ReleaseObject(encoder_);
    encoder_ = nullptr;
    audio_.reset();
    video_.reset();
  }

  // kind_ and pal_ feed the plan made when the source is measured; ChooseStandard may later
  // replace pal_.
  void SetTarget(std::int32_t kind, std::uint8_t pal) override {
    kind_ = kind;
    pal_ = pal != 0;
    if (encoder_) encoder_->SetTarget(kind, pal);
  }
  void SetSplitSize(std::int32_t megabytes) override {
    if (encoder_) encoder_->SetSplitSize(megabytes);
  }
  void Reserved6(std::int32_t) override {}

  // A refusal is remembered, so a later Start or Measure reports the too-long path rather than
  // quietly reusing the old file.
  bool SetSourceFile(const char* path) override {
    if (!fits_path(path)) {
      // Refused: Start must not go on with a file the caller did not name.
      source_path_.clear();
      source_refused_ = true;
      return false;
    }
    source_path_ = path;
    source_refused_ = false;
    return true;
  }

  // A null path means the default output chosen at Start. A path that is too long is remembered as
  // refused, and OpenAndMeasure then refuses.
  void SetOutputFile(const char* path) override {
    output_refused_ = path != nullptr && !fits_path(path);
    output_path_ = (path != nullptr && !output_refused_) ? path : "";
  }

  void SetPreviewWindow(PreviewSurface* surface) override {
    preview_ = surface;
    if (video_) video_->SetPreview(surface);
  }

  // The caller's sink is reached only through the relay, which records the failure reason before
  // passing events on.
  void SetSink(ConvertSink* sink) override {
    sink_ = sink;
    relay_.target = sink;
  }

  // This only asks the encoder to stop; the worker finishes once Encode returns.
  void Stop() override {
    if (encoder_) encoder_->Stop();
  }

  void Start() override {
    last_error_.clear();
    adjustments_.clear();
    // A finished worker must still be joined before a new thread is assigned, because assigning to
    // a joinable std::thread terminates the program.
    if (worker_.joinable()) {
      if (!worker_done_.load()) {
        Fail("a conversion is still running");  // one run at a time
        return;
      }
      worker_.join();
    }
    if (!OpenAndMeasure()) {
      CloseAll();
      // A null reason keeps the more specific text that OpenAndMeasure left in last_error_.
      Fail(nullptr);
      return;
    }
    // The default name depends on video_ready_ and audio_ready_, so it can only be chosen after
    // measuring.
    std::string output = output_path_.empty() ? DefaultOutput() : output_path_;
    if (!fits_path(output.c_str())) {
      CloseAll();
      Fail("the output path is too long");
      return;
    }
    const std::string refusal = output_refusal(source_path_, output);
    if (!refusal.empty()) {
      CloseAll();
      Fail((output + ": " + refusal + "; nothing was written").c_str());
      return;
    }
    // Recorded only once every check has passed, so OutputPath names a file the run was actually
    // set to write.
    output_made_ = output;
    // After measuring: a preset chosen from the source's rate starts afresh.
    encoder_->SetAverageBitRate(average_bit_rate_);
    SourceDescription description{};
    // The copy is output.size() + 1 bytes so that the terminator is included.
    std::memcpy(description.output_path, output.c_str(), output.size() + 1);
    if (video_ready_) {
      description.has_video = 1;
      description.width = video_->width();
      description.height = video_->height();
      description.first_frame = 0;
      // This range counts coded pictures after conforming, not source frames; SourceFrame maps
      // each picture back to a source frame.
      description.last_frame = frame_count_ - 1;
    } else {
      // Sound alone: its blocks are counted like frames, over the whole track.
      description.first_frame = 0;
      description.last_frame = audio_blocks_ - 1;
    }
    if (audio_ready_) {
      AudioReader::Output out = audio_->Describe();
      description.has_audio = 1;
      description.sample_rate = out.sample_rate;
      description.stereo = out.stereo ? 1 : 0;
      description.bits_per_sample = out.bits;
    } else if (sound_dropped_) {
      // This is set only when the source had sound that was left out, not when it had none.
      description.keep_program_stream = 1;
    }
    description.job = this;
    // Frames reach the encoder as its own planes, from every decoder; the
    // preview is shown those planes.
    const bool planar = video_ready_ && video_->SetPlanar(&planar_target_);
    encoder_->SetPlanarSource(planar ? &GetPlanarFrame : nullptr);
    // Clearing the flag stops a previous run's encoder reason from showing through LastError.
    relay_.failed = false;
    // The run reports to this job, which passes everything on to the sink.
    encoder_->SetSink(&relay_);
    // The run is marked busy before the thread starts, so a Start, Measure or EndWorker arriving
    // at once sees it as running. The lambda holds its own copy of description, and Work keeps it
    // alive for the whole of Encode.
    worker_done_ = false;
    abandoning_ = false;
    worker_ = std::thread([this, description] { Work(description); });
  }

  const char* LastError() override {
    // The lock is needed because the relay writes the reason on the worker thread. The returned
    // pointer stays valid only until that string next changes.
    std::lock_guard<std::mutex> hold(relay_.lock);
    return relay_.failed ? relay_.reason.c_str() : last_error_.c_str();
  }
  void SetConforming(std::uint8_t on) override { conform_ = on != 0; }
  void SetStandardFromSource(std::uint8_t on) override { standard_from_source_ = on != 0; }
  const char* Adjustments() override { return adjustments_.c_str(); }
  const char* OutputPath() override { return output_made_.c_str(); }
  void SetAverageBitRate(std::int32_t bits_per_second) override {
    // Zero and negative values are stored as 0; the rate reaches the encoder at the next Start.
    average_bit_rate_ = bits_per_second > 0 ? bits_per_second : 0;
  }

  // Runs the same open and measure as Start, then closes at once. For video, seconds = pictures ×
  // picture_scale / picture_rate: 250 pictures at 25/1 gives 10 s. For sound alone, audio_blocks_
  // deliberately overstates the track: a header giving 10 s yields 525 blocks, which reports 21 s.
  bool Measure(RunMeasure* out) override {
    last_error_.clear();
    if (out == nullptr) return Refuse("nothing to measure into");
    *out = RunMeasure{};
    // OpenAndMeasure resets the fields the worker reads, so it must not run during a conversion.
    if (worker_.joinable() && !worker_done_.load()) return Refuse("a conversion is still running");
    const bool measured = OpenAndMeasure();
    CloseAll();
    if (!measured) {
      if (last_error_.empty()) last_error_ = "the source cannot be converted";
      return false;
    }
    out->pal = pal_ ? 1 : 0;
    if (video_ready_) {
      out->pictures = frame_count_;
      out->seconds = frame_count_ * static_cast<double>(plan_.picture_scale) / plan_.picture_rate;
    } else {
      out->seconds = audio_blocks_ / 25.0;
    }
    // Every disc preset codes layer II sound at 224 kbit/s; NTSC DVD sound
    // becomes AC-3.
    if (audio_ready_) out->sound_bit_rate = plan_.ac3_bit_rate > 0 ? plan_.ac3_bit_rate : 224000;
    return true;
  }
  // Negative values become -1. For AVI files -1 selects the first track and is never refused. For
  // other media, -1 is passed on to audio_track and a missing track is not refused.
  void SetAudioTrack(std::int32_t track) override { audio_track_ = track < 0 ? -1 : track; }

 private:
  MediaSource* construct_mymediasource_if_any() {
    return static_cast<MediaSource*>(make_heap_object(construct_mymediasource));
  }

  // Only measured results are reset. Settings such as kind_, pal_, paths and the track are kept,
  // so a standard chosen from an earlier source stays in pal_.
  void ClearState() {
    video_ready_ = audio_ready_ = use_media_source_ = sound_dropped_ = false;
    frame_repeat_ = 1;
    width_ = height_ = frame_count_ = bit_depth_ = 0;
    first_frame_ = last_frame_ = 0;
    audio_blocks_ = 0;
    plan_ = ConformPlan{};
    shape_ = SourceShape{};
  }

  // The sink hears "Convert Error" as callers expect; the reason stays for
  // LastError.
  void Fail(const char* reason) {
    if (reason != nullptr) last_error_ = reason;
    if (last_error_.empty()) last_error_ = "the source cannot be converted";
    // The sink always receives the same text; the detail is available through LastError.
    if (sink_ != nullptr) sink_->OnError(kConvertError);
  }

  static void Notice(const std::string& text) { platform::notice(text.c_str()); }

  // The file is opened a second time, only to tell sound that could not be prepared apart from a
  // file that has no sound.
  bool HasAudioStream() const {
    std::shared_ptr<platform::AviFile> file = platform::AviFile::open(source_path_);
    return file && file->get_stream(kStreamTypeAudio, 0) != nullptr;
  }

  std::string DefaultOutput() const {
    std::string name = default_output_for(source_path_);
    // Sound alone becomes an MPEG audio elementary stream.
    if (!video_ready_ && audio_ready_ && name.size() >= 4) name.replace(name.size() - 4, 4, ".mp2");
    return name;
  }

  // Returns false with last_error_ set. On success, video_ready_ and audio_ready_, the plan and
  // the counts describe what a run would produce.
  bool OpenAndMeasure() {
    ClearState();
    if (source_refused_) return Refuse("the source path is too long");
    if (output_refused_) return Refuse("the output path is too long");
    if (source_path_.empty()) return Refuse("no source file was given");
    // Nothing that is not a file is opened: a FIFO without a writer would
    // block here for good.
    const std::string refusal = input_refusal(source_path_);
    if (!refusal.empty()) return Refuse("the source cannot be opened: " + refusal);
    // Video through the platform's AVI services, or the frame source when
    // they cannot decode it; sound independently.
    std::shared_ptr<platform::AviFile> file = platform::AviFile::open(source_path_);
    if (!file) return OpenOtherMedia();
    const int sound_tracks = CountAviSoundTracks(*file);
    // A track beyond the count is refused, for example track 2 of 2 gives "no track 3". Track 0 in
    // a file with no sound is not refused; the run just has no sound.
    if (audio_track_ >= sound_tracks && audio_track_ > 0) return Refuse(NoSuchTrack(sound_tracks));
    const bool video_open = video_->Open(source_path_);
    const bool audio_open = audio_->Open(source_path_, std::max(audio_track_, 0));
    if (audio_open && sound_tracks > 1)
      Notice(source_path_ + ": the sound is track " + std::to_string(std::max(audio_track_, 0) + 1) + " of " +
             std::to_string(sound_tracks));
    // This is refused only when neither stream opens and there is no video stream at all; a video
    // stream that failed to open may still reach the frame source.
    if (!video_open && !audio_open && !video_->has_stream()) return Refuse(VideoProblem());
    const AviFileInfo& info = file->info();
    width_ = static_cast<std::int32_t>(info.width);
    height_ = static_cast<std::int32_t>(info.height);
    AviStreamInfo stream{};
    // Sound alone means there is no readable video header and the sound opened.
    const bool sound_only = !video_->ReadHeader(stream) && audio_open;
    if (sound_only) return SetUpSoundOnly(AviSoundSeconds(file));
    // The platform's AVI services cannot decode this video, so the frame source is tried on the
    // same file.
    if (!video_open) {
      if (!video_->has_stream() || media_source_ == nullptr || !media_source_->Open(source_path_.c_str()))
        return Refuse(VideoProblem());
      use_media_source_ = true;
      video_->UseMediaSource(media_source_);
      // The pictures are of the frame source's own measure.
      width_ = media_source_->Width();
      height_ = media_source_->Height();
    }
    if (!SetUpVideo(info, stream)) return false;
    // Sound that cannot be prepared leaves the run without it, and says so.
    audio_ready_ = audio_open && PrepareAudio();
    if (audio_ready_) AddSoundChanges();
    sound_dropped_ = !audio_ready_ && HasAudioStream();
    if (sound_dropped_)
      Notice(source_path_ + ": the sound is left out: " + sound_drop_reason(source_path_) +
             "; converting the video alone");
    return true;
  }

  // A file our AVI services cannot open at all (MPEG, WMV, MP4, MOV...):
  // frames through the frame source, sound decoded by the platform.
  bool OpenOtherMedia() {
    std::unique_ptr<platform::MediaFile> file = platform::MediaFile::open(source_path_);
    if (!file) return Refuse("the source cannot be opened: it is neither an AVI file nor other media");
    const platform::MediaStreamInfo* video = file->primary_video();
    const platform::MediaStreamInfo* sound = file->audio_track(audio_track_);
    // Only an explicit track that is missing is refused; -1 with no sound goes on as video only.
    if (audio_track_ >= 0 && sound == nullptr) return Refuse(NoSuchTrack(file->audio_track_count()));
    // Undecodable video together with usable sound turns the run into sound alone; undecodable
    // video without sound is left to the frame source.
    if (video != nullptr && !video->decodable && sound != nullptr) video = nullptr;
    // A rate no sound has is a damaged or hostile header: refused before
    // anything is decoded or allocated for it.
    if (sound != nullptr && !platform::usable_sound_rate(sound->sample_rate)) {
      if (video == nullptr) return Refuse("the source's sound cannot be used: " + SoundProblem(*sound));
      Notice(source_path_ + ": the sound is left out: " + SoundProblem(*sound) + "; converting the video alone");
      sound = nullptr;
    }
    // Hours between two time stamps are a damaged or joined file, not a pause.
    const std::optional<platform::MediaMeasure> measure = platform::measure_media(source_path_);
    if (!measure) return Refuse("the source cannot be read");
    // An absent stream is passed as index -1.
    const std::string gap = platform::timeline_problem(*measure, video ? video->index : -1, sound ? sound->index : -1);
    if (!gap.empty()) return Refuse(gap);
    if (sound != nullptr && file->audio_track_count() > 1)
      Notice(source_path_ + ": the sound is " +
             platform::sound_track_text(*sound, file->audio_track_of(sound->index), file->audio_track_count()));
    if (video == nullptr) {
      if (sound == nullptr) return Refuse("the source has neither a video stream nor sound");
      // Sound alone, as from an AVI with sound alone.
      if (!audio_->OpenMedia(source_path_, file->audio_track_of(sound->index)))
        return Refuse(SoundProblem(*sound));
      const platform::StreamMeasure* held = measure->find(sound->index);
      // The length comes from the sound stream's last timestamp, converted from media ticks to
      // seconds; without one it is 0, and SetUpSoundOnly then assumes at least 1 s.
      return SetUpSoundOnly(held != nullptr ? static_cast<double>(held->end) / platform::kMediaTicksPerSecond : 0);
    }
    // This check comes before the frame source is opened, so an unknown rate is refused without
    // decoding anything.
    if (video->rate <= 0 || video->scale <= 0) return Refuse("the source's frame rate is not known");
    if (media_source_ == nullptr || !media_source_->Open(source_path_.c_str()))
      return Refuse("no video decoder for the source's video (" + video->codec + ")");
    use_media_source_ = true;
    video_->UseMediaSource(media_source_);
    width_ = media_source_->Width();
    height_ = media_source_->Height();
    const std::int64_t frames = media_source_->FrameCount();
    // The limit matches the one SetUpVideo applies and keeps the narrowing casts below in range.
    if (frames > INT32_MAX / 4) return Refuse("the source has too many frames");
    AviFileInfo info{};
    info.width = static_cast<std::uint32_t>(width_);
    info.height = static_cast<std::uint32_t>(height_);
    info.length = static_cast<std::uint32_t>(frames);
    AviStreamInfo stream{};
    stream.rate = static_cast<std::uint32_t>(video->rate);
    stream.scale = static_cast<std::uint32_t>(video->scale);
    stream.length = info.length;
    if (!SetUpVideo(info, stream)) return false;
    if (sound == nullptr) return true;
    audio_ready_ = audio_->OpenMedia(source_path_, file->audio_track_of(sound->index)) && PrepareAudio();
    if (audio_ready_) AddSoundChanges();
    // Here the source is known to have this track, so any failure to prepare it means the sound
    // was dropped.
    sound_dropped_ = !audio_ready_;
    if (sound_dropped_)
      Notice(source_path_ + ": the sound is left out: " + SoundProblem(*sound) + "; converting the video alone");
    return true;
  }

  static std::string SoundProblem(const platform::MediaStreamInfo& sound) {
    if (!platform::usable_sound_rate(sound.sample_rate))
      return "its header gives a rate of " + std::to_string(sound.sample_rate) + " Hz";
    return "its sound (" + sound.codec + ") cannot be decoded";
  }

  std::string NoSuchTrack(int count) const {
    // Tracks are shown to the user counted from 1.
    return "the source has " + std::to_string(count) + " sound track" + (count == 1 ? "" : "s") +
           "; there is no track " + std::to_string(audio_track_ + 1);
  }

  static int CountAviSoundTracks(platform::AviFile& file) {
    int count = 0;
    while (file.get_stream(kStreamTypeAudio, count) != nullptr) ++count;
    return count;
  }

  // Returns false so that callers can write return Refuse(...).
  bool Refuse(const std::string& reason) {
    last_error_ = reason;
    return false;
  }

  std::string VideoProblem() const {
    if (!video_->has_stream()) return "the source has neither a video stream nor sound that can be read";
    return "no video decoder for the source's video (" + video_->codec_name() + ")";
  }

  // The steps run in a fixed order: probe the depth, cut the length to what the index holds, find
  // the last decodable frame, choose the standard, plan, scale, choose scan and colour, set up the
  // encoder, then count pictures. Each refusal leaves video_ready_ false.
  bool SetUpVideo(const AviFileInfo& info, const AviStreamInfo& stream) {
    bit_depth_ = video_->ProbeDepth(stream.start);
    if (bit_depth_ == 0) return Refuse("the first video frame cannot be decoded");
    if (info.length == 0 || width_ <= 0 || height_ <= 0) return Refuse("the source has no video frames");
    // The frame source counts its frames from 0.
    first_frame_ = use_media_source_ ? 0 : static_cast<std::int32_t>(stream.start);
    // Frames the index does not hold are the end of the input, whatever
    // length the header claims: nothing is invented past them.
    std::int64_t length = info.length;
    // -1 means no index count applies (the frame source). 0 is refused, and a positive count below
    // the header's length shortens the video.
    const std::int64_t held = use_media_source_ ? -1 : indexed_video_frames(source_path_);
    if (held == 0) return Refuse("the source's index holds no video frame");
    if (held > 0 && held < length) {
      Notice(source_path_ + ": the header gives " + std::to_string(length) +
             " frames but the file holds " + std::to_string(held) + "; the video ends there");
      length = held;
    }
    if (use_media_source_) length = std::min<std::int64_t>(length, media_source_->FrameCount());
    // For example, start 0 and length 100 gives frame 99; LastDecodable may then return an earlier
    // frame.
    const std::int64_t last = static_cast<std::int64_t>(first_frame_) + length - 1;
    const std::int64_t decodable = video_->LastDecodable(last, first_frame_);
    if (decodable < 0) return Refuse("no video frame of the source can be decoded");
    if (decodable > INT32_MAX / 4) return Refuse("the source has too many frames");
    last_frame_ = static_cast<std::int32_t>(decodable);
    if (stream.scale == 0 || stream.rate == 0) return Refuse("the source's frame rate is not known");
    const double fps = static_cast<double>(stream.rate) / stream.scale;

    shape_.width = width_;
    shape_.height = height_;
    shape_.pixel_aspect = video_->pixel_aspect();
    shape_.rate = stream.rate;
    shape_.scale = stream.scale;
    // The standard must be settled before planning, because plan_conversion reads pal_.
    ChooseStandard(fps);
    shape_.has_audio = true;  // what the sound becomes, should it be prepared
    if (!plan_conversion(shape_, kind_, pal_, conform_, plan_))
      return Refuse("the source's frame rate cannot be coded");
    for (const std::string& line : plan_.changes) AddChange(line);
    if (!video_->SetGeometry(plan_.geometry)) return Refuse("the source's pictures cannot be scaled");
    // This needs first_frame_, last_frame_ and plan_.pulldown, all of which are set above.
    PlanScanAndColour();

    encoder_->SetFrameRate(static_cast<double>(plan_.picture_rate) / plan_.picture_scale);
    if (plan_.frame_rate_code != 0) encoder_->SetFrameRateCode(plan_.frame_rate_code);
    encoder_->SetPulldown(plan_.pulldown);
    encoder_->SetAspectRatio(plan_.aspect_ratio_information);
    encoder_->SetAc3BitRate(plan_.ac3_bit_rate);
    const std::int64_t source_frames = static_cast<std::int64_t>(last_frame_) - first_frame_ + 1;
    // For example, 240 frames at 24/1 coded at 25/1 gives ceil(240 × 25 / 24) = 250 pictures.
    const std::int64_t pictures = picture_count(shape_, plan_, source_frames);
    if (pictures <= 0 || pictures > INT32_MAX / 4) return Refuse("the source has too many frames");
    frame_count_ = static_cast<std::int32_t>(pictures);
    // A result of 0 means the pictures per source frame are not a whole number. At 25/1 to 25/1 it
    // is 1, at 25/2 to 25/1 it is 2, and at 24 to 25 it is 0.
    frame_repeat_ = whole_repeat(shape_, plan_);
    video_ready_ = true;
    return true;
  }

  // How the pictures are coded: progressive frames for progressive sources,
  // the source's field order for interlaced ones; the matrix players of the
  // target assume, stated in the sequence where MPEG-2 can.
  void PlanScanAndColour() {
    const bool mpeg2 = kind_ == kTargetMpeg2 || kind_ == kTargetSuperVcd || kind_ == kTargetDvd;
    const bool disc = kind_ == kTargetVideoCd || kind_ == kTargetSuperVcd || kind_ == kTargetDvd;
    const platform::PictureScan scan = video_->Scan(first_frame_, last_frame_);
    const bool interlaced = scan == platform::PictureScan::kTopFirst || scan == platform::PictureScan::kBottomFirst;
    const bool bottom = scan == platform::PictureScan::kBottomFirst;
    planar_target_ = platform::PlanarTarget{};
    planar_target_.cosited = mpeg2;
    planar_target_.fields = interlaced && mpeg2;
    const int source_matrix = video_->SourceMatrix(first_frame_);
    const int w = video_->width(), h = video_->height();
    // Disc targets always use BT.601. MPEG-2 keeps a BT.601 source as BT.601 and uses BT.709
    // otherwise. MPEG-1 chooses by picture size.
    if (disc) planar_target_.matrix = 601;
    else if (mpeg2) planar_target_.matrix = source_matrix == 601 ? 601 : 709;
    else planar_target_.matrix = platform::matrix_by_size(w, h);
    // 1, 1, 1: BT.709 primaries, transfer and matrix.
    if (planar_target_.matrix == 709) encoder_->SetColourDescription(1, 1, 1);
    else encoder_->SetColourDescription(0, 0, 0);
    // A line is added only when the matrix changes; any source matrix other than 2020 or 709 is
    // reported as BT.601.
    if (source_matrix != planar_target_.matrix)
      AddChange(std::string(source_matrix == 2020 ? "BT.2020" : source_matrix == 709 ? "BT.709" : "BT.601") +
                " colours \u2192 " + (planar_target_.matrix == 709 ? "BT.709" : "BT.601"));
    // Targets that are not MPEG-2 are coded progressive whatever the source's scan.
    if (!mpeg2) {
      encoder_->SetScan(0);
      if (interlaced) AddChange("interlaced \u2192 progressive");
      return;
    }
    // With pulldown the frames are coded progressive, and the fields come from the pulldown.
    if (plan_.pulldown != 0) {
      encoder_->SetScan(0);
      return;
    }
    // The scan values are 3 for bottom field first, 2 for top field first and 1 for progressive.
    encoder_->SetScan(interlaced ? (bottom ? 3 : 2) : 1);
    if (interlaced) AddChange(bottom ? "interlaced, bottom field first" : "interlaced, top field first");
    else AddChange(scan == platform::PictureScan::kProgressive ? "progressive" : "progressive (no combing seen)");
  }

  // NTSC for sources at NTSC and film rates, PAL for the rest, when asked.
  void ChooseStandard(double fps) {
    // This applies only to kinds 0 to 4, and only when asked. The encoder is re-targeted only when
    // the standard actually changes.
    if (!standard_from_source_ || kind_ < 0 || kind_ > 4) return;
    const bool pal = !prefers_ntsc(fps);
    if (pal == pal_) return;
    pal_ = pal;
    encoder_->SetTarget(kind_, pal ? 1 : 0);
  }

  // Blocks of one source frame standing for `frame_repeat_` pictures where
  // each frame stands for a whole number of them, else one picture's worth.
  bool PrepareAudio() {
    // With conforming the plan's rate and channels are used; otherwise 0 and false are passed.
    if (conform_) audio_->ConformTo(plan_.sample_rate, plan_.stereo);
    else audio_->ConformTo(0, false);
    // For example, 25/1 coded at 25/1 gives blocks at 25/1. At 24/1 coded at 25/1 the repeat is 0,
    // so blocks follow the picture rate 25/1. GetAudioBlock's advance matches this choice.
    if (frame_repeat_ > 0) return audio_->Prepare(shape_.rate, shape_.scale);
    return audio_->Prepare(static_cast<std::uint32_t>(plan_.picture_rate),
                           static_cast<std::uint32_t>(plan_.picture_scale));
  }

  void AddSoundChanges() {
    const AudioReader::Output out = audio_->Describe();
    // A line is added only for real changes: rate, mono made stereo, or more than two channels
    // mixed down.
    if (audio_->source_rate() != 0 && audio_->source_rate() != out.sample_rate)
      AddChange(std::to_string(audio_->source_rate()) + " Hz \u2192 " + std::to_string(out.sample_rate) + " Hz");
    if (out.stereo && audio_->source_channels() == 1) AddChange("mono \u2192 stereo");
    if (audio_->source_channels() > 2)
      AddChange(std::to_string(audio_->source_channels()) + " channels \u2192 " + (out.stereo ? "stereo" : "mono"));
  }

  void AddChange(const std::string& line) {
    // Lines are joined with newlines, with none before the first.
    if (!adjustments_.empty()) adjustments_ += '\n';
    adjustments_ += line;
  }

  // How long the chosen sound track says it is.
  double AviSoundSeconds(const std::shared_ptr<platform::AviFile>& file) const {
    std::shared_ptr<platform::AviStream> sound = file->get_stream(kStreamTypeAudio, std::max(audio_track_, 0));
    if (!sound || sound->info().rate == 0) return 0;
    // For example, a length of 441000 at scale 1 and rate 44100 gives 10 s. A missing track or a
    // zero rate gives 0.
    return static_cast<double>(sound->info().length) * sound->info().scale / sound->info().rate;
  }

  // A file with sound and no video stream gives the sound alone, counted in
  // blocks of 1/25 s.
  bool SetUpSoundOnly(double seconds) {
    constexpr std::uint32_t kBlocksPerSecond = 25;
    // AC-3 is switched off for sound alone. Conforming gives 48 kHz for DVD and 44.1 kHz for the
    // other discs, and stereo is requested only for Video CD.
    encoder_->SetAc3BitRate(0);
    if (conform_ && (kind_ == kTargetVideoCd || kind_ == kTargetSuperVcd || kind_ == kTargetDvd))
      audio_->ConformTo(kind_ == kTargetDvd ? 48000 : 44100, kind_ == kTargetVideoCd);
    else
      audio_->ConformTo(0, false);
    if (!audio_->Prepare(kBlocksPerSecond, 1)) return Refuse("the source's sound cannot be read");
    audio_ready_ = true;
    AddSoundChanges();
    // A header that understates the track must not cut it: the reader says
    // when the sound ends.
    const double blocks = std::ceil(std::max(seconds, 1.0) * kBlocksPerSecond * 2) + kBlocksPerSecond;
    // For example, 0 s counts as 1 s, giving 50 + 25 = 75 blocks. Very long tracks are capped at
    // INT32_MAX / 4.
    audio_blocks_ = static_cast<std::int32_t>(std::min(blocks, static_cast<double>(INT32_MAX / 4)));
    return true;
  }

  void CloseAll() {
    // The frame source is closed only if this run used it, and the flag is cleared so a later
    // close does not repeat it.
    if (use_media_source_ && media_source_) media_source_->Close();
    use_media_source_ = false;
    if (video_) video_->Close();
    if (audio_) audio_->Close();
  }

  // Runs on the worker thread and takes its own copy of the description, whose address Encode
  // uses. worker_done_ is set last, so anyone waiting for it sees the readers already closed.
  void Work(SourceDescription description) {
    audio_->BeginRun();
    encoder_->Encode(&GetVideoFrame, &GetAudioBlock, &SpareCallback, this, &description);
    audio_->EndRun();
    CloseAll();
    worker_done_ = true;
  }

  // Destroying the job ends its run: a stop is requested until the worker
  // notices, and the callbacks refuse to deliver meanwhile.
  void EndWorker() {
    if (!worker_.joinable()) return;
    abandoning_ = true;
    // The sink is detached first so that no event reaches a caller that is going away. Stop is
    // then repeated every 5 ms until the worker reports done.
    if (encoder_) encoder_->SetSink(nullptr);
    while (!worker_done_.load()) {
      if (encoder_) encoder_->Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker_.join();
  }

  static std::int32_t GetVideoFrame(void* context, std::int32_t frame_number,
                                    FrameHolder* holder, std::int32_t* line_bytes,
                                    std::int32_t, std::int32_t) {
    auto* job = static_cast<AviToMpegJobObject*>(context);
    // Once abandoning, every request fails so that the encoder stops pulling frames.
    if (job->abandoning_ || holder == nullptr || line_bytes == nullptr) return kFeedReadError;
    // The picture number is mapped to a source frame before reading.
    return job->video_->ReadFrame(*holder, *line_bytes, job->SourceFrame(frame_number)) ? kFeedOk
                                                                                          : kFeedReadError;
  }

  static std::int32_t GetPlanarFrame(void* context, std::int32_t frame_number, PlanarFrame* out) {
    auto* job = static_cast<AviToMpegJobObject*>(context);
    if (job->abandoning_ || out == nullptr) return kFeedReadError;
    const PlanarFrame* p = job->video_->ReadPlanes(job->SourceFrame(frame_number));
    if (p == nullptr) return kFeedReadError;
    *out = *p;
    return kFeedOk;
  }

  std::int64_t SourceFrame(std::int32_t frame_number) const {
    // Out-of-range pictures are clamped. For example, at 24/1 coded at 25/1, picture 25 maps to 25
    // × 24 / 25 = 24, plus first_frame_, and never past last_frame_.
    std::int64_t n = frame_number < 0 ? 0 : std::min(frame_number, frame_count_ - 1);
    std::int64_t source = source_frame_of(shape_, plan_, n) + first_frame_;
    return std::min<std::int64_t>(source, last_frame_);
  }

  static std::int32_t GetAudioBlock(void* context, std::int32_t, std::int32_t* advance,
                                    std::int32_t* byte_count, std::int32_t,
                                    std::uint8_t*** buffer_ref, std::int32_t) {
    auto* job = static_cast<AviToMpegJobObject*>(context);
    if (job->abandoning_) return kFeedReadError;
    // The encoder is told how many pictures each block covers: frame_repeat_ when it is whole,
    // otherwise 1, matching the block size chosen in PrepareAudio.
    if (advance) *advance = job->frame_repeat_ > 0 ? job->frame_repeat_ : 1;
    std::int32_t count = 0;
    std::uint8_t* data = nullptr;
    int code = job->audio_->ReadBlock(count, data);
    if (byte_count) *byte_count = count;
    // The data pointer is written only when both levels of the reference are non-null.
    if (buffer_ref && *buffer_ref) **buffer_ref = data;
    // The reader's result code is returned unchanged.
    return code;
  }

  static std::int32_t SpareCallback() { return 0; }

  MpegEncoder* encoder_ = nullptr;
  MediaSource* media_source_ = nullptr;
  std::thread worker_;
  PreviewSurface* preview_ = nullptr;
  bool use_media_source_ = false;
  std::unique_ptr<AudioReader> audio_;
  std::unique_ptr<VideoFrameReader> video_;
  ConvertSink* sink_ = nullptr;
  std::string source_path_;
  std::string output_path_;
  bool source_refused_ = false;
  bool output_refused_ = false;
  bool video_ready_ = false;
  // A value of 0 means each source frame stands for a fraction of pictures, so sound blocks follow
  // the picture rate.
  std::int32_t frame_repeat_ = 1;
  std::int32_t width_ = 0, height_ = 0;
  // Counted in coded pictures, while first_frame_ and last_frame_ are source frame numbers.
  std::int32_t frame_count_ = 0;
  std::int32_t bit_depth_ = 0;
  std::int32_t first_frame_ = 0, last_frame_ = 0;
  bool audio_ready_ = false;
  bool sound_dropped_ = false;
  std::int32_t kind_ = kTargetMpeg1;
  // May be replaced by ChooseStandard, and ClearState does not reset it.
  bool pal_ = true;
  bool conform_ = true;
  bool standard_from_source_ = false;
  SourceShape shape_;
  ConformPlan plan_;
  platform::PlanarTarget planar_target_;
  // Used only when the source is sound alone.
  std::int32_t audio_blocks_ = 0;
  std::int32_t audio_track_ = -1;
  std::string last_error_;
  std::string adjustments_;
  std::string output_made_;
  std::int32_t average_bit_rate_ = 0;
  // Hears the run's end before the caller's sink, to keep the reason.
  struct Relay final : ConvertSink {
    void OnError(const char* text) override {
      {
        std::lock_guard<std::mutex> hold(lock);
        failed = true;
        // The encoder's message is read on the worker thread at the moment of failure, under the
        // lock that LastError also takes.
        reason = encoder != nullptr ? encoder->LastMessage() : "";
        if (reason.empty()) reason = "the encoder could not convert the source";
      }
      if (target) target->OnError(text);
    }
    void OnSpare(std::int32_t value) override {
      if (target) target->OnSpare(value);
    }
    void OnCompleted() override {
      if (target) target->OnCompleted();
    }
    void OnProgress(std::int32_t value) override {
      if (target) target->OnProgress(value);
    }
    ConvertSink* target = nullptr;
    MpegEncoder* encoder = nullptr;
    std::mutex lock;
    bool failed = false;
    std::string reason;
  } relay_;
  // Starts true so that the first Start does not wait. The worker sets it once everything is
  // closed.
  std::atomic<bool> worker_done_{true};
  // Written by EndWorker and read by the callbacks on the worker thread.
  std::atomic<bool> abandoning_{false};
};

}  // namespace

EngineObject* construct_avitompeg() { return construct_kind<AviToMpegJobObject>(); }

}  // namespace corvexa::core
