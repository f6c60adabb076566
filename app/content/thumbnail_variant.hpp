#pragma once
// Cover pictures of the product list from the image CDN's small variants.
// A list thumbnail is 60 × 80 pixels, while the marketplace's full photos
// weigh hundreds of kilobytes to megabytes; on a real connection the download,
// not the decode, is what the user waits for. The CDN serves resized copies
// at "<origin>/mnresize/<w>/<h>/<path>", so the list asks for one of those and
// keeps the full image for the posts.

#include "app/content/images.hpp"

#include <string>
#include <string_view>

namespace vtrv::content {

// The address of the CDN's copy of `source` fitted inside `box`, or empty
// text when `source` is not an address on `cdn_origin` (an origin without a
// trailing slash). An address that is a variant already gets the new box.
std::string cdn_variant_url(std::string_view source, std::string_view cdn_origin, Size box);

struct ListThumbnailOptions {
  // The image CDN's origin; empty: never ask for a variant.
  std::string cdn_origin;
  // The box asked of the CDN: twice the thumbnail, so that it stays sharp
  // on a high-density screen.
  Size variant;
};

// A cover picture of exactly `size` (cut and resized as `thumbnail` does).
// For an address on the CDN it is made from the variant, which is downloaded
// and cached under its own address (the full image's cache entry is left to
// the posts); when the variant fails in any way, from the full image. A
// thumbnail cached by an earlier run from either is used without a download.
// Other sources are made from the full image. Any thread; throws like
// `thumbnail` when the full image fails too.
RgbImage list_thumbnail(std::string_view source, const ImageStore& store, Size size,
                        const ListThumbnailOptions& options);

}  // namespace vtrv::content
