#pragma once
// Resampling of 8-bit RGB pixels, each axis on its own: Lanczos-3 to reduce,
// Catmull-Rom cubic to enlarge, the same filters libvips' resize applies.
//
// The rows are resampled as they arrive, so a picture can be resized while it
// is still being decoded and each finished row used at once. Both passes run
// along rows of floats: the vertical one is a weighted sum of whole rows, the
// horizontal one adds each tap's pixel as one four-float vector (three
// colours and a lane that is ignored). The axis that shrinks the picture more
// goes first, so the second pass has less to do.

#include "app/content/images.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vtrv::content {

// Normalised filter weights along one axis: output position o takes the
// inputs first[o] .. first[o] + count[o] - 1.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // `stride` per output position
  int stride = 0;
};

// The taps that resize an axis of `in` pixels to `out`: a Lanczos-3 filter
// whose support widens with the reduction, each output pixel sampled at its
// centre and the taps cut at the edges and renormalised; Catmull-Rom cubic
// weights when enlarging, with the taps beyond an edge folded onto the edge
// pixel (how libvips' resize enlarges).
Taps make_taps(int in, int out);

// Horizontal taps laid out for two output pixels at a time: per pair and tap
// eight weights, the first pixel's four times and the second's four times.
struct PairTaps {
  std::vector<int> first;  // per output pixel, one more for an odd width
  std::vector<int> count;  // per pair
  std::vector<float> weights;
  int stride = 0;
};

// Resizes a picture of `from` to `to` row by row. One thread at a time.
class RowResampler {
 public:
  // Called with each output row (to.width RGB pixels) and its index, in order.
  using Emit = std::function<void(int y, const std::uint8_t* row)>;

  RowResampler(Size from, Size to);

  Size from() const { return from_; }
  Size to() const { return to_; }
  // Takes the next `count` input rows, `stride` bytes apart, and emits every
  // output row they complete.
  void push(const std::uint8_t* rows, std::size_t stride, int count, const Emit& emit);
  // Output rows emitted so far.
  int rows_out() const { return next_out_; }

 private:
  void emit_ready(const Emit& emit);

  Size from_;
  Size to_;
  bool columns_first_ = false;
  bool resize_columns_ = false;
  bool resize_rows_ = false;
  PairTaps columns_;
  Taps rows_;
  // The input row after which each output row can be made.
  std::vector<int> ready_after_;
  // Rows of floats (three a pixel, padded) kept for the vertical pass.
  int ring_rows_ = 1;
  std::size_t ring_stride_ = 0;
  std::vector<float> ring_;
  std::vector<const float*> ring_taps_;
  std::vector<float> scratch_;   // one input row as floats
  std::vector<float> summed_;    // one vertically filtered row
  std::vector<float> filtered_;  // one horizontally filtered row
  std::vector<std::uint8_t> out_;
  int rows_in_ = 0;
  int next_out_ = 0;
};

// `pixels` (from.width x from.height, three bytes a pixel, rows without
// padding) resized to exactly `to`. Any thread.
RgbImage lanczos_resize(const std::uint8_t* pixels, Size from, Size to);

}  // namespace vtrv::content
