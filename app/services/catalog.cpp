#include "app/services/catalog.hpp"

#include "app/base/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vtrv::catalog {
namespace {

using models::Product;

// The haystack of a product, unfolded.
std::string searchable_text(const Product& p) {
  std::string joined;
  joined.reserve(p.title.size() + p.brand.size() + p.category.size() + p.barcode.size() + p.stock_code.size() +
                 p.product_main_id.size() + p.description.size() + 6);
  for (const std::string* field : {&p.title, &p.brand, &p.category, &p.barcode, &p.stock_code,
                                   &p.product_main_id, &p.description}) {
    if (field != &p.title) {
      joined += ' ';
    }
    joined += *field;
  }
  return joined;
}

std::vector<std::string> query_words(std::string_view query) { return text::split_whitespace(fold(query)); }

bool contains_all(std::string_view haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [haystack](const std::string& word) { return haystack.find(word) != std::string_view::npos; });
}


std::string folded_name(std::string_view name) { return fold(text::trim(name)); }

// A sort key for prices that orders every value, "not a number" included
// (it sorts as the lowest), so the sort's ordering stays consistent.
double price_key(double price) { return std::isnan(price) ? -std::numeric_limits<double>::infinity() : price; }

// What apply compares, read either from a prepared catalogue or folded on the
// spot from a plain list.
class IndexSource {
public:
  explicit IndexSource(const CatalogIndex& index) : index_(index) {}
  std::string_view haystack(std::size_t i) { return index_.folded(i).haystack; }
  std::string_view brand(std::size_t i) { return index_.folded(i).brand; }
  std::string_view category(std::size_t i) { return index_.folded(i).category; }
  int discount(std::size_t i) { return index_.folded(i).discount_percent; }
  void prepare_titles(const std::vector<std::size_t>&) {}
  bool title_before(std::size_t a, std::size_t b) { return index_.folded(a).title_rank < index_.folded(b).title_rank; }

private:
  const CatalogIndex& index_;
};

class PlainSource {
public:
  explicit PlainSource(const std::vector<Product>& products) : products_(products) {}
  std::string_view haystack(std::size_t i) { return scratch_ = catalog::haystack(products_[i]); }
  std::string_view brand(std::size_t i) { return scratch_ = folded_name(products_[i].brand); }
  std::string_view category(std::size_t i) { return scratch_ = folded_name(products_[i].category); }
  int discount(std::size_t i) { return products_[i].discount_percent(); }
  void prepare_titles(const std::vector<std::size_t>& kept) {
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

template <class Source>
std::vector<std::size_t> select(const ProductFilter& filter, const std::vector<Product>& products, Source& source,
                                const IsPosted& is_posted) {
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
    source.prepare_titles(kept);
    sort_by([&source](std::size_t a, std::size_t b) { return source.title_before(a, b); });
  } else if (filter.sort == SORT_PRICE_ASC) {
    sort_by([&products](std::size_t a, std::size_t b) {
      return price_key(products[a].sale_price) < price_key(products[b].sale_price);
    });
  } else if (filter.sort == SORT_PRICE_DESC) {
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

std::vector<std::string> distinct_names(const std::vector<Product>& products, std::string Product::*field) {
  // Keyed by the folded form: the map keeps the first spelling met and walks
  // the keys in code point order (UTF-8 byte order is code point order).
  std::map<std::string, std::string> by_folded;
  for (const Product& p : products) {
    std::string name = text::trim(p.*field);
    if (!name.empty()) {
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
    for (char32_t lower : text::to_lower(std::u32string_view(&cp, 1))) {
      text::append_utf8(out, lower);
    }
  }
  return out;
}

std::string haystack(const Product& product) { return fold(searchable_text(product)); }

bool matches(const Product& product, std::string_view query) {
  const std::vector<std::string> words = query_words(query);
  return words.empty() || contains_all(haystack(product), words);
}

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
  std::sort(order.begin(), order.end(),
            [this](std::size_t a, std::size_t b) { return folded_[a].title < folded_[b].title; });
  std::size_t rank = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && folded_[order[k]].title != folded_[order[k - 1]].title) {
      ++rank;
    }
    folded_[order[k]].title_rank = rank;
  }
}

bool ProductFilter::is_active() const {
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

std::optional<double> parse_price(std::string_view raw) {
  std::string value;
  for (const std::string& piece : text::split_whitespace(raw)) {
    value += piece;
  }
  if (value.empty()) {
    return std::nullopt;
  }
  if (value.find(',') != std::string::npos) {
    std::string turkish;
    for (char c : value) {
      if (c == ',') {
        turkish += '.';
      } else if (c != '.') {
        turkish += c;
      }
    }
    value = std::move(turkish);
  }
  const std::optional<double> number = text::parse_number(value);
  if (!number || !std::isfinite(*number) || *number < 0) {
    return std::nullopt;
  }
  return *number + 0.0;  // -0 reads as 0
}

}  // namespace vtrv::catalog
