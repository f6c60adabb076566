// Error explanations, catalogue folding and price fields for any text.
#include "app/base/text.hpp"
#include "app/services/catalog.hpp"
#include "app/services/errors.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <cmath>

using vtrv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Empty input gets here too and still has to produce a summary.
  const vtrv::services::Explanation e = vtrv::services::explain(input);
  require(!e.summary.empty(), "every explanation has a summary");
  require(e.severity == vtrv::services::INFO || e.severity == vtrv::services::WARNING ||
              e.severity == vtrv::services::ERROR,
          "the severity is one of three");
  // Having no code is a valid answer; the range is checked only when one is found.
  if (const auto code = vtrv::services::error_code(input)) {
    require(*code >= 0 && *code <= 99999, "codes have at most five digits");
  }

  const std::string folded = vtrv::catalog::fold(input);
  require(vtrv::text::is_valid_utf8(folded), "folded text is valid UTF-8");
  if (const auto price = vtrv::catalog::parse_price(input)) {
    require(std::isfinite(*price) && *price >= 0, "a price is finite and not negative");
  }

  // Part 0 is the query and part 1 a title. Part 2 is the first product's brand and category, the
  // second product's title and the filter's brand, so the brand filter has a product that carries
  // exactly its text.
  const auto parts = vtrv::fuzz::split_input(data, size, 3);
  vtrv::models::Product p{.title = parts[1], .brand = parts[2], .category = parts[2]};
  p.sale_price = static_cast<double>(parts[1].size());
  const std::vector<vtrv::models::Product> products{p, vtrv::models::Product{.title = parts[2]}};
  const vtrv::catalog::ProductFilter filter{.query = parts[0], .brand = parts[2], .sort = "title"};
  const auto kept = filter.apply(products);
  // The same filter runs over the plain vector and over an index built from it. Only the number of
  // kept products is compared, so a difference in order or in which products were kept would not
  // show here.
  const auto indexed = filter.apply(vtrv::catalog::CatalogIndex(products));
  require(kept.size() == indexed.size(), "the prepared catalogue agrees with the plain list");
  (void)vtrv::catalog::matches(p, parts[0]);
  (void)vtrv::catalog::brands(products);
  return 0;
}
