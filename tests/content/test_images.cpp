// Image loading: formats, limits, caches and thumbnails.
#include "app/content/images.hpp"
#include "app/content/render.hpp"
#include "app/net/safe_http.hpp"

#include "tests/content/image_bombs.hpp"
#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;

namespace {

// A fetch that serves fixed bodies by address and counts requests.
struct FakeFetch {
  // Keys must equal the address that reaches the fetch, which is the trimmed one; an address not
  // listed here acts as a 404.
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> calls;
  // The returned function keeps a pointer to this object, so the object must outlive it and must
  // not be moved or copied in its place.
  FetchFunction function() {
    return [this](const std::string& url) {
      // Counted before the lookup, so failed requests show up in calls too.
      ++calls[url];
      auto it = bodies.find(url);
      // This is a plain runtime_error and not an ImageError, so kind_of lets it through and an
      // unexpected download fails the test.
      if (it == bodies.end()) throw std::runtime_error("404 " + url);
      return it->second;
    };
  }
};

// A cache folder, a fake network and the store that joins them. Member order matters: the store's
// initialiser uses dir and fake, so both must be declared before it.
struct Store {
  vtrv::test::TempDir dir;
  FakeFetch fake;
  ImageStore store{dir / "cache", fake.function()};
  // Some tests put files in the cache or check that it is empty before anything was stored, so the
  // folder has to exist from the start.
  Store() { fs::create_directories(dir / "cache"); }
};

// Runs the action and returns the kind of the ImageError it throws. Other exception types pass
// through and fail the calling test. The message is filled in just when an ImageError is caught.
ImageError::Kind kind_of(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ImageError& error) {
    if (message) *message = error.what();
    return error.kind();
  }
  // The value returned below could match what the caller expects, so the missing error is recorded
  // as a failure here first.
  ADD_FAILURE() << "no ImageError";
  return ImageError::Kind::invalid;
}

TEST(Decode, AcceptedFormatsComeBackAsEightBitRgb) {
  struct Case {
    const char* file;
    int width, height;
  };
  // The PNG is the yardstick for the other encodings, because it is lossless.
  const RgbImage reference = detail::decode(fixture_bytes("photo.png"));
  for (const Case& c : {Case{"photo.jpg", 120, 160}, Case{"photo.png", 120, 160}, Case{"photo.webp", 120, 160},
                        Case{"grey.png", 120, 160}, Case{"palette.png", 120, 160}, Case{"rgb16.png", 120, 160},
                        Case{"cmyk.jpg", 120, 160}, Case{"animated.gif", 40, 30}}) {
    SCOPED_TRACE(c.file);
    const RgbImage image = detail::decode(fixture_bytes(c.file));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // Pixels are packed three bytes each with no row padding: 120 x 160 gives 57,600 bytes. The
    // assertion also protects the indexing that follows.
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    // The GIF is 40 x 30, so the sample point (60, 100) would lie outside it.
    if (c.width == 120) {
      // The bag's body, well inside it: the same colour whatever the encoding
      // (grey keeps only its brightness).
      const std::uint8_t* want = reference.at(60, 100);
      const std::uint8_t* got = image.at(60, 100);
      if (std::string(c.file) == "grey.png") {
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[1], got[2]);
      } else {
        // Lossy formats and the CMYK conversion shift colours a little, hence a tolerance of 24
        // per channel.
        EXPECT_TRUE(near_colour(image, 60, 100, {want[0], want[1], want[2]}, 24)) << c.file;
      }
    }
  }
  // The same bytes from a file decode the same.
  const RgbImage from_file = load_image(fixture("photo.png").string(), ImageStore{});
  // Equality is exact here: the same bytes must give the same pixels whether they come from memory
  // or from a path.
  EXPECT_EQ(from_file.pixels, reference.pixels);
}

TEST(Decode, AnimatedGifGivesItsFirstFrame) {
  const RgbImage image = detail::decode(fixture_bytes("animated.gif"));
  // libvips stacks the frames of an animation one below another when it loads them all, so a
  // height of 30 shows that a single frame was read.
  EXPECT_EQ(image.height, 30);
  EXPECT_TRUE(near_colour(image, 20, 15, {255, 0, 0}, 2));
}

TEST(Decode, AlphaIsDroppedWithoutCompositing) {
  // The right half is fully transparent over pure blue: blue must survive.
  const RgbImage image = detail::decode(fixture_bytes("alpha.png"));
  EXPECT_EQ(image.pixels.size(), 120U * 160 * 3);
  // The tolerance is zero because blending the transparent half with a background of another
  // colour would change the blue.
  EXPECT_TRUE(near_colour(image, 100, 80, {0, 0, 255}, 0));
}

TEST(Decode, OnlyTheFourFormatsAreEverDecoded) {
  // The names end in .jpg while the contents are something else, so the decision has to come from
  // the bytes.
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
  // The counterpart of the refusals above: without it, a helper that returned false for everything
  // would pass.
  EXPECT_TRUE(detail::generic_loader_accepts(fixture_bytes("photo.png")));
  EXPECT_EQ(kind_of([] { detail::decode(""); }), ImageError::Kind::unreadable);
}

TEST(Decode, TruncatedDataIsAnError) {
  std::string message;
  EXPECT_EQ(kind_of([] { detail::decode(fixture_bytes("truncated.jpg")); }, &message), ImageError::Kind::unreadable);
  // The start of the file was recognised, so the message is the one for damage and not the one for
  // unknown formats.
  EXPECT_EQ(message, DAMAGED_MESSAGE);
  // A header with nothing after it.
  const std::string png = fixture_bytes("photo.png");
  // A PNG signature takes 8 bytes and the IHDR chunk 25, 33 in all. Forty bytes thus hold the full
  // size information but no pixel data.
  EXPECT_EQ(kind_of([&] { detail::decode(png.substr(0, 40)); }), ImageError::Kind::unreadable);
}

TEST(Decode, PixelLimitIsCheckedOnTheHeader) {
  std::string message;
  // 30,000,000 pixels are too many and 25,000,000 still pass. The error is invalid and not
  // unreadable, a difference the cache tests rely on to keep such a file.
  EXPECT_EQ(kind_of([] { detail::decode(fixture_bytes("bomb-6000x5000.png")); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, PIXEL_LIMIT_MESSAGE);
  const RgbImage at_limit = detail::decode(fixture_bytes("limit-5000x5000.png"));
  EXPECT_EQ(at_limit.width, 5000);
  EXPECT_EQ(at_limit.height, 5000);
}

TEST(LoadImage, LocalPathsAndTheirErrors) {
  std::string message;
  // Blanks alone are trimmed to an empty source, which is invalid input rather than a file that
  // cannot be read.
  EXPECT_EQ(kind_of([] { load_image("   ", ImageStore{}); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, EMPTY_SOURCE_MESSAGE);
  EXPECT_EQ(kind_of([] { load_image("/nonexistent/a.jpg", ImageStore{}); }, &message), ImageError::Kind::unreadable);
  EXPECT_NE(message.find("bulunamadı"), std::string::npos);
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "empty.jpg", "");
  // An empty file and, on the next line, a folder given as a path end in the same kind of error as
  // a missing file.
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
  // Spaces and the newline are trimmed before the cache name is made, so this second call finds
  // the first one's file and downloads nothing.
  const RgbImage second = load_image("  " + url + "\n", s.store);
  EXPECT_EQ(s.fake.calls[url], 1);
  EXPECT_EQ(first.pixels, second.pixels);
  const fs::path cache = s.dir / "cache" / (sha1_hex(url) + ".img");
  EXPECT_EQ(image_cache_file(s.dir / "cache", " " + url), cache);
  // The cache holds the bytes as they were received. Writing a re-encoded picture instead would
  // break this comparison.
  EXPECT_EQ(vtrv::test::read_text(cache), s.fake.bodies[url]);
  // The standard SHA-1 test value. Cache names are built from this hash, so a change in it would
  // orphan the files already stored.
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(LoadImage, DamagedCacheFileIsReplaced) {
  Store s;
  const std::string url = "https://cdn.example.com/p/b.png";
  s.fake.bodies[url] = fixture_bytes("photo.png");
  const fs::path cache = image_cache_file(s.store.cache_dir, url);
  // Unknown content, a recognised but cut-off picture and an empty file must all lead to a new
  // download and a rewritten cache file.
  for (const std::string& garbage : {std::string("garbage"), fixture_bytes("truncated.jpg"), std::string()}) {
    vtrv::test::write_text(cache, garbage);
    EXPECT_EQ(load_image(url, s.store).width, 120);
    EXPECT_EQ(vtrv::test::read_text(cache), s.fake.bodies[url]);
  }
  // One download per round: the file repaired in a round is spoiled again at the start of the
  // next.
  EXPECT_EQ(s.fake.calls[url], 3);
}

TEST(LoadImage, PixelLimitInTheCacheIsNotADamagedFile) {
  Store s;
  const std::string url = "https://cdn.example.com/huge.png";
  const fs::path cache = image_cache_file(s.store.cache_dir, url);
  // The oversized picture is planted straight in the cache, and the fake has no body for the
  // address, so an attempted download would throw.
  vtrv::test::write_text(cache, fixture_bytes("bomb-6000x5000.png"));
  EXPECT_EQ(kind_of([&] { load_image(url, s.store); }), ImageError::Kind::invalid);
  // Fetching again would bring the same oversized picture, so the file stays, unlike a damaged
  // one.
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_EQ(s.fake.calls[url], 0);
}

TEST(LoadImage, FailuresWriteNothing) {
  Store s;
  const std::string missing = "https://cdn.example.com/missing.jpg";
  // The fetch function's own exception reaches the caller without being turned into an ImageError.
  EXPECT_THROW(load_image(missing, s.store), std::runtime_error);
  const std::string bad = "https://cdn.example.com/page.jpg";
  s.fake.bodies[bad] = "<html>not an image</html>";
  EXPECT_EQ(kind_of([&] { load_image(bad, s.store); }), ImageError::Kind::unreadable);
  // Covers both failures: the received page must not be stored, and no partly written file may be
  // left behind.
  EXPECT_TRUE(fs::is_empty(s.dir / "cache"));
}

TEST(LoadImage, WithoutCacheEveryRequestDownloads) {
  Store s;
  const std::string url = "https://cdn.example.com/c.webp";
  s.fake.bodies[url] = fixture_bytes("photo.webp");
  // False switches off writing as well as reading: the second call downloads again and the folder
  // stays empty.
  load_image(url, s.store, false);
  load_image(url, s.store, false);
  EXPECT_EQ(s.fake.calls[url], 2);
  EXPECT_TRUE(fs::is_empty(s.dir / "cache"));
}

TEST(LoadImage, UnwritableCacheDoesNotFailTheCall) {
  vtrv::test::TempDir dir;
  // A plain file stands where the cache folder should be. This blocks writing even for a root
  // user, whom permission bits would not stop.
  vtrv::test::write_text(dir / "not-a-dir", "x");
  FakeFetch fake;
  const std::string url = "https://cdn.example.com/d.gif";
  fake.bodies[url] = fixture_bytes("animated.gif");
  const ImageStore store{dir / "not-a-dir", fake.function()};
  EXPECT_EQ(load_image(url, store).width, 40);
  EXPECT_EQ(load_image(url, store).width, 40);
  // Nothing could be stored, so both calls had to download; the failed write must not spoil the
  // returned picture.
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
                           // Works as a barrier: nobody leaves until four threads have arrived. If
                           // load_image let one thread download while the others waited for it,
                           // this loop would hang.
                           ++waiting;
                           while (waiting.load() < THREADS) std::this_thread::yield();
                           return body;
                         }};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      // An exception that leaves a thread function ends the whole program, so a failing load shows
      // up as a crash and not as a wrong count.
      if (load_image(url, store).width == 120) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), THREADS);
  EXPECT_EQ(calls.load(), THREADS);
  EXPECT_EQ(vtrv::test::read_text(image_cache_file(dir.path(), url)), body);
  // Counting the entries shows that the competing writers left no temporary files next to the
  // finished one.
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
  // An empty function stands for the default download, which is the guarded one.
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
  // At height 80 the picture is 240 wide and its green third runs from 80 to 160. The centred 60
  // columns are 90 to 149, so even the corners are green.
  vtrv::test::write_text(wide, encode_png(stripes(600, 200, {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}})));
  const RgbImage thumb = thumbnail(wide.string(), s.store, {60, 80});
  EXPECT_EQ(thumb.size(), (Size{60, 80}));
  EXPECT_TRUE(near_colour(thumb, 0, 0, {0, 200, 0}, 12));
  EXPECT_TRUE(near_colour(thumb, 59, 79, {0, 200, 0}, 12));
  // A tall picture, a wide thumbnail; a 1 x 1 picture is enlarged.
  const fs::path tall = s.dir / "tall.png";
  vtrv::test::write_text(tall, encode_png(solid(10, 1000, {10, 20, 30})));
  // Covering 96 x 72 means enlarging 9.6 times to 96 x 9600 and cutting the height, so both
  // scaling up and vertical cropping are used.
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
  // The size goes into the hashed text after a bar, so two sizes of one address cannot overwrite
  // each other.
  EXPECT_EQ(small.filename(), "thumb-" + sha1_hex(url + "|60x80") + ".jpg");
  ASSERT_TRUE(fs::exists(small));
  ASSERT_TRUE(fs::exists(large));
  EXPECT_NE(small, large);
  // A JPEG does not record its quality setting, but its quantisation table follows from it, so the
  // table is compared.
  EXPECT_EQ(luma_quant_table(vtrv::test::read_text(small)), expected_luma_table(82));

  // Served from the thumbnail cache even when the full image is gone.
  fs::remove(image_cache_file(s.store.cache_dir, url));
  // With the bodies cleared, a fetch would throw. The thumbnail can then come from its own cache
  // file alone.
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
  // thumbnail adds no error kinds of its own here: empty, unidentified and oversized sources fail
  // just as they do in load_image.
  EXPECT_EQ(kind_of([&] { thumbnail("", s.store); }), ImageError::Kind::invalid);
  EXPECT_EQ(kind_of([&] { thumbnail(fixture("bmp-named.jpg").string(), s.store); }), ImageError::Kind::unreadable);
  EXPECT_EQ(kind_of([&] { thumbnail(fixture("bomb-6000x5000.png").string(), s.store); }), ImageError::Kind::invalid);
}

// --- Upright photos ---------------------------------------------------------------

namespace exif {

// Four quadrants of an upright picture W x H: red, green / blue, white.
constexpr int W = 48;
// Width and height differ on purpose of the check: a decoder that turns the pixels but forgets to
// swap the sides gives 32 x 48 and is caught.
constexpr int H = 32;
// Four different colours give each of the eight orientations a layout of its own, so a mirrored or
// turned result cannot pass as upright.
Colour upright_colour(int x, int y) {
  if (y < H / 2) return x < W / 2 ? Colour{255, 0, 0} : Colour{0, 200, 0};
  return x < W / 2 ? Colour{0, 0, 255} : Colour{255, 255, 255};
}

// The pixels as a camera stores them for an EXIF orientation, from the tag's
// own definition: where the stored row 0 and column 0 appear in the picture.
RgbImage stored_for(int orientation) {
  // Tags 5 to 8 exchange rows and columns, so the stored picture is 32 wide and 48 high.
  const bool swap = orientation >= 5;
  const int sw = swap ? H : W;
  const int sh = swap ? W : H;
  RgbImage image = solid(sw, sh, {0, 0, 0});
  for (int r = 0; r < sh; ++r) {
    for (int c = 0; c < sw; ++c) {
      int x = 0;
      int y = 0;
      // Each case turns a stored row r and column c into the upright position x, y. For tag 6,
      // stored (0, 0) becomes x = 47, y = 0, the top right corner, so the first stored pixel is
      // green.
      switch (orientation) {
        case 1:
          x = c;
          y = r;
          break;  // row 0 top, column 0 left
        case 2:
          x = W - 1 - c;
          y = r;
          break;  // top, right
        case 3:
          x = W - 1 - c;
          y = H - 1 - r;
          break;  // bottom, right
        case 4:
          x = c;
          y = H - 1 - r;
          break;  // bottom, left
        case 5:
          x = r;
          y = c;
          break;  // row 0 left, column 0 top
        case 6:
          x = W - 1 - r;
          y = c;
          break;  // right, top
        case 7:
          x = W - 1 - r;
          y = H - 1 - c;
          break;  // right, bottom
        // Tag 8 lands here, and so would any other number; callers pass 1 to 8. Stored (0, 0)
        // becomes x = 0, y = 31, which is blue.
        default:
          x = r;
          y = H - 1 - c;
          break;  // 8: left, bottom
      }
      const Colour want = upright_colour(x, y);
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(r) * sw + c) * 3;
      p[0] = static_cast<std::uint8_t>(want.r);
      p[1] = static_cast<std::uint8_t>(want.g);
      p[2] = static_cast<std::uint8_t>(want.b);
    }
  }
  return image;
}

// A file of the stored pixels carrying the orientation tag, at `scale` times
// the size (a larger one is shrunk while decoding).
std::string tagged(int orientation, const char* suffix, int scale = 1) {
  // new_from_memory does not copy the pixels, so this picture must live until the encoding below
  // is done.
  RgbImage stored = stored_for(orientation);
  vips::VImage image = vips::VImage::new_from_memory(stored.pixels.data(), stored.pixels.size(), stored.width,
                                                     stored.height, 3, VIPS_FORMAT_UCHAR)
                           .resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_NEAREST))
                           .copy();
  // libvips metadata may be changed only on an image that nothing else shares, which is why the
  // chain above ends in copy().
  image.set(VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length, vips::VImage::option()->set("Q", 95));
  // libvips allocated the buffer and hands it over, so the bytes are copied out before g_free
  // releases it.
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

void expect_upright(const RgbImage& image, int width, int height) {
  // Leaves this helper at once on a wrong size, so the sampling below stays inside the picture.
  ASSERT_EQ(image.size(), (Size{width, height}));
  // The middle of each quadrant.
  EXPECT_TRUE(near_colour(image, width / 4, height / 4, {255, 0, 0}, 40));
  // At 48 x 32 the four samples are (12, 8), (36, 8), (12, 24) and (36, 24), far from the quadrant
  // borders where JPEG mixes colours.
  EXPECT_TRUE(near_colour(image, width * 3 / 4, height / 4, {0, 200, 0}, 40));
  EXPECT_TRUE(near_colour(image, width / 4, height * 3 / 4, {0, 0, 255}, 40));
  EXPECT_TRUE(near_colour(image, width * 3 / 4, height * 3 / 4, {255, 255, 255}, 40));
}

}  // namespace exif

TEST(Orientation, EachOfTheEightTagsDecodesUpright) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    // The expected size is 48 x 32 for all eight tags, including the four whose pixels are stored
    // as 32 x 48.
    exif::expect_upright(detail::decode(exif::tagged(orientation, ".jpg")), exif::W, exif::H);
  }
  // WebP and PNG carry the tag in their EXIF data too.
  {
    SCOPED_TRACE("webp");
    exif::expect_upright(detail::decode(exif::tagged(6, ".webp")), exif::W, exif::H);
  }
  {
    // libvips writes the tag into a PNG only from EXIF data it has read: the
    // JPEG's, carried over.
    SCOPED_TRACE("png");
    const std::string jpeg = exif::tagged(8, ".jpg");
    // The image reads from the string's memory without copying it, so jpeg must stay alive until
    // the PNG has been written.
    const vips::VImage stored = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    void* buffer = nullptr;
    std::size_t length = 0;
    stored.write_to_buffer(".png", &buffer, &length);
    const std::string png(static_cast<const char*>(buffer), length);
    g_free(buffer);
    exif::expect_upright(detail::decode(png), exif::W, exif::H);
  }
}

TEST(Orientation, ThumbnailsAndShrunkDecodesAreUprightToo) {
  Store s;
  for (int orientation : {3, 6, 7, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    // 50 times larger: a 60 x 40 thumbnail of it is decoded at 1/8.
    const std::string url = "https://cdn.example.com/o" + std::to_string(orientation) + ".jpg";
    // The upright picture is 2400 x 1600, but tags 6, 7 and 8 store it as 1600 x 2400. The shrink
    // has to be worked out with the sides matched to the right direction.
    s.fake.bodies[url] = exif::tagged(orientation, ".jpg", 50);
    // 60 x 40 has the same 3:2 shape as the picture, so the centre crop removes nothing and the
    // quadrant samples still apply.
    exif::expect_upright(thumbnail(url, s.store, {60, 40}), 60, 40);
    exif::expect_upright(load_image(url, s.store), exif::W * 50, exif::H * 50);
  }
}

// --- Shrink-on-load -----------------------------------------------------------------

TEST(JpegShrink, NeverMoreThanASideCanTake) {
  struct Case {
    Size stored;
    double scale;
    int shrink;
  };
  // A scale of 0.3 leaves room for a reduction of 3.3, so 2 is taken, the next lower step of 1, 2,
  // 4 and 8. At exactly 0.5 the full size is still decoded. Scales of 0 and above 1 must also give
  // 1.
  for (const Case& c :
       {Case{{4000, 3000}, 0.1, 8}, Case{{4000, 3000}, 0.2, 4}, Case{{4000, 3000}, 0.3, 2}, Case{{4000, 3000}, 0.5, 1},
        Case{{4000, 3000}, 2.0, 1}, Case{{4000, 3000}, 0, 1},
        // A side under 8 pixels never takes 1/8, whatever the scale asks.
        Case{{4000, 5}, 0.001, 4}, Case{{4000, 7}, 1e-9, 4}, Case{{4000, 3}, 1e-9, 2}, Case{{5, 4000}, 0.01, 4},
        Case{{1, 4000}, 1e-300, 1}, Case{{7, 7}, 0.01, 4}, Case{{8, 8}, 0.01, 8}, Case{{4000, 5}, 0.27, 2}}) {
    EXPECT_EQ(detail::jpeg_shrink(c.stored, c.scale), c.shrink)
        << c.stored.width << "x" << c.stored.height << " at " << c.scale;
  }
}

TEST(JpegShrink, ThinAndTinyJpegsRenderAndThumbnail) {
  // libvips aborts the whole process on a shrink wider than a side: each of
  // these would end the test program.
  Store s;
  // The shapes include sides of 1, 5 and 7 pixels, all below 8, in both directions, which is where
  // a full 1/8 shrink does not fit.
  for (const Size size : {Size{4000, 5}, Size{5, 4000}, Size{4000, 1}, Size{7, 7}, Size{1, 1}, Size{9000, 7}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // Each shape gets a file of its own, so no thumbnail cached for an earlier shape can answer
    // for it.
    const fs::path file = s.dir / ("thin-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".jpg");
    vtrv::test::write_text(file, encode_jpeg(solid(size.width, size.height, {200, 60, 40}), 90));
    EXPECT_EQ(thumbnail(file.string(), s.store, {60, 80}).size(), (Size{60, 80}));
    EXPECT_EQ(thumbnail(file.string(), s.store, {2, 2}).size(), (Size{2, 2}));
    // A plain load must return the stored size, untouched by the shrinking that thumbnails use.
    EXPECT_EQ(load_image(file.string(), s.store).size(), size);
    // The row-by-row decode a post render uses, at the largest shrink.
    EXPECT_GE(detail::decode_rows(encode_jpeg(solid(size.width, size.height, {200, 60, 40}), 90), 0.01).width, 1);
  }
}

// --- Image bombs under the pixel limit ------------------------------------------------

// A picture for the bomb files: a pattern, so every scan carries data.
RgbImage pattern(int width, int height) {
  RgbImage image = solid(width, height, {0, 0, 0});
  // The values climb by 7 and wrap round: index 36 gives 252 and index 37 gives 3, so neighbouring
  // bytes keep changing.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 7) % 256);
  return image;
}

TEST(ImageBombs, JpegWithTooManyScansIsRefusedBeforeDecoding) {
  const std::string bomb = progressive_jpeg(pattern(64, 48), longest_scan_script(3));
  // The script gives 2 + 3 * 63 * 3 = 569 scans. The cap of 10,000 lies well above that, so the
  // full number is counted.
  EXPECT_EQ(detail::count_jpeg_scans(bomb, 10'000), 2 + 3 * 63 * 3);
  // One more than the cap is enough to know that the file is refused, so counting can end there
  // and its cost stays bounded.
  EXPECT_EQ(detail::count_jpeg_scans(bomb, MAX_JPEG_SCANS), MAX_JPEG_SCANS + 1);  // stops early
  std::string message;
  EXPECT_EQ(kind_of([&] { detail::decode(bomb); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, SCAN_LIMIT_MESSAGE);
  // From a file, a cache file (kept: it is no damaged file) and as a thumbnail.
  Store s;
  vtrv::test::write_text(s.dir / "bomb.jpg", bomb);
  EXPECT_EQ(kind_of([&] { load_image((s.dir / "bomb.jpg").string(), s.store); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, SCAN_LIMIT_MESSAGE);
  const std::string url = "https://cdn.example.com/bomb.jpg";
  // Planted in the cache while the fake has no body: a refusal that led to a new download would
  // surface as a runtime_error.
  vtrv::test::write_text(image_cache_file(s.store.cache_dir, url), bomb);
  EXPECT_EQ(kind_of([&] { thumbnail(url, s.store, {60, 80}); }), ImageError::Kind::invalid);
  EXPECT_TRUE(fs::exists(image_cache_file(s.store.cache_dir, url)));
  EXPECT_EQ(s.fake.calls[url], 0);

  // Ordinary files pass: a progressive one (libjpeg's usual ten scans), a
  // baseline one, and the scan count of damaged data is no error of its own.
  const std::string ordinary = progressive_jpeg(pattern(64, 48), {});
  EXPECT_EQ(detail::count_jpeg_scans(ordinary, MAX_JPEG_SCANS), 10);
  EXPECT_EQ(detail::decode(ordinary).size(), (Size{64, 48}));
  // Together with the progressive file this shows both ends of ordinary use: a baseline picture
  // has a single scan.
  EXPECT_EQ(detail::count_jpeg_scans(fixture_bytes("photo.jpg"), MAX_JPEG_SCANS), 1);
  EXPECT_EQ(detail::count_jpeg_scans(fixture_bytes("restart-interval.jpg"), MAX_JPEG_SCANS), 1);
  // Cut-off data must give some count within the usual bound and not throw; the decoder is left to
  // report the damage.
  EXPECT_LE(detail::count_jpeg_scans(bomb.substr(0, bomb.size() / 3), MAX_JPEG_SCANS), MAX_JPEG_SCANS + 1);
  for (const std::string& junk : {std::string(), std::string("\xFF\xD8"), std::string("\xFF\xD8\xFF\xDA\x00"),
                                  std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF"), std::string("\xFF\xD8\xFF\xFF\xFF")}) {
    EXPECT_LE(detail::count_jpeg_scans(junk, MAX_JPEG_SCANS), 1);
  }
}

// Bytes libjpeg skips while reading markers, which a walk of the marker
// structure of its own would have to skip the same way.
std::string inserted(const std::string& jpeg, std::size_t at, const std::string& bytes) {
  // Position 2 is right after the two-byte SOI marker. A position beyond the end makes substr
  // throw.
  return jpeg.substr(0, at) + bytes + jpeg.substr(at);
}

TEST(ImageBombs, ScanCapHoldsWhateverLibjpegSkipsOnEveryPath) {
  const std::string rgb_bomb = progressive_jpeg(pattern(64, 48), longest_scan_script(3));
  // Four components give 2 + 63 * 3 * 4 = 758 scans, against 569 for the RGB file.
  const std::string cmyk_bomb = progressive_jpeg(pattern(64, 48), longest_scan_script(4), 90, true);
  // Just past the first marker segment after SOI (JFIF's APP0 in an RGB file,
  // Adobe's APP14 in a CMYK one).
  auto after_first_segment = [](const std::string& jpeg) {
    // Four bytes cover SOI and the segment's marker. The big-endian length counts its own two
    // bytes: a JFIF segment of length 16 ends at 4 + 16 = 20. The casts matter because char may be
    // signed.
    return 4 +
           ((static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[4])) << 8) | static_cast<std::uint8_t>(jpeg[5]));
  };
  struct Variant {
    std::string name;
    std::string bytes;
    int scans;
  };
  std::vector<Variant> variants;
  for (const auto& [name, bomb, components] : {std::tuple{"RGB", rgb_bomb, 3}, std::tuple{"CMYK", cmyk_bomb, 4}}) {
    const int scans = 2 + 63 * 3 * components;
    const std::string prefix = std::string(name) + " ";
    variants.push_back({prefix + "as made", bomb, scans});
    // The length 4 is passed explicitly, since a string built from the literal alone would end at
    // its first zero byte. A segment length of 0 is malformed, as the field counts its own two
    // bytes.
    variants.push_back({prefix + "zero-length comment", inserted(bomb, 2, std::string("\xFF\xFE\x00\x00", 4)), scans});
    variants.push_back({prefix + "zero-length APP1", inserted(bomb, 2, std::string("\xFF\xE1\x00\x00", 4)), scans});
    const std::size_t next = after_first_segment(bomb);
    // The stray byte goes exactly between two segments, where a reader that expects the next
    // marker at once would lose its place.
    variants.push_back({prefix + "stray byte after a segment", inserted(bomb, next, std::string("\x00", 1)), scans});
    // Extra 0xFF bytes may come before a marker, so they must not end the count or add to it.
    variants.push_back({prefix + "fill bytes before a marker", inserted(bomb, next, "\xFF\xFF\xFF"), scans});
  }
  Store s;
  vtrv::models::Product product;
  product.title = "Bomba";
  int n = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // libjpeg reads past what it skips: every scan is counted.
    EXPECT_EQ(detail::count_jpeg_scans(v.bytes, 10'000), v.scans);
    // n goes up here, and the address below uses the same number, so this order keeps the file and
    // the cache entry of a variant together.
    const std::string file = (s.dir / ("bomb-" + std::to_string(++n) + ".jpg")).string();
    vtrv::test::write_text(file, v.bytes);
    const std::string url = "https://cdn.example.com/bomb-" + std::to_string(n) + ".jpg";
    vtrv::test::write_text(image_cache_file(s.store.cache_dir, url), v.bytes);
    // The routes by which a picture reaches the decoder: from memory, row by row with and without
    // shrinking, from a path, from the cache, and through both renderers. A new route belongs in
    // this list.
    const std::vector<std::pair<const char*, std::function<void()>>> paths = {
        {"decode", [&] { detail::decode(v.bytes); }},
        {"rows", [&] { detail::decode_rows(v.bytes, 1.0); }},
        {"rows shrunk", [&] { detail::decode_rows(v.bytes, 0.1); }},
        {"file", [&] { load_image(file, s.store); }},
        {"thumbnail",
         [&] {
           thumbnail(url, s.store, {60, 80});
         }},
        {"post", [&] { render_post_jpeg(url, product, s.store); }},
        {"preview", [&] { render_preview(file, product, s.store, {}, 100); }},
    };
    for (const auto& [path, action] : paths) {
      // Declared inside the loop, so a message left by one route cannot satisfy the check for the
      // next.
      std::string message;
      EXPECT_EQ(kind_of(action, &message), ImageError::Kind::invalid) << path;
      EXPECT_EQ(message, SCAN_LIMIT_MESSAGE) << path;
    }
    // The refused file stays cached after the thumbnail and post routes, and neither of them tried
    // to download it again.
    EXPECT_TRUE(fs::exists(image_cache_file(s.store.cache_dir, url)));
    EXPECT_EQ(s.fake.calls[url], 0);
  }
  // The same skipped bytes in an ordinary progressive file change nothing.
  const std::string ordinary = progressive_jpeg(pattern(64, 48), {});
  // Guards against the opposite mistake: a counter thrown off by skipped bytes must not refuse or
  // misread a harmless file.
  for (const std::string& variant : {inserted(ordinary, 2, std::string("\xFF\xFE\x00\x00", 4)),
                                     inserted(ordinary, after_first_segment(ordinary), std::string("\x00", 1))}) {
    EXPECT_EQ(detail::count_jpeg_scans(variant, MAX_JPEG_SCANS), 10);
    EXPECT_EQ(detail::decode(variant).size(), (Size{64, 48}));
    EXPECT_EQ(detail::decode_rows(variant, 1.0).size(), (Size{64, 48}));
  }
}

TEST(ImageBombs, AnimationWithTooManyFramesIsRefused) {
  // One frame over the limit, the smallest animation that has to be refused.
  const std::string bomb = animated_webp(MAX_ANIMATION_FRAMES + 1);
  EXPECT_EQ(detail::count_webp_frames(bomb), MAX_ANIMATION_FRAMES + 1);
  std::string message;
  EXPECT_EQ(kind_of([&] { detail::decode(bomb); }, &message), ImageError::Kind::invalid);
  EXPECT_EQ(message, FRAME_LIMIT_MESSAGE);
  // A short animation gives its first frame; a still WebP counts one frame.
  const std::string short_one = animated_webp(3);
  EXPECT_EQ(detail::count_webp_frames(short_one), 3);
  // The size is that of one frame, so the three frames are not returned stacked on top of each
  // other.
  EXPECT_EQ(detail::decode(short_one).size(), (Size{2, 2}));
  EXPECT_EQ(detail::count_webp_frames(fixture_bytes("photo.webp")), 1);
  // Data too short to be a WebP file counts as zero frames and raises no error.
  EXPECT_EQ(detail::count_webp_frames("RIFF"), 0);
}

}  // namespace
