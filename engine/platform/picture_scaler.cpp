/*
 * Converts decoded pictures with libswscale in two ways: into a bottom-up BGRA picture with black
 * bars around an active rectangle, or into 4:2:0 studio-range planes for the encoder, optionally
 * one field at a time and through 16-bit RGB when the Y'CbCr matrix changes. Each way keeps its
 * own cached contexts (Impl for BGRA, Planar for planes) with the parameters they were built for,
 * and rebuilds them only when a call's parameters differ. planes_to_bgra and scale_bgra are thin
 * routes into convert.
 */
#include "platform/picture_scaler.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/ffmpeg_handles.h"

namespace corvexa::platform {

namespace {

// Accurate rounding and chroma taken at every output pixel: plain bicubic
// conversion darkens pictures by more than a luma level and blurs chroma
// before any coding.
constexpr int kFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The J formats carry full range in the format itself, so both conversions OR this into the
// frame's own range flag.
bool is_full_range_format(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

// The BGRA context and the parameters it was built for; convert compares all seven before reuse.
struct PictureScaler::Impl {
  SwsHandle sws;
  int format = -1, width = 0, height = 0, out_width = 0, out_height = 0;
  bool full_range = false, hd = false;
};


// Validates the geometry, rebuilds the context only on a parameter change, clears the whole output
// only when there are bars, then has sws write the active rectangle top-down through a negative
// stride so the rows land bottom-up.
bool PictureScaler::convert(int format, const std::uint8_t* const planes[4], const int strides[4],
                            int width, int height, bool full_range, bool hd_matrix,
                            const PictureGeometry& geometry, std::uint8_t* out) {
  if (width <= 0 || height <= 0) return false;
  PictureGeometry g = geometry;
  // A default geometry becomes a rectangle that covers an output of the source's own size.
  if (g.keeps_source()) g = {width, height, 0, 0, width, height};
  // A rectangle reaching outside the output is refused before `out` is touched.
  if (g.active_width <= 0 || g.active_height <= 0 || g.x < 0 || g.y < 0 ||
      g.x + g.active_width > g.width || g.y + g.active_height > g.height)
    return false;
  Impl& m = *impl_;
  full_range = full_range || is_full_range_format(format);
  if (!m.sws || m.format != format || m.width != width || m.height != height ||
      m.out_width != g.active_width || m.out_height != g.active_height ||
      m.full_range != full_range || m.hd != hd_matrix) {
    // The j formats are full range already; naming them as such keeps
    // libswscale from warning about deprecated formats.
    m.sws.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(format), g.active_width,
                               g.active_height, AV_PIX_FMT_BGRA, kFlags, nullptr, nullptr, nullptr));
    if (!m.sws) return false;
    // Source coefficients follow `hd_matrix`; output range 1 is full-range RGB; brightness 0 and
    // contrast and saturation of 1 << 16 are unity in libswscale's 16.16 fixed point.
    const int* coefficients = sws_getCoefficients(hd_matrix ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(m.sws.get(), coefficients, full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    m.format = format;
    m.width = width;
    m.height = height;
    m.out_width = g.active_width;
    m.out_height = g.active_height;
    m.full_range = full_range;
    m.hd = hd_matrix;
  }
  const std::size_t stride = static_cast<std::size_t>(g.width) * 4;
  const bool bars = g.active_width != g.width || g.active_height != g.height;
  // Black BGRA is all zero bytes, alpha included; without bars sws writes every byte itself.
  if (bars) std::memset(out, 0, stride * static_cast<std::size_t>(g.height));
  // Bottom-up: the rectangle's top row is the bitmap's row height - 1 - y.
  std::uint8_t* top = out + stride * static_cast<std::size_t>(g.height - 1 - g.y) +
                      4 * static_cast<std::size_t>(g.x);
  std::uint8_t* dst[4] = {top, nullptr, nullptr, nullptr};
  int dst_strides[4] = {-static_cast<int>(stride), 0, 0, 0};
  // Success only when sws reports exactly active_height output rows.
  return sws_scale(m.sws.get(), planes, strides, 0, height, dst, dst_strides) == g.active_height;
}

// Either dimension suffices: 1024x768 gives 709, 720x576 gives 601.
int matrix_by_size(int width, int height) { return width >= 1280 || height >= 720 ? 709 : 601; }

namespace {

// Any value other than 709 or 2020, 601 included, maps to the BT.601 coefficients.
int sws_matrix(int matrix) {
  switch (matrix) {
    case 709: return SWS_CS_ITU709;
    case 2020: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

// Chroma position in 1/256 of a sample, as libswscale takes it; -513 leaves
// it to the format.
struct Siting {
  int h = -513, v = -513;
};

// Only 4:2:0 formats get explicit siting; other formats and other locations keep -513. Example:
// LEFT is horizontally co-sited (0) and vertically midway between luma lines (128).
Siting source_siting(int location, bool is_420) {
  if (!is_420) return {};
  switch (location) {
    case AVCHROMA_LOC_LEFT: return {0, 128};
    case AVCHROMA_LOC_CENTER: return {128, 128};
    case AVCHROMA_LOC_TOPLEFT: return {0, 0};
    default: return {};
  }
}

// Sets every option before sws_init_context; on a failed init the context is freed and null is
// returned, so callers get a usable context or null.
SwsContext* make_context(int sw, int sh, int sf, int dw, int dh, int df, Siting src, Siting dst) {
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) return nullptr;
  av_opt_set_int(c, "srcw", sw, 0);
  av_opt_set_int(c, "srch", sh, 0);
  av_opt_set_int(c, "src_format", sf, 0);
  av_opt_set_int(c, "dstw", dw, 0);
  av_opt_set_int(c, "dsth", dh, 0);
  av_opt_set_int(c, "dst_format", df, 0);
  av_opt_set_int(c, "sws_flags", kFlags, 0);
  av_opt_set_int(c, "src_h_chr_pos", src.h, 0);
  av_opt_set_int(c, "src_v_chr_pos", src.v, 0);
  av_opt_set_int(c, "dst_h_chr_pos", dst.h, 0);
  av_opt_set_int(c, "dst_v_chr_pos", dst.v, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// Three or more components and neither RGB nor palette; one-component gray fails this, so its
// matrix is not taken from the frame.
bool is_yuv_format(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return d != nullptr && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) &&
         d->nb_components >= 3;
}

// Chroma halved both ways by log2 subsampling, so semi-planar 4:2:0 formats count too.
bool is_420_format(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return d != nullptr && d->log2_chroma_w == 1 && d->log2_chroma_h == 1;
}

// Only 0 and 255 are out of bounds in a coded picture.
void bound_samples(std::uint8_t* p, int width, int height, int stride) {
  // Clamps in place over width x height at `stride`; the callers pass only the active rectangle.
  for (int row = 0; row < height; ++row) {
    std::uint8_t* line = p + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x) line[x] = std::clamp<std::uint8_t>(line[x], 1, 254);
  }
}

}  // namespace

// One field's (or the whole picture's) conversion: straight, or through
// 16-bit RGB where the matrix changes, which libswscale does not do between
// two Y'CbCr formats.
struct PictureScaler::Planar {
  // Every parameter that shapes the contexts; the defaulted == lets prepare skip a rebuild when
  // all match.
  struct Key {
    int format = -1, width = 0, height = 0, out_width = 0, out_height = 0;
    bool full_range = false, cosited = true, fields = false;
    int in_matrix = 0, out_matrix = 0, location = 0;
    bool operator==(const Key&) const = default;
  } key;
  // One context per field index; a progressive picture uses index 0 only.
  SwsHandle step[2], to_yuv[2];
  // Scratch GBRP16 for one field at a time, shared by both fields because run is called for them
  // in turn.
  std::vector<std::uint16_t> rgb;
  bool through_rgb = false;

  bool prepare(const Key& k) {
    // The key is reset before building, so a build that fails midway is never taken for a match on
    // the next call.
    if (step[0] && key == k) return true;
    key = Key{};
    const bool yuv = is_yuv_format(k.format);
    // RGB sources reach here with in_matrix equal to out_matrix, so they always go straight.
    through_rgb = yuv && k.in_matrix != k.out_matrix;
    const int fields = k.fields ? 2 : 1;
    // Example: 480 source lines as fields give sh 240.
    const int sh = k.height / fields, dh = k.out_height / fields;
    for (int f = 0; f < 2; ++f) {
      step[f].reset();
      to_yuv[f].reset();
    }
    for (int f = 0; f < fields; ++f) {
      // Interlaced 4:2:0 chroma lies a quarter of a field line from the
      // field's own lines: below in the top field, above in the bottom one.
      const int field_v = !k.fields ? 128 : (f == 0 ? 64 : 192);
      Siting src = source_siting(k.location, is_420_format(k.format));
      // Only a source sited midway vertically is moved to the field's own position; other sitings
      // stay as given.
      if (k.fields && src.v == 128) src.v = field_v;
      const Siting dst{k.cosited ? 0 : 128, field_v};
      const int mid = through_rgb ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_YUV420P;
      // Through RGB the first step's output has no chroma, so the target siting is applied in
      // to_yuv instead.
      step[f].reset(make_context(k.width, sh, k.format, k.out_width, dh, mid, src, through_rgb ? Siting{} : dst));
      if (!step[f]) return false;
      const int* in = sws_getCoefficients(sws_matrix(k.in_matrix));
      const int* out = sws_getCoefficients(sws_matrix(through_rgb ? k.in_matrix : k.out_matrix));
      // Through RGB this step decodes with the source matrix into full-range RGB; otherwise it
      // converts straight to the target matrix in studio range (0).
      sws_setColorspaceDetails(step[f].get(), in, k.full_range ? 1 : 0, out, through_rgb ? 1 : 0, 0, 1 << 16,
                               1 << 16);
      if (!through_rgb) continue;
      to_yuv[f].reset(make_context(k.out_width, dh, AV_PIX_FMT_GBRP16, k.out_width, dh, AV_PIX_FMT_YUV420P,
                                   Siting{}, dst));
      if (!to_yuv[f]) return false;
      const int* target = sws_getCoefficients(sws_matrix(k.out_matrix));
      // Full-range RGB in, studio-range Y'CbCr with the target matrix out.
      sws_setColorspaceDetails(to_yuv[f].get(), target, 1, target, 0, 0, 1 << 16, 1 << 16);
    }
    // Example: 720x480 as fields gives 720 x 240 x 3 samples.
    if (through_rgb) rgb.resize(static_cast<std::size_t>(k.out_width) * (k.out_height / fields) * 3);
    key = k;
    return true;
  }

  bool run(int f, const std::uint8_t* const src[4], const int src_strides[4], int src_height,
           std::uint8_t* const dst[4], const int dst_strides[4], int dst_height) {
    if (!through_rgb)
      return sws_scale(step[f].get(), src, src_strides, 0, src_height, dst, dst_strides) == dst_height;
    const int w = key.out_width;
    const std::size_t plane = static_cast<std::size_t>(w) * dst_height;
    // GBRP: planes G, B, R.
    std::uint8_t* mid[4] = {reinterpret_cast<std::uint8_t*>(rgb.data()),
                            reinterpret_cast<std::uint8_t*>(rgb.data() + plane),
                            reinterpret_cast<std::uint8_t*>(rgb.data() + 2 * plane), nullptr};
    // Strides in bytes: two per 16-bit sample.
    const int mid_strides[4] = {w * 2, w * 2, w * 2, 0};
    if (sws_scale(step[f].get(), src, src_strides, 0, src_height, mid, mid_strides) != dst_height) return false;
    return sws_scale(to_yuv[f].get(), mid, mid_strides, 0, dst_height, dst, dst_strides) == dst_height;
  }
};

PictureScaler::PictureScaler() : impl_(std::make_unique<Impl>()), planar_(std::make_unique<Planar>()) {}
PictureScaler::~PictureScaler() = default;

bool PictureScaler::convert_planar(int format, const std::uint8_t* const planes[4], const int strides[4],
                                   int width, int height, const PictureColour& in, const PlanarTarget& out,
                                   std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  if (width <= 0 || height <= 0) return false;
  PictureGeometry g = out.geometry;
  if (g.keeps_source()) g = {width, height, 0, 0, width, height};
  // 4:2:0 halves chroma both ways, so every size and offset must be even for chroma to line up
  // with luma.
  if (g.width % 2 || g.height % 2 || g.x % 2 || g.y % 2 || g.active_width % 2 || g.active_height % 2 ||
      g.active_width <= 0 || g.active_height <= 0 || g.x < 0 || g.y < 0 || g.x + g.active_width > g.width ||
      g.y + g.active_height > g.height)
    return false;
  // Fields are scaled apart only where each keeps whole 4:2:0 rows.
  const bool fields = out.fields && height % 4 == 0 && g.active_height % 4 == 0 && g.y % 4 == 0;
  Planar::Key key;
  key.format = format;
  key.width = width;
  key.height = height;
  key.out_width = g.active_width;
  key.out_height = g.active_height;
  key.full_range = in.full_range || is_full_range_format(format);
  key.cosited = out.cosited;
  key.fields = fields;
  // A non-Y'CbCr source takes the target matrix, so in and out match and no RGB step is built.
  key.in_matrix = is_yuv_format(format) ? in.matrix : out.matrix;
  key.out_matrix = out.matrix;
  key.location = in.chroma_location;
  Planar& m = *planar_;
  if (!m.prepare(key)) return false;
  const std::size_t luma = static_cast<std::size_t>(g.width) * g.height;
  if (g.active_width != g.width || g.active_height != g.height) {
    // Y 16 and Cb, Cr 128 are studio-range black; each chroma plane is a quarter of the luma size.
    std::memset(y, 16, luma);
    std::memset(cb, 128, luma / 4);
    std::memset(cr, 128, luma / 4);
  }
  const int cw = g.width / 2;
  // g.x and g.y are even, so halving them gives the exact chroma offsets.
  std::uint8_t* top[3] = {y + static_cast<std::size_t>(g.y) * g.width + g.x,
                          cb + static_cast<std::size_t>(g.y / 2) * cw + g.x / 2,
                          cr + static_cast<std::size_t>(g.y / 2) * cw + g.x / 2};
  if (!fields) {
    std::uint8_t* dst[4] = {top[0], top[1], top[2], nullptr};
    const int dst_strides[4] = {g.width, cw, cw, 0};
    if (!m.run(0, planes, strides, height, dst, dst_strides, g.active_height)) return false;
  } else {
    // Plane rows of one field: every second row, from row `f`; a palette
    // is no plane.
    const int count = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
    for (int f = 0; f < 2; ++f) {
      const std::uint8_t* src[4] = {planes[0], planes[1], planes[2], planes[3]};
      int src_strides[4] = {strides[0], strides[1], strides[2], strides[3]};
      for (int i = 0; i < count && i < 4; ++i) {
        // Example: stride 768 starts the bottom field 768 bytes in and steps 1536 bytes a row.
        src[i] = planes[i] + static_cast<std::ptrdiff_t>(f) * strides[i];
        src_strides[i] = strides[i] * 2;
      }
      // Field f fills output rows f, f + 2 and so on, in chroma as in luma.
      std::uint8_t* dst[4] = {top[0] + static_cast<std::size_t>(f) * g.width, top[1] + static_cast<std::size_t>(f) * cw,
                              top[2] + static_cast<std::size_t>(f) * cw, nullptr};
      const int dst_strides[4] = {g.width * 2, cw * 2, cw * 2, 0};
      if (!m.run(f, src, src_strides, height / 2, dst, dst_strides, g.active_height / 2)) return false;
    }
  }
  // Clamped after both fields, over the active rectangle only; the bars' 16 and 128 are already
  // within bounds.
  bound_samples(top[0], g.active_width, g.active_height, g.width);
  bound_samples(top[1], g.active_width / 2, g.active_height / 2, cw);
  bound_samples(top[2], g.active_width / 2, g.active_height / 2, cw);
  return true;
}

bool PictureScaler::planes_to_bgra(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                   int width, int height, int matrix, std::uint8_t* out) {
  // Strides assume tightly packed planes; output keeps the size through the default geometry,
  // studio range, and any matrix but 709 decodes as 601.
  const std::uint8_t* planes[4] = {y, cb, cr, nullptr};
  const int strides[4] = {width, width / 2, width / 2, 0};
  return convert(AV_PIX_FMT_YUV420P, planes, strides, width, height, false, matrix == 709, PictureGeometry{},
                 out);
}

bool PictureScaler::scale_bgra(const std::uint8_t* in, int width, int height,
                               const PictureGeometry& g, std::uint8_t* out) {
  if (width <= 0 || height <= 0) return false;
  // Bottom-up rows read from the last one up give the picture top-down.
  const int stride = width * 4;
  // Example: width 640 starts at the last row, 2560 x (height - 1) bytes in, and steps back 2560
  // bytes a row.
  const std::uint8_t* planes[4] = {in + static_cast<std::size_t>(stride) * (height - 1), nullptr,
                                   nullptr, nullptr};
  const int strides[4] = {-stride, 0, 0, 0};
  return convert(AV_PIX_FMT_BGRA, planes, strides, width, height, true, false, g, out);
}

}  // namespace corvexa::platform
