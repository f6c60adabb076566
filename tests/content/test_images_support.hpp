/*
 * Builds RGB pictures in memory, checks single pixels against a colour, and pulls tables out of
 * encoded JPEG bytes so that tests can tell how a file was encoded. stripes starts from solid, and
 * both pack pixels as three bytes each, row after row without padding. The two JPEG readers step
 * from marker to marker in the same way and decode no picture data. Their results compare element
 * by element with expected_luma_table and STANDARD_DC_COUNTS. Nothing here keeps state between
 * calls.
 */
#pragma once
// Small helpers for the image tests: synthetic pictures, fixtures, and a look
// inside JPEG files (quantisation and Huffman tables).

#include "app/content/images.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::content::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VITROVA_TEST_DATA) / "images" / name;
}

inline std::string fixture_bytes(const std::string& name) { return vtrv::test::read_text(fixture(name)); }

// Channels are ints so that differences can go negative; the picture builders narrow them to
// bytes, so values belong in 0 to 255.
struct Colour {
  int r, g, b;
};

inline RgbImage solid(int width, int height, Colour c) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    image.pixels[i] = static_cast<std::uint8_t>(c.r);
    image.pixels[i + 1] = static_cast<std::uint8_t>(c.g);
    image.pixels[i + 2] = static_cast<std::uint8_t>(c.b);
  }
  return image;
}

// Vertical stripes of the given colours, equally wide.
inline RgbImage stripes(int width, int height, const std::vector<Colour>& colours) {
  // Fixes the size and buffer, and needs at least one colour; the loops then overwrite each pixel.
  RgbImage image = solid(width, height, colours.front());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Multiplying before dividing spreads the rounding over the width: with 3 colours over 1800
      // pixels, x = 599 gives 1797 / 1800 = 0 and x = 600 gives 1.
      const Colour c = colours[static_cast<std::size_t>(x) * colours.size() / static_cast<std::size_t>(width)];
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
    }
  }
  return image;
}

// The tolerance is inclusive and applies to each channel separately, not to their sum.
inline ::testing::AssertionResult near_colour(const RgbImage& image, int x, int y, Colour want, int tolerance) {
  const std::uint8_t* p = image.at(x, y);
  if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << int(p[0]) << ", " << int(p[1])
                                       << ", " << int(p[2]) << "), expected about (" << want.r << ", " << want.g
                                       << ", " << want.b << ")";
}

// The first luminance quantisation table of a baseline JPEG, in file order.
inline std::optional<std::array<int, 64>> luma_quant_table(const std::string& jpeg) {
  // Starts past the two-byte start-of-image marker.
  for (std::size_t i = 2; i + 4 < jpeg.size();) {
    if (static_cast<std::uint8_t>(jpeg[i]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(jpeg[i + 1]);
    const std::size_t length = (static_cast<std::uint8_t>(jpeg[i + 2]) << 8) | static_cast<std::uint8_t>(jpeg[i + 3]);
    // The byte after the length holds precision in its high half and table number in its low half,
    // so zero means table 0 with 8-bit entries.
    if (marker == 0xDB && static_cast<std::uint8_t>(jpeg[i + 4]) == 0x00) {
      std::array<int, 64> table{};
      for (int k = 0; k < 64; ++k) table[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(jpeg[i + 5 + k]);
      return table;
    }
    // The length counts its own two bytes but not the marker's: a segment with one 8-bit table has
    // length 67, so the step is 69.
    i += 2 + length;
  }
  return std::nullopt;
}

// libjpeg's luminance table for a quality, in zig-zag (file) order.
inline std::array<int, 64> expected_luma_table(int quality) {
  static constexpr std::array<int, 64> BASE = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                               26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                               56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                               95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // Quality must be at least 1. Quality 20 gives scale 250, turning 16 into (4000 + 50) / 100 =
  // 40; quality 100 gives scale 0, and the clamp lifts each entry to 1.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::array<int, 64> out{};
  for (std::size_t k = 0; k < 64; ++k) out[k] = std::clamp((BASE[k] * scale + 50) / 100, 1, 255);
  return out;
}

// The code-length counts of the first Huffman table (the luminance DC table
// in a plain libjpeg file).
inline std::optional<std::array<int, 16>> first_huffman_counts(const std::string& jpeg) {
  for (std::size_t i = 2; i + 4 < jpeg.size();) {
    if (static_cast<std::uint8_t>(jpeg[i]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(jpeg[i + 1]);
    const std::size_t length = (static_cast<std::uint8_t>(jpeg[i + 2]) << 8) | static_cast<std::uint8_t>(jpeg[i + 3]);
    if (marker == 0xC4) {
      std::array<int, 16> counts{};
      // Skips the class and number byte at i + 4 unchecked, so file order alone decides which
      // table is returned.
      for (int k = 0; k < 16; ++k) counts[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(jpeg[i + 5 + k]);
      return counts;
    }
    // Entropy-coded data follows the scan header and has no segment lengths to step by.
    if (marker == 0xDA) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

// The standard (Annex K) luminance DC table that unoptimised files carry.
inline constexpr std::array<int, 16> STANDARD_DC_COUNTS = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

}  // namespace vtrv::content::testing
