// Text cleaning for the product page reader: HTML character references,
// repair of invalid UTF-8, white space and tags in displayed texts, and the
// site's name after a page title.
#include "app/base/text.hpp"
#include "app/trendyol/html_entities.hpp"
#include "app/trendyol/scraper_internal.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace vtrv::trendyol {
namespace {

using scraping::ascii_lower;
using scraping::npos;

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
  const bool control =
      (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0C && value != 0x0D) || value == 0x7F;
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

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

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

}  // namespace

namespace scraping {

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

}  // namespace scraping

namespace detail {

using scraping::npos;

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

}  // namespace vtrv::trendyol
