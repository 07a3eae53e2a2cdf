#include <algorithm>
#include <cmath>

#include "mpeg/video/bounded_rate.h"

namespace corvexa::mpeg::video {

namespace {
// Over how many seconds of GOPs a filling run spends what it saved.
constexpr double kFillBankSeconds = 2.0;
}  // namespace

GopDecision decide_gop(const GopLimits& limits, double bits, int q, bool redone_large) {
  GopDecision d;
  d.quantiser = q;
  const bool large = (bits > limits.max_bits || bits > limits.allowed) && q < 31;
  // Once coarser for being too large, a GOP is not made finer again: the two
  // bounds could otherwise chase each other for ever.
  const bool small = bits < limits.min_bits && !redone_large && q > 1;
  if (small) {
    const double target = std::min(limits.min_bits, limits.allowed);
    int next = target > 0 ? static_cast<int>(std::floor(bits / target * q + 0.5)) + 1 : q;
    if (next >= q) next = q - 1;
    d.quantiser = std::clamp(next, 1, 31);
    d.redo = true;
  } else if (large) {
    const double target = std::min(limits.max_bits, limits.allowed);
    int next = target > 0 ? static_cast<int>(std::min(std::floor(bits / target * q + 0.5), 31.0)) : 31;
    if (next <= q) next = q + 1;
    d.quantiser = std::clamp(next, 1, 31);
    d.too_large = true;
    d.redo = true;
  }
  return d;
}

bool BoundedRate::wanted(const WorkingSettings& s) {
  return !s.constant_bit_rate && (s.max_bit_rate > 0 || s.avg_bit_rate > 0 || s.min_bit_rate > 0);
}

namespace {

// Share of a GOP's bound the prediction aims at: what a prediction misses by
// costs a second coding of the whole GOP.
constexpr double kAim = 0.95;
// Relative bits times quantiser of I, P and B frames until each is measured.
constexpr double kTypicalComplexity[3] = {160, 60, 42};

}  // namespace

bool BoundedRate::start(VideoEncoder& e) {
  if (!snapshot_.allocate(e)) return false;
  if (!snapshot_.take(e)) {
    report_message(e.ctx, "Unable to save the video stream position.");
    return false;
  }
  q0_ = e.s.vbr_mquant;
  gop_counter_ = 1;
  fill_ = e.ctx.fill_average && e.s.avg_bit_rate > 0;
  bank_ = e.s.avg_bit_rate > 0 && !fill_ ? 40000000.0 : 0.0;
  begin_gop(e, 0, q0_);
  return true;
}

GopLimits BoundedRate::limits(const VideoEncoder& e, int n) const {
  const WorkingSettings& s = e.s;
  const double fr = s.frame_rate;
  GopLimits limits;
  if (s.max_bit_rate > 0) {
    // A short last GOP, an I frame and a few others, is held to the second
    // it ends rather than to its own share of one.
    const int window = static_cast<int>(std::lround(fr));
    const bool short_last = gop_index_ + n >= e.nframes && n < s.gop_size;
    limits.max_bits = short_last ? std::numeric_limits<double>::infinity() : std::floor(n * s.max_bit_rate / fr);
    // Also the one-second window that ends with the GOP, which holds the
    // frames before it.
    if (n < window) {
      double before = 0;
      const int take = std::min<int>(window - n, static_cast<int>(history_.size()));
      for (int k = 0; k < take; ++k) before += history_[history_.size() - 1 - static_cast<std::size_t>(k)];
      limits.max_bits = std::min(limits.max_bits, std::floor(window * s.max_bit_rate / fr) - before);
    }
  }
  if (s.min_bit_rate > 0) limits.min_bits = std::floor(n * s.min_bit_rate / fr);
  const double bank_seconds = fill_ ? kFillBankSeconds : 10.0;
  if (s.avg_bit_rate > 0)
    limits.allowed = std::floor(bank_ / (fr * bank_seconds / n) + std::floor(n * s.avg_bit_rate / fr));
  return limits;
}

double BoundedRate::fullest_window(double frame_rate) const {
  const std::size_t window = static_cast<std::size_t>(std::max(1L, std::lround(frame_rate)));
  double fullest = 0;
  for (std::size_t m = 1; m <= gop_bits_.size(); ++m) {
    double sum = 0;
    const std::size_t own = std::min(m, window);
    for (std::size_t k = m - own; k < m; ++k) sum += gop_bits_[k];
    const std::size_t before = std::min(window - own, history_.size());
    for (std::size_t k = 0; k < before; ++k) sum += history_[history_.size() - 1 - k];
    fullest = std::max(fullest, sum);
  }
  return fullest;
}

void BoundedRate::begin_gop(VideoEncoder& e, int i, int floor) {
  gop_index_ = i;
  gop_start_bits_ = e.bs.bits_written();
  const GopCounts g = gop_counts(i, e.s.gop_size, e.s.ip_distance, e.nframes);
  gop_length_ = std::max(1, g.n);
  const GopLimits l = limits(e, gop_length_);
  gop_bound_ = std::min(l.max_bits, l.allowed);
  floor_code_ = floor;
  gop_bits_.clear();
  e.s.vbr_mquant = start_code_ = fitting_code(e, floor);
}

bool BoundedRate::fits(const VideoEncoder& e, int c) const {
  // A type not measured yet is taken in proportion to one that is.
  double scale = 0;
  for (int t = 0; t < 3 && scale == 0; ++t)
    if (complexity_[t] > 0) scale = complexity_[t] / kTypicalComplexity[t];
  if (scale == 0) return true;
  double per_type[3];
  for (int t = 0; t < 3; ++t) {
    const double x = complexity_[t] > 0 ? complexity_[t] : scale * kTypicalComplexity[t];
    const int qst = e.mpeg1 ? 0 : e.s.q_scale_type[t];
    per_type[t] = x / picture_quantiser(t + 1, qst, c);
  }
  // The frames of the one-second window before the GOP, the GOP's frames
  // coded, then its frames to come as predicted, in coding order.
  const std::size_t window = static_cast<std::size_t>(std::max(1L, std::lround(e.s.frame_rate)));
  const std::size_t before = std::min(history_.size(), window - 1);
  std::vector<double>& seq = sequence_;
  seq.assign(history_.end() - static_cast<std::ptrdiff_t>(before), history_.end());
  seq.insert(seq.end(), gop_bits_.begin(), gop_bits_.end());
  const std::size_t first_new = seq.size();
  const int m = e.s.ip_distance;
  double total = e.bs.bits_written() - gop_start_bits_;
  const int end = gop_index_ + gop_length_;
  for (int i = gop_index_ + static_cast<int>(gop_bits_.size()); i < end; ++i) {
    const int t = i == gop_index_ ? 0 : (i == 0 || (i - 1) % m == 0 ? 1 : 2);
    seq.push_back(per_type[t]);
    total += per_type[t];
  }
  if (total > kAim * gop_bound_) return false;
  // The next GOP at the same quantiser must fit after this one too, or this
  // one would leave it no room: a window can hold three I frames.
  const int next_end = std::min(e.nframes, end + e.s.gop_size);
  for (int i = end; i < next_end; ++i) seq.push_back(per_type[i == end ? 0 : (i - 1) % m == 0 ? 1 : 2]);
  if (e.s.max_bit_rate <= 0) return true;
  const double cap = kAim * std::floor(static_cast<double>(window) * e.s.max_bit_rate / e.s.frame_rate);
  double sum = 0;
  for (std::size_t k = 0; k < seq.size(); ++k) {
    sum += seq[k];
    if (k >= window) sum -= seq[k - window];
    if (k >= first_new && sum > cap) return false;
  }
  return true;
}

int BoundedRate::fitting_code(const VideoEncoder& e, int floor) const {
  for (int c = floor; c < 31; ++c)
    if (fits(e, c)) return c;
  return 31;
}

void BoundedRate::frame_coded(VideoEncoder& e, int pict_type, double bits) {
  ++coded_frames_;
  const int t = std::clamp(pict_type, 1, 3) - 1;
  const int qst = e.mpeg1 ? 0 : e.s.q_scale_type[t];
  const double x = bits * picture_quantiser(pict_type, qst, e.s.vbr_mquant);
  // One I frame a GOP: the latest stands; P and B frames vary more among
  // themselves and are averaged.
  complexity_[t] = t == 0 || complexity_[t] == 0 ? x : (complexity_[t] + x) / 2;
  gop_bits_.push_back(bits);
  // A GOP that cannot fit even at twice its starting quantiser is left to
  // be coded again rather than finished at the coarsest one.
  e.s.vbr_mquant = std::min(fitting_code(e, floor_code_), std::min(31, 2 * start_code_));
}

bool BoundedRate::gop_boundary(VideoEncoder& e, int i, int& resume) {
  const WorkingSettings& s = e.s;
  // The limits follow the pictures the GOP really holds: the first and the
  // last GOP are shorter than gop_size.
  const int n = std::max(1, i - gop_index_);
  const double fr = s.frame_rate;
  const double bits = e.bs.bits_written() - gop_start_bits_;
  const double avg_gop = std::floor(n * s.avg_bit_rate / fr);
  GopLimits gop_limits = limits(e, n);
  // Every one-second window that ends inside the GOP stays under the
  // maximum; the fullest one counts as the GOP breaking its bound by as much.
  if (s.max_bit_rate > 0) {
    const double fullest = fullest_window(fr);
    const double cap = std::floor(std::lround(fr) * s.max_bit_rate / fr);
    if (fullest > cap) gop_limits.max_bits = std::min(gop_limits.max_bits, bits * cap / fullest);
  }

  const int q = s.vbr_mquant;
  if (s.verbose) {
    const unsigned rate = static_cast<unsigned>(bits * fr / n);
    if (!reported_)
      report_message(e.ctx, "  GOP #%5d, bitrate = %u, act mquant = %d", gop_counter_, rate, q);
    else
      report_message(e.ctx, "              bitrate = %u, new mquant = %d", rate, q);
  }
  reported_ = true;

  // The GOP's first pictures took the quantiser it started at; a redo
  // scales that one.
  const GopDecision d = decide_gop(gop_limits, bits, start_code_, redone_large_);
  if (d.redo) {
    if (d.too_large) redone_large_ = true;
    if (!counted_) ++redone_gops_;
    counted_ = true;
    if (!snapshot_.restore(e)) {
      report_message(e.ctx, "Unable to rewind the video stream to the start of GOP #%d.", gop_counter_);
      return false;
    }
    // Coded again from the decided quantiser up, with what the pictures
    // just coded tell of their sizes.
    begin_gop(e, gop_index_, d.quantiser);
    resume = gop_index_;
    return true;
  }

  redone_large_ = reported_ = counted_ = false;
  ++gop_counter_;
  for (double b : gop_bits_) {
    history_.push_back(b);
    if (history_.size() > 120) history_.pop_front();
  }
  if (s.avg_bit_rate > 0) bank_ += avg_gop - bits;
  begin_gop(e, i, q0_);
  if (i < e.nframes && !snapshot_.take(e)) {
    report_message(e.ctx, "Unable to save the video stream position.");
    return false;
  }
  resume = i;
  return true;
}

void BoundedRate::finish(VideoEncoder& e) const { e.s.vbr_mquant = q0_; }

}  // namespace corvexa::mpeg::video
