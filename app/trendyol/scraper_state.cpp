// The embedded application state tier of the product page reader: the
// legacy state object and the current shared-props form.
#include "app/trendyol/scraper_internal.hpp"

#include <algorithm>

namespace vtrv::trendyol {
namespace {

using namespace scraping;
using models::Product;

// The product node: the state's "product" member when it is not empty.
const json* product_node(const json& state) {
  const json* node = member(state, "product");
  if (is_empty(node)) {
    return nullptr;
  }
  if (!node->is_object()) {
    shape_error("product");
  }
  return node;
}

// contentDescriptions: texts, or objects carrying their text in "description"
// (the form pages use), joined with single spaces and cleaned.
std::string content_descriptions(const json& node) {
  const json* list = member(node, "contentDescriptions");
  if (is_empty(list)) {
    return {};
  }
  if (!list->is_array()) {
    shape_error("product.contentDescriptions");
  }
  std::string joined;
  for (const json& entry : *list) {
    std::string piece;
    if (entry.is_null()) {
      continue;
    }
    if (entry.is_string()) {
      piece = entry.get<std::string>();
    } else if (entry.is_object()) {
      piece = text_of(member(entry, "description"), "product.contentDescriptions.description");
    } else {
      shape_error("product.contentDescriptions");
    }
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += piece;
  }
  return detail::clean(joined);
}

// The members both embedded-state forms share.
Product state_product(const json& node, std::string_view image_cdn) {
  Product p;
  p.title = display_text(member(node, "name"), "product.name");
  if (const json* images = member(node, "images"); !is_empty(images)) {
    if (!images->is_array()) {
      shape_error("product.images");
    }
    add_image_list(p.images, *images, image_cdn, "product.images");
  }
  p.brand = name_of(node, "brand", "product.brand");
  p.category = name_of(node, "category", "product.category");
  p.barcode = identifier(member(node, "barcode"), "product.barcode");
  const json* group = member(node, "productGroupId");
  p.product_main_id =
      is_empty(group) ? identifier(member(node, "id"), "product.id") : identifier(group, "product.productGroupId");
  p.description = content_descriptions(node);
  return p;
}

// The price value of `first`, or of `second` when the first gives nothing.
double first_price(const json& price, const char* first, const char* second, const std::string& field) {
  const double value = detail::price_value(member(price, first), field + "." + first);
  return value != 0 ? value : detail::price_value(member(price, second), field + "." + second);
}

// The product of the state object whose "{" is at `open`: the members both
// forms share, then `add` reads the members of its own form from the node.
// Nothing when there is no such object or it has no product.
template <typename Add>
std::optional<Product> read_state(std::string_view page, std::size_t open, std::string_view image_cdn, Add&& add) {
  const auto state = assigned_object(page, open);
  if (!state) {
    return std::nullopt;
  }
  const json* node = product_node(*state);
  if (node == nullptr) {
    return std::nullopt;
  }
  Product p = state_product(*node, image_cdn);
  add(*node, p);
  return p;
}

}  // namespace

namespace detail {

using namespace scraping;
using models::Product;

std::optional<Product> read_initial_state(std::string_view page, std::string_view image_cdn) {
  const std::size_t open = find_assignment(page, "__PRODUCT_DETAIL_APP_INITIAL_STATE__");
  return read_state(page, open, image_cdn, [](const json& node, Product& p) {
    if (const json* price = object_member(node, "price", "product.price")) {
      p.sale_price = first_price(*price, "discountedPrice", "sellingPrice", "product.price");
      p.list_price = first_price(*price, "originalPrice", "marketPrice", "product.price");
    }
  });
}

std::optional<Product> read_envoy_state(std::string_view page, std::string_view image_cdn) {
  const std::size_t open = std::min(find_assignment(page, R"(window["__envoy__SHARED_PROPS"])"),
                                    find_assignment(page, R"(window['__envoy__SHARED_PROPS'])"));
  return read_state(page, open, image_cdn, [](const json& node, Product& p) {
    // Prices and barcode come from the buy-box variant. Only the public selling
    // and original prices are read: membership-only prices (such as the
    // coupon price for subscribers) are not what every buyer pays.
    const json* listing = object_member(node, "merchantListing", "product.merchantListing");
    const json* winner = listing == nullptr
                             ? nullptr
                             : object_member(*listing, "winnerVariant", "product.merchantListing.winnerVariant");
    if (winner == nullptr) {
      return;
    }
    if (const json* price = object_member(*winner, "price", "winnerVariant.price")) {
      p.sale_price = price_value(member(*price, "sellingPrice"), "winnerVariant.price.sellingPrice");
      p.list_price = price_value(member(*price, "originalPrice"), "winnerVariant.price.originalPrice");
    }
    if (std::string barcode = identifier(member(*winner, "barcode"), "winnerVariant.barcode"); !barcode.empty()) {
      p.barcode = std::move(barcode);
    }
  });
}

}  // namespace detail

}  // namespace vtrv::trendyol
