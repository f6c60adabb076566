// The meta-tag tier of the product page reader: the Open Graph and Twitter
// card tags, the last resort when a page carries no structured data.
#include "app/trendyol/scraper_internal.hpp"

#include <iterator>

namespace vtrv::trendyol {
namespace {

using namespace scraping;
using models::Product;

// Meta tags read by tier 3; later tags with the same key replace earlier ones.
struct MetaTags {
  static constexpr std::string_view KEYS[] = {"og:title",      "twitter:title",  "og:image",
                                              "twitter:image", "og:description", "product:price:amount"};
  std::string_view values[std::size(KEYS)] = {};

  void store(std::string_view key, std::string_view value) {
    for (std::size_t i = 0; i < std::size(KEYS); ++i) {
      if (equals_ci(key, KEYS[i])) {
        values[i] = value;
      }
    }
  }
  std::string_view get(std::string_view key) const {
    for (std::size_t i = 0; i < std::size(KEYS); ++i) {
      if (KEYS[i] == key) {
        return values[i];
      }
    }
    return {};
  }
  std::string_view first(std::string_view a, std::string_view b) const {
    const std::string_view v = get(a);
    return v.empty() ? get(b) : v;
  }
};

}  // namespace

namespace detail {

using namespace scraping;
using models::Product;

std::optional<Product> read_meta_tags(std::string_view page, std::string_view image_cdn) {
  constexpr std::string_view OPEN = "<meta";
  MetaTags tags;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_ci(page, OPEN, pos);
    if (open == npos) {
      break;
    }
    if (!tag_name_ends(page, open + OPEN.size())) {
      pos = open + 1;
      continue;
    }
    // Only a "property" or "name" (non-empty, quoted) before a quoted
    // "content" makes a pair.
    std::string_view key;
    bool stored = false;
    const auto read_pair = [&](std::string_view name, std::string_view value, bool quoted) {
      if (!quoted || stored) {
        return;
      }
      if (equals_ci(name, "property") || equals_ci(name, "name")) {
        if (!value.empty()) {
          key = value;
        }
      } else if (equals_ci(name, "content") && !key.empty()) {
        tags.store(key, value);
        stored = true;
      }
    };
    const std::size_t end = scan_attributes(page, open + OPEN.size(), read_pair);
    if (end == npos) {
      break;
    }
    pos = end;
  }

  const std::string title = without_site_suffix(clean(tags.first("og:title", "twitter:title")));
  const std::string image = models::normalize_image_url(
      decode_character_references(tags.first("og:image", "twitter:image"), /*in_attribute=*/true), image_cdn);
  if (title.empty() || image.empty()) {
    return std::nullopt;
  }
  Product p;
  p.title = title;
  p.images = {image};
  p.description = clean(tags.get("og:description"));
  p.sale_price = parse_decimal(decode_character_references(tags.get("product:price:amount"), true));
  return p;
}

}  // namespace detail

}  // namespace vtrv::trendyol
