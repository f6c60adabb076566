/*
 * Replaces secrets in a text with a fixed mask. Known values are registered beforehand and kept,
 * raw and in two percent-encoded forms, in two process-wide sets behind one mutex. redact() copies
 * both sets under the lock and then works without it, in three passes: registered values, values
 * of query parameters with telling names, and tokens after "bearer" or "basic". The last two
 * passes also catch secrets that were never registered. clear_secrets() empties the first set and
 * leaves the session set as it is.
 */
#include "app/security.hpp"

#include "app/text.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace vtrv::security {
namespace {

// Guards both sets. The accessors below do not lock, so whoever calls them must already hold this
// mutex.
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

// Short values are left out, since masking each occurrence of one would blot out ordinary text.
// The encoded forms catch the secret inside URLs and form bodies: "a b&c" would add "a%20b%26c"
// and "a+b%26c". When encoding changes nothing, the set keeps a single entry.
void add_forms(std::set<std::string>& into, std::string_view value) {
  if (text::length(value) < MIN_SECRET_LENGTH) {
    return;
  }
  into.emplace(value);
  into.insert(percent_encode(value, false));
  into.insert(percent_encode(value, true));
}

constexpr std::array<std::string_view, 5> SECRET_PARAMS = {"access_token", "key", "api_key", "password",
                                                           "client_secret"};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

bool is_word(unsigned char c) {
  // Bytes of multi-byte UTF-8 sequences count as word characters: nearly every
  // non-ASCII character next to a scheme word in practice is a letter.
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded to lower case, so word must be given in lower case. at must not exceed
// text.size(), or the unsigned subtraction would wrap around and let the loop read past the end.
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

// Besides the URL's own separators, quotes and angle brackets end a value, so the mask stops where
// a URL is embedded in JSON or HTML.
bool is_param_value_char(unsigned char c) {
  return !is_space(c) && c != '&' && c != '#' && c != '"' && c != '\'' && c != '<' && c != '>';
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
      // Continuing behind the inserted mask keeps the search from finding matches inside it and
      // looping over its own output.
      pos += MASK.size();
    }
  }
}

// Copies the text and looks for a parameter name after each '?' or '&'. "?key=abc&x=1" keeps
// "?key=", gets the mask for "abc" and goes on at "&x=1". The '&' that ends a value is left to the
// outer loop, so the parameter behind it is examined too.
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
      // The '=' must follow the name directly, so "?keyword=x" is not taken for "key". For the
      // same reason no more than one name can match at a position, and the loop may stop after it.
      if (!starts_with_nocase(text, i, name) || eq >= text.size() || text[eq] != '=') {
        continue;
      }
      std::size_t end = eq + 1;
      while (end < text.size() && is_param_value_char(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      // An empty value has nothing to hide: i stays where it is, and the outer loop copies "key="
      // unchanged.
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

// Keeps the scheme word and the whitespace as written and masks the token: "Bearer abc.def"
// becomes "Bearer " and the mask. The comparison ignores case.
std::string mask_authorization(std::string_view text) {
  static constexpr std::array<std::string_view, 2> SCHEMES = {"bearer", "basic"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The scheme must begin a word, so "xbasic abc" stays as it is. The preceding character is
    // taken from the input, not from the masked output.
    const bool boundary = i == 0 || !is_word(static_cast<unsigned char>(text[i - 1]));
    bool masked = false;
    if (boundary) {
      for (std::string_view scheme : SCHEMES) {
        if (!starts_with_nocase(text, i, scheme)) {
          continue;
        }
        std::size_t j = i + scheme.size();
        const std::size_t space_start = j;
        while (j < text.size() && is_space(static_cast<unsigned char>(text[j]))) {
          ++j;
        }
        std::size_t end = j;
        while (end < text.size() && is_token_char(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        // At least one whitespace character and one token character are required. A lone "bearer"
        // or "bearer:" is copied character by character like other text.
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
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

// Works byte by byte and keeps only letters, digits and "-._~". The two bytes of "ş", C5 9F,
// become "%C5%9F". Reserving three times the size covers the case where each byte is escaped.
std::string percent_encode(std::string_view value, bool plus_for_space) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  // Unsigned, so that the shift and the mask below give an index from 0 to 15 for bytes of 0x80
  // and above as well.
  for (unsigned char c : value) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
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
  // The lock is taken in the overload called here. Taking it in this function as well would
  // deadlock, because std::mutex is not recursive.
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
