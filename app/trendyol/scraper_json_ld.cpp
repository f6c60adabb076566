// The JSON-LD tier of the product page reader: the schema.org Product in a
// "<script type=application/ld+json>" block.
#include "app/trendyol/scraper_internal.hpp"

namespace vtrv::trendyol {
namespace {

using namespace scraping;
using models::Product;

// JSON-LD lets "image" be a text, a list, or an ImageObject whose address is in
// "contentUrl" (a text or a list) or "url".
void add_image_object(std::vector<std::string>& images, const json& object, std::string_view image_cdn) {
  const json* address = member(object, "contentUrl");
  // An empty "contentUrl" (missing, null, "" or []) falls back to "url"; a filled one wins and
  // "url" is not read.
  if (is_empty(address)) {
    address = member(object, "url");
  }
  if (is_empty(address)) {
    return;
  }
  if (address->is_string()) {
    add_image(images, address->get_ref<const std::string&>(), image_cdn);
  } else if (address->is_array()) {
    add_image_list(images, *address, image_cdn, "image.contentUrl");
  } else {
    shape_error("image.contentUrl");
  }
}

std::vector<std::string> json_ld_images(const json* image, std::string_view image_cdn) {
  std::vector<std::string> images;
  if (is_empty(image)) {
    return images;
  }
  if (image->is_string()) {
    add_image(images, image->get_ref<const std::string&>(), image_cdn);
  } else if (image->is_object()) {
    add_image_object(images, *image, image_cdn);
  } else if (image->is_array()) {
    // Entries are handled here rather than by add_image_list because they may be objects, and one
    // object can add several images. Nulls are skipped; a nested list is refused.
    for (const json& entry : *image) {
      if (entry.is_object()) {
        add_image_object(images, entry, image_cdn);
      } else if (entry.is_string()) {
        add_image(images, entry.get_ref<const std::string&>(), image_cdn);
      } else if (!entry.is_null()) {
        shape_error("image");
      }
    }
  } else {
    shape_error("image");
  }
  return images;
}

// A schema.org value that is a text or a thing with a "name".
std::string text_or_name(const json* v, const std::string& field) {
  // An object is taken apart before any emptiness test; an empty one has no "name" and still ends
  // as empty text.
  if (v != nullptr && v->is_object()) {
    return display_text(member(*v, "name"), field + ".name");
  }
  return display_text(v, field);
}

Product json_ld_product(const json& node, std::string_view image_cdn) {
  Product p;
  p.title = display_text(member(node, "name"), "name");
  p.images = json_ld_images(member(node, "image"), image_cdn);
  p.brand = text_or_name(member(node, "brand"), "brand");
  p.category = text_or_name(member(node, "category"), "category");
  const json* offers = member(node, "offers");
  const json* offer = nullptr;
  if (!is_empty(offers)) {
    if (offers->is_object()) {
      offer = offers;
    } else if (offers->is_array()) {
      // front() needs a non-empty array, which the is_empty test above guarantees. Only the first
      // offer counts: [{"price": "10,5"}, {"price": 9}] gives 10.5. When that first entry is
      // empty, the later ones are not tried and the price keeps its default.
      offer = &offers->front();
      if (is_empty(offer)) {
        offer = nullptr;
      } else if (!offer->is_object()) {
        shape_error("offers");
      }
    } else {
      shape_error("offers");
    }
  }
  if (offer != nullptr) {
    p.sale_price = detail::price_value(member(*offer, "price"), "offers.price");
  }
  const json* sku = member(node, "sku");
  // "mpn" is read only when "sku" is empty, so an "mpn" of an unexpected type does no harm beside
  // a filled "sku". A numeric sku of 0 counts as empty, while the text "0" is kept.
  p.barcode = is_empty(sku) ? identifier(member(node, "mpn"), "mpn") : identifier(sku, "sku");
  p.description = display_text(member(node, "description"), "description");
  return p;
}

}  // namespace

namespace detail {

using namespace scraping;
using models::Product;

// Visits the script tags in page order and returns the first Product found. A block that is
// invalid JSON or holds no Product is passed over, but a shape error inside a Product node is
// thrown and ends the search.
std::optional<Product> read_json_ld(std::string_view page, std::string_view image_cdn) {
  constexpr std::string_view OPEN = "<script";
  constexpr std::string_view CLOSE = "</script>";
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_ci(page, OPEN, pos);
    if (open == npos) {
      return std::nullopt;
    }
    if (!tag_name_ends(page, open + OPEN.size())) {
      // A longer name such as "<scripts" is no script tag; moving one past its "<" keeps the scan
      // going forward.
      pos = open + 1;
      continue;
    }
    bool json_ld = false;
    const auto check_type = [&json_ld](std::string_view name, std::string_view value, bool quoted) {
      // The value has to be quoted and match in full, in any letter case; a type with parameters
      // after it is not accepted.
      if (quoted && equals_ci(name, "type") && equals_ci(value, "application/ld+json")) {
        json_ld = true;
      }
    };
    const std::size_t body = scan_attributes(page, open + OPEN.size(), check_type);
    if (body == npos) {
      return std::nullopt;
    }
    if (!json_ld) {
      // Resumes right after the opening tag, without looking for the closing tag of a script of
      // another type.
      pos = body;
      continue;
    }
    const std::size_t close = find_ci(page, CLOSE, body);
    if (close == npos) {
      return std::nullopt;
    }
    // Set before parsing, so that each way of rejecting the block goes on behind its closing tag
    // instead of reading it again.
    pos = close + CLOSE.size();
    const auto block = parse_json(trim_view(page.substr(body, close - body)));
    if (!block) {
      continue;
    }
    // "@type" has to be the text "Product" in exactly this letter case; a list of types does not
    // match. Entries that are not objects are handled by member, which gives null for them.
    const auto is_product = [](const json& entry) {
      const json* type = member(entry, "@type");
      return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "Product";
    };
    // Looks at the block itself or at the direct entries of a list, not at nodes nested deeper.
    if (block->is_array()) {
      for (const json& entry : *block) {
        if (is_product(entry)) {
          return json_ld_product(entry, image_cdn);
        }
      }
    } else if (is_product(*block)) {
      return json_ld_product(*block, image_cdn);
    }
  }
}

}  // namespace detail

}  // namespace vtrv::trendyol
