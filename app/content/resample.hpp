#pragma once
// Resampling of 8-bit RGB pixels, each axis on its own: Lanczos-3 to reduce,
// Catmull-Rom cubic to enlarge, the same filters libvips' resize applies.
//
// libvips 8.14 reduces along rows with a scalar loop (about 20 ms for a
// 1200 x 1800 photo made 900 x 1350, most of a render's resizing) and
// enlarges through a general affine transform (about 40 ms for 500 x 500 made
// 1080 x 1080). Here each axis is one pass down the columns, which the
// compiler vectorises: rows are transposed, filtered as columns and
// transposed back.

#include "app/content/images.hpp"

#include <cstdint>

namespace vtrv::content {

// `pixels` (from.width x from.height, three bytes a pixel, rows without
// padding) resized to exactly `to`. A reduced axis takes a Lanczos-3 filter
// whose support widens with the reduction, each output pixel sampled at its
// centre, the taps cut at the edges and renormalised; an enlarged axis takes
// the cubic filter. Any thread.
RgbImage lanczos_resize(const std::uint8_t* pixels, Size from, Size to);

// Pixels of three bytes: `in` is width x height, `out` (as large) becomes
// height x width, column x of `in` being row x of `out`. Any thread.
void transpose_rgb(const std::uint8_t* in, int width, int height, std::uint8_t* out);

}  // namespace vtrv::content
