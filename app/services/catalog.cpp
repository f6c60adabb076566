/*
 * Turns product texts into a folded form and filters, sorts and lists products by it, and reads
 * numbers typed in Turkish notation. Both apply overloads run the same select template; they
 * differ only in the source object that supplies the folded texts, either a CatalogIndex that
 * computed them once or a plain list folded during the call. Queries, names and products all pass
 * through fold, which is what makes their comparisons agree. The number functions stand apart:
 * read_number strips spaces and currency, decides what the dots mean, then hands a plain decimal
 * string to the parser.
 */
#include "app/services/catalog.hpp"

#include "app/base/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

namespace vtrv::catalog {
namespace {

using models::Product;

// The haystack of a product, unfolded.
std::string searchable_text(const Product& p) {
  std::string joined;
  // The 6 is for the spaces between seven fields. An empty field still gets its space, so the
  // length is always exactly this sum.
  joined.reserve(p.title.size() + p.brand.size() + p.category.size() + p.barcode.size() + p.stock_code.size() +
                 p.product_main_id.size() + p.description.size() + 6);
  for (const std::string* field : {&p.title, &p.brand, &p.category, &p.barcode, &p.stock_code,
                                   &p.product_main_id, &p.description}) {
    // Compares addresses, not contents: just the first field goes without a space before it. The
    // space keeps a query word from matching across the end of one field and the start of the
    // next.
    if (field != &p.title) {
      joined += ' ';
    }
    joined += *field;
  }
  return joined;
}

// Folds exactly as haystack does, so "SÜET" in a query finds "suet". A query of spaces gives no
// words, which callers treat as no text filter.
std::vector<std::string> query_words(std::string_view query) { return text::split_whitespace(fold(query)); }

// Words match as substrings, in any order, and may overlap. An empty list gives true.
bool contains_all(std::string_view haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [haystack](const std::string& word) { return haystack.find(word) != std::string_view::npos; });
}


// Both sides of a brand or category comparison go through this, so " Süet " and "suet" are equal.
std::string folded_name(std::string_view name) { return fold(text::trim(name)); }

// A sort key for prices that orders every value, "not a number" included
// (it sorts as the lowest), so the sort's ordering stays consistent.
double price_key(double price) { return std::isnan(price) ? -std::numeric_limits<double>::infinity() : price; }

// What apply compares, read either from a prepared catalogue or folded on the
// spot from a plain list.
class IndexSource {
public:
  // Keeps a reference, so the index must outlive this object.
  explicit IndexSource(const CatalogIndex& index) : index_(index) {}
  std::string_view haystack(std::size_t i) { return index_.folded(i).haystack; }
  std::string_view brand(std::size_t i) { return index_.folded(i).brand; }
  std::string_view category(std::size_t i) { return index_.folded(i).category; }
  int discount(std::size_t i) { return index_.folded(i).discount_percent; }
  // Nothing to do: the title ranks were computed when the index was built.
  void prepare_titles(const std::vector<std::size_t>&) {}
  bool title_before(std::size_t a, std::size_t b) { return index_.folded(a).title_rank < index_.folded(b).title_rank; }

private:
  const CatalogIndex& index_;
};

// Folds on demand. The haystack, brand and category views all point into scratch_, so each is
// valid only until the next of these calls; select finishes one comparison before it asks for
// another text.
class PlainSource {
public:
  explicit PlainSource(const std::vector<Product>& products) : products_(products) {}
  std::string_view haystack(std::size_t i) { return scratch_ = catalog::haystack(products_[i]); }
  std::string_view brand(std::size_t i) { return scratch_ = folded_name(products_[i].brand); }
  std::string_view category(std::size_t i) { return scratch_ = folded_name(products_[i].category); }
  int discount(std::size_t i) { return products_[i].discount_percent(); }
  void prepare_titles(const std::vector<std::size_t>& kept) {
    // Indexed by product position, not by place in `kept`, so title_before can use the positions
    // directly. Slots of products that were filtered out stay empty and are not compared.
    titles_.resize(products_.size());
    for (std::size_t i : kept) {
      titles_[i] = fold(products_[i].title);
    }
  }
  bool title_before(std::size_t a, std::size_t b) { return titles_[a] < titles_[b]; }

private:
  const std::vector<Product>& products_;
  std::string scratch_;
  std::vector<std::string> titles_;
};

// Returns positions into `products`, filtered first and then sorted. `source` must describe the
// same list in the same order, since one index i is used for both. A status or sort value that
// matches none of the constants filters nothing or keeps the input order.
template <class Source>
std::vector<std::size_t> select(const ProductFilter& filter, const std::vector<Product>& products, Source& source,
                                const IsPosted& is_posted) {
  // The filter's own texts are folded once here rather than once per product.
  const std::vector<std::string> words = query_words(filter.query);
  const std::string brand = filter.brand.empty() ? std::string() : folded_name(filter.brand);
  const std::string category = filter.category.empty() ? std::string() : folded_name(filter.category);
  const bool want_posted = filter.status == POSTED;
  const bool want_unposted = filter.status == UNPOSTED;

  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const Product& p = products[i];
    // Every test but the last is a pure check, so the cheap ones run before
    // the text search; the posted test, the only call outside, stays last.
    if (!filter.brand.empty() && source.brand(i) != brand) {
      continue;
    }
    if (!filter.category.empty() && source.category(i) != category) {
      continue;
    }
    if (filter.only_discounted && source.discount(i) <= 0) {
      continue;
    }
    if (filter.only_in_stock && p.quantity <= 0) {
      continue;
    }
    if (filter.only_with_images && p.images.empty()) {
      continue;
    }
    // Written as a negated ">=" so that a "not a number" price, which fails every comparison, is
    // dropped as soon as a bound is set. With a minimum of 100, a price of 100 stays and 99.99
    // goes.
    if (filter.min_price && !(p.sale_price >= *filter.min_price)) {
      continue;
    }
    if (filter.max_price && !(p.sale_price <= *filter.max_price)) {
      continue;
    }
    if (!words.empty() && !contains_all(source.haystack(i), words)) {
      continue;
    }
    if (want_posted || want_unposted) {
      // An empty function counts as not posted: the unposted filter then keeps every product that
      // got this far and the posted filter keeps none.
      const bool posted = is_posted && is_posted(p);
      if (posted != want_posted) {
        continue;
      }
    }
    kept.push_back(i);
  }

  // Stable in every order: equal keys keep their input order, the descending
  // orders included (they compare with ">" rather than reversing).
  auto sort_by = [&kept](auto before) { std::stable_sort(kept.begin(), kept.end(), before); };
  if (filter.sort == SORT_TITLE) {
    // Runs after filtering, so a plain list folds only the titles that will be compared.
    source.prepare_titles(kept);
    sort_by([&source](std::size_t a, std::size_t b) { return source.title_before(a, b); });
  } else if (filter.sort == SORT_PRICE_ASC) {
    sort_by([&products](std::size_t a, std::size_t b) {
      return price_key(products[a].sale_price) < price_key(products[b].sale_price);
    });
  } else if (filter.sort == SORT_PRICE_DESC) {
    // The key turns "not a number" into minus infinity, so such prices come last here and first in
    // the ascending order.
    sort_by([&products](std::size_t a, std::size_t b) {
      return price_key(products[a].sale_price) > price_key(products[b].sale_price);
    });
  } else if (filter.sort == SORT_DISCOUNT) {
    sort_by([&source](std::size_t a, std::size_t b) { return source.discount(a) > source.discount(b); });
  } else if (filter.sort == SORT_STOCK) {
    sort_by([&products](std::size_t a, std::size_t b) { return products[a].quantity > products[b].quantity; });
  }
  return kept;
}

// The member pointer selects which text field is collected, so brands and categories share this
// code.
std::vector<std::string> distinct_names(const std::vector<Product>& products, std::string Product::*field) {
  // Keyed by the folded form: the map keeps the first spelling met and walks
  // the keys in code point order (UTF-8 byte order is code point order).
  std::map<std::string, std::string> by_folded;
  for (const Product& p : products) {
    std::string name = text::trim(p.*field);
    if (!name.empty()) {
      // fold(name) is evaluated before the call, and std::move is only a cast; the name is
      // actually moved when the key is new. A later spelling with the same key is discarded.
      by_folded.try_emplace(fold(name), std::move(name));
    }
  }
  std::vector<std::string> names;
  names.reserve(by_folded.size());
  for (auto& [folded, name] : by_folded) {
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// Works on one code point at a time: ASCII takes a short path, the rest is decoded, mapped to a
// plain letter where listed, then lower-cased.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    char32_t cp = 0;
    i += text::decode_next(text, i, cp);
    // The mapping comes before lower-casing because full Unicode lower-casing turns "İ" into "i"
    // plus a combining dot. As ASCII "I" becomes "i" above, the four letters I, ı, İ and i all
    // fold to "i".
    switch (cp) {
      case U'Ç': case U'ç': cp = U'c'; break;
      case U'Ğ': case U'ğ': cp = U'g'; break;
      case U'İ': case U'ı': case U'Î': case U'î': cp = U'i'; break;
      case U'Ö': case U'ö': cp = U'o'; break;
      case U'Ş': case U'ş': cp = U's'; break;
      case U'Ü': case U'ü': case U'Û': case U'û': cp = U'u'; break;
      case U'Â': case U'â': cp = U'a'; break;
      default: break;
    }
    // Lower-casing one code point can yield several, hence the loop.
    for (char32_t lower : text::to_lower(std::u32string_view(&cp, 1))) {
      text::append_utf8(out, lower);
    }
  }
  return out;
}

std::string haystack(const Product& product) { return fold(searchable_text(product)); }

bool matches(const Product& product, std::string_view query) {
  // The product is folded only when the query has words, so an empty query costs little.
  const std::vector<std::string> words = query_words(query);
  return words.empty() || contains_all(haystack(product), words);
}

// Fills folded_ in step with products_, so position i means the same product in both. Neither
// changes afterwards, which keeps positions returned by apply usable.
CatalogIndex::CatalogIndex(std::vector<Product> products) : products_(std::move(products)) {
  folded_.reserve(products_.size());
  for (const Product& p : products_) {
    folded_.push_back(FoldedProduct{
        .haystack = haystack(p),
        .brand = folded_name(p.brand),
        .category = folded_name(p.category),
        .title = fold(p.title),
        .discount_percent = p.discount_percent(),
    });
  }
  // Ranking the titles once turns every later title sort into a sort of
  // whole numbers.
  std::vector<std::size_t> order(folded_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // An unstable sort is enough, because equal titles get the same rank below whatever their order
  // here.
  std::sort(order.begin(), order.end(),
            [this](std::size_t a, std::size_t b) { return folded_[a].title < folded_[b].title; });
  std::size_t rank = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The rank grows only when the title changes: sorted titles a, b, b, c get 0, 1, 1, 2. Shared
    // ranks let the stable sort in select keep equal titles in input order.
    if (k > 0 && folded_[order[k]].title != folded_[order[k - 1]].title) {
      ++rank;
    }
    folded_[order[k]].title_rank = rank;
  }
}

bool ProductFilter::is_active() const {
  // A price bound counts once it is set, even at 0.
  return !text::trim(query).empty() || !brand.empty() || !category.empty() || status != ALL || only_discounted ||
         only_in_stock || only_with_images || min_price.has_value() || max_price.has_value() || sort != SORT_DEFAULT;
}

std::vector<Product> ProductFilter::apply(const std::vector<Product>& products, const IsPosted& is_posted) const {
  PlainSource source(products);
  std::vector<Product> out;
  for (std::size_t i : select(*this, products, source, is_posted)) {
    out.push_back(products[i]);
  }
  return out;
}

std::vector<std::size_t> ProductFilter::apply(const CatalogIndex& index, const IsPosted& is_posted) const {
  IndexSource source(index);
  return select(*this, index.products(), source, is_posted);
}

std::vector<std::string> brands(const std::vector<Product>& products) {
  return distinct_names(products, &Product::brand);
}

std::vector<std::string> categories(const std::vector<Product>& products) {
  return distinct_names(products, &Product::category);
}

namespace {

// The number's characters without spaces: ASCII white space and the no-break,
// narrow no-break, figure and thin spaces people paste from documents.
std::string without_spaces(std::string_view raw) {
  static constexpr std::string_view WIDE_SPACES[] = {"\u00A0", "\u202F", "\u2007", "\u2009"};
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    // The cast matters: std::isspace is undefined for negative values, which UTF-8 bytes can be
    // where char is signed.
    if (std::isspace(static_cast<unsigned char>(raw[i])) != 0) {
      ++i;
      continue;
    }
    bool skipped = false;
    for (std::string_view space : WIDE_SPACES) {
      // Compares the whole UTF-8 sequence, so a byte shared with another character is not taken
      // for a space. Near the end substr just returns a shorter piece, which does not match.
      if (raw.substr(i, space.size()) == space) {
        i += space.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) {
      out += raw[i++];
    }
  }
  return out;
}

bool ends_with_tl(std::string_view s) {
  if (s.size() < 2) {
    return false;
  }
  const char t = s[s.size() - 2];
  const char l = s[s.size() - 1];
  return (t == 'T' || t == 't') && (l == 'L' || l == 'l');
}

// Drops the currency written around the number: "₺" before or after, "TL"
// after.
std::string_view without_currency(std::string_view s) {
  static constexpr std::string_view LIRA = "\u20BA";
  // Repeats until nothing is removed, since marks can be stacked: "5₺TL" loses "TL" in the first
  // pass and "₺" in the second.
  for (bool changed = true; changed;) {
    changed = false;
    if (s.substr(0, LIRA.size()) == LIRA) {
      s.remove_prefix(LIRA.size());
      changed = true;
    }
    // The size test must come first; otherwise the unsigned subtraction would wrap and substr
    // would throw.
    if (s.size() >= LIRA.size() && s.substr(s.size() - LIRA.size()) == LIRA) {
      s.remove_suffix(LIRA.size());
      changed = true;
    }
    if (ends_with_tl(s)) {
      s.remove_suffix(2);
      changed = true;
    }
  }
  return s;
}

// True when the dots of `digits` group thousands: a first group of one to
// three digits without a leading zero, then groups of exactly three.
bool groups_thousands(std::string_view digits) {
  // "1.234.567" splits into 1, 234 and 567 and passes. "1500.500" fails on its first group, and
  // "1." fails because its last group is empty.
  std::vector<std::string_view> groups;
  for (std::size_t start = 0;;) {
    const std::size_t dot = digits.find('.', start);
    groups.push_back(digits.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (groups.size() < 2 || groups.front().empty() || groups.front().size() > 3 || groups.front().front() == '0') {
    return false;
  }
  return std::all_of(groups.begin() + 1, groups.end(), [](std::string_view g) { return g.size() == 3; });
}

}  // namespace

std::optional<double> read_number(std::string_view raw) {
  const std::string spaced = without_spaces(raw);
  std::string_view body = without_currency(spaced);
  std::string value;
  // The sign is looked for after the currency is gone, so "₺-5" is read as -5, while "-₺5" fails
  // the character test below.
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    value += body.front();
    body.remove_prefix(1);
  }
  if (body.empty() ||
      !std::all_of(body.begin(), body.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; })) {
    return std::nullopt;
  }
  const auto commas = std::count(body.begin(), body.end(), ',');
  const auto dots = std::count(body.begin(), body.end(), '.');
  if (commas > 1) {
    return std::nullopt;
  }
  if (commas == 1) {
    for (char c : body) {
      if (c == ',') {
        value += '.';
      } else if (c != '.') {
        value += c;
      }
    }
  } else if (dots > 0 && groups_thousands(body)) {
    for (char c : body) {
      if (c != '.') {
        value += c;
      }
    }
  } else if (dots <= 1) {
    value += body;
  } else {
    return std::nullopt;
  }
  // Rejects input made of marks alone, such as "." or "-,".
  if (value.find_first_of("0123456789") == std::string::npos) {
    return std::nullopt;
  }
  const std::optional<double> number = text::parse_number(value);
  if (!number || !std::isfinite(*number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<double> parse_price(std::string_view raw) {
  const std::optional<double> number = read_number(raw);
  // Minus zero is not less than 0, so it passes this test.
  if (!number || *number < 0) {
    return std::nullopt;
  }
  return *number + 0.0;  // -0 reads as 0
}

}  // namespace vtrv::catalog
