#pragma once
// The JPEG file of a post image, coded on two threads while the picture is
// still being drawn.
//
// With optimised Huffman tables libjpeg codes every block twice (once to
// count, once to write), which makes the encoding a third of a post render.
// A sequential JPEG may carry its three colour components in three scans of
// their own, each with its own tables; libjpeg codes each plane as a
// one-component image, and the scans it wrote are put together into one
// file. The quantised coefficients are the ones an interleaved file holds, so
// the decoded pixels are the same. The planes take finished rows as they come
// (libjpeg's first pass runs while later rows are drawn), so the planes can
// be coded on whichever thread is free.

#include "app/content/images.hpp"

#include <array>
#include <memory>
#include <string>

namespace vtrv::content {

// The three planes of a post JPEG (Y, Cb, Cr, without chroma subsampling:
// what libvips writes at quality 90 and over) and their coding.
class PostJpegWriter {
 public:
  static constexpr int PLANES = 3;
  // libjpeg takes the rows of a plane eight at a time.
  static constexpr int ROW_GROUP = 8;

  // Throws ImageError for a size a JPEG cannot have.
  PostJpegWriter(Size size, int quality);
  PostJpegWriter(const PostJpegWriter&) = delete;
  PostJpegWriter& operator=(const PostJpegWriter&) = delete;
  ~PostJpegWriter();

  Size size() const { return size_; }

  // Converts finished RGB row `y` into the three planes (libjpeg's colour
  // conversion, bit for bit). Rows are put in order, by one thread at a time.
  void put_row(int y, const std::uint8_t* rgb);

  // Codes the rows of `plane` (0 Y, 1 Cb, 2 Cr) below `rows` not coded yet,
  // in whole groups of ROW_GROUP until `rows` is the height, and finishes the
  // plane once every row is coded. Rows below `rows` must have been put, and
  // the putting thread's writes be visible to the caller. One thread per
  // plane at a time, any thread. Throws ImageError.
  void code(int plane, int rows);
  // The rows of `plane` coded so far, and whether it is finished.
  int coded(int plane) const;
  bool finished(int plane) const;

  // The JPEG file, once every plane is finished.
  std::string file() const;

 private:
  struct Plane;
  Size size_;
  std::size_t stride_ = 0;  // the width padded to whole blocks
  std::array<std::unique_ptr<Plane>, PLANES> planes_;
};

// JPEG bytes of `image` at `quality` with optimised Huffman tables, coded on
// two threads. Any thread; throws ImageError.
std::string encode_post_jpeg(const RgbImage& image, int quality);

}  // namespace vtrv::content
