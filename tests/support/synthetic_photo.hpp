#pragma once
// A photo-like JPEG for tests and benchmarks that need product photos of a
// given size: soft colour gradients with a darker product shape and a little
// grain, so that it compresses and decodes like a real photo.
#include "app/content/images.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vtrv::test {

// `seed` changes the colours and the grain.
inline std::string photo_jpeg(int width, int height, int seed = 1) {
  content::RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  unsigned state = 2463534242u + static_cast<unsigned>(seed) * 7919u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int grain = static_cast<int>(state % 9) - 4;
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      const double dx = fx - 0.5;
      const double dy = fy - 0.55;
      const bool inside = dx * dx / 0.09 + dy * dy / 0.16 < 1.0;
      const int r = inside ? 150 + (seed * 37) % 80 : 225 - static_cast<int>(40 * fy);
      const int g = inside ? 60 + (seed * 53) % 90 : 215 - static_cast<int>(30 * fx);
      const int b = inside ? 50 + (seed * 29) % 70 : 205 - static_cast<int>(20 * fy);
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
    }
  }
  return content::encode_jpeg(image, 88);
}

}  // namespace vtrv::test
