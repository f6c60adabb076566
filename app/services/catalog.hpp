#pragma once
// Search, filter and sort rules of the product list, independent of any widget
// and of the history: whether a product was already published is asked through
// a function the caller passes in.

#include "app/base/models.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::catalog {

// Publishing status choices.
inline constexpr std::string_view ALL = "all";
inline constexpr std::string_view UNPOSTED = "unposted";
inline constexpr std::string_view POSTED = "posted";

// Sort choices.
inline constexpr std::string_view SORT_DEFAULT = "default";
inline constexpr std::string_view SORT_TITLE = "title";
inline constexpr std::string_view SORT_PRICE_ASC = "price_asc";
inline constexpr std::string_view SORT_PRICE_DESC = "price_desc";
inline constexpr std::string_view SORT_DISCOUNT = "discount";
inline constexpr std::string_view SORT_STOCK = "stock";

// A menu choice: the stored value and the label shown for it.
struct Choice {
  std::string_view value;
  std::string_view label;
};

// In menu order.
inline constexpr std::array<Choice, 3> STATUS_LABELS = {{
    {ALL, "Tümü"},
    {UNPOSTED, "Paylaşılmamış"},
    {POSTED, "Paylaşılmış"},
}};

// In menu order.
inline constexpr std::array<Choice, 6> SORT_LABELS = {{
    {SORT_DEFAULT, "Varsayılan sıra"},
    {SORT_TITLE, "Ada göre (A-Z)"},
    {SORT_PRICE_ASC, "Fiyat (artan)"},
    {SORT_PRICE_DESC, "Fiyat (azalan)"},
    {SORT_DISCOUNT, "İndirim oranı"},
    {SORT_STOCK, "Stok (azalan)"},
}};

// The "any" entry of the brand and category menus; the screen maps it to an
// empty filter value.
inline constexpr std::string_view ANY = "(hepsi)";

// The searched product fields, in the order their texts are joined.
struct SearchField {
  std::string_view name;
  std::string_view label;
};
inline constexpr std::array<SearchField, 7> SEARCH_FIELDS = {{
    {"title", "ürün adı"},
    {"brand", "marka"},
    {"category", "kategori"},
    {"barcode", "barkod"},
    {"stock_code", "stok kodu"},
    {"product_main_id", "ürün no"},
    {"description", "açıklama"},
}};
// Shown under the search field: the labels above, comma separated.
inline constexpr std::string_view SEARCH_HINT = "ürün adı, marka, kategori, barkod, stok kodu, ürün no, açıklama";

// Turkish letters (and â, î, û) replaced by plain ones, then full Unicode
// lower-casing: "Kadın SÜET" gives "kadin suet". Invalid UTF-8 becomes U+FFFD.
std::string fold(std::string_view text);

// The folded searchable text of a product: its searched fields joined by
// single spaces.
std::string haystack(const models::Product& product);

// Every word of the folded query occurs somewhere in the product's haystack;
// a query without words matches everything.
bool matches(const models::Product& product, std::string_view query);

// Whether a product was already published (the history's test).
using IsPosted = std::function<bool(const models::Product&)>;

// The folded texts that filtering and sorting compare, per product.
struct FoldedProduct {
  std::string haystack;
  std::string brand;     // trimmed, then folded
  std::string category;  // trimmed, then folded
  std::string title;
  int discount_percent = 0;
  // The folded title's place in code point order among the catalogue's
  // titles; equal titles share one. Sorting by title compares these.
  std::size_t title_rank = 0;
};

// A loaded catalogue with its folded texts computed once, so that re-applying
// a filter on every redraw does not fold thousands of products again. Build
// one per catalogue load and keep it while the list stays the same.
// Immutable after construction: any thread may read it.
class CatalogIndex {
public:
  CatalogIndex() = default;
  explicit CatalogIndex(std::vector<models::Product> products);

  const std::vector<models::Product>& products() const { return products_; }
  std::size_t size() const { return products_.size(); }
  bool empty() const { return products_.empty(); }
  const models::Product& operator[](std::size_t i) const { return products_[i]; }
  const FoldedProduct& folded(std::size_t i) const { return folded_[i]; }

private:
  std::vector<models::Product> products_;
  std::vector<FoldedProduct> folded_;
};

// The products screen's filter. A plain value; any thread.
struct ProductFilter {
  std::string query;
  std::string brand;
  std::string category;
  std::string status{ALL};
  bool only_discounted = false;
  bool only_in_stock = false;
  bool only_with_images = false;
  std::optional<double> min_price;
  std::optional<double> max_price;
  std::string sort{SORT_DEFAULT};

  // Any field differs from its default (a query of spaces does not count).
  bool is_active() const;

  // The kept products, sorted, as a new list. Without `is_posted` every
  // product counts as not posted.
  std::vector<models::Product> apply(const std::vector<models::Product>& products,
                                     const IsPosted& is_posted = {}) const;
  // The same over a prepared catalogue: the positions of the kept products in
  // `index.products()`, in display order.
  std::vector<std::size_t> apply(const CatalogIndex& index, const IsPosted& is_posted = {}) const;

  bool operator==(const ProductFilter&) const = default;
};

// The distinct non-empty brand (category) names, trimmed; of the spellings
// that fold alike the first met is returned; sorted by folded value.
std::vector<std::string> brands(const std::vector<models::Product>& products);
std::vector<std::string> categories(const std::vector<models::Product>& products);

// A number as a Turkish seller types it into a price or count field:
// "." groups thousands and "," is the decimal mark ("1.500" is 1500,
// "1.500,50" and "1500,5" are 1500.5, "1.234.567" is 1234567). A "." that
// does not group thousands (a single one not followed by exactly three digits,
// or one after a first group of more than three digits or a leading zero) is
// a decimal point: "1500.5" and "0.500" stay 1500.5 and 0.5. With a comma
// every "." is dropped ("1,234.50" is 1.2345). Spaces, also no-break and thin
// ones ("1 500"), are ignored, and so are "₺" before or after the number and
// "TL" after it. A leading sign is kept. Anything else (letters, several
// commas, dots that neither group thousands nor make one decimal point,
// infinite values) gives nothing.
std::optional<double> read_number(std::string_view text);

// A price field: `read_number`, except that a negative number gives nothing.
std::optional<double> parse_price(std::string_view text);

}  // namespace vtrv::catalog
