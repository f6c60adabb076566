#include "app/logging/security.hpp"

#include "app/base/text.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace vtrv::security {
namespace {

std::mutex registry_mutex;
// Never destroyed: detached threads may still log while the process ends.
std::set<std::string>& registry() {
  static auto* secrets = new std::set<std::string>();
  return *secrets;
}
std::set<std::string>& session_registry() {
  static auto* secrets = new std::set<std::string>();
  return *secrets;
}

enum class HexCase { upper, lower };

std::string percent_encoded(std::string_view value, bool plus_for_space, HexCase hex_case) {
  const char* digits = hex_case == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

// How a JSON encoder may have written the value inside a string: quotes and
// backslashes always escaped, the slash escaped or not, and characters beyond
// ASCII as themselves or as \uXXXX in either letter case.
enum class JsonUnicode { raw, lower, upper };

std::string json_escaped(std::string_view value, bool escape_slash, JsonUnicode unicode) {
  const char* digits = unicode == JsonUnicode::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto unit = [&](std::string& out, char32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      out += digits[(u >> shift) & 0xF];
    }
  };
  std::string out;
  char32_t cp = 0;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t n = text::decode_next(value, i, cp);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'/': out += escape_slash ? "\\/" : "/"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (cp < 0x20) {
          unit(out, cp);
        } else if (cp < 0x80 || unicode == JsonUnicode::raw) {
          out.append(value.substr(i, n));
        } else if (cp > 0xFFFF) {
          const char32_t v = cp - 0x10000;
          unit(out, 0xD800 + (v >> 10));
          unit(out, 0xDC00 + (v & 0x3FF));
        } else {
          unit(out, cp);
        }
    }
    i += n;
  }
  return out;
}

// Every form in which a sent secret may come back in an outside answer or a
// log line: as it is, percent-encoded (upper- or lower-case hexadecimal, the
// space as %20 or "+"), and JSON-escaped.
void add_forms(std::set<std::string>& into, std::string_view value) {
  if (text::length(value) < MIN_SECRET_LENGTH) {
    return;
  }
  into.emplace(value);
  for (const HexCase hex_case : {HexCase::upper, HexCase::lower}) {
    into.insert(percent_encoded(value, false, hex_case));
    into.insert(percent_encoded(value, true, hex_case));
  }
  for (const bool slash : {false, true}) {
    for (const JsonUnicode unicode : {JsonUnicode::raw, JsonUnicode::lower, JsonUnicode::upper}) {
      into.insert(json_escaped(value, slash, unicode));
    }
  }
}

constexpr std::array<std::string_view, 5> SECRET_PARAMS = {"access_token", "key", "api_key", "password",
                                                           "client_secret"};

// A letter or digit of any script, or "_": what a word is made of. Decided on
// the decoded character, so that typographic quotes, guillemets and other
// punctuation beyond ASCII end a word as ASCII punctuation does.
bool is_word(char32_t cp) { return cp == U'_' || text::is_alnum(cp); }

// The code point that ends just before byte `at` (`at` > 0).
char32_t previous_code_point(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t cp = 0;
  const std::size_t n = text::decode_next(text, start, cp);
  return start + n == at ? cp : U'\uFFFD';
}

// The length of the white space (Unicode White_Space) that starts at `at`.
std::size_t space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return 0;
  }
  char32_t cp = 0;
  const std::size_t n = text::decode_next(text, at, cp);
  return text::is_space(cp) ? n : 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// The length of the value character at `at`, or 0 where the value ends.
std::size_t param_value_char_at(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '&' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>') {
    return 0;
  }
  if (space_at(text, at) > 0) {
    return 0;
  }
  char32_t cp = 0;
  return text::decode_next(text, at, cp);
}

// The token alphabets of Base64, URL-safe Base64 and JWTs, and ":", which
// Instagram's session tokens ("IGT:2:...") contain: stopping there would leave
// the usable part of such a token visible.
bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '-' || c == '.' || c == ':';
}

void mask_registered(std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), MASK);
      pos += MASK.size();
    }
  }
}

std::string mask_query_params(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') {
      continue;
    }
    for (std::string_view name : SECRET_PARAMS) {
      const std::size_t eq = i + name.size();
      if (!starts_with_nocase(text, i, name) || eq >= text.size() || text[eq] != '=') {
        continue;
      }
      std::size_t end = eq + 1;
      while (end < text.size()) {
        const std::size_t n = param_value_char_at(text, end);
        if (n == 0) {
          break;
        }
        end += n;
      }
      if (end > eq + 1) {
        out.append(text.substr(i, eq + 1 - i));
        out += MASK;
        i = end;
      }
      break;
    }
  }
  return out;
}

std::string mask_authorization(std::string_view text) {
  static constexpr std::array<std::string_view, 2> SCHEMES = {"bearer", "basic"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !is_word(previous_code_point(text, i));
    bool masked = false;
    if (boundary) {
      for (std::string_view scheme : SCHEMES) {
        if (!starts_with_nocase(text, i, scheme)) {
          continue;
        }
        std::size_t j = i + scheme.size();
        const std::size_t space_start = j;
        while (const std::size_t n = space_at(text, j)) {
          j += n;
        }
        std::size_t end = j;
        while (end < text.size() && is_token_char(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        if (j > space_start && end > j) {
          out.append(text.substr(i, j - i));
          out += MASK;
          i = end;
          masked = true;
        }
        break;
      }
    }
    if (!masked) {
      char32_t cp = 0;
      const std::size_t n = text::decode_next(text, i, cp);
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view value, bool plus_for_space) {
  return percent_encoded(value, plus_for_space, HexCase::upper);
}

void register_secrets(const std::vector<std::string>& values) {
  std::lock_guard lock(registry_mutex);
  for (const auto& value : values) {
    add_forms(registry(), value);
  }
}

void register_session_secrets(std::initializer_list<std::string_view> values) {
  std::lock_guard lock(registry_mutex);
  for (auto value : values) {
    add_forms(session_registry(), value);
  }
}

void register_secrets(std::initializer_list<std::string_view> values) {
  std::vector<std::string> copies;
  for (auto v : values) {
    copies.emplace_back(v);
  }
  register_secrets(copies);
}

void clear_secrets() {
  std::lock_guard lock(registry_mutex);
  registry().clear();
}

std::string redact(std::string_view value) {
  try {
    std::vector<std::string> snapshot;
    {
      std::lock_guard lock(registry_mutex);
      snapshot.assign(registry().begin(), registry().end());
      snapshot.insert(snapshot.end(), session_registry().begin(), session_registry().end());
    }
    // Longest first, so a secret that contains another is masked whole.
    std::stable_sort(snapshot.begin(), snapshot.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string text(value);
    mask_registered(text, snapshot);
    return mask_authorization(mask_query_params(text));
  } catch (...) {
    // Out of memory is the only way here; better an empty line than a secret.
    return std::string(MASK);
  }
}

}  // namespace vtrv::security
