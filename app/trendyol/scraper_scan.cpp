// The product page reader's low-level scanning: finding a script assignment
// and its balanced JSON value, tags and their attributes, and plain numbers.
#include "app/base/text.hpp"
#include "app/trendyol/scraper_internal.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vtrv::trendyol {
namespace {

using scraping::json;
using scraping::npos;

// White space around the state assignment ("= {").
constexpr bool is_script_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skip_script_space(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_script_space(s[pos])) {
    ++pos;
  }
  return pos;
}

// Walks the brackets of JSON text from `from`, strings and escapes respected.
// With `until_closed`, returns one past the bracket that brings the depth back
// to zero (npos when none does); else walks to the end and returns its size.
// npos as soon as the nesting goes deeper than the limit. Brackets are not
// matched by kind: a mismatch surfaces as invalid JSON.
std::size_t walk_brackets(std::string_view s, std::size_t from, bool until_closed) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = from; i < s.size(); ++i) {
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
        return npos;
      }
    } else if ((c == '}' || c == ']') && --depth == 0 && until_closed) {
      return i + 1;
    }
  }
  return until_closed ? npos : s.size();
}

}  // namespace

namespace scraping {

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

// Parsed JSON, or nothing for invalid or too deeply nested text.
std::optional<json> parse_json(std::string_view text) {
  if (walk_brackets(text, 0, /*until_closed=*/false) == npos) {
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
  const std::size_t end = walk_brackets(page, open, /*until_closed=*/true);
  if (end == npos) {
    return std::nullopt;
  }
  return parse_json(page.substr(open, end - open));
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

}  // namespace scraping

}  // namespace vtrv::trendyol
