/*
 * Scans an MPEG-1 or MPEG-2 video elementary stream to fill a VideoInfo and to write one VideoUnit
 * record per coded frame to a temporary units file. scan_video first captures and parses the
 * leading sequence header. It can then run a separate pass over the first group of pictures to
 * detect pulldown. After that it walks every start code with a BitReader. Sequence and GOP headers
 * are kept as pending, so the next picture's unit begins at them; VideoWalk closes the previous
 * unit, assigns PTS and DTS, and tracks the largest bit count over one second of pictures. Peak
 * and average rates are derived at the end, and on any failure the units file is truncated to
 * empty.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "mpeg/mux/bit_reader.h"
#include "mpeg/mux/record_writer.h"
#include "mpeg/mux/scanner.h"
#include "mpeg/settings/encoder_context.h"

namespace corvexa::mpeg::mux {

namespace {

constexpr std::uint32_t kPictureCode = 0x00;
constexpr std::uint32_t kUserDataCode = 0xB2;
constexpr std::uint32_t kSequenceHeaderCode = 0xB3;
constexpr std::uint32_t kExtensionCode = 0xB5;
constexpr std::uint32_t kSequenceEndCode = 0xB7;
constexpr std::uint32_t kGopCode = 0xB8;

// Slice start codes fill 0x01..0xAF; every other value is a header code.
bool is_slice(std::uint32_t code) { return code >= 0x01 && code <= 0xAF; }

// Reads the first sequence header with its extensions (up to the first GOP or
// picture start code, at most 256 bytes) and detects pulldown from the picture
// coding extensions of the first group.
bool capture_first_header(EncoderContext& ctx, const std::string& path, VideoInfo& info,
                          bool& has_extension) {
  File f;
  if (!f.open_read(path)) {
    report_message(ctx, "Input file %s was not found.", path.c_str());
    return false;
  }
  std::uint8_t head[kMaxSequenceHeader + 4] = {};
  long long n = f.read_some(head, sizeof head);
  // The stream must open with a sequence header start code and supply the 12 bytes
  // parse_sequence_header reads: 4 code bytes plus 8 header bytes.
  if (n < 12 || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != kSequenceHeaderCode) {
    report_message(ctx, "Invalid MPEG Video stream header.");
    return false;
  }
  // If no GOP or picture start code appears within kMaxSequenceHeader bytes, the whole captured
  // window counts as the header.
  int length = static_cast<int>(n < kMaxSequenceHeader ? n : kMaxSequenceHeader);
  has_extension = false;
  // The bound i + 3 < n keeps head[i + 3] inside the bytes actually read.
  for (int i = 4; i + 3 < static_cast<int>(n) && i < kMaxSequenceHeader; ++i) {
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1) {
      std::uint8_t code = head[i + 3];
      if (code == kGopCode || code == kPictureCode) {
        length = i;
        break;
      }
      // An extension start code inside the header is what scan_video later takes as the MPEG-2
      // signal.
      if (code == kExtensionCode) has_extension = true;
    }
  }
  std::memcpy(info.first_sequence_header, head, static_cast<std::size_t>(length));
  info.first_sequence_header_length = length;
  return parse_sequence_header(ctx, head, length, info);
}

// Pulldown from the repeat_first_field flags of the first group's pictures.
int detect_pulldown(const std::string& path) {
  BitReader r;
  if (!r.open(path)) return 0;
  bool after_picture = false;
  bool any_rff = false, rff_at_zero = false;
  unsigned tref = 0;
  int groups = 0, sequences = 0;
  while (r.next_start_code()) {
    r.get_bits(24);
    std::uint32_t code = r.get_bits(8);
    // Only the first sequence and its first group are examined; the second sequence header or GOP
    // ends the pass.
    if (code == kSequenceHeaderCode && ++sequences > 1) break;
    if (code == kGopCode && ++groups > 1) break;
    if (code == kPictureCode) {
      // continue skips the after_picture reset, so the very next start code is tested as this
      // picture's coding extension.
      tref = r.get_bits(10);
      after_picture = true;
      continue;
    }
    if (code == kExtensionCode && after_picture && r.peek_bits(4) == 8) {
      // Skips the extension id, f_codes, intra_dc_precision, picture_structure and six one-bit
      // flags, so the next bit read is repeat_first_field.
      r.get_bits(4 + 16 + 2 + 2 + 6);
      if (r.get_bits(1)) {
        any_rff = true;
        if (tref == 0) rff_at_zero = true;
      }
    }
    after_picture = false;
  }
  if (!any_rff) return 0;
  // 2 when the picture with temporal reference 0 repeats a field, 1 when only other pictures do;
  // scan_video reports 1 as 2:3 and 2 as 3:2.
  return rff_at_zero ? 2 : 1;
}

// Per-picture state for the main scan: the unit being built, headers waiting for the next picture,
// the decode counter and the one-second bit window.
struct VideoWalk {
  VideoWalk(EncoderContext& c, const VideoScanOptions& o, VideoInfo& i, RecordWriter& w,
            const std::string& path)
      : ctx(c), options(o), info(i), out(w), units_path(path) {}

  EncoderContext& ctx;
  const VideoScanOptions& options;
  VideoInfo& info;
  RecordWriter& out;
  const std::string& units_path;

  // While unit_open is set, cur describes the picture whose bytes begin at unit_start; it is
  // written once the next unit's start is known.
  bool unit_open = false;
  std::int64_t unit_start = 0;
  VideoUnit cur;
  // Byte position of the first sequence or GOP header seen since the last picture, or -1 when
  // none; pending_flags ORs 1 for a sequence header and 2 for a GOP.
  std::int64_t pending_start = -1;
  std::uint16_t pending_flags = 0;
  // Number of pictures started so far in decode order; it also selects the ring slot.
  unsigned decode_index = 0;
  // Decode index of the first picture after the latest GOP header; temporal references are counted
  // from it.
  unsigned gop_start = 0;
  bool gop_pending = false;
  bool second_field_expected = false;
  // Scan-offset block search of the current I picture.
  bool svcd_search = false;
  std::int64_t picture_pos = 0;
  // Statistics: the most bits in any run of `window` pictures (one second),
  // from the start positions of the last `window` pictures.
  int window = 25;
  std::vector<double> starts_ring;
  double max_window_bits = 0;
  int pulldown = 0;
  double period = 0;

  // With pulldown, each pair of frames lasts five fields. For pulldown 1, n = 0, 1, 2, 3 start at
  // 0, 1.5, 2.5 and 4 periods; pulldown 2 gives 0, 1, 2.5, 3.5.
  double display_start(long long n) const {
    if (pulldown == 0) return static_cast<double>(n) * period;
    double field = period / 2;
    long long pair = n / 2;
    int long_first = pulldown == 1 ? 3 : 2;
    return (5.0 * static_cast<double>(pair) + ((n % 2) ? long_first : 0)) * field;
  }

  bool complete(std::int64_t end) {
    if (!unit_open) return true;
    // The unit runs up to the next unit's start, so any headers before a picture are counted with
    // that picture.
    cur.size = static_cast<std::uint32_t>(end - unit_start);
    if (cur.insert_offset != 0) cur.size += kScanOffsetBlockSize;
    if (cur.type >= 1 && cur.type <= 4) {
      info.type_count[cur.type]++;
      info.type_bytes[cur.type] += cur.size;
    }
    if (!out.write_video(cur)) {
      report_message(ctx, "Error writing to temporary video units file %s.", units_path.c_str());
      return false;
    }
    unit_open = false;
    return true;
  }

  bool picture(std::int64_t pos, unsigned tref, unsigned type, unsigned structure) {
    // The first field of a field pair opens the unit and the second field is folded into it; frame
    // pictures (structure 3) reset the pairing.
    if (structure != 3) {
      if (second_field_expected) {
        second_field_expected = false;
        return true;  // same frame, same unit
      }
      second_field_expected = true;
    } else {
      second_field_expected = false;
    }
    std::int64_t start = pending_start >= 0 ? pending_start : pos;
    if (!complete(start)) return false;
    // window_end must read the ring slot before it is overwritten, because that slot still holds
    // the start of the picture `window` places earlier.
    window_end(static_cast<double>(start) * 8.0);
    starts_ring[decode_index % starts_ring.size()] = static_cast<double>(start) * 8.0;
    if (gop_pending) {
      gop_start = decode_index;
      gop_pending = false;
    }
    cur = VideoUnit{};
    cur.type = static_cast<std::uint16_t>(type);
    cur.flags = pending_flags;
    // Bytes of headers in front of the picture header, clamped to 16 bits.
    cur.header_bytes = static_cast<std::uint16_t>(pos - start > 0xFFFF ? 0xFFFF : pos - start);
    long long disp = static_cast<long long>(gop_start) + tref;
    // PTS is the display slot at GOP start plus temporal reference, shifted by one period.
    cur.pts = display_start(disp) + period;
    cur.dts = decode_index == 0 ? 0.0 : display_start(decode_index - 1LL) + period;
    // Without pulldown, DTS is plain decode order times the period, so the first picture gets 0
    // and DTS trails PTS by one period for in-order pictures.
    if (pulldown == 0) cur.dts = decode_index * period;
    // Only the first picture after a GOP header carries the GOP's reference time.
    if (decode_index == gop_start && (pending_flags & 2))
      cur.gop_reference_ticks = static_cast<std::uint32_t>(display_start(tref));
    if (decode_index == 0 || cur.pts < info.earliest_pts) info.earliest_pts = cur.pts;
    unit_start = start;
    unit_open = true;
    pending_start = -1;
    pending_flags = 0;
    ++decode_index;
    info.pictures++;
    svcd_search = options.svcd_scan_offsets && type == kPictureI;
    picture_pos = pos;
    return true;
  }

  // A second of pictures ends at bit position `end`: the `window` pictures
  // before it, when there are that many.
  void window_end(double end) {
    // Example with window 25: at decode_index 25, slot 0 holds picture 0's start, so the
    // difference is the bits of pictures 0 to 24.
    if (decode_index < static_cast<unsigned>(window)) return;
    double bits = end - starts_ring[decode_index % starts_ring.size()];
    if (bits > max_window_bits) max_window_bits = bits;
  }

  void header_start(std::int64_t pos, std::uint16_t flag) {
    // Keeps the earliest header position when a sequence header and a GOP header both precede one
    // picture.
    if (pending_start < 0) pending_start = pos;
    pending_flags |= flag;
  }

  // Start codes between an I picture's header and its first slice decide
  // where the scan-offset block goes.
  void svcd_check(std::uint32_t code, std::int64_t pos, BitReader& r) {
    if (!svcd_search) return;
    if (code == kUserDataCode) {
      // The reader has already consumed the user data start code, so this peeks at the first
      // payload bits.
      if (r.peek_bits(16) == 0x100E) {
        svcd_search = false;  // the encoder wrote the block itself
        return;
      }
    } else if (!is_slice(code)) {
      // Other header codes, such as extensions, leave the search open.
      return;
    }
    svcd_search = false;
    std::int64_t offset = pos - picture_pos;
    if (offset > 0 && offset <= 0xFFFF) cur.insert_offset = static_cast<std::uint16_t>(offset);
  }
};

}  // namespace

bool parse_sequence_header(EncoderContext& ctx, const std::uint8_t* bytes, int length,
                           VideoInfo& info) {
  if (length < 12) {
    report_message(ctx, "Invalid MPEG Video stream header.");
    return false;
  }
  const std::uint8_t* p = bytes + 4;
  // Fields after the start code: 12-bit width, 12-bit height, 4-bit aspect, 4-bit frame rate code,
  // then the 18-bit bit rate.
  info.horizontal_size = (p[0] << 4) | (p[1] >> 4);
  info.vertical_size = ((p[1] & 0x0F) << 8) | p[2];
  info.aspect_ratio = p[3] >> 4;
  info.frame_rate_code = p[3] & 0x0F;
  info.bit_rate = (static_cast<unsigned>(p[4]) << 10) | (p[5] << 2) | (p[6] >> 6);
  if (((p[6] >> 5) & 1) == 0) {
    // 82 bits is the 32-bit start code plus the fields before the marker bit.
    report_message(ctx, "Error in MPEG stream at offset (bits) %.0f: supposed marker bit not found.",
                   32.0 + 12 + 12 + 4 + 4 + 18);
    return false;
  }
  // 10-bit VBV size follows the marker, then the constrained parameters flag.
  info.vbv_buffer_size = ((p[6] & 0x1F) << 5) | (p[7] >> 3);
  info.constrained_parameters_flag = (p[7] >> 2) & 1;
  return true;
}

bool scan_video(EncoderContext& ctx, const std::string& stream_path, TempFile& units,
                const VideoScanOptions& options, VideoInfo& info, unsigned& unit_count,
                double& total_bytes) {
  info = VideoInfo{};
  unit_count = 0;
  total_bytes = 0;
  // On any failure the units file is cut back to empty, so no partial records remain.
  auto fail = [&]() {
    units.file().seek(0);
    units.file().truncate_here();
    return false;
  };

  bool has_extension = false;
  if (options.pulldown_mode == 3)
    report_message(ctx, "Scanning video stream for a sequence header and pulldown type ...");
  else
    report_message(ctx, "Scanning video stream for a sequence header ...");
  if (!capture_first_header(ctx, stream_path, info, has_extension)) return fail();
  info.mpeg2 = has_extension;

  double rate = frame_rate_of_code(info.frame_rate_code);
  // A frame rate code with no known rate falls back to 25 fps.
  if (rate <= 0) rate = 25.0;
  int pulldown = 0;
  if (has_extension) {
    if (options.pulldown_mode == 3) {
      pulldown = detect_pulldown(stream_path);
      if (pulldown == 1) report_message(ctx, "2:3 pulldown detected ...");
      else if (pulldown == 2) report_message(ctx, "3:2 pulldown detected ...");
      else report_message(ctx, "no pulldown detected ...");
    } else if (options.pulldown_mode == 1 || options.pulldown_mode == 2) {
      pulldown = options.pulldown_mode;
    }
  }
  bool rate_30 = std::lround(rate) == 30;
  // Pulldown is kept only for streams whose rounded rate is 30, covering both 29.97 and 30.
  if (!rate_30) pulldown = 0;
  info.pulldown = pulldown;
  info.frame_period = kTicksPerSecond / rate;

  BitReader r;
  if (!r.open(stream_path)) {
    report_message(ctx, "Input file %s was not found.", stream_path.c_str());
    return fail();
  }
  File probe;
  double file_size = 0;
  // The file size only drives progress reports; 0 switches them off.
  if (probe.open_read(stream_path)) file_size = static_cast<double>(probe.size());
  probe.close();

  RecordWriter out(units.file(), options.with_extension);
  VideoWalk walk(ctx, options, info, out, units.path());
  walk.period = info.frame_period;
  walk.pulldown = pulldown;
  // With pulldown the pictures are film frames, so 24 of them make one second.
  walk.window = pulldown != 0 ? 24 : static_cast<int>(std::lround(rate));
  if (walk.window < 1) walk.window = 1;
  walk.starts_ring.assign(static_cast<std::size_t>(walk.window), 0.0);

  bool expect_coding_extension = false;
  std::int64_t picture_pos = 0;
  unsigned picture_tref = 0, picture_type = 0;
  int last_percent = -1;
  while (r.next_start_code()) {
    // The position is taken before the start code is consumed, so units begin at the 00 00 01
    // prefix.
    std::int64_t pos = r.byte_position();
    r.get_bits(24);
    std::uint32_t code = r.get_bits(8);
    if (expect_coding_extension) {
      expect_coding_extension = false;
      // In MPEG-2 the start code right after a picture header must be a picture coding extension
      // (id 8); the picture is only recorded once its structure is known.
      if (code != kExtensionCode || r.peek_bits(4) != 8) {
        report_message(ctx, "Invalid MPEG2 Video stream, no picture coding extension present.");
        return fail();
      }
      // Skips the extension id, f_codes and intra_dc_precision to reach the 2-bit
      // picture_structure.
      r.get_bits(4 + 16 + 2);
      unsigned structure = r.get_bits(2);
      if (!walk.picture(picture_pos, picture_tref, picture_type, structure)) return fail();
      continue;
    }
    // Every start code except the consumed coding extension is offered to the scan-offset search
    // before the switch.
    walk.svcd_check(code, pos, r);
    switch (code) {
      case kSequenceHeaderCode:
        info.sequence_headers++;
        walk.header_start(pos, 1);
        break;
      case kExtensionCode:
        info.mpeg2 = true;
        break;
      case kGopCode:
        info.gops++;
        walk.gop_pending = true;
        walk.header_start(pos, 2);
        break;
      case kSequenceEndCode:
        info.sequence_ends++;
        break;
      case kPictureCode: {
        picture_tref = r.get_bits(10);
        picture_type = r.get_bits(3);
        picture_pos = pos;
        if (stop_requested(ctx)) return fail();
        if (info.mpeg2) {
          expect_coding_extension = true;
        } else if (!walk.picture(pos, picture_tref, picture_type, 3)) {
          return fail();
        }
        if (file_size > 0) {
          int percent = static_cast<int>(static_cast<double>(pos) * 100.0 / file_size);
          if (percent != last_percent) {
            last_percent = percent;
            report_progress(ctx, percent, "Scanning video stream: %d%% - byte offset %.0f of %.0f.",
                            percent, static_cast<double>(pos), file_size);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  if (r.failed()) {
    report_message(ctx, "Error reading video stream %s.", stream_path.c_str());
    return fail();
  }
  if (expect_coding_extension) {
    report_message(ctx, "Invalid MPEG2 Video stream, no picture coding extension present.");
    return fail();
  }
  std::int64_t end = r.byte_position();
  // Closes the last full window with the stream end as its end position.
  walk.window_end(static_cast<double>(end) * 8.0);
  if (!walk.complete(end) || !out.flush()) {
    report_message(ctx, "Error writing to temporary video units file %s.", units.path().c_str());
    return fail();
  }
  if (info.pictures == 0) {
    report_message(ctx, "File %s is not a 11172-2 or 13818-2 Video stream.", stream_path.c_str());
    return fail();
  }

  info.stream_length = static_cast<double>(end);
  double period_s = 1.0 / rate;
  // Pulldown streams are timed at the film rate: 24000/1001 for frame rate code 4, 24 otherwise.
  if (pulldown != 0) period_s = info.frame_rate_code == 4 ? 1001.0 / 24000.0 : 1.0 / 24.0;
  double max_bits = walk.max_window_bits;
  if (info.pictures < static_cast<unsigned>(walk.window)) {
    // Shorter than one second: the whole stream stands for the second.
    max_bits = info.stream_length * 8.0 / (info.pictures * period_s);
  }
  // Multiplying by 0.0025 divides by 400, giving the peak rate in 400 bit/s units, rounded up.
  info.computed_max_rate = static_cast<unsigned>(std::ceil(max_bits * 0.0025));
  info.computed_avg_rate = static_cast<unsigned>(
      std::ceil(info.stream_length / info.pictures / period_s * 0.0008) * 25);
  unit_count = info.pictures;
  total_bytes = info.stream_length;
  report_message(ctx, "  Found %d picture headers.", static_cast<int>(info.pictures));
  print_video_info(ctx, info, options.svcd_target);
  return true;
}

}  // namespace corvexa::mpeg::mux
