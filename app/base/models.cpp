#include "app/base/models.hpp"

#include "app/base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

namespace vtrv::models {
namespace {

using json = nlohmann::json;

// An empty field: absent, null, false, zero, empty text or empty container.
bool is_empty(const json* value) {
  if (value == nullptr || value->is_null()) {
    return true;
  }
  if (value->is_boolean()) {
    return !value->get<bool>();
  }
  if (value->is_number()) {
    return value->get<double>() == 0.0;
  }
  if (value->is_string()) {
    return value->get_ref<const std::string&>().empty();
  }
  return value->empty();
}

const json* field(const json& raw, const char* name) {
  auto it = raw.find(name);
  return it == raw.end() ? nullptr : &*it;
}

// A field read as text: empty values give "", text is repaired and trimmed,
// anything else is refused.
std::string text_field(const char* name, const json* value) {
  if (is_empty(value)) {
    return {};
  }
  if (!value->is_string()) {
    throw ModelError(std::string("Ürün kaydındaki \"") + name + "\" alanı metin değil.");
  }
  return text::trim(text::repair_utf8(value->get_ref<const std::string&>()));
}

std::string text_field(const json& raw, const char* name) { return text_field(name, field(raw, name)); }

// The first non-empty of two text fields.
std::string text_field(const json& raw, const char* first, const char* second) {
  std::string value = text_field(raw, first);
  return value.empty() ? text_field(raw, second) : value;
}

// A number, flag or text in its text form (flags as "True" and "False"). Lists and
// objects have no sensible text form and are left to the caller.
std::string scalar_text(const json& value) {
  if (value.is_string()) {
    return text::repair_utf8(value.get_ref<const std::string&>());
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "True" : "False";
  }
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A field converted to text: numbers are allowed (a barcode may come as a
// whole number), a list or an object is refused.
std::string converted_field(const json& raw, const char* name) {
  const json* value = field(raw, name);
  if (is_empty(value)) {
    return {};
  }
  if (value->is_structured()) {
    throw ModelError(std::string("Ürün kaydındaki \"") + name + "\" alanı metin ya da sayı değil.");
  }
  return text::trim(scalar_text(*value));
}

std::string image_address(const json& element) {
  if (element.is_object()) {
    std::string url = text_field(element, "url");
    return url.empty() ? text_field(element, "imageUrl") : url;
  }
  if (element.is_null()) {
    return {};
  }
  if (element.is_array()) {
    throw ModelError("Ürün kaydındaki \"images\" listesinde adres olmayan bir öğe var.");
  }
  return scalar_text(element);
}

std::vector<std::string> images_of(const json& raw, std::string_view image_cdn) {
  std::vector<std::string> images;
  const json* value = field(raw, "images");
  if (is_empty(value)) {
    return images;
  }
  if (!value->is_array() && !value->is_string()) {
    throw ModelError("Ürün kaydındaki \"images\" alanı bir liste değil.");
  }
  std::unordered_set<std::string> seen;
  auto add = [&](const json& element) {
    std::string url = normalize_image_url(image_address(element), image_cdn);
    if (!url.empty() && seen.insert(url).second) {
      images.push_back(std::move(url));
    }
  };
  if (value->is_string()) {
    add(*value);  // a single address instead of a list: a list of one
  } else {
    for (const json& element : *value) {
      add(element);
    }
  }
  return images;
}

double number_field(const json& raw, const char* name) {
  const json* value = field(raw, name);
  return value == nullptr ? 0.0 : to_float(*value);
}

// A price of the record; "nan" or "inf" in the text is no usable price, and
// an unusable price is shown and filtered as no price at all.
double price_field(const json& raw, const char* name) {
  const double value = number_field(raw, name);
  return std::isfinite(value) ? value : 0.0;
}

}  // namespace

int Product::discount_percent() const {
  if (list_price > 0 && sale_price > 0 && list_price > sale_price) {
    // nearbyint rounds ties to the even neighbour in the default mode.
    return static_cast<int>(std::nearbyint((1.0 - sale_price / list_price) * 100.0));
  }
  return 0;
}

const std::string& Product::key() const {
  if (!barcode.empty()) {
    return barcode;
  }
  return url.empty() ? title : url;
}

std::string Product::price_text() const { return format_price(sale_price, currency); }
std::string Product::list_price_text() const { return format_price(list_price, currency); }

nlohmann::ordered_json Product::to_dict() const {
  return nlohmann::ordered_json{
      {"title", title},           {"images", images},
      {"brand", brand},           {"category", category},
      {"barcode", barcode},       {"stock_code", stock_code},
      {"product_main_id", product_main_id}, {"sale_price", sale_price},
      {"list_price", list_price}, {"quantity", quantity},
      {"currency", currency},     {"url", url},
      {"description", description}, {"source", source},
  };
}

Product from_api(const json& raw, std::string_view image_cdn) {
  if (!raw.is_object()) {
    throw ModelError("Ürün kaydı bir JSON nesnesi değil.");
  }
  Product p;
  p.title = text_field(raw, "title");
  p.images = images_of(raw, image_cdn);
  p.brand = text_field(raw, "brand");
  p.category = text_field(raw, "categoryName", "pimCategoryName");
  p.barcode = converted_field(raw, "barcode");
  p.stock_code = converted_field(raw, "stockCode");
  p.product_main_id = converted_field(raw, "productMainId");
  p.sale_price = price_field(raw, "salePrice");
  p.list_price = price_field(raw, "listPrice");
  const double quantity = number_field(raw, "quantity");
  // Beyond the range of a whole number (infinite, not a number, or too large
  // to hold) the stock figure means nothing.
  if (!std::isfinite(quantity) || std::fabs(quantity) >= 9.2e18) {
    throw ModelError("Ürün kaydındaki \"quantity\" alanı bir tam sayıya çevrilemiyor.");
  }
  p.quantity = static_cast<long long>(std::trunc(quantity));
  p.url = text_field(raw, "productUrl", "url");
  p.description = text_field(raw, "description");
  p.source = "api";
  return p;
}

std::string format_price(double value, std::string_view currency) {
  if (!(value > 0) || !std::isfinite(value)) {
    return {};
  }
  // to_chars ignores the process locale (snprintf would write "1234,50"
  // under a Turkish one) and rounds exactly like "%.2f".
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) {
    return {};
  }
  const std::string fixed(buffer, end);
  const std::size_t dot = fixed.find('.');
  const std::string whole = fixed.substr(0, dot);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      out += '.';
    }
    out += whole[i];
  }
  out += ',';
  out += fixed.substr(dot + 1);
  out += ' ';
  out += currency;
  return text::trim(out);
}

std::string normalize_image_url(std::string_view url, std::string_view image_cdn) {
  const std::string u = text::trim(text::repair_utf8(url));
  if (u.empty()) {
    return {};
  }
  if (u.rfind("//", 0) == 0) {
    return "https:" + u;
  }
  if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) {
    return u;
  }
  if (u.front() == '/') {
    return std::string(image_cdn) + u;
  }
  return std::string(image_cdn) + "/" + u;
}

double to_float(const json& value) {
  if (value.is_null()) {
    return 0;
  }
  if (value.is_number()) {
    return value.get<double>();
  }
  if (value.is_boolean()) {
    return 0;  // a flag is no number: "true" is no price of 1
  }
  if (value.is_structured()) {
    return 0;  // the text form of a list or an object is never a number
  }
  std::string s;
  for (char c : scalar_text(value)) {
    if (c == ',') {
      s += '.';
    } else if (c != ' ') {
      s += c;
    }
  }
  return text::parse_number(s).value_or(0.0);
}

}  // namespace vtrv::models
