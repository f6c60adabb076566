#include "app/base/text.hpp"

#include <gtest/gtest.h>

namespace vtrv::text {
namespace {

// Unicode's White_Space property, nothing more and nothing less.
TEST(Text, WhiteSpaceIsUnicodesWhiteSpaceProperty) {
  for (const char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                            0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // The information separators are no white space, nor are the zero-width
  // characters, the Mongolian vowel separator (since Unicode 6.3) and the
  // byte order mark.
  for (const char32_t cp : {0x00, 0x08, 0x0E, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060,
                            0xFEFF, static_cast<int>(U'a'), static_cast<int>(U'_')}) {
    EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(trim("\x1C" "a\x1F"), "\x1C" "a\x1F");
  EXPECT_EQ(trim("\u00A0\u3000a b\u2029"), "a b");
  EXPECT_EQ(split_whitespace("a\x1E" "b c"), (std::vector<std::string>{"a\x1E" "b", "c"}));
}

}  // namespace
}  // namespace vtrv::text
