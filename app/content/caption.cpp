#include "app/content/caption.hpp"

#include "app/base/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace vtrv::content {
namespace {

// Folded, lower-case tokens that never become an automatic hashtag.
constexpr std::array<std::string_view, 27> STOP_WORDS = {
    "x",   "cm",  "gr",  "kg",  "li",   "lt",   "lu",    "ml",    "mm",     "no",      "ve",  "and", "bir", "cok",
    "for", "ile", "new", "set", "the",  "adet", "size",  "urun",  "beden",  "model",   "renkli", "premium", "icin",
};

// A filled template can grow by multiplication (a title holding "{brand}"
// many times, a brand holding "{category}"...). Only the first MAX_CAPTION
// code points survive, so the text is capped far above anything a real
// caption needs before the blank-line tidying.
constexpr std::size_t MAX_EXPANDED_BYTES = 256 * 1024;

constexpr std::string_view ELLIPSIS = "\u2026";


bool is_token_char(char32_t cp) { return (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9'); }

bool is_stop_word(std::string_view token) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), token) != STOP_WORDS.end();
}

bool all_digits(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pieces of the fixed tag list: separated by runs of white space and commas.
std::vector<std::string> split_fixed(std::string_view fixed) {
  std::vector<std::string> pieces;
  std::string current;
  for (char32_t cp : text::decode(fixed)) {
    if (cp == U',' || text::is_space(cp)) {
      if (!current.empty()) {
        pieces.push_back(std::move(current));
        current.clear();
      }
    } else {
      text::append_utf8(current, cp);
    }
  }
  if (!current.empty()) {
    pieces.push_back(std::move(current));
  }
  return pieces;
}

// Cuts a valid UTF-8 text to at most `bytes` bytes without splitting a
// sequence.
void cut_bytes(std::string& s, std::size_t bytes) {
  if (s.size() <= bytes) {
    return;
  }
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  s.resize(end);
}

// Every occurrence of `from` replaced by `to`, left to right, the inserted
// text not searched again; the result capped at MAX_EXPANDED_BYTES.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t hit = s.find(from);
  if (hit == std::string::npos) {
    return;
  }
  std::string out;
  out.reserve(std::min(s.size() + to.size() * 4, MAX_EXPANDED_BYTES));
  std::size_t pos = 0;
  while (hit != std::string::npos && out.size() < MAX_EXPANDED_BYTES) {
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
    hit = s.find(from, pos);
  }
  if (out.size() < MAX_EXPANDED_BYTES) {
    out.append(s, pos);
  }
  cut_bytes(out, MAX_EXPANDED_BYTES);
  s = std::move(out);
}

// Runs of spaces and tabs standing directly before a line break removed.
std::string drop_trailing_blanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\t') {
      std::size_t end = i;
      while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) {
        ++end;
      }
      if (end == s.size() || s[end] != '\n') {
        out.append(s, i, end - i);
      }
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Three or more line breaks in a row become two: at most one empty line.
std::string collapse_blank_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\n') {
      std::size_t end = i;
      while (end < s.size() && s[end] == '\n') {
        ++end;
      }
      out.append(std::min<std::size_t>(end - i, 2), '\n');
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// `limit` - 1 code points of a text that begins with no white space, white
// space at the end of them dropped, then "…".
std::string cut_with_ellipsis(std::string_view s, std::size_t limit) {
  std::string out = text::trim(text::prefix(s, limit - 1));
  out += ELLIPSIS;
  return out;
}

// Markup tags ("<", one or more characters other than ">", ">") as spaces.
std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t next_close = s.find('>');
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      if (next_close != std::string_view::npos && next_close <= i) {
        next_close = s.find('>', i + 1);
      }
      if (next_close != std::string_view::npos && next_close > i + 1) {
        out += ' ';
        i = next_close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) {
      out += separator;
    }
    out += part;
  }
  return out;
}

}  // namespace

std::string normalize_token(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char32_t cp : text::decode(word)) {
    cp = text::plain_turkish_letter(cp);
    if (cp < 0x80) {
      if (cp >= U'A' && cp <= U'Z') {
        cp += U'a' - U'A';
      }
      if (is_token_char(cp)) {
        out += static_cast<char>(cp);
      }
      continue;
    }
    // A few non-ASCII capitals lower-case to ASCII letters (the Kelvin sign
    // gives "k"), so the lower case comes before the letter test.
    for (char32_t lower : text::to_lower(std::u32string_view(&cp, 1))) {
      if (is_token_char(lower)) {
        out += static_cast<char>(lower);
      }
    }
  }
  return out;
}

std::string suggest_hashtags(const models::Product& product, int count, std::string_view fixed) {
  const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::unordered_set<std::string> used;
  std::vector<std::string> tags;

  for (const std::string& piece : split_fixed(fixed)) {
    std::string_view body = piece;
    while (!body.empty() && body.front() == '#') {
      body.remove_prefix(1);
    }
    const std::string token = normalize_token(body);
    if (!token.empty() && used.insert(token).second) {
      tags.push_back("#" + token);
    }
  }

  std::vector<std::string> automatic;
  auto consider = [&](std::string_view candidate) {
    std::string token = normalize_token(candidate);
    if (token.size() < 3 || used.contains(token) || is_stop_word(token) || all_digits(token)) {
      return;
    }
    used.insert(token);
    automatic.push_back("#" + token);
  };

  if (!product.brand.empty()) {
    consider(product.brand);
  }
  if (!product.category.empty()) {
    consider(product.category);
    for (const std::string& word : text::split_whitespace(product.category)) {
      consider(word);
    }
  }
  const std::vector<std::string> title_words = text::split_whitespace(product.title);
  for (const std::string& word : title_words) {
    if (automatic.size() >= wanted) {
      break;
    }
    consider(word);
  }
  std::vector<const std::string*> meaningful;
  for (const std::string& word : title_words) {
    if (!normalize_token(word).empty()) {
      meaningful.push_back(&word);
      if (meaningful.size() == 2) {
        consider(*meaningful[0] + *meaningful[1]);
        break;
      }
    }
  }

  for (std::size_t i = 0; i < automatic.size() && i < wanted; ++i) {
    tags.push_back(std::move(automatic[i]));
  }
  if (tags.size() > MAX_HASHTAGS) {
    tags.resize(MAX_HASHTAGS);
  }
  return join(tags, " ");
}

std::string fill_placeholders(const models::Product& product, std::string_view template_text,
                              std::string_view fixed_hashtags, int auto_hashtag_count) {
  const int discount = product.discount_percent();
  std::string discount_text;
  if (discount > 0) {
    discount_text = '%';
    discount_text += std::to_string(discount);
  }
  // The value of PLACEHOLDERS[i], computed only when the text holds it.
  static_assert(PLACEHOLDERS.size() == 12 && PLACEHOLDERS[10] == "{description}" && PLACEHOLDERS[11] == "{hashtags}");
  auto value = [&](std::size_t i) -> std::string {
    switch (i) {
      case 0: return product.title;
      case 1: return product.brand;
      case 2: return product.category;
      case 3: return product.price_text();
      case 4: return product.list_price_text();
      case 5: return discount_text;
      case 6: return discount > 0 ? "\U0001F525 " + discount_text + " indirim!\n" : std::string();
      case 7: return product.url;
      case 8: return product.barcode;
      case 9: return std::to_string(product.quantity);
      case 10: return detail::shorten(product.description, 300);
      default: return suggest_hashtags(product, auto_hashtag_count, fixed_hashtags);
    }
  };

  std::string filled = text::repair_utf8(template_text);
  cut_bytes(filled, MAX_EXPANDED_BYTES);
  for (std::size_t i = 0; i < PLACEHOLDERS.size(); ++i) {
    if (filled.find(PLACEHOLDERS[i]) != std::string::npos) {
      replace_all(filled, PLACEHOLDERS[i], text::repair_utf8(value(i)));
    }
  }
  return filled;
}

std::string build_caption(const models::Product& product, std::string_view template_text,
                          std::string_view fixed_hashtags, int auto_hashtag_count) {
  std::string caption = fill_placeholders(product, template_text, fixed_hashtags, auto_hashtag_count);
  caption = text::trim(collapse_blank_lines(drop_trailing_blanks(caption)));
  if (text::length(caption) > MAX_CAPTION) {
    caption = cut_with_ellipsis(caption, MAX_CAPTION);
  }
  return caption;
}

std::string build_alt_text(const models::Product& product, std::string_view template_text,
                           std::string_view fixed_hashtags, int auto_hashtag_count) {
  const std::string line =
      join(text::split_whitespace(fill_placeholders(product, template_text, fixed_hashtags, auto_hashtag_count)), " ");
  // "{brand} {title}, {price}" without a price would end in a lone comma.
  const std::size_t first = line.find_first_not_of(", ");
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = line.find_last_not_of(", ");
  return text::prefix(std::string_view(line).substr(first, last - first + 1), MAX_ALT_TEXT);
}

std::size_t count_hashtags(std::string_view caption) {
  const std::u32string cps = text::decode(caption);
  std::size_t count = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] != U'#') {
      continue;
    }
    std::size_t end = i + 1;
    while (end < cps.size() && (cps[end] == U'_' || text::is_alnum(cps[end]))) {
      ++end;
    }
    if (end > i + 1) {
      ++count;
      i = end - 1;
    }
  }
  return count;
}

std::vector<std::string> validate_caption(std::string_view caption) {
  std::vector<std::string> problems;
  const std::size_t length = text::length(caption);
  if (length > MAX_CAPTION) {
    problems.push_back("Açıklama " + std::to_string(length) + " karakter; sınır 2200.");
  }
  const std::size_t hashtags = count_hashtags(caption);
  if (hashtags > MAX_HASHTAGS) {
    problems.push_back(std::to_string(hashtags) + " hashtag var; Instagram en fazla 30 kabul eder.");
  }
  return problems;
}

namespace detail {

std::string shorten(std::string_view raw, std::size_t limit) {
  const std::string plain = join(text::split_whitespace(strip_tags(text::repair_utf8(raw))), " ");
  if (text::length(plain) <= limit) {
    return plain;
  }
  if (limit == 0) {
    return {};
  }
  return cut_with_ellipsis(plain, limit);
}

}  // namespace detail

}  // namespace vtrv::content
