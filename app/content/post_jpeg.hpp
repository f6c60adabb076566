#pragma once
// The JPEG file of a post image, coded on two threads.
//
// With optimised Huffman tables libjpeg codes every block twice (once to
// count, once to write), which makes the encoding a third of a post render.
// A sequential JPEG may carry its three colour components in three scans of
// their own, each with its own tables; libjpeg codes each plane as a
// one-component image on its own thread, and the scans it wrote are put
// together into one file. The quantised coefficients are the ones an
// interleaved file holds, so the decoded pixels are the same.

#include "app/content/images.hpp"

#include <string>

namespace vtrv::content {

// JPEG bytes of `image` at `quality` with optimised Huffman tables and no
// chroma subsampling (what libvips writes at quality 90 and over). Any
// thread; throws ImageError.
std::string encode_post_jpeg(const RgbImage& image, int quality);

}  // namespace vtrv::content
