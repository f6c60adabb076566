#pragma once
// Product photos for the fake catalogue, drawn rather than copied: a studio
// backdrop with a soft floor shadow and a simple vector shape of the product
// (a shirt, a boot, a mug ...) in the product's colour, with a fine grain so
// that the JPEG weighs what a real photo of that size weighs. The drawing is
// resolution-free, so a resized variant is drawn at its own size.

#include <cstdint>
#include <string>
#include <string_view>

namespace vtrv::test {

enum class Shape { tshirt, shirt, sweater, dress, trousers, sneaker, boot, bag, watch, mug, perfume, hat };

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// What one photo shows.
struct PhotoSpec {
  Shape shape = Shape::tshirt;
  Rgb colour;
  // 0: the product from the front; 1: turned, on a warmer backdrop; 2: a
  // close-up; 3 and on: the front again on a cooler backdrop.
  int view = 0;
  std::uint32_t grain_seed = 1;
};

// The full size of the catalogue's photos (2:3, as the marketplace's
// "_org_zoom" pictures).
inline constexpr int PHOTO_WIDTH = 1200;
inline constexpr int PHOTO_HEIGHT = 1800;

// The RGB pixels of the photo drawn at width × height (row after row, three
// bytes a pixel). Any thread.
std::string draw_photo_pixels(const PhotoSpec& spec, int width, int height);

// The photo as JPEG bytes. Any thread.
std::string draw_photo_jpeg(const PhotoSpec& spec, int width, int height, int quality = 90);

}  // namespace vtrv::test
