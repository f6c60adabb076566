// Image loading: formats, limits, caches and thumbnails.
#include "app/content/images.hpp"
#include "app/safe_http.hpp"
#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;

namespace {

// A fetch that serves fixed bodies by address and counts requests.
struct FakeFetch {
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> calls;
  FetchFunction function() {
    return [this](const std::string& url) {
      ++calls[url];
      auto it = bodies.find(url);
      if (it == bodies.end()) throw std::runtime_error("404 " + url);
      return it->second;
    };
  }
};

struct Store {
  vtrv::test::TempDir dir;
  FakeFetch fake;
  ImageStore store{dir / "cache", fake.function()};
  Store() { fs::create_directories(dir / "cache"); }
};

ImageError::Kind kind_of(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ImageError& error) {
    if (message) *message = error.what();
    return error.kind();
  }
  ADD_FAILURE() << "no ImageError";
  return ImageError::Kind::invalid;
}

TEST(Decode, AcceptedFormatsComeBackAsEightBitRgb) {
  struct Case {
    const char* file;
    int width, height;
  };
  const RgbImage reference = detail::decode(fixture_bytes("photo.png"));
  for (const Case& c : {Case{"photo.jpg", 120, 160}, Case{"photo.png", 120, 160}, Case{"photo.webp", 120, 160},
                        Case{"grey.png", 120, 160}, Case{"palette.png", 120, 160}, Case{"rgb16.png", 120, 160},
                        Case{"cmyk.jpg", 120, 160}, Case{"animated.gif", 40, 30}}) {
    SCOPED_TRACE(c.file);
    const RgbImage image = detail::decode(fixture_bytes(c.file));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    if (c.width == 120) {
      // The bag's body, well inside it: the same colour whatever the encoding
      // (grey keeps only its brightness).
      const std::uint8_t* want = reference.at(60, 100);
      const std::uint8_t* got = image.at(60, 100);
      if (std::string(c.file) == "grey.png") {
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[1], got[2]);
      } else {
        EXPECT_TRUE(near_colour(image, 60, 100, {want[0], want[1], want[2]}, 24)) << c.file;
      }
    }
  }
  // The same bytes from a file decode the same.
  const RgbImage from_file = load_image(fixture("photo.png").string(), ImageStore{});
  EXPECT_EQ(from_file.pixels, reference.pixels);
}

TEST(Decode, AnimatedGifGivesItsFirstFrame) {
  const RgbImage image = detail::decode(fixture_bytes("animated.gif"));
  EXPECT_EQ(image.height, 30);
  EXPECT_TRUE(near_colour(image, 20, 15, {255, 0, 0}, 2));
}

TEST(Decode, AlphaIsDroppedWithoutCompositing) {
  // The right half is fully transparent over pure blue: blue must survive.
  const RgbImage image = detail::decode(fixture_bytes("alpha.png"));
  EXPECT_EQ(image.pixels.size(), 120U * 160 * 3);
  EXPECT_TRUE(near_colour(image, 100, 80, {0, 0, 255}, 0));
}

TEST(Decode, OnlyTheFourFormatsAreEverDecoded) {
  for (const char* file : {"tiff-named.jpg", "bmp-named.jpg", "not-an-image.jpg"}) {
    SCOPED_TRACE(file);
    std::string message;
    EXPECT_EQ(kind_of([&] { detail::decode(fixture_bytes(file)); }, &message), ImageError::Kind::unreadable);
    EXPECT_EQ(message, UNIDENTIFIED_MESSAGE);
    // Also from a file called .jpg, and for libvips' own generic loader.
    EXPECT_EQ(kind_of([&] { load_image(fixture(file).string(), ImageStore{}); }, &message),
              ImageError::Kind::unreadable);
    EXPECT_FALSE(detail::generic_loader_accepts(fixture_bytes(file)));
  }
  EXPECT_TRUE(detail::generic_loader_accepts(fixture_bytes("photo.png")));
  EXPECT_EQ(kind_of([] { detail::decode(""); }), ImageError::Kind::unreadable);
}

TEST(Decode, TruncatedDataIsAnError) {
  std::string message;
  EXPECT_EQ(kind_of([] { detail::decode(fixture_bytes("truncated.jpg")); }, &message), ImageError::Kind::unreadable);
  EXPECT_EQ(message, DAMAGED_MESSAGE);
  // A header with nothing after it.
  const std::string png = fixture_bytes("photo.png");
  EXPECT_EQ(kind_of([&] { detail::decode(png.substr(0, 40)); }), ImageError::Kind::unreadable);
}

TEST(Decode, PixelLimitIsCheckedOnTheHeader) {
  std::string message;
  EXPECT_EQ(kind_of([] { detail::decode(fixture_bytes("bomb-6000x5000.png")); }, &message),
            ImageError::Kind::invalid);
  EXPECT_EQ(message, PIXEL_LIMIT_MESSAGE);
  const RgbImage at_limit = detail::decode(fixture_bytes("limit-5000x5000.png"));
  EXPECT_EQ(at_limit.width, 5000);
  EXPECT_EQ(at_limit.height, 5000);
}

TEST(LoadImage, LocalPathsAndTheirErrors) {
  std::string message;
  EXPECT_EQ(kind_of([] { load_image("   ", ImageStore{}); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, EMPTY_SOURCE_MESSAGE);
  EXPECT_EQ(kind_of([] { load_image("/nonexistent/a.jpg", ImageStore{}); }, &message), ImageError::Kind::unreadable);
  EXPECT_NE(message.find("bulunamadı"), std::string::npos);
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "empty.jpg", "");
  EXPECT_EQ(kind_of([&] { load_image((dir / "empty.jpg").string(), ImageStore{}); }), ImageError::Kind::unreadable);
  EXPECT_EQ(kind_of([&] { load_image(dir.path().string(), ImageStore{}); }), ImageError::Kind::unreadable);
  // Surrounding spaces are trimmed from paths too.
  EXPECT_EQ(load_image("  " + fixture("photo.jpg").string() + " ", ImageStore{}).width, 120);
}

TEST(LoadImage, AnAddressIsDownloadedOnceAndCachedAsReceived) {
  Store s;
  const std::string url = "https://cdn.example.com/p/a.jpg";
  s.fake.bodies[url] = fixture_bytes("photo.jpg");
  const RgbImage first = load_image(url, s.store);
  const RgbImage second = load_image("  " + url + "\n", s.store);
  EXPECT_EQ(s.fake.calls[url], 1);
  EXPECT_EQ(first.pixels, second.pixels);
  const fs::path cache = s.dir / "cache" / (sha1_hex(url) + ".img");
  EXPECT_EQ(image_cache_file(s.dir / "cache", " " + url), cache);
  EXPECT_EQ(vtrv::test::read_text(cache), s.fake.bodies[url]);
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(LoadImage, DamagedCacheFileIsReplaced) {
  Store s;
  const std::string url = "https://cdn.example.com/p/b.png";
  s.fake.bodies[url] = fixture_bytes("photo.png");
  const fs::path cache = image_cache_file(s.store.cache_dir, url);
  for (const std::string& garbage : {std::string("garbage"), fixture_bytes("truncated.jpg"), std::string()}) {
    vtrv::test::write_text(cache, garbage);
    EXPECT_EQ(load_image(url, s.store).width, 120);
    EXPECT_EQ(vtrv::test::read_text(cache), s.fake.bodies[url]);
  }
  EXPECT_EQ(s.fake.calls[url], 3);
}

TEST(LoadImage, PixelLimitInTheCacheIsNotADamagedFile) {
  Store s;
  const std::string url = "https://cdn.example.com/huge.png";
  const fs::path cache = image_cache_file(s.store.cache_dir, url);
  vtrv::test::write_text(cache, fixture_bytes("bomb-6000x5000.png"));
  EXPECT_EQ(kind_of([&] { load_image(url, s.store); }), ImageError::Kind::invalid);
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_EQ(s.fake.calls[url], 0);
}

TEST(LoadImage, FailuresWriteNothing) {
  Store s;
  const std::string missing = "https://cdn.example.com/missing.jpg";
  EXPECT_THROW(load_image(missing, s.store), std::runtime_error);
  const std::string bad = "https://cdn.example.com/page.jpg";
  s.fake.bodies[bad] = "<html>not an image</html>";
  EXPECT_EQ(kind_of([&] { load_image(bad, s.store); }), ImageError::Kind::unreadable);
  EXPECT_TRUE(fs::is_empty(s.dir / "cache"));
}

TEST(LoadImage, WithoutCacheEveryRequestDownloads) {
  Store s;
  const std::string url = "https://cdn.example.com/c.webp";
  s.fake.bodies[url] = fixture_bytes("photo.webp");
  load_image(url, s.store, false);
  load_image(url, s.store, false);
  EXPECT_EQ(s.fake.calls[url], 2);
  EXPECT_TRUE(fs::is_empty(s.dir / "cache"));
}

TEST(LoadImage, UnwritableCacheDoesNotFailTheCall) {
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "not-a-dir", "x");
  FakeFetch fake;
  const std::string url = "https://cdn.example.com/d.gif";
  fake.bodies[url] = fixture_bytes("animated.gif");
  const ImageStore store{dir / "not-a-dir", fake.function()};
  EXPECT_EQ(load_image(url, store).width, 40);
  EXPECT_EQ(load_image(url, store).width, 40);
  EXPECT_EQ(fake.calls[url], 2);
}

TEST(LoadImage, ThreadsLoadingTheSameAddressLeaveOneGoodCacheFile) {
  vtrv::test::TempDir dir;
  const std::string url = "https://cdn.example.com/shared.jpg";
  const std::string body = fixture_bytes("photo.jpg");
  std::atomic<int> calls{0};
  std::atomic<int> waiting{0};
  constexpr int THREADS = 4;
  // Every thread downloads before any writes the cache: all of them write.
  const ImageStore store{dir.path(), [&](const std::string&) {
                           ++calls;
                           ++waiting;
                           while (waiting.load() < THREADS) std::this_thread::yield();
                           return body;
                         }};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      if (load_image(url, store).width == 120) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), THREADS);
  EXPECT_EQ(calls.load(), THREADS);
  EXPECT_EQ(vtrv::test::read_text(image_cache_file(dir.path(), url)), body);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".img");
  }
  EXPECT_EQ(files, 1);
}

TEST(LoadImage, AddressesGoThroughTheGuardedDownloadByDefault) {
  // Refused before any lookup or connection: the guard's own errors come through.
  vtrv::test::TempDir dir;
  const ImageStore store{dir.path() / "cache", {}};
  try {
    load_image("http://cdn.example.com/x.jpg", store);
    ADD_FAILURE() << "plain http was fetched";
  } catch (const vtrv::safe_http::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), vtrv::safe_http::MSG_INVALID_URL);
  }
  try {
    load_image("https://127.0.0.1/x.jpg", store);
    ADD_FAILURE() << "a loopback address was fetched";
  } catch (const vtrv::safe_http::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), vtrv::safe_http::MSG_PRIVATE_ADDRESS);
  }
}

TEST(Thumbnail, CentreCropToExactlyTheSize) {
  Store s;
  // Red | green | blue thirds of a wide picture: a tall thumbnail sees green only.
  const fs::path wide = s.dir / "wide.png";
  vtrv::test::write_text(wide, encode_png(stripes(600, 200, {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}})));
  const RgbImage thumb = thumbnail(wide.string(), s.store, {60, 80});
  EXPECT_EQ(thumb.size(), (Size{60, 80}));
  EXPECT_TRUE(near_colour(thumb, 0, 0, {0, 200, 0}, 12));
  EXPECT_TRUE(near_colour(thumb, 59, 79, {0, 200, 0}, 12));
  // A tall picture, a wide thumbnail; a 1 x 1 picture is enlarged.
  const fs::path tall = s.dir / "tall.png";
  vtrv::test::write_text(tall, encode_png(solid(10, 1000, {10, 20, 30})));
  EXPECT_EQ(thumbnail(tall.string(), s.store, {96, 72}).size(), (Size{96, 72}));
  const fs::path dot = s.dir / "dot.png";
  vtrv::test::write_text(dot, encode_png(solid(1, 1, {200, 100, 50})));
  EXPECT_TRUE(near_colour(thumbnail(dot.string(), s.store), 35, 47, {200, 100, 50}, 4));
  EXPECT_EQ(thumbnail(dot.string(), s.store).size(), THUMB_SIZE);
}

TEST(Thumbnail, CachedPerSourceAndSizeAsJpegQuality82) {
  Store s;
  const std::string url = "https://cdn.example.com/p/t.jpg";
  s.fake.bodies[url] = fixture_bytes("photo.jpg");
  thumbnail(url, s.store, {60, 80});
  thumbnail(url, s.store, {72, 96});
  const fs::path small = thumbnail_cache_file(s.store.cache_dir, url, {60, 80});
  const fs::path large = thumbnail_cache_file(s.store.cache_dir, url, {72, 96});
  EXPECT_EQ(small.filename(), "thumb-" + sha1_hex(url + "|60x80") + ".jpg");
  ASSERT_TRUE(fs::exists(small));
  ASSERT_TRUE(fs::exists(large));
  EXPECT_NE(small, large);
  EXPECT_EQ(luma_quant_table(vtrv::test::read_text(small)), expected_luma_table(82));

  // Served from the thumbnail cache even when the full image is gone.
  fs::remove(image_cache_file(s.store.cache_dir, url));
  s.fake.bodies.clear();
  EXPECT_EQ(thumbnail(url, s.store, {60, 80}).size(), (Size{60, 80}));

  // A damaged thumbnail is made again.
  s.fake.bodies[url] = fixture_bytes("photo.jpg");
  vtrv::test::write_text(small, "broken");
  EXPECT_EQ(thumbnail(url, s.store, {60, 80}).size(), (Size{60, 80}));
  EXPECT_EQ(luma_quant_table(vtrv::test::read_text(small)), expected_luma_table(82));
}

TEST(Thumbnail, LoadingErrorsPropagate) {
  Store s;
  EXPECT_EQ(kind_of([&] { thumbnail("", s.store); }), ImageError::Kind::invalid);
  EXPECT_EQ(kind_of([&] { thumbnail(fixture("bmp-named.jpg").string(), s.store); }), ImageError::Kind::unreadable);
  EXPECT_EQ(kind_of([&] { thumbnail(fixture("bomb-6000x5000.png").string(), s.store); }),
            ImageError::Kind::invalid);
}

}  // namespace
