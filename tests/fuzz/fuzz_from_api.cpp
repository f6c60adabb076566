// Seller API records: any JSON, and raw bytes placed in every field.
#include "app/base/models.hpp"
#include "app/base/text.hpp"
#include "app/services/catalog.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <cmath>
#include <cstring>
#include <unordered_set>

namespace {

using nlohmann::json;
using vtrv::fuzz::require;
using vtrv::models::ModelError;
using vtrv::models::Product;

// Runs on every product that from_api returns. Besides checking the fields, it calls the methods
// that derive values from them, so a record that maps well but breaks later is caught as well.
void check(const Product& p) {
  for (const std::string* text : {&p.title, &p.brand, &p.category, &p.barcode, &p.stock_code, &p.product_main_id,
                                  &p.url, &p.description}) {
    require(vtrv::text::is_valid_utf8(*text), "product texts are valid UTF-8");
    require(vtrv::text::trim(*text) == *text, "product texts are trimmed");
  }
  std::unordered_set<std::string> seen;
  for (const std::string& image : p.images) {
    require(!image.empty() && vtrv::text::is_valid_utf8(image), "image addresses are valid and not empty");
    // insert reports false in its second member when the address was already in the set, which
    // makes a repeated image fail.
    require(seen.insert(image).second, "image addresses are unique");
  }
  require(std::isfinite(p.sale_price) && std::isfinite(p.list_price), "prices are finite");
  const int discount = p.discount_percent();
  require(discount >= 0 && discount <= 100, "the discount is a percentage");
  require(vtrv::text::is_valid_utf8(p.price_text()) && vtrv::text::is_valid_utf8(p.list_price_text()),
          "price texts are valid UTF-8");
  (void)p.to_dict().dump();  // throws on invalid UTF-8
  (void)vtrv::catalog::haystack(p);
}

// A record must either give a product that passes check or raise ModelError with a message. Other
// exception types are not caught and end the run. A failed require aborts instead of throwing, so
// this catch cannot hide it.
void map(const json& raw) {
  try {
    check(vtrv::models::from_api(raw));
  } catch (const ModelError& error) {
    require(std::strlen(error.what()) > 0, "the error carries a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The false argument turns parse exceptions off: malformed input comes back as a discarded
  // value, and the run goes on to the raw-byte part below.
  const json parsed = json::parse(input, nullptr, false);
  if (!parsed.is_discarded()) {
    map(parsed);
    (void)vtrv::models::to_float(parsed);
    // An array is mapped as a whole above and then element by element, so one input can carry
    // several records.
    if (parsed.is_array()) {
      for (const json& element : parsed) {
        map(element);
      }
    }
  }

  // Bytes that never passed a JSON parser (invalid UTF-8 included) in every
  // field that is read as text or number.
  const std::string text(input);
  // The JSON library checks UTF-8 when it parses or dumps, not when a string is assigned, so
  // invalid bytes reach from_api unchanged.
  json raw = json::object();
  for (const char* name : {"title", "brand", "categoryName", "barcode", "stockCode", "productMainId", "salePrice",
                           "listPrice", "quantity", "productUrl", "description"}) {
    raw[name] = text;
  }
  // Three shapes of image entry, a bare string and objects keyed url or imageUrl, all carry the
  // same text. If it is accepted as an address, the uniqueness check requires that it be kept
  // once.
  raw["images"] = json::array({text, json{{"url", text}}, json{{"imageUrl", text}}});
  map(raw);

  (void)vtrv::models::normalize_image_url(input);
  const double number = vtrv::models::to_float(json(text));
  require(vtrv::text::is_valid_utf8(vtrv::models::format_price(number, input)), "price text is valid UTF-8");
  // The first bytes are reinterpreted as a double, which reaches NaN, infinities and extreme
  // exponents. memcpy is used because data need not be aligned for a double; shorter inputs skip
  // this step.
  if (size >= sizeof(double)) {
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    (void)vtrv::models::format_price(value);
  }
  return 0;
}
