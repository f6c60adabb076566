#pragma once
// The canvas of a post image drawn row by row while the picture is decoded,
// private to the core's content code.
//
// The calling thread decodes; a helper thread draws the template and then
// takes the decoded rows on: the foreground resized as rows arrive, the
// blurred background made from the foreground as far as it is known, each
// canvas row painted (background, foreground, gradient and template) as soon
// as everything under it is known, and, for a post file, the JPEG planes
// coded from the finished rows. Once the picture is decoded the calling
// thread takes whatever work the helper is not doing.

#include "app/content/images.hpp"
#include "app/content/images_vips.hpp"
#include "app/content/post_jpeg.hpp"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vtrv::content::compose {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The template's elements drawn apart from the picture on a transparent
// canvas (cairo's premultiplied ARGB), which rows carry anything, and the
// height of the band at the bottom that a gradient darkens.
struct Overlay {
  Surface surface;
  std::vector<bool> inked;
  int gradient_height = 0;
  // Under the texts the band is at least `shade_alpha` opaque, from row
  // `shade_top` down, reached over the `shade_ramp` rows above it: light
  // photos keep the texts readable, and no more of the photo is darkened.
  int shade_top = 0;
  int shade_ramp = 0;
  int shade_alpha = 0;
};

// Row y of a canvas `height` rows high, `width` pixels of three bytes, with
// the gradient band darkened and the overlay laid over it (cairo's OVER of
// premultiplied colour on an opaque pixel).
void lay_over(const Overlay& overlay, int y, int width, int height, std::uint8_t* row);

// The size of the foreground: the whole stored image at the scale that makes
// it touch two sides of the canvas.
Size foreground_size(Size original, Size canvas);

// Where the finished rows go: into `rgb` (sized by draw) or, converted, into
// the planes of `jpeg`, which draw also codes and finishes.
struct Output {
  RgbImage* rgb = nullptr;
  PostJpegWriter* jpeg = nullptr;
};

// Called on the helper thread (or the calling one) to draw the template.
using OverlayMaker = std::function<Overlay()>;

// Draws the canvas from `rows` (the upright picture, perhaps shrunk on load
// from `original`): the whole picture fitted into `canvas` over its blurred,
// darkened copy, with the overlay `make_overlay` draws (none when it is
// empty) over both. Uses the calling thread and one helper; throws whatever
// decoding, drawing or coding throws.
void draw(vipsimg::Rows& rows, Size original, Size canvas, const OverlayMaker& make_overlay, const Output& output);

}  // namespace vtrv::content::compose
