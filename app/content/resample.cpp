#include "app/content/resample.hpp"

#include "app/content/vector_clones.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

double lanczos(double x) {
  return x > -LOBES && x < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0;
}

// Enlarging: output pixel o read at input position o x in / out - 0.5.
Taps cubic_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  Taps taps;
  taps.stride = 4;
  taps.first.resize(static_cast<std::size_t>(out));
  taps.count.resize(static_cast<std::size_t>(out));
  taps.weights.assign(static_cast<std::size_t>(out) * taps.stride, 0.0F);
  for (int o = 0; o < out; ++o) {
    const double x = o * scale - 0.5;
    const int ix = static_cast<int>(std::floor(x));
    const double t = x - ix;
    const double w[4] = {((-t + 2) * t - 1) * t / 2, ((3 * t - 5) * t * t + 2) / 2, ((-3 * t + 4) * t + 1) * t / 2,
                         (t - 1) * t * t / 2};
    const int first = std::clamp(ix - 1, 0, std::max(0, in - 4));
    taps.first[static_cast<std::size_t>(o)] = first;
    taps.count[static_cast<std::size_t>(o)] = std::min(4, in);
    float* out_w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
    for (int k = 0; k < 4; ++k) {
      const int at = std::clamp(ix - 1 + k, 0, in - 1);
      out_w[at - first] += static_cast<float>(w[k]);
    }
  }
  return taps;
}

Taps lanczos_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);  // the filter widens when reducing
  const double support = LOBES * stretch;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(static_cast<std::size_t>(out));
  taps.count.resize(static_cast<std::size_t>(out));
  taps.weights.assign(static_cast<std::size_t>(out) * taps.stride, 0.0F);
  std::vector<double> w(static_cast<std::size_t>(taps.stride));
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    const int count = std::clamp(hi - lo, 1, taps.stride);
    double total = 0;
    for (int k = 0; k < count; ++k) {
      w[static_cast<std::size_t>(k)] = lanczos((lo + k - centre + 0.5) / stretch);
      total += w[static_cast<std::size_t>(k)];
    }
    taps.first[static_cast<std::size_t>(o)] = std::min(lo, in - 1);
    taps.count[static_cast<std::size_t>(o)] = std::min(count, in - taps.first[static_cast<std::size_t>(o)]);
    float* out_w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
    for (int k = 0; k < count; ++k) {
      out_w[k] = static_cast<float>(total != 0.0 ? w[static_cast<std::size_t>(k)] / total : (k == 0 ? 1.0 : 0.0));
    }
  }
  return taps;
}

// The taps without the zero weights at either end, which only cost time.
void trim(Taps& taps) {
  for (std::size_t o = 0; o < taps.first.size(); ++o) {
    float* w = &taps.weights[o * static_cast<std::size_t>(taps.stride)];
    int lead = 0;
    while (lead + 1 < taps.count[o] && w[lead] == 0.0F) {
      ++lead;
    }
    int count = taps.count[o] - lead;
    while (count > 1 && w[lead + count - 1] == 0.0F) {
      --count;
    }
    std::copy(w + lead, w + lead + count, w);
    std::fill(w + count, w + taps.stride, 0.0F);
    taps.first[o] += lead;
    taps.count[o] = count;
  }
}

double mean_count(const Taps& taps) {
  double sum = 0;
  for (int c : taps.count) {
    sum += c;
  }
  return taps.count.empty() ? 0.0 : sum / static_cast<double>(taps.count.size());
}

// The two loops that do nearly all the work are also compiled for AVX2
// (twice the floats per instruction).

// Eight floats the compiler keeps in vector registers: in the horizontal
// pass two pixels of three colours and an ignored lane each.
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));

// out[i] = sum of weights[k] x rows[k][i], for `length` floats (a multiple of
// ROW_BLOCK): each block of the output is summed in registers over all rows,
// in enough registers that the additions need not wait for each other.
constexpr std::size_t ROW_BLOCK = 32;

VECTOR_CLONES
void sum_rows(const float* const* rows, const float* weights, int count, std::size_t length, float* __restrict out) {
  constexpr std::size_t LANES = sizeof(Floats8) / sizeof(float);
  constexpr std::size_t VECTORS = ROW_BLOCK / LANES;
  for (std::size_t i = 0; i < length; i += ROW_BLOCK) {
    Floats8 acc[VECTORS] = {};
    for (int k = 0; k < count; ++k) {
      const float w = weights[k];
      const float* src = rows[k] + i;
      for (std::size_t v = 0; v < VECTORS; ++v) {
        Floats8 x;
        std::memcpy(&x, src + v * LANES, sizeof x);
        acc[v] += w * x;
      }
    }
    std::memcpy(out + i, acc, sizeof acc);
  }
}

// Taps are taken four at a time into four sums, so that each addition need
// not wait for the one before; the pair's taps are padded with zero weights
// to a multiple of four.
constexpr int TAP_GROUP = 4;

PairTaps pair_taps(const Taps& taps, int out_width) {
  PairTaps pairs;
  const int n = (out_width + 1) / 2;
  pairs.stride = (taps.stride + TAP_GROUP - 1) / TAP_GROUP * TAP_GROUP;
  pairs.first.assign(taps.first.begin(), taps.first.end());
  if (out_width % 2 != 0) {
    pairs.first.push_back(taps.first.back());  // a pixel into the padding, all weights zero
  }
  pairs.count.resize(static_cast<std::size_t>(n));
  pairs.weights.assign(static_cast<std::size_t>(n) * pairs.stride * 8, 0.0F);
  for (int p = 0; p < n; ++p) {
    int count = 0;
    for (int half = 0; half < 2; ++half) {
      const auto x = static_cast<std::size_t>(2 * p + half);
      if (x >= taps.count.size()) {
        continue;
      }
      count = std::max(count, taps.count[x]);
      for (int k = 0; k < taps.count[x]; ++k) {
        float* w = &pairs.weights[((static_cast<std::size_t>(p) * pairs.stride) + k) * 8 + half * 4];
        std::fill(w, w + 4, taps.weights[x * static_cast<std::size_t>(taps.stride) + k]);
      }
    }
    pairs.count[static_cast<std::size_t>(p)] = (count + TAP_GROUP - 1) / TAP_GROUP * TAP_GROUP;
  }
  return pairs;
}

// Each output pixel of a row of floats (three a pixel, readable four at a
// time and `stride` pixels past the end) as the weighted sum of its taps,
// two output pixels at a time. Writes a fourth float after every pixel: the
// output needs four floats of padding.
VECTOR_CLONES
void filter_columns(const PairTaps& taps, const float* in, int out_width, float* out) {
  const int n = (out_width + 1) / 2;
  for (int p = 0; p < n; ++p) {
    const auto i = static_cast<std::size_t>(p);
    const float* a = in + static_cast<std::size_t>(taps.first[2 * i]) * 3;
    const float* b = in + static_cast<std::size_t>(taps.first[2 * i + 1]) * 3;
    const float* w = &taps.weights[i * static_cast<std::size_t>(taps.stride) * 8];
    Floats8 acc[TAP_GROUP] = {};
    for (int k = 0; k < taps.count[i]; k += TAP_GROUP) {
      for (int g = 0; g < TAP_GROUP; ++g, a += 3, b += 3, w += 8) {
        Floats4 first;
        Floats4 second;
        Floats8 weights;
        std::memcpy(&first, a, sizeof first);
        std::memcpy(&second, b, sizeof second);
        std::memcpy(&weights, w, sizeof weights);
        acc[g] += weights * __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
      }
    }
    const Floats8 sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    float lanes[8];
    std::memcpy(lanes, &sum, sizeof lanes);
    std::memcpy(out + i * 6, lanes, 4 * sizeof(float));
    std::memcpy(out + i * 6 + 3, lanes + 4, 4 * sizeof(float));
  }
}

void to_floats(const std::uint8_t* __restrict in, std::size_t length, float* __restrict out) {
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<float>(in[i]);
  }
}

// Rounded to the nearest level, clamped to the byte range (clamped after the
// conversion, which the compiler vectorises; the result is the same).
void to_bytes(const float* __restrict in, std::size_t length, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < length; ++i) {
    int v = static_cast<int>(in[i] + 0.5F);
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    out[i] = static_cast<std::uint8_t>(v);
  }
}

}  // namespace

Taps make_taps(int in, int out) {
  Taps taps = out > in ? cubic_taps(in, out) : lanczos_taps(in, out);
  trim(taps);
  return taps;
}

RowResampler::RowResampler(Size from, Size to) : from_(from), to_(to) {
  resize_columns_ = from.width != to.width;
  resize_rows_ = from.height != to.height;
  Taps columns;
  if (resize_columns_) {
    columns = make_taps(from.width, to.width);
    columns_ = pair_taps(columns, to.width);
  }
  if (resize_rows_) {
    rows_ = make_taps(from.height, to.height);
  }
  // The cost of each order in vector operations of eight floats: the
  // vertical pass handles eight colours per operation, the horizontal one two
  // pixels.
  const double across = resize_columns_ ? mean_count(columns) / 2 : 0.0;
  const double down = resize_rows_ ? mean_count(rows_) * 3 / 8 : 0.0;
  const double columns_first_cost =
      static_cast<double>(from.height) * to.width * across + static_cast<double>(to.height) * to.width * down;
  const double rows_first_cost =
      static_cast<double>(to.height) * from.width * down + static_cast<double>(to.height) * to.width * across;
  columns_first_ = resize_columns_ && columns_first_cost < rows_first_cost;

  ready_after_.resize(static_cast<std::size_t>(to.height));
  int latest = 0;
  for (int o = 0; o < to.height; ++o) {
    const auto i = static_cast<std::size_t>(o);
    const int last = resize_rows_ ? rows_.first[i] + rows_.count[i] - 1 : o;
    latest = std::max(latest, last);
    ready_after_[i] = latest;
    if (resize_rows_) {
      ring_rows_ = std::max(ring_rows_, latest - rows_.first[i] + 1);
    }
  }
  // Every row of floats is padded for the vector loops: the vertical pass
  // sums whole blocks, the horizontal one reads four floats a pixel, taps
  // past the last pixel (with weight zero) and writes a fourth float after
  // its last pixel.
  auto padded = [this](int pixels) {
    const std::size_t length = static_cast<std::size_t>(pixels) * 3 + static_cast<std::size_t>(columns_.stride + 2) * 3;
    return (length + ROW_BLOCK - 1) / ROW_BLOCK * ROW_BLOCK;
  };
  const int ring_width = columns_first_ ? to.width : from.width;
  ring_stride_ = padded(ring_width);
  ring_.assign(ring_stride_ * static_cast<std::size_t>(ring_rows_), 0.0F);
  ring_taps_.resize(static_cast<std::size_t>(std::max(1, rows_.stride)));
  if (columns_first_) {
    scratch_.assign(padded(from.width), 0.0F);
  }
  summed_.assign(ring_stride_, 0.0F);
  filtered_.assign(padded(to.width), 0.0F);
  out_.resize(static_cast<std::size_t>(to.width) * 3);
}

void RowResampler::push(const std::uint8_t* rows, std::size_t stride, int count, const Emit& emit) {
  const std::size_t in_length = static_cast<std::size_t>(from_.width) * 3;
  for (int r = 0; r < count && rows_in_ < from_.height; ++r) {
    const std::uint8_t* row = rows + static_cast<std::size_t>(r) * stride;
    float* slot = &ring_[static_cast<std::size_t>(rows_in_ % ring_rows_) * ring_stride_];
    if (columns_first_) {
      to_floats(row, in_length, scratch_.data());
      filter_columns(columns_, scratch_.data(), to_.width, slot);
    } else {
      to_floats(row, in_length, slot);
    }
    ++rows_in_;
    emit_ready(emit);
  }
}

void RowResampler::emit_ready(const Emit& emit) {
  const std::size_t out_length = static_cast<std::size_t>(to_.width) * 3;
  while (next_out_ < to_.height && ready_after_[static_cast<std::size_t>(next_out_)] < rows_in_) {
    const auto o = static_cast<std::size_t>(next_out_);
    const float* summed = nullptr;
    if (resize_rows_) {
      for (int k = 0; k < rows_.count[o]; ++k) {
        ring_taps_[static_cast<std::size_t>(k)] =
            &ring_[static_cast<std::size_t>((rows_.first[o] + k) % ring_rows_) * ring_stride_];
      }
      sum_rows(ring_taps_.data(), &rows_.weights[o * static_cast<std::size_t>(rows_.stride)], rows_.count[o],
               ring_stride_, summed_.data());
      summed = summed_.data();
    } else {
      summed = &ring_[static_cast<std::size_t>(next_out_ % ring_rows_) * ring_stride_];
    }
    if (resize_columns_ && !columns_first_) {
      filter_columns(columns_, summed, to_.width, filtered_.data());
      summed = filtered_.data();
    }
    to_bytes(summed, out_length, out_.data());
    emit(next_out_, out_.data());
    ++next_out_;
  }
}

RgbImage lanczos_resize(const std::uint8_t* pixels, Size from, Size to) {
  RgbImage result{to.width, to.height, std::vector<std::uint8_t>(static_cast<std::size_t>(to.width) * to.height * 3)};
  const std::size_t out_stride = static_cast<std::size_t>(to.width) * 3;
  RowResampler resampler(from, to);
  resampler.push(pixels, static_cast<std::size_t>(from.width) * 3, from.height, [&](int y, const std::uint8_t* row) {
    std::copy(row, row + out_stride, result.pixels.data() + static_cast<std::size_t>(y) * out_stride);
  });
  return result;
}

}  // namespace vtrv::content
