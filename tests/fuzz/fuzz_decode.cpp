// Decoding sees bytes from any web server: whatever they are, it returns an
// RGB image of the stated size or throws ImageError, and never crashes. Both
// ways in are driven: the whole-picture decode and the row-by-row decode a
// post render uses (libjpeg and libwebp directly, shrunk on load).
#include "app/content/images.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const vtrv::content::RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      static_cast<long long>(image.width) * image.height > vtrv::content::MAX_IMAGE_PIXELS ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    check(vtrv::content::detail::decode(bytes));
  } catch (const vtrv::content::ImageError&) {
  }
  // The length picks the scale the render would need, from a full-size read
  // down to one that allows the largest shrink on load (the first bytes are
  // the format's signature, so they would tie each format to one scale).
  const double scales[] = {1.0, 0.45, 0.2, 0.1};
  try {
    check(vtrv::content::detail::decode_rows(bytes, scales[size % 4]));
  } catch (const vtrv::content::ImageError&) {
  }
  return 0;
}
