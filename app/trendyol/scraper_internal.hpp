#pragma once
// Internal to the product page reader (not part of its interface): the page
// scanning, product field and text helpers that its reading tiers share.
// Pages are up to 12 MiB of arbitrary bytes, so every scan is a single forward
// pass (no backtracking patterns, no recursion).

#include "app/base/models.hpp"
#include "app/trendyol/scraper.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::trendyol::scraping {

using json = nlohmann::json;

inline constexpr std::size_t npos = std::string_view::npos;

// --- page scanning (scraper_scan.cpp) ---------------------------------------

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// White space between the attributes of a tag.
constexpr bool is_tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::size_t skip_tag_space(std::string_view s, std::size_t pos);
// `s` equals `lower` in any ASCII letter case.
bool equals_ci(std::string_view s, std::string_view lower);
// The first `lower` at or after `from` in any letter case. `lower` starts with
// "<" (which memchr finds quickly) and is otherwise in lower case.
std::size_t find_ci(std::string_view s, std::string_view lower, std::size_t from);
// The position of the "{" of the first `name` that is followed by optional
// white space, "=", optional white space and "{".
std::size_t find_assignment(std::string_view page, std::string_view name);
// Parsed JSON, or nothing for invalid or too deeply nested text.
std::optional<json> parse_json(std::string_view text);
// The JSON object whose "{" is at `open` (see find_assignment).
std::optional<json> assigned_object(std::string_view page, std::size_t open);
// Whether the tag whose name ends at `pos` really ends its name there
// ("<meta " or "<meta>", not "<metadata").
bool tag_name_ends(std::string_view s, std::size_t pos);
// A plain decimal number ("," read as "."); 0 for anything else.
double parse_decimal(std::string_view raw);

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

// --- product fields (scraper_fields.cpp) -------------------------------------
// A member of an unexpected type fails the whole page with a message naming
// the field, so the user never gets a half-read product.

[[noreturn]] void shape_error(std::string_view field);
// Emptiness in the loose sense: missing, null, false, zero, empty text or container.
bool is_empty(const json* v);
const json* member(const json& node, const char* name);
// A member that must be an object unless it is empty (then null).
const json* object_member(const json& node, const char* name, std::string_view field);
// A value read as text: text as it is, a number in its JSON form, empty
// values as empty text. Lists, objects and `true` are refused.
std::string text_of(const json* v, std::string_view field);
std::string display_text(const json* v, std::string_view field);
std::string identifier(const json* v, std::string_view field);
// "name" of an object member ("brand", "category"); empty when the member is.
std::string name_of(const json& node, const char* name, const std::string& field);
void add_image(std::vector<std::string>& images, std::string_view raw, std::string_view image_cdn);
// A list of image addresses: texts are taken, nulls skipped, anything else refused.
void add_image_list(std::vector<std::string>& images, const json& list, std::string_view image_cdn,
                    std::string_view field);

// --- text (scraper_text.cpp) --------------------------------------------------

// The page as valid UTF-8, every byte that starts no well-formed sequence
// replaced by U+FFFD.
std::string repaired(std::string_view bytes);
// `s` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_view(std::string_view s);
// The title without the site's name after it ("… - Trendyol").
std::string without_site_suffix(const std::string& title);

}  // namespace vtrv::trendyol::scraping
