#pragma once
// The records every layer passes around: a marketplace product, a post being
// prepared and the outcome of one publish attempt.

#include "app/base/error.hpp"
#include "app/net/origins.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vtrv::models {

// A seller API record with a field of an unusable type.
class ModelError : public Error {
public:
  using Error::Error;
};

struct Product {
  std::string title;
  std::vector<std::string> images;
  std::string brand;
  std::string category;
  std::string barcode;
  std::string stock_code;
  std::string product_main_id;
  double sale_price = 0;
  double list_price = 0;
  long long quantity = 0;
  std::string currency = "TL";
  std::string url;
  std::string description;
  std::string source = "api";

  // (1 - sale / list) * 100 rounded half to even, when list > sale > 0.
  int discount_percent() const;
  bool has_discount() const { return discount_percent() > 0; }
  // Barcode, else link, else title: the identity used everywhere.
  const std::string& key() const;
  std::string price_text() const;
  std::string list_price_text() const;
  nlohmann::ordered_json to_dict() const;

  bool operator==(const Product&) const = default;
};

// Where a post goes: the feed (a single post or a carousel, with its
// caption) or Stories (each image its own Story, no caption; the price and
// the product are on the image).
enum class PostKind { feed, story };

// Stories are 1080 × 1920; the feed refuses that ratio.
inline constexpr const char* STORY_ASPECT = "9:16";

struct PostDraft {
  Product product;
  std::vector<std::string> image_paths;
  std::string caption;
  std::string aspect = "4:5";
  PostKind kind = PostKind::feed;
  bool use_template = true;
  bool as_carousel = false;
};

struct PublishResult {
  bool ok = false;
  std::string message;
  std::string media_id;
  std::string permalink;
};

// One seller API product record as a Product. Throws ModelError when a text
// field holds a non-text value, a barcode, code or image address is a list or
// an object, "images" is neither a list nor an address, or the quantity has no
// whole-number form.
Product from_api(const nlohmann::json& raw, std::string_view image_cdn = production_origins().image_cdn);

// "1.234,50 TL"; empty for 0, negative or non-finite values.
std::string format_price(double value, std::string_view currency = "TL");

// An absolute image address for what the marketplace delivers ("//host/a",
// "/ty1/a.jpg", "ty1/a.jpg", or a full address).
std::string normalize_image_url(std::string_view url, std::string_view image_cdn = production_origins().image_cdn);

// A loosely typed number: null gives 0, numbers as they are, text with ","
// as the decimal point and spaces removed; flags and anything unparsable give 0.
double to_float(const nlohmann::json& value);

}  // namespace vtrv::models
