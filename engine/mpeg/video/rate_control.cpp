/*
 * Maps quantiser_scale_code values to the quantisers the macroblock records hold and back again,
 * on the linear scale (twice the code) or through the kNonLinearScale table. It also provides the
 * fixed-quantiser rate control, which gives every slice and macroblock one picture quantiser
 * derived from vbr_mquant, with B pictures scaled by kBQuantiserRatio. That control counts each
 * recorded quantiser in the run statistics.
 */
#include "mpeg/video/rate_control.h"

#include <algorithm>

#include "mpeg/video/video_encoder.h"
#include "mpeg/video/vlc_tables.h"

namespace corvexa::mpeg::video {

namespace {
// B quantiser over the I/P one, in 256ths.
constexpr int kBQuantiserRatio = 320;
}  // namespace

int quantiser_for_code(int q_scale_type, int code) {
  // Out-of-range codes are clamped to 1..31 first, so linear code 40 gives 62.
  if (code < 1) code = 1;
  if (code > 31) code = 31;
  return q_scale_type ? kNonLinearScale[code] : 2 * code;
}

int code_for_quantiser(int q_scale_type, int quantiser) {
  return q_scale_type ? non_linear_code(quantiser) : quantiser / 2;
}

int coarser_quantiser(int q_scale_type, int quantiser) {
  if (!q_scale_type) return quantiser < 62 ? quantiser + 2 : 62;
  const int code = non_linear_code(quantiser);
  return kNonLinearScale[code < 31 ? code + 1 : 31];
}

int picture_quantiser(int pict_type, int q_scale_type, int code) {
  const int base = quantiser_for_code(q_scale_type, code);
  if (pict_type != kPictureB) return base;
  // This applies the 320/256 ratio with rounding: base 10 gives (3200+128)/256 = 13, which the
  // linear branch rounds up to an even quantiser, 2*((13+1)/2) = 14.
  const int wanted = (base * kBQuantiserRatio + 128) / 256;
  return q_scale_type ? kNonLinearScale[non_linear_code(std::min(wanted, 112))]
                      : 2 * std::clamp((wanted + 1) / 2, 1, 31);
}

void count_quantiser(Statistics& st, int q) {
  if (q > st.max_mquant) st.max_mquant = q;
  if (q < st.min_mquant) st.min_mquant = q;
  st.mquant_sum += q;
  ++st.mquant_count;
}

double write_zero_stuffing(BitWriter& bs, double shortfall) {
  const double start = bs.bits_written();
  const long n = static_cast<long>(shortfall);
  // The shortfall is rounded up to whole words: 40 bits writes (40+31)/32 = 2 words, or 64 bits,
  // and zero or a negative shortfall writes none. The returned count includes the alignment bits.
  for (long words = (n + 31) / 32; words > 0; --words) bs.write_bits(0, 32);
  bs.byte_align();
  return bs.bits_written() - start;
}

namespace {

class FixedQuantiser final : public RateControl {
 public:
  void sequence_start(VideoEncoder&) override {}
  void gop_start(VideoEncoder&, int, int) override {}
  void picture_start(VideoEncoder&) override {}
  // The model does not run in variable-rate streams; a fixed value stands.
  int vbv_delay(VideoEncoder&) override { return 0xFFFF; }
  int slice_quantiser(VideoEncoder& e) override { return fixed(e); }
  int macroblock_quantiser(VideoEncoder& e, int) override { return fixed(e); }
  void record_quantiser(VideoEncoder& e, int q) override { count_quantiser(e.stats, q); }
  void picture_end(VideoEncoder&) override {}
  // The quantiser depends only on the picture type and the settings, never on the bits written so
  // far.
  bool rows_independent() const override { return true; }

 private:
  static int fixed(const VideoEncoder& e) {
    return picture_quantiser(e.pict_type, e.q_scale_type, e.s.vbr_mquant);
  }
};

}  // namespace

std::unique_ptr<RateControl> make_fixed_quantiser_control() {
  return std::make_unique<FixedQuantiser>();
}

}  // namespace corvexa::mpeg::video
