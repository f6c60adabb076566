/*
 * Checks that list thumbnails are made from a small resized variant on the image CDN, with the
 * full image as the fallback. A table of addresses fixes which sources have a variant and how its
 * address is formed. The remaining tests call list_thumbnail through a fixture in which a fake CDN
 * serves a fake catalogue, and judge it by the requests made and the cache files left behind. The
 * store keeps its cache in a temporary directory, so a repeated call within one test shows whether
 * the cache was used.
 */
#include "app/content/thumbnail_variant.hpp"

#include "app/net/safe_http.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vtrv::content {
namespace {

namespace fs = std::filesystem;

// The variant is twice the thumbnail on each side and has the same 3:4 shape, so it is reduced,
// never enlarged.
constexpr Size THUMB{60, 80};
constexpr Size VARIANT{120, 160};

TEST(CdnVariantUrl, OnlyAddressesOnTheCdnGetAVariant) {
  const std::string cdn = "https://cdn.dsmcdn.com";
  const std::string path = "/ty1602/prod/QC/20250701/10/2f8c4e1a/1_org_zoom.jpg";
  struct Case {
    std::string source;
    std::string expected;
  };
  // A size already in the path is replaced, not stacked, and a query string is kept. The host must
  // match in full: the address ending in example.org begins with the whole CDN origin and still
  // gets nothing.
  const std::vector<Case> cases = {
      {cdn + path, cdn + "/mnresize/120/160" + path},
      {"  " + cdn + path + "\n", cdn + "/mnresize/120/160" + path},
      {cdn + "/mnresize/1200/1800" + path, cdn + "/mnresize/120/160" + path},
      {cdn + "/mnresize/-/1800" + path, cdn + "/mnresize/120/160" + path},
      {cdn + path + "?v=2", cdn + "/mnresize/120/160" + path + "?v=2"},
      {cdn, ""},
      {cdn + "/", ""},
      {"https://cdn.dsmcdn.com.example.org" + path, ""},
      {"http://cdn.dsmcdn.com" + path, ""},
      {"https://marketplace-supplier-media-center.oss-eu-central-1.aliyuncs.com/prod/a.jpg", ""},
      {"/home/satici/urun.jpg", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cdn_variant_url(c.source, cdn, VARIANT), c.expected) << c.source;
  }
  EXPECT_EQ(cdn_variant_url(cdn + path, "", VARIANT), "");
  EXPECT_EQ(cdn_variant_url(cdn + path, cdn, {0, 160}), "");
}

class ListThumbnailTest : public ::testing::Test {
protected:
  ListThumbnailTest() {
    cdn.start();
    // Products without images are passed over; `source` stays empty if none has one.
    for (const auto& p : catalogue.products()) {
      if (!p.images.empty()) {
        source = p.images.front();
        break;
      }
    }
  }
  RgbImage make() {
    return list_thumbnail(source, store, THUMB, {.cdn_origin = catalogue.cdn_origin(), .variant = VARIANT});
  }

  // The order of these members matters: the CDN is built from the catalogue, and the store from
  // the directory and the CDN, so each must be declared after what it uses.
  test::FakeCatalogue catalogue{{.count = 4}};
  test::FakeImageCdn cdn{catalogue};
  test::TempDir dir;
  ImageStore store{.cache_dir = dir.path() / "cache", .fetch = cdn.fetch()};
  std::string source;
};

TEST_F(ListThumbnailTest, TheSmallVariantIsAskedForAndTheFullImageLeftAlone) {
  const RgbImage image = make();
  EXPECT_EQ(image.size(), THUMB);
  const std::string path = source.substr(catalogue.cdn_origin().size());
  EXPECT_EQ(cdn.requested(), std::vector<std::string>{"/mnresize/120/160" + path});
  EXPECT_LT(cdn.counts().bytes, 20'000U);
  // The variant's bytes have their own cache entry; the full image's is the posts' own.
  EXPECT_TRUE(fs::exists(image_cache_file(store.cache_dir, catalogue.cdn_origin() + "/mnresize/120/160" + path)));
  EXPECT_FALSE(fs::exists(image_cache_file(store.cache_dir, source)));

  // The next run finds it on disk.
  cdn.reset_counts();
  EXPECT_EQ(make().size(), THUMB);
  EXPECT_EQ(cdn.counts().requests, 0U);
}

TEST_F(ListThumbnailTest, AFailingVariantFallsBackToTheFullImage) {
  cdn.fail_variants(true);
  const RgbImage image = make();
  EXPECT_EQ(image.size(), THUMB);
  const std::string path = source.substr(catalogue.cdn_origin().size());
  EXPECT_EQ(cdn.requested(), (std::vector<std::string>{"/mnresize/120/160" + path, path}));
  EXPECT_EQ(cdn.counts().failed_requests, 1U);

  // Made from the full image once, it is not asked of the CDN again.
  cdn.reset_counts();
  EXPECT_EQ(make().size(), THUMB);
  // Variants are still set to fail here, so zero requests shows that not even the variant was
  // tried again.
  EXPECT_EQ(cdn.counts().requests, 0U);
}

TEST_F(ListThumbnailTest, WhenBothFailTheFullImagesFailureIsThrown) {
  const std::string path = source.substr(catalogue.cdn_origin().size());
  cdn.fail_path(path);
  EXPECT_THROW(make(), safe_http::HTTPStatusError);
  // Two requests show that the variant was tried and failed before the full image's error reached
  // the caller.
  EXPECT_EQ(cdn.counts().requests, 2U);
}

TEST_F(ListThumbnailTest, SourcesElsewhereAreMadeFromTheFullImage) {
  const fs::path file = dir / "urun.jpg";
  // At 300 x 450 the photo is 2:3 and not 3:4, so reaching THUMB exactly takes more than scaling.
  test::write_text(file, test::draw_photo_jpeg({.shape = test::Shape::mug, .colour = {200, 40, 40}}, 300, 450));
  const RgbImage image =
      list_thumbnail(file.string(), store, THUMB, {.cdn_origin = catalogue.cdn_origin(), .variant = VARIANT});
  EXPECT_EQ(image.size(), THUMB);
  EXPECT_EQ(cdn.counts().requests, 0U);
}

}  // namespace
}  // namespace vtrv::content
