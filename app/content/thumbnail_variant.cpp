/*
 * Tries to make a list picture from a small CDN copy before turning to the full image. The copy's
 * address is built first; an empty one means the source has no such copy and leads straight to the
 * full image. Otherwise the disk cache decides whether a thumbnail already made from the full
 * image is used at once. If not, the copy is tried, and a standard exception from it is logged and
 * not passed on.
 */
#include "app/content/thumbnail_variant.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"

#include <filesystem>
#include <system_error>

namespace vtrv::content {
namespace {

constexpr std::string_view VARIANT_PREFIX = "/mnresize/";

std::shared_ptr<spdlog::logger> logger() {
  static auto log = logging::get_logger("content.images");
  return log;
}

// The path after an existing "/mnresize/<w>/<h>" part, or the path itself.
std::string_view without_variant(std::string_view path) {
  if (path.substr(0, VARIANT_PREFIX.size()) != VARIANT_PREFIX) {
    return path;
  }
  std::string_view rest = path.substr(VARIANT_PREFIX.size());
  for (int side = 0; side < 2; ++side) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      return path;
    }
    rest = rest.substr(slash + 1);
  }
  // For "/mnresize/120/160/a/b.jpg" the loop leaves "a/b.jpg"; counting back one more character
  // keeps the slash before it, giving "/a/b.jpg".
  return path.substr(path.size() - rest.size() - 1);
}

}  // namespace

std::string cdn_variant_url(std::string_view source, std::string_view cdn_origin, Size box) {
  const std::string address = text::trim(source);
  // The slash test turns away a host that only begins with the origin's text, and the length test
  // an address with nothing after that slash.
  if (cdn_origin.empty() || box.width <= 0 || box.height <= 0 || address.size() <= cdn_origin.size() + 1 ||
      address.compare(0, cdn_origin.size(), cdn_origin) != 0 || address[cdn_origin.size()] != '/') {
    return {};
  }
  const std::string_view path = without_variant(std::string_view(address).substr(cdn_origin.size()));
  return std::string(cdn_origin) + std::string(VARIANT_PREFIX) + std::to_string(box.width) + "/" +
         std::to_string(box.height) + std::string(path);
}

RgbImage list_thumbnail(std::string_view source, const ImageStore& store, Size size,
                        const ListThumbnailOptions& options) {
  const std::string variant = cdn_variant_url(source, options.cdn_origin, options.variant);
  if (!variant.empty() && !store.cache_dir.empty()) {
    // One made in an earlier run, from the full image after a failed
    // variant, needs no download at all.
    std::error_code ec;
    // The error_code overloads report a failed lookup as false instead of throwing, so an
    // unreadable cache only leads on to the variant.
    if (!std::filesystem::exists(thumbnail_cache_file(store.cache_dir, variant, size), ec) &&
        std::filesystem::exists(thumbnail_cache_file(store.cache_dir, source, size), ec)) {
      return thumbnail(source, store, size);
    }
  }
  if (!variant.empty()) {
    try {
      return thumbnail(variant, store, size);
    } catch (const std::exception& error) {
      logger()->info("Küçük boy görsel alınamadı, tam boy görsel kullanılacak ({}): {}", variant,
                     error_kind(error));
    }
  }
  return thumbnail(source, store, size);
}

}  // namespace vtrv::content
