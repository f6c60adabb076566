#pragma once
// A product photo made up for the image tests and the benchmark: gradients, a
// darker bag, a checked band and grain, which every filter and coder treats
// differently and which costs a decoder what a real photo costs.

#include "app/content/images.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vtrv::content::testing {

inline RgbImage synthetic_photo(int width, int height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525U + 1013904223U;
      const int grain = static_cast<int>((seed >> 24) % 25) - 12;
      const bool bag = x > width / 5 && x < width * 4 / 5 && y > height * 2 / 5 && y < height * 4 / 5;
      int r = bag ? 190 - y * 60 / height : 235 - x * 20 / width;
      int g = bag ? 80 + x * 30 / width : 228 - y * 10 / height;
      const int b = bag ? 50 : 220 + y * 20 / height;
      if ((x / 40 + y / 40) % 7 == 0) {
        r -= 25;
        g -= 25;
      }
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
    }
  }
  return image;
}

// A libvips image holding a copy of the pixels (copy_memory() would only
// take a reference to an image made from memory, so `image` could not be a
// temporary).
inline vips::VImage as_vips(const RgbImage& image) {
  return vips::VImage(vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), image.width,
                                                      image.height, 3, VIPS_FORMAT_UCHAR));
}

}  // namespace vtrv::content::testing
