#include "app/trendyol/scraper.hpp"

#include "app/net/safe_http.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/trendyol/html_entities.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace vtrv::trendyol {
namespace {

using json = nlohmann::json;
using models::Product;

constexpr std::size_t npos = std::string_view::npos;

auto log() { return logging::get_logger("trendyol.scraper"); }

// ---------------------------------------------------------------------------
// Scanning helpers. Pages are up to 12 MiB of arbitrary bytes, so every scan is
// a single forward pass (no backtracking patterns, no recursion).

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// White space around the state assignment ("= {").
constexpr bool is_script_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// White space between the attributes of a tag.
constexpr bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::size_t skip_script_space(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_script_space(s[pos])) {
    ++pos;
  }
  return pos;
}

std::size_t skip_tag_space(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_tag_space(s[pos])) {
    ++pos;
  }
  return pos;
}

bool equals_ci(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

// The first `lower` at or after `from` in any letter case. `lower` starts with
// "<" (which memchr finds quickly) and is otherwise in lower case.
std::size_t find_ci(std::string_view s, std::string_view lower, std::size_t from) {
  while (from < s.size()) {
    const void* hit = std::memchr(s.data() + from, lower.front(), s.size() - from);
    if (hit == nullptr) {
      return npos;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (at + lower.size() <= s.size() && equals_ci(s.substr(at, lower.size()), lower)) {
      return at;
    }
    from = at + 1;
  }
  return npos;
}

// The position of the "{" of the first `name` that is followed by optional
// white space, "=", optional white space and "{".
std::size_t find_assignment(std::string_view page, std::string_view name) {
  for (std::size_t at = page.find(name); at != npos; at = page.find(name, at + 1)) {
    std::size_t p = skip_script_space(page, at + name.size());
    if (p < page.size() && page[p] == '=') {
      p = skip_script_space(page, p + 1);
      if (p < page.size() && page[p] == '{') {
        return p;
      }
    }
  }
  return npos;
}

// One past the bracket that closes the JSON value opening at `open`, strings
// and escapes respected; npos when it never closes or nests deeper than the
// limit. Brackets are not matched by kind: a mismatch surfaces as invalid JSON.
std::size_t balanced_end(std::string_view s, std::size_t open) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (++depth > detail::MAX_JSON_DEPTH) {
          return npos;
        }
        break;
      case '}':
      case ']':
        if (--depth == 0) {
          return i + 1;
        }
        break;
      default:
        break;
    }
  }
  return npos;
}

// Whether the brackets of a JSON text (outside strings) nest deeper than the limit.
bool nests_too_deep(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > detail::MAX_JSON_DEPTH) {
        return true;
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Parsed JSON, or nothing for invalid or too deeply nested text.
std::optional<json> parse_json(std::string_view text) {
  if (nests_too_deep(text)) {
    return std::nullopt;
  }
  try {
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      return std::nullopt;
    }
    return value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The JSON object assigned to `name` (see find_assignment). The object is read
// as one balanced value from its "{", so statements that follow it in the same
// script (";window.TYPageName=...") do not hide it.
std::optional<json> assigned_object(std::string_view page, std::size_t open) {
  if (open == npos) {
    return std::nullopt;
  }
  const std::size_t end = balanced_end(page, open);
  if (end == npos) {
    return std::nullopt;
  }
  return parse_json(page.substr(open, end - open));
}

// Visits the attributes of a tag, from just after its name to its ">":
// visit(name, value, quoted). Returns the position after ">", or npos when the
// tag never ends (an unclosed quote runs to the end of the page).
template <typename Visit>
std::size_t scan_attributes(std::string_view s, std::size_t pos, Visit&& visit) {
  const std::size_t n = s.size();
  while (pos < n) {
    const char c = s[pos];
    if (is_tag_space(c) || c == '/') {
      ++pos;
      continue;
    }
    if (c == '>') {
      return pos + 1;
    }
    const std::size_t name_start = pos++;  // a leading "=" belongs to the name
    while (pos < n && !is_tag_space(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=') {
      ++pos;
    }
    const std::string_view name = s.substr(name_start, pos - name_start);
    std::size_t p = skip_tag_space(s, pos);
    if (p >= n || s[p] != '=') {
      visit(name, std::string_view(), false);
      continue;
    }
    p = skip_tag_space(s, p + 1);
    if (p < n && (s[p] == '"' || s[p] == '\'')) {
      const std::size_t close = s.find(s[p], p + 1);
      if (close == npos) {
        return npos;
      }
      visit(name, s.substr(p + 1, close - p - 1), true);
      pos = close + 1;
    } else {
      const std::size_t start = p;
      while (p < n && !is_tag_space(s[p]) && s[p] != '>') {
        ++p;
      }
      visit(name, s.substr(start, p - start), false);
      pos = p;
    }
  }
  return npos;
}

// Whether the tag whose name ends at `pos` really ends its name there
// ("<meta " or "<meta>", not "<metadata").
bool tag_name_ends(std::string_view s, std::size_t pos) {
  return pos >= s.size() || is_tag_space(s[pos]) || s[pos] == '/' || s[pos] == '>';
}

// ---------------------------------------------------------------------------
// Numbers.

// A plain decimal number, read after "," became ".": white
// space around it, an optional sign, digits with an optional point and
// exponent. Anything else, and infinities or NaN, give 0. Independent of the
// process locale.
double parse_decimal(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (char c : raw) {
    s += c == ',' ? '.' : c;
  }
  s = text::trim(s);
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') {
      return 0;
    }
  }
  if (v.empty()) {
    return 0;
  }
  double out = 0;
  const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
  if (error != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) {
    return 0;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading product nodes. A member of an unexpected type fails the whole page
// with a message naming the field, so the user never gets a half-read product.

[[noreturn]] void shape_error(std::string_view field) {
  throw ScrapeError("Ürün sayfası okunamadı: \"" + std::string(field) +
                    "\" alanı beklenmeyen türde. Trendyol sayfa yapısını değiştirmiş olabilir; Satıcı API'sini "
                    "kullanmayı deneyin.");
}

// Emptiness in the loose sense: missing, null, false, zero, empty text or container.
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

const json* member(const json& node, const char* name) {
  if (!node.is_object()) {
    return nullptr;
  }
  const auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

// A member that must be an object unless it is empty (then null).
const json* object_member(const json& node, const char* name, std::string_view field) {
  const json* v = member(node, name);
  if (is_empty(v)) {
    return nullptr;
  }
  if (!v->is_object()) {
    shape_error(field);
  }
  return v;
}

// A value read as text: text as it is, a number in its JSON form, empty
// values as empty text. Lists, objects and `true` are refused.
std::string text_of(const json* v, std::string_view field) {
  if (is_empty(v)) {
    return {};
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  if (v->is_number()) {
    return v->dump();
  }
  shape_error(field);
}

std::string display_text(const json* v, std::string_view field) { return detail::clean(text_of(v, field)); }

std::string identifier(const json* v, std::string_view field) { return text::trim(text_of(v, field)); }

// "name" of an object member ("brand", "category"); empty when the member is.
std::string name_of(const json& node, const char* name, const std::string& field) {
  const json* object = object_member(node, name, field);
  return object == nullptr ? std::string() : display_text(member(*object, "name"), field + ".name");
}

void add_image(std::vector<std::string>& images, std::string_view raw, std::string_view image_cdn) {
  std::string url = models::normalize_image_url(raw, image_cdn);
  if (!url.empty() && std::find(images.begin(), images.end(), url) == images.end()) {
    images.push_back(std::move(url));
  }
}

// A list of image addresses: texts are taken, nulls skipped, anything else refused.
void add_image_list(std::vector<std::string>& images, const json& list, std::string_view image_cdn,
                    std::string_view field) {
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
  p.product_main_id = is_empty(group) ? identifier(member(node, "id"), "product.id")
                                      : identifier(group, "product.productGroupId");
  p.description = content_descriptions(node);
  return p;
}

// The price value of `first`, or of `second` when the first gives nothing.
double first_price(const json& price, const char* first, const char* second, const std::string& field) {
  const double value = detail::price_value(member(price, first), field + "." + first);
  return value != 0 ? value : detail::price_value(member(price, second), field + "." + second);
}

// JSON-LD lets "image" be a text, a list, or an ImageObject whose address is in
// "contentUrl" (a text or a list) or "url".
void add_image_object(std::vector<std::string>& images, const json& object, std::string_view image_cdn) {
  const json* address = member(object, "contentUrl");
  if (is_empty(address)) {
    address = member(object, "url");
  }
  if (is_empty(address)) {
    return;
  }
  if (address->is_string()) {
    add_image(images, address->get_ref<const std::string&>(), image_cdn);
  } else if (address->is_array()) {
    add_image_list(images, *address, image_cdn, "image.contentUrl");
  } else {
    shape_error("image.contentUrl");
  }
}

std::vector<std::string> json_ld_images(const json* image, std::string_view image_cdn) {
  std::vector<std::string> images;
  if (is_empty(image)) {
    return images;
  }
  if (image->is_string()) {
    add_image(images, image->get_ref<const std::string&>(), image_cdn);
  } else if (image->is_object()) {
    add_image_object(images, *image, image_cdn);
  } else if (image->is_array()) {
    for (const json& entry : *image) {
      if (entry.is_object()) {
        add_image_object(images, entry, image_cdn);
      } else if (entry.is_string()) {
        add_image(images, entry.get_ref<const std::string&>(), image_cdn);
      } else if (!entry.is_null()) {
        shape_error("image");
      }
    }
  } else {
    shape_error("image");
  }
  return images;
}

// A schema.org value that is a text or a thing with a "name".
std::string text_or_name(const json* v, const std::string& field) {
  if (v != nullptr && v->is_object()) {
    return display_text(member(*v, "name"), field + ".name");
  }
  return display_text(v, field);
}

Product json_ld_product(const json& node, std::string_view image_cdn) {
  Product p;
  p.title = display_text(member(node, "name"), "name");
  p.images = json_ld_images(member(node, "image"), image_cdn);
  p.brand = text_or_name(member(node, "brand"), "brand");
  p.category = text_or_name(member(node, "category"), "category");
  const json* offers = member(node, "offers");
  const json* offer = nullptr;
  if (!is_empty(offers)) {
    if (offers->is_object()) {
      offer = offers;
    } else if (offers->is_array()) {
      offer = &offers->front();
      if (is_empty(offer)) {
        offer = nullptr;
      } else if (!offer->is_object()) {
        shape_error("offers");
      }
    } else {
      shape_error("offers");
    }
  }
  if (offer != nullptr) {
    p.sale_price = detail::price_value(member(*offer, "price"), "offers.price");
  }
  const json* sku = member(node, "sku");
  p.barcode = is_empty(sku) ? identifier(member(node, "mpn"), "mpn") : identifier(sku, "sku");
  p.description = display_text(member(node, "description"), "description");
  return p;
}

// Meta tags read by tier 3; later tags with the same key replace earlier ones.
struct MetaTags {
  static constexpr std::string_view KEYS[] = {"og:title",       "twitter:title", "og:image",
                                              "twitter:image",  "og:description", "product:price:amount"};
  std::string_view values[std::size(KEYS)] = {};

  void store(std::string_view key, std::string_view value) {
    for (std::size_t i = 0; i < std::size(KEYS); ++i) {
      if (equals_ci(key, KEYS[i])) {
        values[i] = value;
      }
    }
  }
  std::string_view get(std::string_view key) const {
    for (std::size_t i = 0; i < std::size(KEYS); ++i) {
      if (KEYS[i] == key) {
        return values[i];
      }
    }
    return {};
  }
  std::string_view first(std::string_view a, std::string_view b) const {
    const std::string_view v = get(a);
    return v.empty() ? get(b) : v;
  }
};

// ---------------------------------------------------------------------------
// Character references.

// Numeric references 0x80 to 0x9F name Windows-1252 characters on real pages;
// 0 marks the positions that are C1 controls there too.
constexpr char16_t WINDOWS_1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::uint32_t PAST_UNICODE = 0x110000;

void append_numeric_reference(std::string& out, std::uint32_t value) {
  if (value == 0 || value >= PAST_UNICODE || (value >= 0xD800 && value <= 0xDFFF)) {
    text::append_utf8(out, REPLACEMENT);
    return;
  }
  if (value >= 0x80 && value <= 0x9F) {
    if (const char16_t mapped = WINDOWS_1252[value - 0x80]; mapped != 0) {
      text::append_utf8(out, mapped);
    }
    return;
  }
  // Controls other than tab, line feed, form feed and carriage return, and
  // noncharacters, are invisible garbage in a title: dropped.
  const bool control = (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0C && value != 0x0D) ||
                       value == 0x7F;
  const bool noncharacter = (value >= 0xFDD0 && value <= 0xFDEF) || (value & 0xFFFE) == 0xFFFE;
  if (control || noncharacter) {
    return;
  }
  text::append_utf8(out, static_cast<char32_t>(value));
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (hex) {
    const char l = ascii_lower(c);
    if (l >= 'a' && l <= 'f') {
      return l - 'a' + 10;
    }
  }
  return -1;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'); }

// Characters that end a reference name: the name runs over anything else.
bool ends_reference_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

// Decodes the reference whose "&" is at `amp`, appending its replacement (or
// the "&" itself when there is no reference) to `out`; returns the position
// from which to continue.
std::size_t decode_reference(std::string_view s, std::size_t amp, bool in_attribute, std::string& out) {
  const std::size_t n = s.size();
  std::size_t p = amp + 1;
  if (p < n && s[p] == '#') {
    std::size_t q = p + 1;
    const bool hex = q < n && (s[q] == 'x' || s[q] == 'X');
    if (hex) {
      ++q;
    }
    const std::size_t digits = q;
    std::uint32_t value = 0;
    for (int d = 0; q < n && (d = digit_value(s[q], hex)) >= 0; ++q) {
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), PAST_UNICODE);
    }
    if (q == digits) {
      out += '&';
      return amp + 1;
    }
    if (q < n && s[q] == ';') {
      ++q;
    }
    append_numeric_reference(out, value);
    return q;
  }
  std::size_t q = p;
  while (q < n && q - p < html::LONGEST_REFERENCE_NAME && !ends_reference_name(s[q])) {
    ++q;
  }
  if (q == p) {
    out += '&';
    return amp + 1;
  }
  if (q < n && s[q] == ';') {
    ++q;
  }
  const std::string_view name = s.substr(p, q - p);
  // An exact name. (A legacy name matched whole is followed by one of the
  // characters that end a name, so attribute values need no check here.)
  if (const std::string_view* value = html::find_named_reference(name)) {
    out += *value;
    return q;
  }
  // The longest name that the text starts with: only the legacy names, which
  // need no semicolon, can match here ("&notit;" gives "¬it;").
  for (std::size_t length = name.size() - 1; length >= 2; --length) {
    if (const std::string_view* value = html::find_named_reference(name.substr(0, length))) {
      const char next = name[length];
      if (in_attribute && (next == '=' || is_ascii_alnum(next))) {
        break;
      }
      out += *value;
      return p + length;
    }
  }
  out += '&';
  return amp + 1;
}

// The length of the well-formed UTF-8 sequence that starts at a non-ASCII
// byte `b[i]`, or 0 when it is not one (overlong forms, surrogates and values
// above U+10FFFF are not).
std::size_t sequence_length(const unsigned char* b, std::size_t i, std::size_t n) {
  const unsigned char c = b[i];
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (n - i < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char d = b[i + k];
    if ((d & 0xC0u) != 0x80u) {
      return 0;
    }
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return length;
}

// The page as valid UTF-8, every byte that starts no well-formed sequence
// replaced by U+FFFD (as text::repair_utf8 does). Pages are mostly ASCII, so
// ASCII runs are skipped eight bytes at a time and copied in bulk.
std::string repaired(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t run = 0;  // start of the valid run not yet copied
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, b + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      i += 8;
    }
    if (i >= n) {
      break;
    }
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    if (const std::size_t length = sequence_length(b, i, n); length != 0) {
      i += length;
      continue;
    }
    out.append(bytes, run, i - run);
    out += "\xEF\xBF\xBD";
    run = ++i;
  }
  out.append(bytes, run, n - run);
  return out;
}

// Decodes the well-formed sequence of `length` bytes at `b`.
char32_t decode_sequence(const unsigned char* b, std::size_t length) {
  if (length == 1) {
    return b[0];
  }
  std::uint32_t cp = b[0] & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    cp = (cp << 6) | (b[k] & 0x3Fu);
  }
  return static_cast<char32_t>(cp);
}

// `s` (valid UTF-8) without Unicode white space at either end; only the ends
// are decoded, so a long block costs nothing extra.
std::string_view trim_view(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    const std::size_t length = b[begin] < 0x80 ? 1 : sequence_length(b, begin, end);
    if (length == 0 || !text::is_space(decode_sequence(b + begin, length))) {
      break;
    }
    begin += length;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (b[start] & 0xC0u) == 0x80u) {
      --start;
    }
    const std::size_t length = b[start] < 0x80 ? 1 : sequence_length(b, start, end);
    if (length != end - start || !text::is_space(decode_sequence(b + start, length))) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Page titles name the site after the product: "… - Trendyol", with an en or
// em dash, a bar or a colon instead of the hyphen, and page titles end in
// "… Fiyatı, Yorumları - Trendyol". The title is cleaned already (single
// spaces, trimmed).
std::string without_site_suffix(const std::string& title) {
  std::string_view rest = title;
  const auto ends_with_word = [&](std::string_view word) {
    if (rest.size() < word.size()) {
      return false;
    }
    const std::string_view tail = rest.substr(rest.size() - word.size());
    return std::equal(tail.begin(), tail.end(), word.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  const auto drop_spaces = [&] {
    while (!rest.empty() && rest.back() == ' ') {
      rest.remove_suffix(1);
    }
  };
  if (ends_with_word(".com")) {
    rest.remove_suffix(4);
  }
  if (!ends_with_word("trendyol")) {
    return title;
  }
  rest.remove_suffix(8);
  drop_spaces();
  bool separated = false;
  for (std::string_view separator : {"-", "\u2013", "\u2014", "|", ":"}) {
    if (rest.size() >= separator.size() && rest.substr(rest.size() - separator.size()) == separator) {
      rest.remove_suffix(separator.size());
      separated = true;
      break;
    }
  }
  if (!separated) {
    return title;
  }
  drop_spaces();
  constexpr std::string_view PRICE_AND_REVIEWS = " Fiyatı, Yorumları";
  if (rest.size() > PRICE_AND_REVIEWS.size() &&
      rest.substr(rest.size() - PRICE_AND_REVIEWS.size()) == PRICE_AND_REVIEWS) {
    rest.remove_suffix(PRICE_AND_REVIEWS.size());
  }
  return rest.empty() ? title : std::string(rest);
}

}  // namespace

// ---------------------------------------------------------------------------

namespace detail {

std::optional<Product> read_initial_state(std::string_view page, std::string_view image_cdn) {
  const auto state = assigned_object(page, find_assignment(page, "__PRODUCT_DETAIL_APP_INITIAL_STATE__"));
  if (!state) {
    return std::nullopt;
  }
  const json* node = product_node(*state);
  if (node == nullptr) {
    return std::nullopt;
  }
  Product p = state_product(*node, image_cdn);
  if (const json* price = object_member(*node, "price", "product.price")) {
    p.sale_price = first_price(*price, "discountedPrice", "sellingPrice", "product.price");
    p.list_price = first_price(*price, "originalPrice", "marketPrice", "product.price");
  }
  return p;
}

std::optional<Product> read_envoy_state(std::string_view page, std::string_view image_cdn) {
  const std::size_t open = std::min(find_assignment(page, R"(window["__envoy__SHARED_PROPS"])"),
                                    find_assignment(page, R"(window['__envoy__SHARED_PROPS'])"));
  const auto state = assigned_object(page, open);
  if (!state) {
    return std::nullopt;
  }
  const json* node = product_node(*state);
  if (node == nullptr) {
    return std::nullopt;
  }
  Product p = state_product(*node, image_cdn);
  // Prices and barcode come from the buy-box variant. Only the public selling
  // and original prices are read: membership-only prices (such as the
  // coupon price for subscribers) are not what every buyer pays.
  const json* listing = object_member(*node, "merchantListing", "product.merchantListing");
  const json* winner =
      listing == nullptr ? nullptr : object_member(*listing, "winnerVariant", "product.merchantListing.winnerVariant");
  if (winner != nullptr) {
    if (const json* price = object_member(*winner, "price", "winnerVariant.price")) {
      p.sale_price = price_value(member(*price, "sellingPrice"), "winnerVariant.price.sellingPrice");
      p.list_price = price_value(member(*price, "originalPrice"), "winnerVariant.price.originalPrice");
    }
    if (std::string barcode = identifier(member(*winner, "barcode"), "winnerVariant.barcode"); !barcode.empty()) {
      p.barcode = std::move(barcode);
    }
  }
  return p;
}

std::optional<Product> read_json_ld(std::string_view page, std::string_view image_cdn) {
  constexpr std::string_view OPEN = "<script";
  constexpr std::string_view CLOSE = "</script>";
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_ci(page, OPEN, pos);
    if (open == npos) {
      return std::nullopt;
    }
    if (!tag_name_ends(page, open + OPEN.size())) {
      pos = open + 1;
      continue;
    }
    bool json_ld = false;
    const auto check_type = [&json_ld](std::string_view name, std::string_view value, bool quoted) {
      if (quoted && equals_ci(name, "type") && equals_ci(value, "application/ld+json")) {
        json_ld = true;
      }
    };
    const std::size_t body = scan_attributes(page, open + OPEN.size(), check_type);
    if (body == npos) {
      return std::nullopt;
    }
    if (!json_ld) {
      pos = body;
      continue;
    }
    const std::size_t close = find_ci(page, CLOSE, body);
    if (close == npos) {
      return std::nullopt;
    }
    pos = close + CLOSE.size();
    const auto block = parse_json(trim_view(page.substr(body, close - body)));
    if (!block) {
      continue;
    }
    const auto is_product = [](const json& entry) {
      const json* type = member(entry, "@type");
      return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "Product";
    };
    if (block->is_array()) {
      for (const json& entry : *block) {
        if (is_product(entry)) {
          return json_ld_product(entry, image_cdn);
        }
      }
    } else if (is_product(*block)) {
      return json_ld_product(*block, image_cdn);
    }
  }
}

std::optional<Product> read_meta_tags(std::string_view page, std::string_view image_cdn) {
  constexpr std::string_view OPEN = "<meta";
  MetaTags tags;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_ci(page, OPEN, pos);
    if (open == npos) {
      break;
    }
    if (!tag_name_ends(page, open + OPEN.size())) {
      pos = open + 1;
      continue;
    }
    // Only a "property" or "name" (non-empty, quoted) before a quoted
    // "content" makes a pair.
    std::string_view key;
    bool stored = false;
    const auto read_pair = [&](std::string_view name, std::string_view value, bool quoted) {
      if (!quoted || stored) {
        return;
      }
      if (equals_ci(name, "property") || equals_ci(name, "name")) {
        if (!value.empty()) {
          key = value;
        }
      } else if (equals_ci(name, "content") && !key.empty()) {
        tags.store(key, value);
        stored = true;
      }
    };
    const std::size_t end = scan_attributes(page, open + OPEN.size(), read_pair);
    if (end == npos) {
      break;
    }
    pos = end;
  }

  const std::string title = without_site_suffix(clean(tags.first("og:title", "twitter:title")));
  const std::string image = models::normalize_image_url(
      decode_character_references(tags.first("og:image", "twitter:image"), /*in_attribute=*/true), image_cdn);
  if (title.empty() || image.empty()) {
    return std::nullopt;
  }
  Product p;
  p.title = title;
  p.images = {image};
  p.description = clean(tags.get("og:description"));
  p.sale_price = parse_decimal(decode_character_references(tags.get("product:price:amount"), true));
  return p;
}

double price_value(const json* node, std::string_view field) {
  if (is_empty(node)) {
    return 0;
  }
  const json* value = node;
  if (node->is_object()) {
    value = member(*node, "value");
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

std::string decode_character_references(std::string_view text, bool in_attribute) {
  std::size_t amp = text.find('&');
  if (amp == npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  while (amp != npos) {
    out.append(text.substr(done, amp - done));
    done = decode_reference(text, amp, in_attribute, out);
    amp = text.find('&', done);
  }
  out.append(text.substr(done));
  return out;
}

std::string clean(std::string_view raw) {
  const std::string decoded = decode_character_references(raw);
  // Tags become a space: "<", one or more characters other than ">", ">".
  std::string untagged;
  untagged.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t lt = decoded.find('<', i);
    if (lt == npos) {
      untagged.append(decoded, i);
      break;
    }
    untagged.append(decoded, i, lt - i);
    const std::size_t gt = decoded.find('>', lt + 1);
    if (gt == npos) {
      untagged.append(decoded, lt);  // no later "<" can close either
      break;
    }
    if (gt == lt + 1) {
      untagged += '<';
      i = lt + 1;
      continue;
    }
    untagged += ' ';
    i = gt + 1;
  }
  // White space runs become one space; both ends are trimmed.
  std::u32string out;
  bool pending_space = false;
  for (const char32_t cp : text::decode(untagged)) {
    if (text::is_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(U' ');
      pending_space = false;
    }
    out.push_back(cp);
  }
  return text::encode(out);
}

}  // namespace detail

// ---------------------------------------------------------------------------

namespace {

// A link on one of the app's short-link hosts; only a way to the product page.
bool is_short_link(const std::string& link) {
  try {
    const std::string host = safe_http::detail::parse_url(link).host;
    const auto& hosts = production_origins().short_link_domains;
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

PageRequest page_request(std::chrono::milliseconds timeout) {
  PageRequest request;
  request.timeout = timeout;
  request.headers = {
      {"User-Agent", std::string(PAGE_USER_AGENT)},
      {"Accept-Language", std::string(PAGE_ACCEPT_LANGUAGE)},
      {"Accept", std::string(PAGE_ACCEPT)},
  };
  return request;
}

Product parse_product_page(std::string_view html, std::string_view page_url, std::string_view image_cdn) {
  const std::string page = repaired(html);
  struct Tier {
    const char* name;
    std::optional<Product> (*read)(std::string_view, std::string_view);
  };
  static constexpr Tier TIERS[] = {
      {"gömülü durum", &detail::read_initial_state},
      {"gömülü durum (envoy)", &detail::read_envoy_state},
      {"JSON-LD", &detail::read_json_ld},
      {"meta etiketleri", &detail::read_meta_tags},
  };
  std::optional<Product> product;
  for (const Tier& tier : TIERS) {
    product = tier.read(page, image_cdn);
    if (product) {
      log()->info("Ürün sayfası okundu ({}).", tier.name);
      break;
    }
  }
  if (!product) {
    log()->warn("Ürün sayfasında ürün bilgisi bulunamadı ({} bayt).", html.size());
    throw ScrapeError(std::string(PRODUCT_NOT_FOUND));
  }
  std::string link = text::trim(text::repair_utf8(page_url));
  link.erase(std::min(link.find('?'), link.size()));
  product->url = std::move(link);
  product->source = "link";
  if (product->images.empty()) {
    throw ScrapeError(std::string(NO_IMAGES));
  }
  return std::move(*product);
}

PageDownloader guarded_page_download(const ServiceOrigins* origins) {
  return [origins](const std::string& url, const PageRequest& request) {
    safe_http::Downloaded got = safe_http::download_with_address(url, {.max_bytes = request.max_bytes,
                                                                       .timeout = request.timeout,
                                                                       .headers = request.headers,
                                                                       .trendyol = request.trendyol,
                                                                       .origins = origins});
    return Page(std::move(got.body), std::move(got.url));
  };
}

Product fetch_product_from_url(std::string_view url, const FetchOptions& options) {
  const PageDownloader download = options.download ? options.download : guarded_page_download();
  const std::string link = text::trim(text::repair_utf8(url));
  Page page;
  try {
    page = download(link, page_request(options.timeout));
  } catch (const std::exception& e) {
    throw ScrapeError(std::string(PAGE_UNAVAILABLE) + security::redact(e.what()));
  } catch (...) {
    throw ScrapeError(std::string(PAGE_UNAVAILABLE) + "bilinmeyen hata.");
  }
  return parse_product_page(page.body, is_short_link(link) && !page.url.empty() ? page.url : link,
                            options.image_cdn);
}

}  // namespace vtrv::trendyol
