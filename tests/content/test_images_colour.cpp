// Colours of photos with an embedded colour profile: every way a picture is
// decoded gives sRGB, whatever space the file was stored in.
#include "app/content/images.hpp"
#include "app/content/render.hpp"

#include "tests/content/colour_profiles.hpp"
#include "tests/content/product_photo.hpp"
#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;
using vips::VImage;

namespace {

std::string blob_bytes(VipsBlob* blob) {
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(reinterpret_cast<VipsArea*>(blob));
  return bytes;
}

enum class Container { jpeg, png, webp };

const char* name_of(Container c) {
  switch (c) {
    case Container::jpeg:
      return "jpeg";
    case Container::png:
      return "png";
    default:
      return "webp";
  }
}

// A file of a solid patch of `stored` values, tagged with `profile` (none
// when empty).
std::string tagged_patch(std::array<int, 3> stored, const std::string& profile, Container container) {
  start_image_library();
  VImage image = as_vips(solid(48, 32, {stored[0], stored[1], stored[2]}))
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  if (!profile.empty()) {
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
  }
  switch (container) {
    case Container::jpeg:
      return blob_bytes(
          image.jpegsave_buffer(VImage::option()->set("Q", 98)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)));
    case Container::png:
      return blob_bytes(image.pngsave_buffer());
    default:
      return blob_bytes(image.webpsave_buffer(VImage::option()->set("lossless", true)));
  }
}

::testing::AssertionResult centre_is(const RgbImage& image, std::array<int, 3> want, int tolerance) {
  return near_colour(image, image.width / 2, image.height / 2, {want[0], want[1], want[2]}, tolerance);
}

struct SpaceCase {
  const char* name;
  RgbSpace space;
  int tolerance;  // 8-bit steps of a wide space are coarse in sRGB
};

// Saturated colours, where the spaces differ most, and a skin tone.
const std::vector<std::array<int, 3>> COLOURS = {{220, 40, 40}, {40, 170, 60}, {30, 90, 200}, {225, 180, 150}};

TEST(ImageColour, EmbeddedProfilesAreConvertedToSrgbOnEveryDecodePath) {
  vtrv::test::TempDir dir;
  const ImageStore store{dir.path() / "cache", {}};
  vtrv::models::Product product;
  product.title = "Renk";
  const RenderOptions plain{.aspect = "1:1", .use_template = false};
  int files = 0;
  for (const SpaceCase& c : {SpaceCase{"Display P3", DISPLAY_P3, 3}, SpaceCase{"Adobe RGB", ADOBE_RGB, 3},
                             SpaceCase{"ProPhoto", PROPHOTO, 5}}) {
    const std::string profile = icc_profile(c.space);
    for (const auto& srgb : COLOURS) {
      const std::array<int, 3> stored = from_srgb(c.space, srgb);
      // The stored numbers read as sRGB would be visibly off: the fixture
      // shows the fault.
      int off = 0;
      for (std::size_t i = 0; i < 3; ++i) off = std::max(off, std::abs(stored[i] - srgb[i]));
      ASSERT_GT(off, c.tolerance + 2) << c.name;
      for (const Container container : {Container::jpeg, Container::png, Container::webp}) {
        SCOPED_TRACE(std::string(c.name) + " " + name_of(container) + " (" + std::to_string(srgb[0]) + ", " +
                     std::to_string(srgb[1]) + ", " + std::to_string(srgb[2]) + ")");
        const std::string bytes = tagged_patch(stored, profile, container);
        const int tolerance = c.tolerance;
        EXPECT_TRUE(centre_is(detail::decode(bytes), srgb, tolerance));
        // Row by row, as a post render reads: libjpeg's and libwebp's own
        // paths for the files that take them, at full size and shrunk.
        EXPECT_TRUE(centre_is(detail::decode_rows(bytes, 1.0), srgb, tolerance));
        EXPECT_TRUE(centre_is(detail::decode_rows(bytes, 0.2), srgb, tolerance));
        const fs::path file = dir.path() / (std::string("patch-").append(std::to_string(++files)) + name_of(container));
        vtrv::test::write_text(file, bytes);
        EXPECT_TRUE(centre_is(thumbnail(file.string(), store, {12, 16}), srgb, tolerance + 1));
        if (&srgb == &COLOURS.front()) {  // a whole post for one colour is enough
          EXPECT_TRUE(centre_is(render_single(file.string(), product, store, plain), srgb, tolerance));
          EXPECT_TRUE(centre_is(render_preview(file.string(), product, store, plain, 100), srgb, tolerance));
        }
      }
    }
  }
}

TEST(ImageColour, CmykIsConvertedThroughItsOwnProfile) {
  start_image_library();
  // Colours a press can print, so the way there and back is exact enough.
  for (const std::array<int, 3> srgb :
       {std::array{180, 120, 90}, std::array{90, 120, 150}, std::array{200, 180, 140}, std::array{120, 150, 100}}) {
    SCOPED_TRACE(std::to_string(srgb[0]) + ", " + std::to_string(srgb[1]) + ", " + std::to_string(srgb[2]));
    const VImage cmyk = as_vips(solid(48, 32, {srgb[0], srgb[1], srgb[2]}))
                            .icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
    ASSERT_EQ(cmyk.bands(), 4);
    const std::string bytes = blob_bytes(cmyk.jpegsave_buffer(VImage::option()->set("Q", 98)));
    EXPECT_TRUE(centre_is(detail::decode(bytes), srgb, 6));
    EXPECT_TRUE(centre_is(detail::decode_rows(bytes, 1.0), srgb, 6));
  }
}

TEST(ImageColour, SrgbAndUntaggedPhotosKeepTheirStoredValues) {
  // An sRGB profile changes nothing: its photos are used exactly as stored,
  // like untagged ones, on the fast paths.
  const RgbImage photo = synthetic_photo(64, 48);
  start_image_library();
  for (const std::string& profile : {std::string(), icc_profile(SRGB_SPACE)}) {
    VImage image = as_vips(photo).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (!profile.empty()) {
      vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    }
    const std::string png = blob_bytes(image.pngsave_buffer());
    EXPECT_EQ(detail::decode(png).pixels, photo.pixels) << (profile.empty() ? "untagged" : "sRGB");
    EXPECT_EQ(detail::decode_rows(png, 1.0).pixels, photo.pixels) << (profile.empty() ? "untagged" : "sRGB");
    const std::string webp = blob_bytes(image.webpsave_buffer(VImage::option()->set("lossless", true)));
    EXPECT_EQ(detail::decode_rows(webp, 1.0).pixels, photo.pixels) << (profile.empty() ? "untagged" : "sRGB");
  }
}

}  // namespace
