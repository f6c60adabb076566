// Decoding sees bytes from any web server: whatever they are, it returns an
// RGB image of the stated size or throws ImageError, and never crashes.
#include "app/content/images.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const vtrv::content::RgbImage image = vtrv::content::detail::decode(bytes);
    if (image.width <= 0 || image.height <= 0 ||
        static_cast<long long>(image.width) * image.height > vtrv::content::MAX_IMAGE_PIXELS ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
      std::abort();
    }
  } catch (const vtrv::content::ImageError&) {
  }
  return 0;
}
