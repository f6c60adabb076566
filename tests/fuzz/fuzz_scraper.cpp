// Any bytes as a product page: the reader either yields a product, or fails
// with ScrapeError; it never crashes, hangs or lets another error escape, and
// every text it returns is valid UTF-8.
//
// Build (from the repository root):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_scraper.cpp \
//     app/trendyol/scraper*.cpp app/trendyol/html_entities.cpp app/base/models.cpp app/base/text.cpp \
//     app/base/error.cpp app/logging/security.cpp app/logging/logging_setup.cpp app/net/safe_http.cpp \
//     app/net/http_client.cpp -lcurl -lutf8proc -lspdlog -lfmt -ldl -o fuzz_scraper
//   ./fuzz_scraper -max_len=65536 tests/data/pages
#include "app/base/text.hpp"
#include "app/trendyol/scraper.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using vtrv::models::Product;
namespace trendyol = vtrv::trendyol;

constexpr std::string_view CDN = "https://cdn.dsmcdn.com";

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void check_product(const Product& p) {
  for (const std::string* text : {&p.title, &p.brand, &p.category, &p.barcode, &p.product_main_id, &p.description}) {
    require(vtrv::text::is_valid_utf8(*text));
  }
  for (const std::string& image : p.images) {
    require(!image.empty() && vtrv::text::is_valid_utf8(image));
  }
}

using Tier = std::optional<Product> (*)(std::string_view, std::string_view);

void run_tier(Tier tier, std::string_view page) {
  try {
    if (const auto p = tier(page, CDN)) {
      check_product(*p);
    }
  } catch (const trendyol::ScrapeError&) {
    // A node of an unexpected type: refused with a message, as it should be.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The whole reader on raw bytes.
  try {
    const Product p = trendyol::parse_product_page(bytes, "https://www.trendyol.com/a/b-p-1?merchantId=2");
    check_product(p);
    require(!p.images.empty() && p.source == "link" && p.url == "https://www.trendyol.com/a/b-p-1");
  } catch (const trendyol::ScrapeError&) {
  }

  // Each tier alone, on the repaired text the reader hands them.
  const std::string page = vtrv::text::repair_utf8(bytes);
  run_tier(&trendyol::detail::read_initial_state, page);
  run_tier(&trendyol::detail::read_envoy_state, page);
  run_tier(&trendyol::detail::read_json_ld, page);
  run_tier(&trendyol::detail::read_meta_tags, page);

  // Cleaning and reference decoding keep text valid.
  require(vtrv::text::is_valid_utf8(trendyol::detail::clean(page)));
  require(vtrv::text::is_valid_utf8(trendyol::detail::decode_character_references(page, true)));
  return 0;
}
