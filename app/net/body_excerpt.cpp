/*
 * Reduces a server's answer to one short line for the log. without_markup walks the repaired text
 * and replaces each tag with a space, calling skip_element to jump over scripts and styles;
 * body_excerpt then rejoins the words, redacts and cuts.
 */
#include "app/net/body_excerpt.hpp"

#include "app/base/text.hpp"
#include "app/logging/security.hpp"

#include <algorithm>
#include <cctype>

namespace vtrv::http {
namespace {

// Only `s` is lowered, so `word` must be given in lower case. `at` must not exceed s.size(), or
// the unsigned subtraction wraps.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) {
      return false;
    }
  }
  return true;
}

// The position after the closing tag of `element` (e.g. "</script"), or the
// end of the text when it is never closed.
std::size_t skip_element(std::string_view s, std::size_t from, std::string_view closing) {
  for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (starts_with_ci(s, i, closing)) {
      const std::size_t end = s.find('>', i);
      return end == std::string_view::npos ? s.size() : end + 1;
    }
  }
  return s.size();
}

std::string without_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      out += s[i++];
      continue;
    }
    // Only "<" followed by a letter, "/", "!" or "?" opens a tag; "a < b" is text.
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (!(std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?')) {
      out += s[i++];
      continue;
    }
    // A tag that is never closed swallows the rest of the text.
    std::size_t end = s.find('>', i);
    end = end == std::string_view::npos ? s.size() : end + 1;
    if (starts_with_ci(s, i, "<script")) {
      end = skip_element(s, end, "</script");
    } else if (starts_with_ci(s, i, "<style")) {
      end = skip_element(s, end, "</style");
    }
    // The space keeps neighbours apart: "a<br>b" becomes "a b", not "ab".
    out += ' ';
    i = end;
  }
  return out;
}

}  // namespace

std::string body_excerpt(std::string_view body, std::size_t max_chars) {
  const std::string plain = without_markup(text::repair_utf8(body));
  std::string line;
  line.reserve(plain.size());
  for (const std::string& word : text::split_whitespace(plain)) {
    if (!line.empty()) {
      line += ' ';
    }
    line += word;
  }
  line = security::redact(line);
  if (text::length(line) <= max_chars) {
    return line;
  }
  // The ellipsis comes on top of the limit, so a cut at 300 gives 301 characters.
  return text::prefix(line, max_chars) + "…";
}

}  // namespace vtrv::http
