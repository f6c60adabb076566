// Resampling of the foreground: exact sizes, flat colours kept, and the same
// pixels libvips' own resize gives (which it replaces for speed).
#include "app/content/resample.hpp"
#include "tests/content/test_images_support.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vtrv::content;
using namespace vtrv::content::testing;

namespace {

// Gradients, stripes and grain: something every filter treats differently.
RgbImage busy(int width, int height) {
  RgbImage image = solid(width, height, {0, 0, 0});
  // The seed is fixed, so two calls with the same size give the same picture and a failure can be
  // repeated.
  std::uint32_t seed = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps at 32 bits by definition, which is what this generator relies
      // on.
      seed = seed * 1664525U + 1013904223U;
      // The top byte is used because the low bits of such a generator repeat after short cycles.
      // The result lies in -15 to 15: a byte of 255 gives 255 % 31 - 15 = -8.
      const int grain = static_cast<int>((seed >> 24) % 31) - 15;
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      // Without the clamp, grain of -15 at the left edge would wrap to 241 when cast to a byte.
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
      // Cells of 7 x 5 pixels alternate between about 20 and 220. With the grain they span 5 to 35
      // and 205 to 235, so the hard edges never reach the clamp.
      p[1] = static_cast<std::uint8_t>(std::clamp(((x / 7 + y / 5) % 2) * 200 + grain + 20, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(y * 255 / height - grain, 0, 255));
    }
  }
  return image;
}

// libvips' own resize to exactly `to`, as the renderer used it before. (The
// renderer scales both axes the same way: an axis enlarged beside one reduced,
// which libvips also shifts by half a pixel, is no case here.)
RgbImage vips_resize(const RgbImage& image, Size to) {
  start_image_library();
  // libvips wraps these pixels without copying them and reads them when the result is written to
  // memory below, so `image` must stay alive until then. Nothing here writes through the cast
  // pointer.
  vips::VImage source = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()),
                                                      image.pixels.size(), image.width, image.height, 3,
                                                      VIPS_FORMAT_UCHAR);
  vips::VImage resized =
      source.resize(static_cast<double>(to.width) / image.width,
                    vips::VImage::option()
                        ->set("vscale", static_cast<double>(to.height) / image.height)
                        ->set("kernel", VIPS_KERNEL_LANCZOS3)
                        ->set("gap", 0.0))
          .embed(0, 0, to.width, to.height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  std::size_t length = 0;
  void* data = resized.write_to_memory(&length);
  // The embed has already forced the result to `to`, so the target's own sides describe the
  // buffer.
  RgbImage out{to.width, to.height, std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                                              static_cast<const std::uint8_t*>(data) + length)};
  g_free(data);
  return out;
}

// Averages over the samples of `a`, so `b` must hold at least as many and `a` must not be empty.
double mean_difference(const RgbImage& a, const RgbImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

TEST(Resample, SameFiltersAsLibvipsResize) {
  struct Case {
    Size from;
    Size to;
  };
  // In each pair both axes go the same way: down by 0.75 or 0.36, up by 2.16 or 1.35, or by
  // unequal factors such as 299/300 beside 0.75. The last pair widens strongly while adding a
  // single row.
  for (const Case& c : {Case{{1200, 1800}, {900, 1350}}, Case{{500, 500}, {1080, 1080}}, Case{{800, 600}, {1080, 810}},
                        Case{{3000, 400}, {1080, 144}}, Case{{300, 200}, {299, 150}}, Case{{300, 200}, {1000, 201}}}) {
    SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " to " +
                 std::to_string(c.to.width) + "x" + std::to_string(c.to.height));
    const RgbImage source = busy(c.from.width, c.from.height);
    const RgbImage ours = lanczos_resize(source.pixels.data(), c.from, c.to);
    ASSERT_EQ(ours.size(), c.to);
    // Checked before the comparison, which indexes the reference by the length of our buffer.
    ASSERT_EQ(ours.pixels.size(), static_cast<std::size_t>(c.to.width) * c.to.height * 3);
    EXPECT_LT(mean_difference(ours, vips_resize(source, c.to)), 1.0);
  }
}

TEST(Resample, FlatColourStaysFlatAtEveryShape) {
  // With sides this short the filter reaches past the source on both ends. Weights that did not
  // sum to one there would darken or brighten the flat colour.
  for (const Size from : {Size{1, 1}, Size{1, 500}, Size{500, 1}, Size{3, 2}, Size{640, 480}}) {
    for (const Size to : {Size{1, 1}, Size{1080, 1}, Size{7, 900}, Size{1080, 1350}}) {
      const RgbImage source = solid(from.width, from.height, {200, 60, 40});
      const RgbImage out = lanczos_resize(source.pixels.data(), from, to);
      ASSERT_EQ(out.size(), to);
      // The corners are where the filter window hangs over the edge, the centre where it has the
      // most source around it. At 1 x 1 all three points are the same pixel.
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{to.width - 1, to.height - 1}, std::pair{to.width / 2, to.height / 2}}) {
        EXPECT_TRUE(near_colour(out, x, y, {200, 60, 40}, 1))
            << from.width << "x" << from.height << " to " << to.width << "x" << to.height;
      }
    }
  }
}

// The renderer pushes rows as the decoder gives them: how they are split
// must not matter, and every output row comes out once, in order.
TEST(Resample, RowsPushedInAnyPiecesGiveTheSamePicture) {
  for (const auto& [from, to] : {std::pair{Size{1200, 1800}, Size{900, 1350}}, std::pair{Size{500, 500}, Size{1080, 1080}},
                                 std::pair{Size{301, 77}, Size{301, 200}}, std::pair{Size{64, 900}, Size{1080, 13}}}) {
    const RgbImage source = busy(from.width, from.height);
    const RgbImage whole = lanczos_resize(source.pixels.data(), from, to);
    const std::size_t stride = static_cast<std::size_t>(from.width) * 3;
    // Seven rows at a time leave a last piece of one row from 1800, since 257 x 7 = 1799, and 32
    // leave one of 8.
    for (const int piece : {1, 7, 32}) {
      SCOPED_TRACE(std::to_string(from.width) + "x" + std::to_string(from.height) + " in pieces of " +
                   std::to_string(piece));
      // Each split gets a new resampler, so every pass starts again from the first row.
      RowResampler resampler(from, to);
      std::vector<std::uint8_t> out(whole.pixels.size());
      int next = 0;
      for (int y = 0; y < from.height; y += piece) {
        // One push may hand over no row or several. Going from 900 rows to 13 in single rows, at
        // least 887 pushes give nothing; going from 500 to 1080, some must give three or more.
        resampler.push(source.pixels.data() + static_cast<std::size_t>(y) * stride, stride,
                       std::min(piece, from.height - y), [&](int row, const std::uint8_t* pixels) {
                         // A failed assertion leaves only this lambda, so a row out of turn is
                         // reported but neither copied nor counted, and pushing goes on.
                         ASSERT_EQ(row, next);
                         const std::size_t length = static_cast<std::size_t>(to.width) * 3;
                         std::copy(pixels, pixels + length, out.begin() + static_cast<std::ptrdiff_t>(row * length));
                         ++next;
                       });
      }
      // There is no closing call, so the last push must have released every row still held back.
      EXPECT_EQ(next, to.height);
      EXPECT_EQ(out, whole.pixels);
    }
  }
}

}  // namespace
