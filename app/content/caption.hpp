#pragma once
// Caption text of an Instagram post: the user's template filled from a
// product, hashtags proposed from its brand, category and title, and the check
// against Instagram's caption limits. Pure text work without state: any thread.

#include "app/base/models.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::content {

// Longest caption, in Unicode code points.
inline constexpr std::size_t MAX_CAPTION = 2200;
// Most hashtags in a caption; also the cap of the suggested hashtag line.
inline constexpr std::size_t MAX_HASHTAGS = 30;
// Longest image description (alt text) Instagram takes, in code points.
inline constexpr std::size_t MAX_ALT_TEXT = 1000;

// The placeholders a caption template may hold, in the order shown to the
// user and the order of replacement.
inline constexpr std::array<std::string_view, 12> PLACEHOLDERS = {
    "{title}",    "{brand}", "{category}", "{price}", "{list_price}",  "{discount}",
    "{discount_line}", "{url}", "{barcode}", "{stock}", "{description}", "{hashtags}",
};

// The hashtag body of a word or phrase: Turkish letters made plain, lower
// case, only a-z and 0-9 kept ("Deri Çanta" gives "dericanta").
std::string normalize_token(std::string_view word);

// The fixed tags, then the first `count` tags drawn from the product, at most
// MAX_HASHTAGS in all, as one line separated by single spaces; empty when
// there are none.
std::string suggest_hashtags(const models::Product& product, int count = 8, std::string_view fixed = {});

// The template with its placeholders filled, blank lines tidied, and cut to
// MAX_CAPTION code points (ending in "…") when longer.
std::string build_caption(const models::Product& product, std::string_view template_text,
                          std::string_view fixed_hashtags = {}, int auto_hashtag_count = 8);

// The template with every placeholder replaced by the product's value, in
// the order of PLACEHOLDERS, as the caption and the image description both
// fill it; nothing tidied or cut yet.
std::string fill_placeholders(const models::Product& product, std::string_view template_text,
                              std::string_view fixed_hashtags = {}, int auto_hashtag_count = 8);

// The image description (alt text) of a post's images: the template filled
// like a caption, folded onto one line, commas and spaces trimmed at both
// ends, and cut to MAX_ALT_TEXT code points. Empty for an empty template.
std::string build_alt_text(const models::Product& product, std::string_view template_text,
                           std::string_view fixed_hashtags = {}, int auto_hashtag_count = 8);

// Places where "#" is directly followed by word characters (letters and
// digits of any script, "_").
std::size_t count_hashtags(std::string_view caption);

// The caption's problems against Instagram's limits, in a fixed order; empty
// when it may be published.
std::vector<std::string> validate_caption(std::string_view caption);

namespace detail {

// Plain single-line text of at most `limit` code points: markup tags removed,
// white space collapsed, "…" at the end when cut.
std::string shorten(std::string_view text, std::size_t limit);

}  // namespace detail

}  // namespace vtrv::content
