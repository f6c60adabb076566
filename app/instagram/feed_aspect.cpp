#include "app/instagram/feed_aspect.hpp"

#include "app/content/images.hpp"
#include "app/instagram/base.hpp"

#include <vips/vips8>

#include <algorithm>

namespace vtrv::instagram {
namespace {

constexpr double ASPECT_SLACK = 0.005;

std::string with_advice(std::string head) {
  return head + ": " + std::string(FEED_ASPECTS_TEXT) + ". Paylaşmak için 1:1 veya 4:5 seçin.";
}

}  // namespace

bool feed_aspect_ok(int width, int height) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  const double aspect = static_cast<double>(width) / height;
  return aspect >= MIN_FEED_ASPECT - ASPECT_SLACK && aspect <= MAX_FEED_ASPECT + ASPECT_SLACK;
}

std::string feed_aspect_refusal(std::string_view aspect) {
  return with_advice(std::string(aspect) + " oranı Instagram akışında paylaşılamaz") + " " + std::string(aspect) +
         " görseller “Gönderi Hazırla” ekranındaki “Yalnızca Görselleri Oluştur” düğmesiyle hazırlanabilir.";
}

void check_feed_aspects(const std::vector<std::string>& paths) {
  const std::size_t count = std::min(paths.size(), MAX_CAROUSEL);
  for (std::size_t i = 0; i < count; ++i) {
    int width = 0;
    int height = 0;
    try {
      content::start_image_library();
      // Opening reads the header only; no pixel is decoded.
      const vips::VImage image =
          vips::VImage::new_from_file(paths[i].c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
      width = image.width();
      height = image.height();
    } catch (const std::exception&) {
      continue;
    }
    if (!feed_aspect_ok(width, height)) {
      throw InstagramError(with_advice("Görselin oranı Instagram akışına uygun değil (" + std::to_string(width) +
                                       " × " + std::to_string(height) + ")"));
    }
  }
}

}  // namespace vtrv::instagram
