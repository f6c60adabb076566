// Captions from any template, any product texts and any fixed hashtags.
#include "app/base/text.hpp"
#include "app/content/caption.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using vtrv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Part 0 becomes the template and parts 1 to 6 the product's texts. Parts 7 and 8 serve twice,
  // as text and through their lengths. The last part keeps any further zero bytes.
  const auto parts = vtrv::fuzz::split_input(data, size, 9);
  vtrv::models::Product p{.title = parts[1], .brand = parts[2], .category = parts[3], .barcode = parts[4]};
  p.url = parts[5];
  p.description = parts[6];
  // Prices come from text lengths, so they are finite and never negative: four bytes in part 7
  // give 42.0. The sale price may still end up above the list price.
  p.sale_price = static_cast<double>(parts[7].size()) * 10.5;
  p.list_price = static_cast<double>(parts[8].size()) * 12.25;
  p.quantity = static_cast<long long>(size) - 100;
  // The count runs from -5 (byte 0) to 34 (byte 39), so it passes both zero and the cap checked
  // below. Empty input has no first byte to read and takes 8.
  const int count = size > 0 ? static_cast<int>(data[0] % 40) - 5 : 8;

  const std::string caption = vtrv::content::build_caption(p, parts[0], parts[8], count);
  require(vtrv::text::is_valid_utf8(caption), "the caption is valid UTF-8");
  require(vtrv::text::length(caption) <= vtrv::content::MAX_CAPTION, "the caption fits the limit");
  require(vtrv::text::trim(caption) == caption, "the caption is trimmed");
  require(caption.find("\n\n\n") == std::string::npos, "at most one empty line in a row");

  const std::string tags = vtrv::content::suggest_hashtags(p, count, parts[8]);
  require(vtrv::content::count_hashtags(tags) <= vtrv::content::MAX_HASHTAGS, "at most 30 suggested hashtags");
  for (const std::string& tag : vtrv::text::split_whitespace(tags)) {
    require(tag.size() > 1 && tag[0] == '#', "each suggestion is a hashtag");
    for (std::size_t i = 1; i < tag.size(); ++i) {
      // Bytes of a multi-byte UTF-8 character lie outside both ranges, so a letter such as ü left
      // in a tag fails here.
      require((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= '0' && tag[i] <= '9'), "hashtags are plain");
    }
  }

  // The limit is the length of part 7, so an empty part asks for a limit of 0 and the result must
  // then have length 0.
  const std::string shortened = vtrv::content::detail::shorten(parts[6], parts[7].size());
  require(vtrv::text::length(shortened) <= parts[7].size(), "shorten keeps to its limit");
  require(shortened.find('\n') == std::string::npos, "shorten gives one line");

  // Unlike the split parts, this text keeps every zero byte. The two results are dropped, so these
  // calls fail only by crashing or throwing.
  const std::string raw(reinterpret_cast<const char*>(data), size);
  (void)vtrv::content::validate_caption(raw);
  (void)vtrv::content::normalize_token(raw);
  return 0;
}
