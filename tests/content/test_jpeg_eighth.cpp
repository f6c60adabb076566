// The JPEG block-average reader measured against libjpeg itself: the DC
// coefficients it reads must be libjpeg's, on one thread and on two, for every
// layout a baseline file can have; every file it does not take must be
// declined (libvips then decides); and thumbnails made through it must still
// be right.
#include "app/content/jpeg_eighth.hpp"

#include "app/content/images.hpp"
#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace vtrv::content {
namespace {

using namespace vtrv::content::testing;
namespace fs = std::filesystem;

// A photo-like picture: gradients, a darker square pattern and per-pixel
// grain, so that the Huffman-coded detail is as dense as in a real photo.
RgbImage grainy(int width, int height, std::uint32_t seed = 7) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      const int shade = (x / 24 + y / 24) % 5 == 0 ? -40 : 0;
      const int base[3] = {200 - y * 120 / height + shade, 60 + x * 150 / width + shade, 90 + shade};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525U + 1013904223U;
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + static_cast<int>(seed >> 27) - 16, 0, 255));
      }
    }
  }
  return image;
}

struct Layout {
  const char* name;
  int luma_h = 1;  // chroma is always 1 x 1
  int luma_v = 1;
  bool grey = false;
  int restart_mcus = 0;
  bool progressive = false;
  bool arithmetic = false;
  bool rgb = false;   // stored as RGB, with an Adobe marker saying so
  bool cmyk = false;
  int quality = 92;
};

std::string encode_with_libjpeg(const RgbImage& image, const Layout& layout) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = layout.grey ? 1 : layout.cmyk ? 4 : 3;
  c.in_color_space = layout.grey ? JCS_GRAYSCALE : layout.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, layout.quality, TRUE);
  if (layout.rgb) {
    jpeg_set_colorspace(&c, JCS_RGB);
  }
  if (!layout.grey && !layout.cmyk && !layout.rgb) {
    c.comp_info[0].h_samp_factor = layout.luma_h;
    c.comp_info[0].v_samp_factor = layout.luma_v;
    for (int i = 1; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  c.restart_interval = static_cast<unsigned>(layout.restart_mcus);
  c.arith_code = layout.arithmetic ? TRUE : FALSE;
  if (layout.progressive) {
    jpeg_simple_progression(&c);
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* source = image.at(0, static_cast<int>(c.next_scanline));
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = source + x * 3;
      if (layout.grey) {
        row[x] = p[1];
      } else if (layout.cmyk) {
        std::copy(p, p + 3, row.data() + x * 4);
        row[x * 4 + 3] = 40;
      } else {
        std::copy(p, p + 3, row.data() + x * 3);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// libjpeg's own DC coefficients of every real block (padding blocks of a
// partial MCU left out), in the order of the frame header.
struct ReferencePlane {
  int width = 0;
  int height = 0;
  std::vector<int> dc;
};

// A libjpeg decompressor over bytes in memory, its header read.
struct LibjpegReader {
  jpeg_decompress_struct d{};
  jpeg_error_mgr errors{};
  explicit LibjpegReader(const std::string& jpeg) {
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
  }
  LibjpegReader(const LibjpegReader&) = delete;
  LibjpegReader& operator=(const LibjpegReader&) = delete;
  ~LibjpegReader() { jpeg_destroy_decompress(&d); }
};

std::vector<ReferencePlane> dc_from_libjpeg(const std::string& jpeg) {
  LibjpegReader reader(jpeg);
  jpeg_decompress_struct& d = reader.d;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  std::vector<ReferencePlane> planes;
  for (int ci = 0; ci < d.num_components; ++ci) {
    const jpeg_component_info& component = d.comp_info[ci];
    ReferencePlane plane{static_cast<int>(component.width_in_blocks), static_cast<int>(component.height_in_blocks), {}};
    for (int by = 0; by < plane.height; ++by) {
      JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci],
                                                   static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < plane.width; ++bx) {
        plane.dc.push_back(rows[0][bx][0]);
      }
    }
    planes.push_back(std::move(plane));
  }
  jpeg_finish_decompress(&d);
  return planes;
}

// libjpeg's picture at the scale 1/8, as RGB.
RgbImage eighth_from_libjpeg(const std::string& jpeg) {
  LibjpegReader reader(jpeg);
  jpeg_decompress_struct& d = reader.d;
  d.scale_num = 1;
  d.scale_denom = 8;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  RgbImage image{static_cast<int>(d.output_width), static_cast<int>(d.output_height), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {image.pixels.data() + static_cast<std::size_t>(d.output_scanline) * image.width * 3};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);
  return image;
}

// A baseline file put together by hand, for what no encoder writes. Every
// component uses the same two Huffman tables, each with the single code "0":
// a DC difference of 0, and the end of the block. So each block is the two
// bits "00", and `bits` (the entropy-coded data as '0' and '1') says exactly
// where every block lies. The data is padded with ones to a whole byte and
// its 0xFF bytes are stuffed.
std::string segment(int marker, const std::string& body) {
  const std::size_t length = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         body;
}

std::string hand_made_jpeg(int width, int height, std::string bits, const std::string& app_segments = "",
                           const std::vector<int>& ids = {1}) {
  using namespace std::string_literals;
  std::string jpeg = "\xFF\xD8"s + app_segments;
  jpeg += segment(0xDB, std::string(1, '\0') + std::string(64, '\x08'));
  std::string frame{8, static_cast<char>(height >> 8), static_cast<char>(height & 0xFF), static_cast<char>(width >> 8),
                    static_cast<char>(width & 0xFF), static_cast<char>(ids.size())};
  std::string scan(1, static_cast<char>(ids.size()));
  for (const int id : ids) {
    frame += {static_cast<char>(id), '\x11', '\0'};
    scan += {static_cast<char>(id), '\0'};
  }
  jpeg += segment(0xC0, frame);
  const std::string one_code = "\x01"s + std::string(15, '\0') + '\0';
  jpeg += segment(0xC4, '\x00' + one_code);
  jpeg += segment(0xC4, '\x10' + one_code);
  jpeg += segment(0xDA, scan + "\x00\x3F\x00"s);
  bits.append((8 - bits.size() % 8) % 8, '1');
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    const auto byte = static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    jpeg += byte;
    if (byte == '\xFF') {
      jpeg += '\0';
    }
  }
  return jpeg + "\xFF\xD9"s;
}

// The colour space libjpeg takes a file to be in.
J_COLOR_SPACE colour_space_from_libjpeg(const std::string& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr errors{};
  d.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  const J_COLOR_SPACE space = d.jpeg_color_space;
  jpeg_destroy_decompress(&d);
  return space;
}

::testing::AssertionResult same_dc(const jpeg_eighth::detail::DcImage& got, const std::vector<ReferencePlane>& want) {
  if (got.planes.size() != want.size()) {
    return ::testing::AssertionFailure() << got.planes.size() << " planes, libjpeg has " << want.size();
  }
  for (std::size_t c = 0; c < want.size(); ++c) {
    const auto& plane = got.planes[c];
    if (plane.width < want[c].width || plane.height < want[c].height) {
      return ::testing::AssertionFailure() << "plane " << c << " is " << plane.width << " x " << plane.height
                                           << " blocks, libjpeg has " << want[c].width << " x " << want[c].height;
    }
    for (int by = 0; by < want[c].height; ++by) {
      for (int bx = 0; bx < want[c].width; ++bx) {
        const int mine = plane.coefficients[static_cast<std::size_t>(by) * plane.width + bx];
        const int theirs = want[c].dc[static_cast<std::size_t>(by) * want[c].width + bx];
        if (mine != theirs) {
          return ::testing::AssertionFailure() << "plane " << c << " block (" << bx << ", " << by << "): " << mine
                                               << ", libjpeg " << theirs;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

bool same_result(const std::optional<jpeg_eighth::detail::DcImage>& a,
                 const std::optional<jpeg_eighth::detail::DcImage>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  if (!a) {
    return true;
  }
  for (std::size_t c = 0; c < a->planes.size(); ++c) {
    if (a->planes[c].coefficients != b->planes[c].coefficients) {
      return false;
    }
  }
  return a->planes.size() == b->planes.size();
}

constexpr long long NO_LIMIT = 1LL << 40;

// Makes the code counts of a Huffman table ask for two 1-bit codes, which
// leave no room for any longer code, keeping the number of symbols.
void overfill(char* counts) {
  for (int length = 16; length >= 2 && counts[0] < 2; --length) {
    while (counts[length - 1] > 0 && counts[0] < 2) {
      --counts[length - 1];
      ++counts[0];
    }
  }
}

struct Case {
  Layout layout;
  int width;
  int height;
  bool second_thread_used;  // enough data for the two threads to meet
};

TEST(JpegEighth, ReadsLibjpegsDcCoefficientsForEveryBaselineLayout) {
  const std::vector<Case> cases = {
      {{"4:4:4"}, 640, 480, true},
      {{"4:2:0", 2, 2}, 641, 479, true},
      {{"4:2:2", 2, 1}, 500, 333, true},
      {{"4:4:0", 1, 2}, 333, 500, true},
      {{"4:1:1", 4, 1}, 517, 300, true},
      {{"grey", 1, 1, true}, 640, 480, true},
      {{"4:2:0, restart every MCU", 2, 2, false, 1}, 400, 300, true},
      {{"4:2:0, restart every 7 MCUs", 2, 2, false, 7}, 640, 480, true},
      {{"grey, restart every 5 MCUs", 1, 1, true, 5}, 300, 200, true},
      {{"4:4:4, low quality", 1, 1, false, 0, false, false, false, false, 20}, 640, 480, true},
      {{"4:2:0, 1 x 1", 2, 2}, 1, 1, false},
      {{"4:4:4, 9 x 17", 1, 1}, 9, 17, false},
      {{"grey, 1 x 300", 1, 1, true}, 1, 300, false},
      {{"4:2:0, restart every MCU, 1 x 200", 2, 2, false, 1}, 1, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    const std::string jpeg = encode_with_libjpeg(grainy(c.width, c.height), c.layout);
    const std::vector<ReferencePlane> reference = dc_from_libjpeg(jpeg);
    const auto alone = jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 1);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->width, c.width);
    EXPECT_EQ(alone->height, c.height);
    EXPECT_FALSE(alone->shared);
    EXPECT_TRUE(same_dc(*alone, reference));
    const auto together = jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 2);
    ASSERT_TRUE(together.has_value());
    EXPECT_TRUE(same_dc(*together, reference));
    if (c.second_thread_used) {
      EXPECT_TRUE(together->shared);
    }
  }
}

TEST(JpegEighth, PixelsAreLibjpegsAtOneEighth) {
  // Full-resolution chroma and grey: libjpeg's 1/8 picture is the block
  // averages, so the pixels must be the same to the last bit.
  for (const Layout& layout : {Layout{"4:4:4"}, Layout{"grey", 1, 1, true}}) {
    SCOPED_TRACE(layout.name);
    const std::string jpeg = encode_with_libjpeg(grainy(803, 611), layout);
    const std::optional<RgbImage> mine = jpeg_eighth::decode(jpeg, NO_LIMIT);
    ASSERT_TRUE(mine.has_value());
    const RgbImage theirs = eighth_from_libjpeg(jpeg);
    EXPECT_EQ(mine->size(), (Size{101, 77}));
    EXPECT_EQ(mine->size(), theirs.size());
    EXPECT_TRUE(mine->pixels == theirs.pixels);
  }
  // Subsampled chroma: libjpeg sharpens it with part of the detail at this
  // scale; the averages stay close.
  const std::string jpeg = encode_with_libjpeg(grainy(803, 611), {"4:2:0", 2, 2});
  const std::optional<RgbImage> mine = jpeg_eighth::decode(jpeg, NO_LIMIT);
  ASSERT_TRUE(mine.has_value());
  const RgbImage theirs = eighth_from_libjpeg(jpeg);
  ASSERT_EQ(mine->size(), theirs.size());
  long long total = 0;
  for (std::size_t i = 0; i < theirs.pixels.size(); ++i) {
    total += std::abs(mine->pixels[i] - theirs.pixels[i]);
  }
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(theirs.pixels.size()), 2.0);
}

TEST(JpegEighth, DeclinesWhatItDoesNotRead) {
  const RgbImage picture = grainy(320, 240);
  const std::string good = encode_with_libjpeg(picture, {"4:2:0", 2, 2});
  std::string junk_before_end = good;
  junk_before_end.insert(junk_before_end.size() - 2, std::string(16, '\x55'));
  std::string no_end = good.substr(0, good.size() - 2);
  // A Huffman table with more short codes than their length can hold (two
  // 1-bit codes would leave no room for longer ones): its symbol count is
  // unchanged, so only the code space tells.
  std::string overfull = good;
  const std::size_t dht = overfull.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  overfill(overfull.data() + dht + 5);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"progressive", encode_with_libjpeg(picture, {"progressive", 2, 2, false, 0, true})},
      {"arithmetic coding", encode_with_libjpeg(picture, {"arithmetic", 2, 2, false, 0, false, true})},
      {"stored as RGB", encode_with_libjpeg(picture, {"rgb", 1, 1, false, 0, false, false, true})},
      {"CMYK", encode_with_libjpeg(picture, {"cmyk", 1, 1, false, 0, false, false, false, true})},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"cut in the headers", good.substr(0, 300)},
      {"no end of image", no_end},
      {"junk before the end of image", junk_before_end},
      {"Huffman codes overflowing their lengths", overfull},
      {"empty", ""},
      {"PNG", fixture_bytes("photo.png")},
      {"text named .jpg", fixture_bytes("not-an-image.jpg")},
      {"CMYK fixture", fixture_bytes("cmyk.jpg")},
      {"truncated fixture", fixture_bytes("truncated.jpg")},
  };
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(jpeg_eighth::detail::read_dc(bytes, NO_LIMIT, 1).has_value());
    EXPECT_FALSE(jpeg_eighth::detail::read_dc(bytes, NO_LIMIT, 2).has_value());
    EXPECT_FALSE(jpeg_eighth::decode(bytes, NO_LIMIT).has_value());
  }
  // Over the pixel limit: declined from the header.
  EXPECT_FALSE(jpeg_eighth::decode(good, 320LL * 240 - 1).has_value());
  EXPECT_TRUE(jpeg_eighth::decode(good, 320LL * 240).has_value());
  EXPECT_TRUE(jpeg_eighth::decode(fixture_bytes("photo.jpg"), NO_LIMIT).has_value());
}

TEST(JpegEighth, ALaterTableDefinitionReplacesAnEarlierOne) {
  // An unusable table defined first and then defined again properly before
  // the scan: libjpeg builds only what the scan uses, so the file is fine.
  const std::string good = encode_with_libjpeg(grainy(320, 240), {"4:2:0", 2, 2});
  const std::size_t dht = good.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  const std::size_t length =
      2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(good[dht + 2])) << 8 |
           static_cast<std::uint8_t>(good[dht + 3]));
  std::string broken_first = good.substr(dht, length);
  overfill(broken_first.data() + 5);
  const std::string redefined = good.substr(0, dht) + broken_first + good.substr(dht);
  const auto read = jpeg_eighth::detail::read_dc(redefined, NO_LIMIT, 1);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(same_dc(*read, dc_from_libjpeg(redefined)));
}

TEST(JpegEighth, TwoThreadsDeclineJunkAfterTheLastBlockAsOneDoes) {
  // 64 blocks of "00", the second thread meeting the first at once in the
  // middle. After the last block, a byte that is no padding: a walk from the
  // start finds 8 bits too many and declines. From the middle, the second
  // thread cannot read the ones, steps over them, and finds one more block in
  // the last bits: that block must not be taken for the end of the data.
  const std::string blocks(128, '0');
  const std::string clean = hand_made_jpeg(64, 64, blocks);
  const auto read = jpeg_eighth::detail::read_dc(clean, NO_LIMIT, 2);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->shared);
  for (const char* junk : {"11111100", "11110011"}) {
    SCOPED_TRACE(junk);
    const std::string jpeg = hand_made_jpeg(64, 64, blocks + junk);
    EXPECT_FALSE(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 1).has_value());
    EXPECT_FALSE(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 2).has_value());
  }
  // From the middle on, bits that are no code wherever a block is tried (a
  // one is no DC code, "0" then a one no AC code): the second thread records
  // nothing, the first waits for it to finish, then declines alone.
  std::string no_code;
  for (int i = 0; i < 6; ++i) {
    no_code += "11111110";
  }
  const std::string jpeg = hand_made_jpeg(64, 64, std::string(64, '0') + no_code);
  EXPECT_FALSE(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 1).has_value());
  EXPECT_FALSE(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 2).has_value());
}

TEST(JpegEighth, TakesThreeComponentsForYCbCrOnlyWhenLibjpegDoes) {
  using namespace std::string_literals;
  const std::string jfif = segment(0xE0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
  // Too short for libjpeg to count it as a JFIF marker.
  const std::string short_jfif = segment(0xE0, "JFIF\0"s);
  const std::string adobe_rgb = segment(0xEE, "Adobe\0\x64\0\0\0\0\0"s);
  const std::vector<int> ycc_ids = {1, 2, 3};
  const std::vector<int> rgb_ids = {'R', 'G', 'B'};
  struct Header {
    const char* name;
    std::string segments;
    std::vector<int> ids;
    bool ycc;
  };
  const std::vector<Header> headers = {
      {"JFIF", jfif, ycc_ids, true},
      {"JFIF and an Adobe marker saying RGB", jfif + adobe_rgb, ycc_ids, true},
      {"JFIF and ids R, G, B", jfif, rgb_ids, true},
      {"ids R, G, B", "", rgb_ids, false},
      {"Adobe marker saying RGB", adobe_rgb, ycc_ids, false},
      {"short JFIF and an Adobe marker saying RGB", short_jfif + adobe_rgb, ycc_ids, false},
      {"short JFIF and ids R, G, B", short_jfif, rgb_ids, false},
  };
  for (const Header& header : headers) {
    SCOPED_TRACE(header.name);
    const std::string jpeg = hand_made_jpeg(8, 8, "000000", header.segments, header.ids);
    ASSERT_EQ(colour_space_from_libjpeg(jpeg), header.ycc ? JCS_YCbCr : JCS_RGB);
    EXPECT_EQ(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 1).has_value(), header.ycc);
  }
}

TEST(JpegEighth, DeclinesSidesLibjpegRefuses) {
  // libjpeg refuses a side over 65500 pixels, however few pixels in all.
  struct Sides {
    int width;
    int height;
    bool read;
  };
  for (const Sides& sides : {Sides{65500, 8, true}, Sides{65501, 8, false}, Sides{8, 65500, true},
                             Sides{8, 65501, false}}) {
    SCOPED_TRACE(std::to_string(sides.width) + " x " + std::to_string(sides.height));
    const std::string jpeg = hand_made_jpeg(sides.width, sides.height, std::string(2 * 8188, '0'));
    EXPECT_EQ(jpeg_eighth::detail::read_dc(jpeg, NO_LIMIT, 1).has_value(), sides.read);
  }
}

TEST(JpegEighth, TwoThreadsAgreeWithOneOnDamagedData) {
  // Damage anywhere must give the same outcome whether or not the second
  // thread's record is used: declined by both, or the same coefficients.
  const std::string good = encode_with_libjpeg(grainy(480, 360), {"4:2:0", 2, 2});
  const std::string with_restarts = encode_with_libjpeg(grainy(480, 360), {"4:2:0 rst", 2, 2, false, 4});
  for (const std::string* original : {&good, &with_restarts}) {
    for (int step = 1; step < 20; ++step) {
      std::string damaged = *original;
      const std::size_t at = damaged.size() * static_cast<std::size_t>(step) / 20;
      for (std::size_t i = at; i < std::min(damaged.size() - 2, at + 3); ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
      }
      SCOPED_TRACE(at);
      EXPECT_TRUE(same_result(jpeg_eighth::detail::read_dc(damaged, NO_LIMIT, 1),
                              jpeg_eighth::detail::read_dc(damaged, NO_LIMIT, 2)));
    }
  }
}

struct Store {
  vtrv::test::TempDir temp;
  ImageStore store{temp.path() / "cache", [](const std::string& url) -> std::string {
                     throw std::runtime_error("unexpected download of " + url);
                   }};
};

TEST(JpegEighth, ThumbnailsOfLargePhotosGoThroughIt) {
  Store s;
  // Red | green | blue thirds, large enough to be read at one eighth.
  const fs::path wide = s.temp.path() / "wide.jpg";
  vtrv::test::write_text(
      wide, encode_with_libjpeg(stripes(1800, 600, {{230, 20, 20}, {20, 200, 20}, {20, 20, 230}}), {"4:2:0", 2, 2}));
  const RgbImage thumb = thumbnail(wide.string(), s.store, {60, 80});
  EXPECT_EQ(thumb.size(), (Size{60, 80}));
  EXPECT_TRUE(near_colour(thumb, 0, 0, {20, 200, 20}, 16));
  EXPECT_TRUE(near_colour(thumb, 59, 79, {20, 200, 20}, 16));
  EXPECT_TRUE(near_colour(thumb, 30, 40, {20, 200, 20}, 16));

  // What it declines still makes a thumbnail through libvips...
  const fs::path progressive = s.temp.path() / "progressive.jpg";
  vtrv::test::write_text(progressive,
                         encode_with_libjpeg(solid(1600, 1200, {40, 90, 160}), {"p", 2, 2, false, 0, true}));
  EXPECT_TRUE(near_colour(thumbnail(progressive.string(), s.store, {60, 80}), 30, 40, {40, 90, 160}, 8));

  // ...or fails with libvips' error: a large JPEG cut short is damaged.
  const std::string whole = encode_with_libjpeg(grainy(1600, 1200), {"4:2:0", 2, 2});
  const fs::path cut = s.temp.path() / "cut.jpg";
  vtrv::test::write_text(cut, whole.substr(0, whole.size() * 2 / 3));
  try {
    thumbnail(cut.string(), s.store, {60, 80});
    ADD_FAILURE() << "a truncated JPEG made a thumbnail";
  } catch (const ImageError& error) {
    EXPECT_EQ(error.kind(), ImageError::Kind::unreadable);
    EXPECT_EQ(std::string(error.what()), DAMAGED_MESSAGE);
  }
}

}  // namespace
}  // namespace vtrv::content
