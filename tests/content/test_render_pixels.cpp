// The post render's pixels against a plain reference built from libvips:
// libvips decodes (shrinking on load as the render does) and resizes, and the
// canvas is laid out and the template drawn over it the way the render does
// it. The render decodes JPEGs with libjpeg itself, resizes rows as they
// arrive and codes the JPEG from finished rows; none of that may change what
// a post looks like.
#include "app/content/compose.hpp"
#include "app/content/images.hpp"
#include "app/content/images_vips.hpp"
#include "app/content/post_jpeg.hpp"
#include "app/content/render.hpp"

#include "tests/content/image_bombs.hpp"
#include "tests/content/product_photo.hpp"
#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;

namespace {

// The static book is built on the first call and lives until the program ends, so the pointers to
// it held in RenderOptions stay valid, and the render and its reference draw text with the same
// fonts.
FontBook& test_fonts() {
  static FontBook book(FontSearch{"",
                                  {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
                                  {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}});
  return book;
}

// The suffix picks the coder and carries its options, as in ".webp[Q=85]". A failed write is
// recorded as a test failure and gives an empty string, so the calling test runs on with no bytes.
std::string saved(const vips::VImage& image, const char* suffix) {
  void* data = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image.get_image(), suffix, &data, &length, nullptr) != 0) {
    ADD_FAILURE() << vips_error_buffer();
    // The libvips error buffer gathers messages until it is cleared; left as it is, this one would
    // show up again in a later failure.
    vips_error_clear();
    return {};
  }
  // The buffer belongs to GLib's allocator, so its bytes are copied out before g_free gives it
  // back.
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

// Writing to memory runs the whole libvips pipeline. The bands are not checked: the vector takes
// whatever length libvips reports, which matches an RgbImage only for three bands of 8 bits.
RgbImage pixels_of(const vips::VImage& image) {
  std::size_t length = 0;
  void* data = image.write_to_memory(&length);
  RgbImage out{image.width(), image.height(),
               std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                         static_cast<const std::uint8_t*>(data) + length)};
  g_free(data);
  return out;
}

// libvips' decoding of `bytes`, shrunk on load as a use at `scale` allows.
RgbImage vips_decode(const std::string& bytes, double scale) {
  RgbImage out;
  // The first callback is given the original size and ignores it, since the scale is fixed here.
  // The second copies the pixels out while the decoded image is still at hand.
  vipsimg::decode_bytes(
      bytes, [scale](Size) { return scale; }, [&](const vipsimg::Decoded& decoded) { out = pixels_of(decoded.image); });
  return out;
}

// The canvas the render should give for `bytes`, every step through libvips
// or the renderer's public pieces.
RgbImage reference_render(const std::string& bytes, const vtrv::models::Product& product,
                          const RenderOptions& options) {
  const Size canvas = aspect_canvas(options.aspect);
  RgbImage foreground;
  vipsimg::decode_bytes(
      bytes,
      [canvas](Size original) {
        // The tighter axis sets the scale, so the whole picture fits. Were the canvas 1080 x 1350,
        // a 1200 x 1800 original would give min(0.9, 0.75) = 0.75.
        return std::min(static_cast<double>(canvas.width) / original.width,
                        static_cast<double>(canvas.height) / original.height);
      },
      [&](const vipsimg::Decoded& decoded) {
        // The target comes from the original size, not from the image shrunk on load, whose sides
        // may have been rounded.
        const Size fg = compose::foreground_size(decoded.original, canvas);
        const vips::VImage& image = decoded.image;
        // Each axis gets its own factor, measured from the decoded image, to make up for that
        // rounding. A gap of 0.0 keeps libvips from shrinking by a cheaper method before the
        // Lanczos pass. The embed then forces the exact size, cutting a surplus row or column or
        // repeating the edge if one is short.
        foreground =
            pixels_of(image
                          .resize(static_cast<double>(fg.width) / image.width(),
                                  vips::VImage::option()
                                      ->set("vscale", static_cast<double>(fg.height) / image.height())
                                      ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                      ->set("gap", 0.0))
                          .embed(0, 0, fg.width, fg.height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY)));
      });
  const RgbImage fitted = fit_to_canvas(foreground, canvas);
  if (!options.use_template) {
    return fitted;
  }
  return apply_template(fitted, product, {options.brand_color, options.watermark, options.fonts});
}

// Both figures count single channel samples, in levels of 0 to 255, not whole pixels.
struct Difference {
  double mean = 0;
  int max = 0;
};

// The loop runs over the samples of `a` and indexes `b` alongside, so callers must first assert
// equal sizes. Empty pictures would divide zero by zero.
Difference difference(const RgbImage& a, const RgbImage& b) {
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so 10 - 250 gives -240 and then 240
    // rather than wrapping.
    const int delta = std::abs(a.pixels[i] - b.pixels[i]);
    sum += delta;
    d.max = std::max(d.max, delta);
  }
  d.mean = sum / static_cast<double>(a.pixels.size());
  return d;
}

TEST(DecodeRows, SamePixelsAsTheLibvipsLoaderAtEveryShrink) {
  start_image_library();
  // Neither 333 nor 251 is a multiple of 8, so the JPEG blocks at the right and bottom edges are
  // partly filled and halving has to round.
  const RgbImage busy = synthetic_photo(333, 251);
  struct Input {
    const char* name;
    std::string bytes;
  };
  const std::vector<Input> inputs = {
      {"4:4:4", encode_jpeg(busy, 92)},
      {"4:2:0", encode_jpeg(busy, 75)},
      {"grey", saved(as_vips(busy).colourspace(VIPS_INTERPRETATION_B_W), ".jpg[Q=85]")},
      {"restart intervals", fixture_bytes("restart-interval.jpg")},
      {"CMYK, through libvips", fixture_bytes("cmyk.jpg")},
      {"WebP", saved(as_vips(busy), ".webp[Q=85]")},
      {"WebP with alpha", saved(as_vips(busy).bandjoin(128), ".webp[Q=85]")},
      {"lossless WebP", saved(as_vips(busy), ".webp[lossless]")},
      {"animated WebP, through libvips", animated_webp(3)},
      {"PNG, through libvips", encode_png(busy)},
  };
  for (const Input& input : inputs) {
    // JPEG decoding can shrink by 2, 4 or 8. These scales ask for full size, exactly a half,
    // between a half and a quarter, between a quarter and an eighth, and less than an eighth.
    for (const double scale : {1.0, 0.5, 0.3, 0.2, 0.1}) {
      SCOPED_TRACE(std::string(input.name) + " at " + std::to_string(scale));
      const RgbImage rows = detail::decode_rows(input.bytes, scale);
      const RgbImage reference = vips_decode(input.bytes, scale);
      ASSERT_EQ(rows.size(), reference.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print both vectors, 250,749 bytes
      // each at full size.
      EXPECT_TRUE(rows.pixels == reference.pixels);
    }
  }
}

TEST(DecodeRows, APictureCutShortIsDamaged) {
  start_image_library();
  const RgbImage busy = synthetic_photo(333, 251);
  for (const std::string& whole :
       {encode_jpeg(busy, 92), saved(as_vips(busy), ".webp[Q=85]"), saved(as_vips(busy), ".webp[lossless]")}) {
    // The front half keeps the file's signature, so what is wrong is missing data and not an
    // unknown format.
    const std::string half = whole.substr(0, whole.size() / 2);
    // Caught by hand instead of with EXPECT_THROW because the kind of the error matters as well as
    // its type.
    try {
      detail::decode_rows(half, 1.0);
      ADD_FAILURE() << "a picture cut in half was decoded";
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), ImageError::Kind::unreadable);
    }
  }
}

TEST(RenderSingle, PixelsWithinALevelOfTheLibvipsReference) {
  start_image_library();
  vtrv::test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    RenderOptions options;
  };
  const RenderOptions four_five{
      .aspect = "4:5", .use_template = true, .watermark = "@vitrova.magaza", .fonts = &test_fonts()};
  const vtrv::models::Product product{
      .title = "Kadın Hakiki Deri Omuz Çantası Fermuarlı", .sale_price = 1249.9, .list_price = 1699.9};
  // The alpha added to the PNG is 255 throughout, so flattening it over any background leaves the
  // colours as they were.
  const std::vector<Case> cases = {
      {"1200 x 1800 JPEG, reduced", encode_jpeg(synthetic_photo(1200, 1800), 90), four_five},
      {"2600 x 1700 JPEG, shrunk on load",
       encode_jpeg(synthetic_photo(2600, 1700), 80),
       {.aspect = "1:1", .use_template = false}},
      {"500 x 500 WebP, enlarged",
       saved(as_vips(synthetic_photo(500, 500)), ".webp[Q=85]"),
       {.aspect = "9:16", .use_template = true, .fonts = &test_fonts()}},
      {"800 x 800 PNG with alpha", saved(as_vips(synthetic_photo(800, 800)).bandjoin(255), ".png"), four_five},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, and its name has no extension, so the format can only
    // be told from the bytes.
    const fs::path file = dir / "photo";
    vtrv::test::write_text(file, c.bytes);
    const RgbImage rendered = render_single(file.string(), product, ImageStore{}, c.options);
    const RgbImage reference = reference_render(c.bytes, product, c.options);
    ASSERT_EQ(rendered.size(), reference.size());
    const Difference d = difference(rendered, reference);
    // The mean catches a small error spread over the picture, the maximum below a large one in a
    // few places: among a million samples, one that is off by 200 moves the mean by only 0.0002.
    EXPECT_LT(d.mean, 1.0);
    // Lanczos and cubic filters computed apart round apart, and overshoot
    // where libvips clips between its two passes; nothing else may differ.
    EXPECT_LE(d.max, 40);
  }
}

TEST(RenderPostJpeg, TheFileIsTheCanvasCodedAsBefore) {
  start_image_library();
  vtrv::test::TempDir dir;
  const fs::path file = dir / "photo.jpg";
  vtrv::test::write_text(file, encode_jpeg(synthetic_photo(1200, 1800), 90));
  for (const char* aspect : {"4:5", "1:1", "9:16"}) {
    SCOPED_TRACE(aspect);
    const RenderOptions options{.aspect = aspect, .use_template = true, .fonts = &test_fonts()};
    const vtrv::models::Product product{.title = "Çanta", .sale_price = 99.9};
    const std::string published = render_post_jpeg(file.string(), product, ImageStore{}, options);
    // Coded from rows as they were drawn, the file is the one a whole canvas gives.
    EXPECT_TRUE(published ==
                encode_post_jpeg(render_single(file.string(), product, ImageStore{}, options), POST_JPEG_QUALITY));
    // The comparison above would still hold if both paths changed together, so the quantisation
    // table is also checked against the expected one for this quality.
    EXPECT_EQ(luma_quant_table(published), expected_luma_table(POST_JPEG_QUALITY));
    // Asserted, not merely expected, because the next line dereferences the optional.
    ASSERT_TRUE(first_huffman_counts(published).has_value());
    // Counts equal to the standard ones would mean that the file carries the stock Huffman table
    // instead of one fitted to the picture.
    EXPECT_NE(*first_huffman_counts(published), STANDARD_DC_COUNTS);
  }
}

}  // namespace
