#include "app/content/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vtrv::content {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return x > -LOBES && x < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0; }

// For each output position along one axis, the first input position and the
// normalised weights of the inputs it takes.
struct Taps {
  int width = 0;  // weights per output position (unused ones are zero)
  std::vector<int> first;
  std::vector<float> weights;
};

// Enlarging: Catmull-Rom cubic weights, output pixel o read at input
// position o x in / out - 0.5 and the taps beyond an edge folded onto the
// edge pixel. This is how libvips' resize enlarges (its bicubic affine
// transform), so enlarged pictures keep the pixels they had.
Taps cubic_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  Taps taps;
  taps.width = 4;
  taps.first.resize(static_cast<std::size_t>(out));
  taps.weights.assign(static_cast<std::size_t>(out) * taps.width, 0.0F);
  for (int o = 0; o < out; ++o) {
    const double x = o * scale - 0.5;
    const int ix = static_cast<int>(std::floor(x));
    const double t = x - ix;
    const double w[4] = {((-t + 2) * t - 1) * t / 2, ((3 * t - 5) * t * t + 2) / 2, ((-3 * t + 4) * t + 1) * t / 2,
                         (t - 1) * t * t / 2};
    const int first = std::clamp(ix - 1, 0, std::max(0, in - 4));
    taps.first[static_cast<std::size_t>(o)] = first;
    float* out_w = &taps.weights[static_cast<std::size_t>(o) * taps.width];
    for (int k = 0; k < 4; ++k) {
      const int at = std::clamp(ix - 1 + k, 0, in - 1);
      out_w[at - first] += static_cast<float>(w[k]);
    }
  }
  return taps;
}

Taps make_taps(int in, int out) {
  if (out > in) {
    return cubic_taps(in, out);
  }
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);  // the filter widens when reducing
  const double support = LOBES * stretch;
  Taps taps;
  taps.width = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(static_cast<std::size_t>(out));
  taps.weights.assign(static_cast<std::size_t>(out) * taps.width, 0.0F);
  std::vector<double> w(static_cast<std::size_t>(taps.width));
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    const int count = std::clamp(hi - lo, 1, taps.width);
    double total = 0;
    for (int k = 0; k < count; ++k) {
      w[static_cast<std::size_t>(k)] = lanczos((lo + k - centre + 0.5) / stretch);
      total += w[static_cast<std::size_t>(k)];
    }
    taps.first[static_cast<std::size_t>(o)] = std::min(lo, in - 1);
    float* out_w = &taps.weights[static_cast<std::size_t>(o) * taps.width];
    for (int k = 0; k < count; ++k) {
      out_w[k] = static_cast<float>(total != 0.0 ? w[static_cast<std::size_t>(k)] / total : (k == 0 ? 1.0 : 0.0));
    }
  }
  return taps;
}

// Rows of `length` bytes: `out_rows` rows, each a weighted sum of input rows.
// The inner loop runs along whole rows, so the compiler vectorises it.
void filter_rows(const std::uint8_t* in, int in_rows, std::size_t length, std::uint8_t* out, int out_rows) {
  const Taps taps = make_taps(in_rows, out_rows);
  std::vector<float> acc(length);
  float* a = acc.data();
  for (int o = 0; o < out_rows; ++o) {
    std::fill(acc.begin(), acc.end(), 0.0F);
    const int first = taps.first[static_cast<std::size_t>(o)];
    const float* weights = &taps.weights[static_cast<std::size_t>(o) * taps.width];
    for (int k = 0; k < taps.width && first + k < in_rows; ++k) {
      const float w = weights[k];
      if (w == 0.0F) {
        continue;
      }
      const std::uint8_t* src = in + static_cast<std::size_t>(first + k) * length;
      for (std::size_t i = 0; i < length; ++i) {
        a[i] += w * static_cast<float>(src[i]);
      }
    }
    std::uint8_t* dst = out + static_cast<std::size_t>(o) * length;
    for (std::size_t i = 0; i < length; ++i) {
      const float v = std::clamp(a[i], 0.0F, 255.0F);
      dst[i] = static_cast<std::uint8_t>(v + 0.5F);
    }
  }
}

}  // namespace

void transpose_rgb(const std::uint8_t* in, int width, int height, std::uint8_t* out) {
  // Tiles small enough that the rows read and the rows written stay in the
  // first-level cache; each written row is filled left to right.
  constexpr int TILE = 16;
  const std::size_t in_stride = static_cast<std::size_t>(width) * 3;
  const std::size_t out_stride = static_cast<std::size_t>(height) * 3;
  for (int x0 = 0; x0 < width; x0 += TILE) {
    const int x1 = std::min(width, x0 + TILE);
    for (int y0 = 0; y0 < height; y0 += TILE) {
      const int y1 = std::min(height, y0 + TILE);
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* src = in + static_cast<std::size_t>(y0) * in_stride + static_cast<std::size_t>(x) * 3;
        std::uint8_t* dst = out + static_cast<std::size_t>(x) * out_stride + static_cast<std::size_t>(y0) * 3;
        for (int y = y0; y < y1; ++y, src += in_stride, dst += 3) {
          dst[0] = src[0];
          dst[1] = src[1];
          dst[2] = src[2];
        }
      }
    }
  }
}

namespace {

using Buffer = std::vector<std::uint8_t>;

Buffer buffer(Size size) { return Buffer(static_cast<std::size_t>(size.width) * size.height * 3); }

// The pixels with their rows resampled to `rows` rows.
Buffer resample_rows(const std::uint8_t* in, Size from, int rows) {
  Buffer out = buffer({from.width, rows});
  filter_rows(in, from.height, static_cast<std::size_t>(from.width) * 3, out.data(), rows);
  return out;
}

// The pixels with their columns resampled to `columns` columns: as rows of
// the transposed picture.
Buffer resample_columns(const std::uint8_t* in, Size from, int columns) {
  Buffer turned = buffer(from);
  transpose_rgb(in, from.width, from.height, turned.data());
  const Buffer filtered = resample_rows(turned.data(), {from.height, from.width}, columns);
  Buffer out = buffer({columns, from.height});
  transpose_rgb(filtered.data(), from.height, columns, out.data());
  return out;
}

}  // namespace

RgbImage lanczos_resize(const std::uint8_t* pixels, Size from, Size to) {
  RgbImage result{to.width, to.height, {}};
  if (from == to) {
    result.pixels.assign(pixels, pixels + static_cast<std::size_t>(from.width) * from.height * 3);
    return result;
  }
  // The axis that shrinks the picture more goes first, so the second pass
  // has less to read.
  const double rows_first = static_cast<double>(from.width) * to.height;
  const double columns_first = static_cast<double>(to.width) * from.height;
  if (from.height == to.height || (from.width != to.width && columns_first < rows_first)) {
    Buffer step = from.width == to.width ? Buffer(pixels, pixels + static_cast<std::size_t>(from.width) * from.height * 3)
                                         : resample_columns(pixels, from, to.width);
    result.pixels = from.height == to.height ? std::move(step) : resample_rows(step.data(), {to.width, from.height}, to.height);
  } else {
    Buffer step = resample_rows(pixels, from, to.height);
    result.pixels = from.width == to.width ? std::move(step) : resample_columns(step.data(), {from.width, to.height}, to.width);
  }
  return result;
}

}  // namespace vtrv::content
