// Reading the fields of a product node (embedded state or JSON-LD): loose
// emptiness, typed members, texts, identifiers, images and prices. A member of
// an unexpected type fails the page with a message naming the field.
#include "app/base/text.hpp"
#include "app/trendyol/scraper_internal.hpp"

#include <algorithm>

namespace vtrv::trendyol {
namespace scraping {

// Being [[noreturn]] lets text_of and price_value end in this call without a return value.
[[noreturn]] void shape_error(std::string_view field) {
  throw ScrapeError("Ürün sayfası okunamadı: \"" + std::string(field) +
                    "\" alanı beklenmeyen türde. Trendyol sayfa yapısını değiştirmiş olabilir; Satıcı API'sini "
                    "kullanmayı deneyin.");
}

// The null test comes first because the later ones dereference `v`. The number 0 is empty, but the
// text "0" is not.
bool is_empty(const json* v) {
  if (v == nullptr || v->is_null()) {
    return true;
  }
  if (v->is_boolean()) {
    return !v->get<bool>();
  }
  if (v->is_number()) {
    return v->get<double>() == 0.0;
  }
  if (v->is_string()) {
    return v->get_ref<const std::string&>().empty();
  }
  return v->empty();
}

// A node that is not an object gives null instead of throwing, so callers may probe any JSON
// value. The pointer refers into `node` and is valid only while that node lives unchanged.
const json* member(const json& node, const char* name) {
  if (!node.is_object()) {
    return nullptr;
  }
  const auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

const json* object_member(const json& node, const char* name, std::string_view field) {
  const json* v = member(node, name);
  // Emptiness is tested before the type, so false, 0, "" and [] pass as missing, while a non-empty
  // text or list is refused.
  if (is_empty(v)) {
    return nullptr;
  }
  if (!v->is_object()) {
    shape_error(field);
  }
  return v;
}

std::string text_of(const json* v, std::string_view field) {
  if (is_empty(v)) {
    return {};
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  // dump() gives the JSON form: 8690 becomes "8690" and 12.5 becomes "12.5". A 0 never gets here,
  // since is_empty has already turned it into empty text.
  if (v->is_number()) {
    return v->dump();
  }
  shape_error(field);
}

std::string display_text(const json* v, std::string_view field) {
  return detail::clean(text_of(v, field));
}

// Only trimmed, unlike display_text: character references and tags stay as they are, so "A&amp;B"
// is kept unchanged.
std::string identifier(const json* v, std::string_view field) {
  return text::trim(text_of(v, field));
}

std::string name_of(const json& node, const char* name, const std::string& field) {
  const json* object = object_member(node, name, field);
  return object == nullptr ? std::string() : display_text(member(*object, "name"), field + ".name");
}

void add_image(std::vector<std::string>& images, std::string_view raw, std::string_view image_cdn) {
  std::string url = models::normalize_image_url(raw, image_cdn);
  // Duplicates are compared after normalization, so two spellings of one address give one entry.
  // The first occurrence keeps its place in the order.
  if (!url.empty() && std::find(images.begin(), images.end(), url) == images.end()) {
    images.push_back(std::move(url));
  }
}

void add_image_list(std::vector<std::string>& images, const json& list, std::string_view image_cdn,
                    std::string_view field) {
  // `list` has to be an array, which the caller checks: iterating an object would visit its member
  // values.
  for (const json& entry : list) {
    if (entry.is_null()) {
      continue;
    }
    if (!entry.is_string()) {
      shape_error(field);
    }
    add_image(images, entry.get_ref<const std::string&>(), image_cdn);
  }
}

}  // namespace scraping

namespace detail {

using namespace scraping;

double price_value(const json* node, std::string_view field) {
  if (is_empty(node)) {
    return 0;
  }
  const json* value = node;
  if (node->is_object()) {
    value = member(*node, "value");
    // A zero "value" counts as empty, so {"value": 0, "amount": "12,5"} falls through to "amount"
    // and gives 12.5.
    if (is_empty(value)) {
      value = member(*node, "amount");
    }
    if (is_empty(value)) {
      return 0;
    }
  }
  if (value->is_number()) {
    return value->get<double>();
  }
  if (value->is_string()) {
    return parse_decimal(value->get_ref<const std::string&>());
  }
  shape_error(field);
}

}  // namespace detail

}  // namespace vtrv::trendyol
