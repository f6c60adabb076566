#pragma once
// UTF-8 helpers. Texts from outside (files, JSON, HTML, the user) are repaired
// once where they enter, so that everything after may assume valid UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::text {

bool is_valid_utf8(std::string_view s);
// Every invalid byte sequence becomes U+FFFD.
std::string repair_utf8(std::string_view s);

// Decoding and encoding (input repaired as above while decoding).
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
// The code point at byte `i` of `s` (U+FFFD for an invalid sequence) and the
// number of bytes it takes (1 for an invalid byte). `i` must be inside `s`.
std::size_t decode_next(std::string_view s, std::size_t i, char32_t& cp);

// The number of code points.
std::size_t length(std::string_view s);
// The first `count` code points, never splitting a sequence.
std::string prefix(std::string_view s, std::size_t count);

// Full Unicode lower-casing (utf8proc's case mapping), so "İ" gives "i̇".
std::string to_lower(std::string_view s);
std::u32string to_lower(std::u32string_view s);

// The twelve Turkish letters (ç ğ ı ö ş ü and their capitals) as plain Latin
// letters, case kept; any other character unchanged.
char32_t plain_turkish_letter(char32_t cp);

// White space by Unicode's White_Space property.
bool is_space(char32_t cp);
// Letters and digits of any script (categories L*, N*).
bool is_alnum(char32_t cp);

// Surrounding Unicode white space removed.
std::string trim(std::string_view s);
// Split at runs of white space; no empty parts.
std::vector<std::string> split_whitespace(std::string_view s);

// A decimal real number written the C way ("12.5", "-3", "1e3", ".5", "inf",
// "nan"), whatever the process locale says about the decimal point. White
// space around it is allowed, a leading "+" too; anything else left over,
// hexadecimal forms and values beyond the range of a double give nothing.
std::optional<double> parse_number(std::string_view s);

}  // namespace vtrv::text
