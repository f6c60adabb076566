// The JPEG block-average reader sees bytes from any web server: whatever they
// are, it declines them or returns the image at one eighth of its size, never
// crashes, and reads exactly the same on two threads as on one.
#include "app/content/jpeg_eighth.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Small enough for many runs a second; the reader's limit check is the same
// at any size.
constexpr long long FUZZ_MAX_PIXELS = 4'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vtrv::content::jpeg_eighth;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto alone = detail::read_dc(bytes, FUZZ_MAX_PIXELS, 1);
  const auto together = detail::read_dc(bytes, FUZZ_MAX_PIXELS, 2);
  if (alone.has_value() != together.has_value()) {
    std::abort();
  }
  if (alone) {
    if (static_cast<long long>(alone->width) * alone->height > FUZZ_MAX_PIXELS ||
        alone->planes.size() != together->planes.size()) {
      std::abort();
    }
    for (std::size_t c = 0; c < alone->planes.size(); ++c) {
      if (alone->planes[c].coefficients != together->planes[c].coefficients) {
        std::abort();
      }
    }
  }
  if (const auto image = decode(bytes, FUZZ_MAX_PIXELS, 1)) {
    if (!alone || image->width != (alone->width + 7) / 8 || image->height != (alone->height + 7) / 8 ||
        image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 3) {
      std::abort();
    }
  }
  return 0;
}
