// Reads the source AVI's sound for the conversion job: one video frame's
// worth of 16-bit PCM per block, at 32000, 44100 or 48000 Hz.
//
// PCM and MP3 at rates that a whole factor brings to one of those are read
// from the file's chunks (MP3 decoded by MYMPGLIB) and their samples
// repeated by the factor. Everything else is decoded and resampled by the
// platform, so that no source loses its sound. A reader told to conform
// delivers one given rate (resampled, never repeated) and, when asked,
// two channels.
//
// Blocks are cut from what the source gave so far, and the source is read
// only as far as the next block needs: every sample reaches some block, and
// what waits between blocks stays below one block and one read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_byte_run.h"
#include "corvexa/mp3_decoder.h"
#include "corvexa/zelavilib.h"
#include "platform/avi_sample_reader.h"
#include "platform/avi_services.h"
#include "platform/decoded_audio.h"
#include "platform/pcm_resampler.h"

namespace corvexa::core {

class AudioReader {
 public:
  AudioReader();
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // True when the file's sound can be read at all; `track` is which of its
  // sound streams (from 0).
  bool Open(const std::string& path, int track = 0);
  // The sound of a file that is not AVI, decoded by the platform; true when
  // it has sound the platform decodes. `track` as above, -1 the one players
  // choose; the sound is placed on the clock of the file's video, as its
  // time stamps say.
  bool OpenMedia(const std::string& path, int track = -1);
  // Before Prepare: deliver `sample_rate` Hz (0: a rate of the source's
  // family, as above), with two channels when `stereo` (one channel is
  // then doubled).
  void ConformTo(int sample_rate, bool stereo);
  // Sizes the blocks for a video of video_rate / video_scale frames per
  // second and finds the rate factor; false leaves the job without sound.
  bool Prepare(std::uint32_t video_rate, std::uint32_t video_scale);
  struct Output {
    int sample_rate = 0;
    bool stereo = false;
    int bits = 0;
  };
  Output Describe() const;
  // The next block. 0 = success, 4 = read failure, 50 = no more audio.
  int ReadBlock(std::int32_t& byte_count, std::uint8_t*& data);
  // The source's own rate and channels, as the file gives them.
  int source_rate() const { return source_rate_; }
  int source_channels() const { return source_channels_ > 0 ? source_channels_ : channels_; }
  // Before a run: blocks start again from the beginning, and the MP3 decoder
  // is set up; after it, the decoder's input is freed.
  void BeginRun();
  void EndRun();
  void Close();

  // Exposed for tests.
  int rate_factor() const { return rate_factor_; }
  int frame_samples() const { return frame_samples_; }
  std::size_t waiting_bytes() const { return ready_.size() - ready_offset_; }
  bool decoded_by_platform() const { return decoded_ != nullptr; }
  bool has_fallback() const { return fallback_source_ != nullptr; }
  // Makes every read through the platform fail, so that the engine's own
  // reader has to take over (for tests).
  void FailPlatformReadsForTest() { fail_platform_reads_ = true; }

 private:
  bool PrepareDecoded(double fps);
  bool FinishPrepare(std::uint32_t video_rate, std::uint32_t video_scale);
  bool ReadRaw(std::int32_t& got);
  // Platform or engine reader, whichever holds the whole index.
  bool ReadInput(std::int32_t& got);
  // Reads the next piece of the source into ready_; 0, 4 or 50.
  int PullSource();
  int PullPcm();
  int PullMp3();
  // Turns a piece of source PCM into the delivered form, onto ready_.
  void Deliver(const std::uint8_t* pcm, std::int32_t length);
  // Adds delivered-rate PCM to ready_, doubling a single channel if asked.
  void Append(const std::uint8_t* pcm, std::size_t length);
  std::int64_t BlockSamples(std::int64_t block) const;
  void FreeBuffers();
  void OpenFallback(const std::string& path);
  void CloseFallback();
  bool ReadFallback(std::int32_t& got);

  std::vector<std::uint8_t> raw_buffer_;
  std::vector<std::uint8_t> rate_buffer_;
  std::vector<std::uint8_t> wide_buffer_;
  int sample_rate_ = 0;
  std::int32_t block_bytes_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  std::int32_t frame_samples_ = 0;
  std::shared_ptr<platform::AviStream> stream_;
  std::unique_ptr<platform::AviSampleReader> samples_;
  int rate_factor_ = 1;
  bool is_mp3_ = false;
  bool prepared_ = false;
  bool first_read_ = true;
  std::int64_t position_ = 0;  // sample frames; bytes for MP3
  // Delivered-form PCM waiting for the next block, and the block itself.
  std::vector<std::uint8_t> ready_;
  std::size_t ready_offset_ = 0;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> mp3_area_;
  std::int64_t block_number_ = 0;
  bool source_ended_ = false;
  // Blocks are video frames of video_rate_ / video_scale_ per second.
  std::uint32_t video_rate_ = 0, video_scale_ = 1;
  int source_rate_ = 0;
  int source_channels_ = 0;  // of sound the platform decodes (and mixes down)
  int conform_rate_ = 0;
  bool conform_stereo_ = false;
  bool double_channel_ = false;
  std::unique_ptr<platform::PcmResampler> resampler_;
  Mp3Decoder* mp3_ = nullptr;
  std::unique_ptr<platform::DecodedAudio> decoded_;
  std::string media_path_;  // a file that is not AVI, its sound decoded
  int media_track_ = -1;
  std::int64_t media_origin_ = 0;  // when the video's first picture is due
  bool decoded_rewound_ = true;
  // The engine's own reader, for blocks the platform cannot read.
  Zelavilib* fallback_ = nullptr;
  AviFileApi* fallback_file_ = nullptr;
  AviAudioSource* fallback_source_ = nullptr;
  ChunkByteRun fallback_bytes_;
  bool prefer_fallback_ = false;
  bool fail_platform_reads_ = false;
};

}  // namespace corvexa::core
