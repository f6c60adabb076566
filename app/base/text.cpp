/*
 * Decodes, repairs, measures, splits and classifies UTF-8 text, and parses numbers from it without
 * regard to the locale. The byte-level functions step through their input with decode_one,
 * directly or through decode_next. They share one rule for bad input: an invalid byte counts as
 * one code point, U+FFFD, and the scan moves on by a single byte. Lengths, prefixes and decoded
 * text therefore agree with each other even on damaged input.
 */
#include "app/base/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vtrv::text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  const auto first = static_cast<unsigned char>(s[i]);
  if (first < 0x80) {
    cp = first;
    return 1;
  }
  utf8proc_int32_t value = 0;
  const auto remaining = static_cast<utf8proc_ssize_t>(s.size() - i);
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), remaining, &value);
  // utf8proc reports an invalid or cut-off sequence as a negative length. `cp` is left untouched
  // then, so callers must check for 0 before using it.
  if (n <= 0) {
    return 0;
  }
  cp = static_cast<char32_t>(value);
  return static_cast<std::size_t>(n);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_one(s, i, cp);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

std::size_t decode_next(std::string_view s, std::size_t i, char32_t& cp) {
  const std::size_t n = decode_one(s, i, cp);
  if (n == 0) {
    cp = REPLACEMENT;
    return 1;
  }
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  if (n <= 0) {
    // A value above 0x10FFFF has no encoding and becomes U+FFFD. That one always encodes, so the
    // recursion ends after one step.
    append_utf8(out, REPLACEMENT);
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string repair_utf8(std::string_view s) {
  if (is_valid_utf8(s)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 8);
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_one(s, i, cp);
    if (n == 0) {
      append_utf8(out, REPLACEMENT);
      // Moving on by one byte finds the next good character at once: the bytes E2 82 41 give two
      // U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for the result.
  out.reserve(s.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_one(s, i, cp);
    out.push_back(n == 0 ? REPLACEMENT : cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) {
    append_utf8(out, cp);
  }
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const std::size_t n = decode_one(s, i, cp);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string prefix(std::string_view s, std::size_t count) {
  char32_t cp = 0;
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < count; ++taken) {
    const std::size_t n = decode_one(s, i, cp);
    i += n == 0 ? 1 : n;
  }
  // The cut falls between sequences, so repairing the piece adds no damage of its own. For "çay"
  // and a count of 2, i stops at byte 3 and "ça" is returned; a count past the end gives the whole
  // text.
  return repair_utf8(s.substr(0, i));
}

std::u32string to_lower(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t cp : s) {
    if (cp < 0x80) {
      // Plain "I" becomes "i", not the Turkish "ı": the mapping does not depend on language.
      out.push_back(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
      continue;
    }
    // Full mapping: the one-to-many lower cases (İ → i + combining dot) come
    // from the decomposition of the special casing; utf8proc gives the simple
    // mapping, which differs only for U+0130.
    if (cp == 0x130) {
      // The result can thus be longer than the input, so positions in the lowered text need not
      // match those in the original.
      out.push_back(U'i');
      out.push_back(0x307);
      continue;
    }
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::string to_lower(std::string_view s) { return encode(to_lower(decode(s))); }

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends before U+200B: the zero-width space does not count as white space here.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  // Combining marks are in none of these categories, so the U+0307 that to_lower makes from "İ" is
  // not alphanumeric.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string trim(std::string_view s) {
  // These starting values mean "nothing found": blank or empty input leaves begin >= end and gives
  // an empty string. For " a b " begin becomes 1 and end 4, which keeps the inner space.
  std::size_t begin = s.size();
  std::size_t end = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_next(s, i, cp);
    if (!is_space(cp)) {
      begin = std::min(begin, i);
      end = i + n;
    }
    i += n;
  }
  return begin >= end ? std::string() : repair_utf8(s.substr(begin, end - begin));
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_one(s, i, cp);
    if (n == 0) {
      // After a failed decode `cp` still holds the previous character. Were that a space, the
      // invalid byte would be taken for a separator and lost.
      cp = REPLACEMENT;
    }
    if (is_space(cp)) {
      if (!current.empty()) {
        out.push_back(std::move(current));
        // A moved-from string has no specified content, so it is cleared before the next word is
        // collected.
        current.clear();
      }
    } else if (n == 0) {
      append_utf8(current, cp);
    } else {
      current.append(s.substr(i, n));
    }
    i += n == 0 ? 1 : n;
  }
  // The last word has no white space after it to trigger the push in the loop.
  if (!current.empty()) {
    out.push_back(std::move(current));
  }
  return out;
}

std::optional<double> parse_number(std::string_view s) {
  // from_chars ignores the locale, unlike strtod: a Qt process runs under the
  // user's locale, where the decimal point may well be a comma.
  const std::string trimmed = trim(s);
  std::string_view body = trimmed;
  // from_chars does not accept a leading "+", so it is removed here. A second sign is refused, as
  // "+-5" would otherwise be read as -5.
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
      return std::nullopt;
    }
  }
  if (body.empty()) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text must be used up: "12,5" stops at the comma and "0x10" at the "x", so both give
  // nothing.
  if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return value;
}

// Matches single code points only; a "c" followed by a combining cedilla passes through unchanged,
// so such text must be composed first to be converted.
char32_t plain_turkish_letter(char32_t cp) {
  switch (cp) {
    case U'ç': return U'c';
    case U'ğ': return U'g';
    case U'ı': return U'i';
    case U'ö': return U'o';
    case U'ş': return U's';
    case U'ü': return U'u';
    case U'Ç': return U'C';
    case U'Ğ': return U'G';
    case U'İ': return U'I';
    case U'Ö': return U'O';
    case U'Ş': return U'S';
    case U'Ü': return U'U';
    default: return cp;
  }
}

}  // namespace vtrv::text
