#pragma once
// A fast reader of baseline JPEG files at one eighth of their size, for the
// small cover pictures of the product list.
//
// A JPEG stores each 8 x 8 block of a component as its average (the DC
// coefficient) plus 63 detail coefficients. At one eighth of the size only the
// averages are needed, but the detail still has to be read past, because the
// coefficients are Huffman-coded one after the other: that walk is almost all
// of the time a decoder spends at this scale. This reader walks it with
// tables that drop several codes, value bits included, in one step, and on a
// machine with more than one core it splits the data in two: at a restart
// marker, or by letting a second thread start half-way, where Huffman codes
// find their step again after a few symbols (the first thread's walk proves
// the meeting point).
//
// It takes baseline Huffman JPEGs of one (grey) or three (YCbCr) components
// in one scan. For anything else (progressive, arithmetic coding, 12-bit,
// CMYK, Adobe RGB, data that is damaged, truncated or followed by junk) it
// declines, and the caller decodes with libvips, which then decides what the
// file is and which error to report. It never throws for any input.

#include "app/content/images.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vtrv::content::jpeg_eighth {

// The image at one eighth of its size, each side rounded up (the size libjpeg
// gives at the scale 1/8), or nothing when the reader declines. Images of more
// than `max_pixels` are declined before anything is allocated. `threads` is
// the number of threads that may walk the data (1 or 2); files under 256 KiB
// are walked on one. Any thread.
std::optional<RgbImage> decode(std::string_view bytes, long long max_pixels, int threads = 2);

namespace detail {

// One component's block averages, as the quantised DC coefficients libjpeg
// would store, in rows of `width` blocks (the whole MCU rows and columns of
// the scan, padding blocks included).
struct DcPlane {
  int width = 0;
  int height = 0;
  std::vector<std::int16_t> coefficients;
};

struct DcImage {
  int width = 0;   // of the stored image, in pixels
  int height = 0;  // of the stored image, in pixels
  std::vector<DcPlane> planes;  // in the order of the frame header
  bool shared = false;          // the second thread read part of the data
};

// The DC coefficients of every block, or nothing when the reader declines.
// With `threads` 2 the data is split whatever its size, so tests and the
// fuzzer reach the two-thread walk with small files.
std::optional<DcImage> read_dc(std::string_view bytes, long long max_pixels, int threads = 2);

}  // namespace detail

}  // namespace vtrv::content::jpeg_eighth
