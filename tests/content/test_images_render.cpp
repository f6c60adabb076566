// Post image rendering: geometry on real pixels, the template, the text
// helpers and the files of a post.
#include "app/content/post_jpeg.hpp"
#include "app/content/render.hpp"
#include "app/logging/logging_setup.hpp"

#include "tests/content/test_images_support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;
using vtrv::models::Product;

namespace {

// Checks post rendering on real pixels and on computed layouts. Solid or striped pictures and
// fixture files go through fitting, single rendering, previews and the template, and the results
// are compared with positions worked out by hand. Template tests usually take positions from
// detail::layout_template and then sample the output of apply_template at those positions, so
// measuring and drawing are held to the same numbers. The last tests run build_post_images in a
// temporary folder and check names, leftovers, messages and downloads. One font book is shared by
// the tests, because the expected widths hold only if the renderer measures with the same fonts.
constexpr Colour PHOTO{200, 60, 40};
constexpr Colour DARKENED{110, 33, 22};  // 55 %

// The book is built on the first call and lives until the program ends, so a pointer to it stored
// in options stays valid. Sharing it lets a test measure a text with the very fonts the layout
// used.
FontBook& test_fonts() {
  static FontBook book(FontSearch{"",
                                  {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
                                  {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}});
  return book;
}

// 749.9 against 999.9 is a quarter off, which is where the "%25" of the badge test comes from. The
// title also decides the output folder name expected further down, so changing these values breaks
// several tests.
Product discounted() {
  Product p;
  p.title = "Kadın Deri Omuz Çantası";
  p.sale_price = 749.9;
  p.list_price = 999.9;
  return p;
}

// The first and last rows of column x that hold the photo's own colour.
std::pair<int, int> photo_rows(const RgbImage& image, int x) {
  // Both stay -1 when no row matches, so a missing photo cannot be mistaken for one that starts at
  // row 0. The last row is inclusive.
  int first = -1;
  int last = -1;
  for (int y = 0; y < image.height; ++y) {
    if (near_colour(image, x, y, PHOTO, 6)) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

TEST(FitToCanvas, SquarePhotoOnFourFive) {
  // The photo is scaled to the full width, giving 1080 x 1080. The 270 rows left over are split
  // evenly, so it starts at row 135 and ends at 135 + 1080 - 1 = 1214.
  const RgbImage out = fit_to_canvas(solid(1000, 1000, PHOTO), {1080, 1350});
  EXPECT_EQ(out.size(), (Size{1080, 1350}));
  EXPECT_EQ(photo_rows(out, 540), std::make_pair(135, 1214));
  EXPECT_TRUE(near_colour(out, 540, 60, DARKENED, 3));
  EXPECT_TRUE(near_colour(out, 540, 1300, DARKENED, 3));
  EXPECT_TRUE(near_colour(out, 0, 700, PHOTO, 6));
  EXPECT_TRUE(near_colour(out, 1079, 700, PHOTO, 6));
}

TEST(FitToCanvas, WidePhotoOnSquare) {
  // At 1080 wide the 4:1 photo is 270 rows high. It starts at (1080 - 270) / 2 = 405 and ends at
  // 405 + 269 = 674, so row 200 shows background.
  const RgbImage out = fit_to_canvas(solid(2000, 500, PHOTO), {1080, 1080});
  EXPECT_EQ(photo_rows(out, 300), std::make_pair(405, 674));
  EXPECT_TRUE(near_colour(out, 300, 200, DARKENED, 3));
}

TEST(FitToCanvas, BackgroundIsABlurredDarkenedCopy) {
  // Left half white, right half black: the background shows a soft ramp, the
  // foreground a hard edge.
  const RgbImage out = fit_to_canvas(stripes(400, 100, {{255, 255, 255}, {0, 0, 0}}), {1080, 1080});
  // The fitted photo covers rows 405 to 674 only, so row 100 is pure background. Columns 100 and
  // 980 are far enough from the middle to show the flat colour of their half.
  const std::uint8_t* left = out.at(100, 100);
  const std::uint8_t* right = out.at(980, 100);
  EXPECT_NEAR(left[0], 140, 4);  // 255 * 0.55
  EXPECT_NEAR(right[0], 0, 4);
  // Across the middle the background changes over many pixels.
  int ramp = 0;
  // The colour edge falls near column 540. The limits 10 and 130 leave out the flat ends at 0 and
  // 140, so only blended pixels count; an edge without blur would give almost none.
  for (int x = 440; x < 640; ++x) {
    const int v = out.at(x, 100)[0];
    if (v > 10 && v < 130) ++ramp;
  }
  EXPECT_GT(ramp, 60);
  // Row 540 lies inside the fitted photo. Ten columns to either side of the edge the colours are
  // already back to white and black, which a blurred foreground would not manage.
  EXPECT_TRUE(near_colour(out, 530, 540, {255, 255, 255}, 8));
  EXPECT_TRUE(near_colour(out, 550, 540, {0, 0, 0}, 8));
}

TEST(FitToCanvas, ExtremeShapes) {
  // Fitting these shapes can leave less than one pixel: 1 x 10000 brought down to 1350 rows is
  // 0.135 columns wide, and 10000 x 1 at 1080 columns is 0.108 rows high. Rendering must still
  // give a full canvas.
  for (const Size shape : {Size{1, 1}, Size{1, 10000}, Size{10000, 1}, Size{3, 2}}) {
    SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
    for (const auto& aspect : ASPECTS) {
      const RgbImage out = fit_to_canvas(solid(shape.width, shape.height, PHOTO), aspect.canvas);
      EXPECT_EQ(out.size(), aspect.canvas);
    }
  }
  // A single pixel becomes the whole width.
  const RgbImage dot = fit_to_canvas(solid(1, 1, PHOTO), {1080, 1350});
  // One pixel has the same square shape as the 1000 x 1000 photo above, so it fills the same rows.
  EXPECT_EQ(photo_rows(dot, 540), std::make_pair(135, 1214));
}

TEST(RenderSingle, GeometryHoldsThroughDecodingAndShrinkOnLoad) {
  vtrv::test::TempDir dir;
  // 4000 x 1000 is decoded at half size for a 1080-wide canvas.
  const fs::path wide = dir / "wide.jpg";
  vtrv::test::write_text(wide, encode_jpeg(solid(4000, 1000, PHOTO), 95));
  // The template is switched off because its gradient and texts would change the photo's own
  // colour in the rows being measured.
  const RenderOptions plain{.aspect = "1:1", .use_template = false};
  const RgbImage square = render_single(wide.string(), Product{}, ImageStore{}, plain);
  // 4000 x 1000 has the same 4:1 shape as the 2000 x 500 photo above, so the rows must be the
  // same. A slip in the size after the reduced decode would move them.
  EXPECT_EQ(photo_rows(square, 300), std::make_pair(405, 674));
  // An unknown aspect renders as 4:5.
  EXPECT_EQ(render_single(wide.string(), Product{}, ImageStore{}, {.aspect = "2:3", .use_template = false}).size(),
            (Size{1080, 1350}));
  EXPECT_EQ(render_single(fixture("animated.gif").string(), Product{}, ImageStore{}, {.aspect = "9:16"}).size(),
            (Size{1080, 1920}));
}

// A single render lets the ImageError reach its caller for a cut-off file, an empty source and an
// oversized picture. build_post_images differs: it skips a failing source and carries on.
TEST(RenderSingle, LoadingFailuresPropagate) {
  EXPECT_THROW(render_single(fixture("truncated.jpg").string(), Product{}, ImageStore{}), ImageError);
  EXPECT_THROW(render_single("", Product{}, ImageStore{}), ImageError);
  EXPECT_THROW(render_single(fixture("bomb-6000x5000.png").string(), Product{}, ImageStore{}), ImageError);
}

TEST(RenderPreview, ScaledToTheWidth) {
  const RgbImage preview =
      render_preview(fixture("photo.jpg").string(), discounted(), ImageStore{}, {.fonts = &test_fonts()}, 330);
  // 330 * 1350 / 1080 is 412.5, and the half row is dropped, not rounded up. Without a width
  // argument the preview is 380 wide, as the next check shows.
  EXPECT_EQ(preview.size(), (Size{330, 412}));
  EXPECT_EQ(render_preview(fixture("photo.png").string(), Product{}, ImageStore{}, {.aspect = "1:1"}).size(),
            (Size{380, 380}));
}

// --- The template ---------------------------------------------------------------

TEST(Template, PriceTitleAndAccentBarStackUpwardsFromTheBottomMargin) {
  const Product product = discounted();
  const auto layout = detail::layout_template({1080, 1350}, product, {.fonts = &test_fonts()});
  const auto price_font = test_fonts().get(78, true);
  EXPECT_EQ(layout.price.text, product.price_text());
  // Positions are built from the bottom: the price ends 56 above the canvas edge, and its top is
  // the anchor from which the title and the bar are placed.
  EXPECT_DOUBLE_EQ(layout.price_top, 1350 - 56 - detail::text_height(product.price_text(), *price_font));
  EXPECT_EQ(layout.price.x, 56);
  ASSERT_EQ(layout.title_lines.size(), 1U);
  // The line height is that of "Ag" at the title size, not of the title itself, so the spacing
  // does not change with the letters a title happens to contain.
  const double line_height = detail::text_height("Ag", *test_fonts().get(46, true));
  EXPECT_DOUBLE_EQ(layout.title_lines[0].y, layout.price_top - 28 - line_height);
  EXPECT_DOUBLE_EQ(layout.accent_bar.top, layout.title_lines[0].y - 26);
  EXPECT_EQ(layout.accent_bar.left, 56);
  EXPECT_EQ(layout.accent_bar.right - layout.accent_bar.left, 96);
  EXPECT_EQ(layout.accent_bar.bottom - layout.accent_bar.top, 9);
  EXPECT_EQ(layout.gradient_height, 621);
  // Old price to the right of the price, struck through its middle.
  ASSERT_TRUE(layout.old_price.has_value());
  EXPECT_EQ(layout.old_price->text, "999,90 TL");
  // The old price starts 24 after the end of the price's advance. Its height is taken from the
  // smaller regular font, and its lower end sits 12 above that of the price.
  EXPECT_DOUBLE_EQ(layout.old_price->x, 56 + price_font->advance(product.price_text()) + 24);
  const double old_height = detail::text_height("999,90 TL", *test_fonts().get(40, false));
  EXPECT_DOUBLE_EQ(layout.old_price->y,
                   layout.price_top + detail::text_height(product.price_text(), *price_font) - old_height - 12);
  EXPECT_DOUBLE_EQ(layout.strike->top, layout.old_price->y + old_height / 2);
  EXPECT_DOUBLE_EQ(layout.strike->left, layout.old_price->x - 4);
  EXPECT_EQ(layout.strike_width, 3);
}

// Without a sale price there is nothing to compare, so the optional parts stay empty and a
// placeholder text takes the price's place. Code that draws them has to test the optionals first.
TEST(Template, NoSalePriceShowsTheInvitationAndNoBadge) {
  Product product;
  product.title = "Çanta";
  const auto layout = detail::layout_template({1080, 1080}, product, {.fonts = &test_fonts()});
  EXPECT_EQ(layout.price.text, NO_PRICE_TEXT);
  EXPECT_FALSE(layout.old_price.has_value());
  EXPECT_FALSE(layout.badge.has_value());
  EXPECT_FALSE(layout.watermark.has_value());
}

TEST(Template, EmptyTitleLeavesTheBar54AboveThePrice) {
  Product product;
  product.sale_price = 10;
  const RgbImage canvas = solid(1080, 1350, {30, 30, 30});
  const auto layout = detail::layout_template(canvas.size(), product, {.fonts = &test_fonts()});
  EXPECT_TRUE(layout.title_lines.empty());
  // With a title the bar sits 28 + line height + 26 above the price. With no lines the line height
  // drops out and 28 + 26 = 54 remains.
  EXPECT_DOUBLE_EQ(layout.price_top - layout.accent_bar.top, 54);
  // On the pixels: the bar's rows are brand orange, the rows around it are not.
  const RgbImage out = apply_template(canvas, product, {.fonts = &test_fonts()});
  // The bar is 9 rows high, so offsets 1 and 7 are inside it, while -2 and 11 are clear of its
  // edges even after rounding. Column 160 lies just past its right end at 56 + 96 = 152.
  const int top = static_cast<int>(std::lround(layout.accent_bar.top));
  EXPECT_TRUE(near_colour(out, 100, top + 1, {242, 122, 26}, 3));
  EXPECT_TRUE(near_colour(out, 100, top + 7, {242, 122, 26}, 3));
  EXPECT_FALSE(near_colour(out, 100, top - 2, {242, 122, 26}, 40));
  EXPECT_FALSE(near_colour(out, 100, top + 11, {242, 122, 26}, 40));
  EXPECT_FALSE(near_colour(out, 160, top + 4, {242, 122, 26}, 40));
}

TEST(Template, BadgeSitsInTheTopRightMargin) {
  const Product product = discounted();  // 25 %
  const RgbImage canvas = solid(1080, 1350, {40, 40, 40});
  const auto layout =
      detail::layout_template(canvas.size(), product, {.brand_color = "#0055ff", .fonts = &test_fonts()});
  // The checks below dereference the badge, so the test has to stop here if there is none.
  ASSERT_TRUE(layout.badge.has_value());
  EXPECT_EQ(layout.badge_number->text, "%25");
  EXPECT_EQ(layout.badge_word->text, "İNDİRİM");
  EXPECT_DOUBLE_EQ(layout.badge->right, 1080 - 56);
  EXPECT_DOUBLE_EQ(layout.badge->top, 56);
  const RgbImage out = apply_template(canvas, product, {.brand_color = "#0055ff", .fonts = &test_fonts()});
  // Brand blue at opacity 245 over the grey, just inside the left edge.
  const Colour badge{(0 * 245 + 40 * 10) / 255, (0x55 * 245 + 40 * 10) / 255, (255 * 245 + 40 * 10) / 255};
  // With 0x55 = 85 the expected blend is (1, 83, 246); green, for example, is (85 * 245 + 40 * 10)
  // / 255 = 83. Column 1024, used below, is the right margin, 1080 - 56.
  const int mid = static_cast<int>((layout.badge->top + layout.badge->bottom) / 2);
  EXPECT_TRUE(near_colour(out, static_cast<int>(layout.badge->left) + 4, mid, badge, 3));
  EXPECT_TRUE(near_colour(out, 1024 - 4, mid, badge, 3));
  // Outside: the margin is untouched.
  EXPECT_TRUE(near_colour(out, 1024 + 6, mid, {40, 40, 40}, 0));
  EXPECT_TRUE(near_colour(out, 900, 50, {40, 40, 40}, 0));
  // The white number is inside the badge.
  int white = 0;
  // Badge pixels have blue near 246 but red near 1, so asking for both channels above 240 counts
  // the white lettering and not the badge itself.
  for (int y = static_cast<int>(layout.badge->top); y < mid; ++y)
    for (int x = static_cast<int>(layout.badge->left); x < 1024; ++x)
      if (out.at(x, y)[0] > 240 && out.at(x, y)[2] > 240) ++white;
  EXPECT_GT(white, 300);
}

TEST(Template, WatermarkIsRightAlignedAndBlankOneIsNotDrawn) {
  Product product;
  product.sale_price = 99;
  const RgbImage canvas = solid(1080, 1350, {90, 90, 90});
  const TemplateOptions with{.watermark = "@vitrova.shop", .fonts = &test_fonts()};
  const auto layout = detail::layout_template(canvas.size(), product, with);
  ASSERT_TRUE(layout.watermark.has_value());
  const auto font = test_fonts().get(26, false);
  // Alignment uses the advance of the text, so the left position depends on its length while the
  // end stays at 1024. The watermark keeps 30 below it, less than the 56 the price keeps.
  EXPECT_DOUBLE_EQ(layout.watermark->x + font->advance("@vitrova.shop"), 1080 - 56);
  EXPECT_DOUBLE_EQ(layout.watermark->y, 1350 - 30 - detail::text_height("@vitrova.shop", *font));

  // The same canvas without a watermark serves as the reference. Pixels that are more than 20
  // lighter in the marked copy can only come from the watermark, whatever the gradient does
  // beneath it.
  const RgbImage plain = apply_template(canvas, product, {.fonts = &test_fonts()});
  const RgbImage marked = apply_template(canvas, product, with);
  int rightmost = -1;
  int leftmost = 1080;
  for (int y = 1250; y < 1350; ++y)
    for (int x = 540; x < 1080; ++x)
      if (marked.at(x, y)[0] > plain.at(x, y)[0] + 20) {
        rightmost = std::max(rightmost, x);
        leftmost = std::min(leftmost, x);
      }
  // The last letter's ink may stop a little before its advance, hence the 4 pixels of slack on the
  // left of the margin and none on the right.
  EXPECT_GE(rightmost, 1024 - 4);
  EXPECT_LE(rightmost, 1024);
  EXPECT_NEAR(leftmost, layout.watermark->x, 4);

  // A watermark of spaces counts as no watermark: the output has to match the plain one byte for
  // byte.
  const RgbImage spaces = apply_template(canvas, product, {.watermark = "   ", .fonts = &test_fonts()});
  EXPECT_EQ(spaces.pixels, plain.pixels);
}

TEST(Template, GradientDarkensTheBottomBand) {
  Product product;
  product.sale_price = 5;
  // At opacity 232 black leaves 23 parts of 255, and 100 * 23 / 255 is 9, the grey expected in the
  // last row.
  const RgbImage out = apply_template(solid(1080, 1350, {100, 100, 100}), product, {.fonts = &test_fonts()});
  // Column 1060 is right of every element.
  EXPECT_TRUE(near_colour(out, 1060, 1349, {9, 9, 9}, 1));              // opacity 232
  // Row 729 is the first of the 621 rows of the band and row 728 is the last one outside it. Both
  // keep the photo's grey, so the band starts without a visible edge.
  EXPECT_TRUE(near_colour(out, 1060, 1350 - 621, {100, 100, 100}, 0));  // opacity 0
  EXPECT_TRUE(near_colour(out, 1060, 1350 - 622, {100, 100, 100}, 0));
  EXPECT_LT(out.at(1060, 1200)[0], out.at(1060, 1000)[0]);
}

TEST(Template, BrandColourParsingNeverFails) {
  Product product;
  const RgbImage canvas = solid(1080, 1080, {0, 0, 0});
  for (const char* colour : {"red", "#12345", "", "#GGGGGG", "\xFF\xFE"}) {
    SCOPED_TRACE(colour);
    const auto layout =
        detail::layout_template(canvas.size(), product, {.brand_color = colour, .fonts = &test_fonts()});
    // A colour name, a wrong digit count, an empty text, letters beyond F and bytes that are not
    // UTF-8 all end in the default orange instead of an error.
    EXPECT_EQ(layout.accent, (Rgb{242, 122, 26}));
    EXPECT_EQ(apply_template(canvas, product, {.brand_color = colour, .fonts = &test_fonts()}).size(), canvas.size());
  }
}

TEST(Template, HostileTextsRender) {
  const RgbImage canvas = solid(1080, 1350, {50, 60, 70});
  // The titles cover an empty text, 500 letters without a break, two overlong words, emoji,
  // right-to-left script, broken UTF-8 and control characters. Only the size is checked, since the
  // point is that rendering finishes.
  for (const std::string& title :
       {std::string(), std::string(500, 'x'), std::string(500, 'W').insert(250, " "),
        std::string("Yeni sezon \xF0\x9F\x94\xA5\xF0\x9F\x91\x9C çanta"),
        std::string("\xD8\xAD\xD9\x82\xD9\x8A\xD8\xA8\xD8\xA9 \xD8\xAC\xD9\x84\xD8\xAF\xD9\x8A\xD8\xA9 نسائية"),
        std::string("bad \xC3\x28 utf8 \xFF"), std::string("tab\tand\nnewline")}) {
    Product product = discounted();
    product.title = title;
    // Using the text as the watermark too sends it through the single-line path as well as the
    // wrapped title path.
    const RgbImage out = apply_template(canvas, product, {.watermark = title, .fonts = &test_fonts()});
    EXPECT_EQ(out.size(), canvas.size());
  }
}

TEST(Template, BuiltInFontIsUsedWhenNoFontExists) {
  // The book gets no font files at all, so lettering can only come from the fallback. Layout and
  // drawing must use this same book, or the scanned rows would not match the drawn price.
  FontBook none(FontSearch{"/nonexistent", {}, {}, false});
  const RgbImage canvas = solid(1080, 1350, {0, 0, 0});
  const RgbImage out = apply_template(canvas, discounted(), {.fonts = &none});
  const auto layout = detail::layout_template(canvas.size(), discounted(), {.fonts = &none});
  int lit = 0;
  for (int y = static_cast<int>(layout.price_top); y < 1350 - 56; ++y)
    for (int x = 56; x < 400; ++x)
      if (out.at(x, y)[0] > 200) ++lit;
  EXPECT_GT(lit, 200);
}

TEST(Template, TitleLinesAreDrawnWithinTheWidthTheyWereMeasuredFor) {
  // Kerned text is narrower than its letters side by side: the wrap measures
  // with the same layout that draws, so a full first line ends inside the
  // right margin and the second line keeps the words that fit.
  Product product = discounted();
  product.title = "Tommy Vay Toka Tavan Yatay Volan Kadın Yeni Sezon Kışlık Uzun Yün Kaban Yünlü Kumaş";
  const RgbImage canvas = solid(1080, 1350, {0, 0, 0});
  const auto layout = detail::layout_template(canvas.size(), product, {.fonts = &test_fonts()});
  ASSERT_EQ(layout.title_lines.size(), 2U);
  const auto font = test_fonts().get(46, true);
  for (const auto& line : layout.title_lines) {
    EXPECT_LE(font->advance(line.text), 1080 - 2 * 56) << line.text;
  }
  // Nothing of the first line is drawn past the margin, and it reaches close to it.
  const RgbImage out = apply_template(canvas, product, {.fonts = &test_fonts()});
  const auto& first = layout.title_lines.front();
  int rightmost = 0;
  // The scan starts at the line's own top, which keeps the accent bar out of it: the bar begins 26
  // above the line and is 9 high.
  for (int y = static_cast<int>(first.y); y < static_cast<int>(first.y) + 46; ++y)
    for (int x = 0; x < 1080; ++x)
      if (out.at(x, y)[0] > 60) rightmost = std::max(rightmost, x);
  EXPECT_LE(rightmost, 1024);
  EXPECT_GT(rightmost, 1024 - 80);
  // The measured advance of a line is what is drawn: its ink ends at the advance.
  EXPECT_NEAR(rightmost + 1, 56 + font->ink_box(first.text).right, 2);
}

// The columns of `image` in rows [top, bottom) that something lighter than
// `threshold` reaches, rightmost first.
int rightmost_lit(const RgbImage& image, int top, int bottom, int threshold) {
  // Rows are cut to the image, so callers may pass a range that runs past it. Only the red channel
  // is read, which is enough for white text on black. With nothing lit the result is -1.
  int rightmost = -1;
  for (int y = std::max(0, top); y < std::min(image.height, bottom); ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y)[0] > threshold) rightmost = std::max(rightmost, x);
  return rightmost;
}

TEST(Template, OverlongFirstWordIsCutWithAnEllipsisInEveryAspect) {
  const auto font = test_fonts().get(46, true);
  // Neither first word contains a space, so wrapping cannot break it: one is a run of wide
  // letters, the other a web address as a product title might hold it.
  for (const std::string& title : {std::string(60, 'K') + " Deri Çanta",
                                   std::string("https://www.trendyol.com/marka/kadin-deri-omuz-cantasi-p-123456789?"
                                               "boutiqueId=61&merchantId=968")}) {
    for (const Aspect& aspect : ASPECTS) {
      SCOPED_TRACE(std::string(aspect.name) + " " + title);
      const Size canvas = aspect.canvas;
      Product product;
      product.title = title;
      product.sale_price = 749.9;
      const auto layout = detail::layout_template(canvas, product, {.fonts = &test_fonts()});
      ASSERT_FALSE(layout.title_lines.empty());
      const std::string& first = layout.title_lines.front().text;
      // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the string and not
      // its last character.
      EXPECT_EQ(first.substr(first.size() - 3), "\xE2\x80\xA6");
      for (const auto& line : layout.title_lines) {
        EXPECT_LE(line.x + font->advance(line.text), canvas.width - 56) << line.text;
      }
      // Nothing of the title is drawn past the right margin.
      const RgbImage out =
          apply_template(solid(canvas.width, canvas.height, {0, 0, 0}), product, {.fonts = &test_fonts()});
      const int top = static_cast<int>(layout.title_lines.front().y);
      // 60 rows below the top of the last line leave room for letters of size 46 together with
      // their descenders.
      const int bottom = static_cast<int>(layout.title_lines.back().y) + 60;
      EXPECT_LE(rightmost_lit(out, top, bottom, 60), canvas.width - 56);
    }
  }
}

TEST(Template, LongPriceLineShrinksInsideTheCanvasAndClearOfTheWatermark) {
  Product product;
  product.title = "Kadın Deri Omuz Çantası";
  product.sale_price = 1234567.89;
  product.list_price = 1499999.00;
  // The old price and its strike are laid out only for a discount; without one the rest of the
  // test would have nothing to measure.
  ASSERT_TRUE(product.has_discount());
  // Measures at the size stored in the item, since the layout may have shrunk it. Horizontally it
  // uses the advance, vertically the ink, because item.y is the top of the text's layout and the
  // ink starts lower.
  const auto box = [](const detail::TextItem& item) {
    const auto font = test_fonts().get(item.size, item.bold);
    const InkBox ink = font->ink_box(item.text);
    return detail::Rect{item.x, item.y + ink.top, item.x + font->advance(item.text), item.y + ink.bottom};
  };
  const auto overlap = [](const detail::Rect& a, const detail::Rect& b) {
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  for (const std::string watermark : {"", "@vitrova.magaza"}) {
    for (const Aspect& aspect : ASPECTS) {
      SCOPED_TRACE(std::string(aspect.name) + " watermark '" + watermark + "'");
      const Size canvas = aspect.canvas;
      const TemplateOptions options{.watermark = watermark, .fonts = &test_fonts()};
      const auto layout = detail::layout_template(canvas, product, options);
      ASSERT_TRUE(layout.old_price && layout.strike);
      const detail::Rect price = box(layout.price);
      const detail::Rect old_price = box(*layout.old_price);
      // The strike's top holds the middle of the line, so half of its width goes to either side to
      // get the area it covers.
      const detail::Rect strike{layout.strike->left, layout.strike->top - layout.strike_width / 2, layout.strike->right,
                                layout.strike->top + layout.strike_width / 2};
      for (const detail::Rect& r : {price, old_price, strike}) {
        EXPECT_GE(r.left, 56);
        EXPECT_LE(r.right, canvas.width - 56);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.bottom, canvas.height - 30);
      }
      EXPECT_FALSE(overlap(price, old_price));
      // 78 is the full size of the price; the ordinary price at the end of this test still gets
      // it, along with 40 for the old price.
      EXPECT_LT(layout.price.size, 78);  // it had to shrink
      // The old price stays beside the price, struck through.
      EXPECT_GT(old_price.left, price.right);
      EXPECT_GT(layout.strike->top, old_price.top);
      EXPECT_LT(layout.strike->top, old_price.bottom);
      // The first pass has an empty watermark and skips this block; the price line then only has
      // to respect the margins.
      if (layout.watermark) {
        const detail::Rect mark = box(*layout.watermark);
        for (const detail::Rect& r : {price, old_price, strike}) {
          EXPECT_FALSE(overlap(r, mark));
          // The watermark sits under the price line's right end: the line
          // ends before it starts.
          EXPECT_LT(r.right, mark.left);
        }
      }
      // On the pixels: nothing past the right margin.
      const RgbImage out = apply_template(solid(canvas.width, canvas.height, {0, 0, 0}), product, options);
      EXPECT_LE(rightmost_lit(out, static_cast<int>(layout.price_top) - 10, canvas.height, 60), canvas.width - 56);
    }
  }
  // An ordinary price keeps its full size.
  const auto ordinary =
      detail::layout_template({1080, 1350}, discounted(), {.watermark = "@vitrova.magaza", .fonts = &test_fonts()});
  EXPECT_EQ(ordinary.price.size, 78);
  EXPECT_EQ(ordinary.old_price->size, 40);
}

// Undoes the sRGB transfer curve, which is a straight line near black and a power curve above it.
// Contrast has to be computed from linear light, not from stored pixel values.
double luminance_of(double v) {
  v /= 255.0;
  const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return linear;  // grey: every channel the same
}

TEST(Template, TitleStandsOutOnAWhitePhotoInEveryAspect) {
  for (const Aspect& aspect : ASPECTS) {
    SCOPED_TRACE(aspect.name);
    const Size canvas = aspect.canvas;
    Product product = discounted();
    product.title = "Ag Çanta";
    const auto layout = detail::layout_template(canvas, product, {.fonts = &test_fonts()});
    const RgbImage out =
        apply_template(solid(canvas.width, canvas.height, {255, 255, 255}), product, {.fonts = &test_fonts()});
    const auto font = test_fonts().get(46, true);
    const int top = static_cast<int>(layout.title_lines.front().y + font->ink_box("Ag Çanta").top);
    const int bottom = static_cast<int>(std::ceil(layout.title_lines.back().y + font->ink_box("Ag Çanta").bottom));
    // The band is the same across a row: the background under the title is
    // what the row shows right of every text.
    int lightest = 0;
    // The lightest row behind the title is the worst case for white text, so passing there covers
    // the other rows as well. Column width - 60 is still inside the right margin.
    for (int y = top; y <= bottom; ++y) lightest = std::max<int>(lightest, out.at(canvas.width - 60, y)[0]);
    // The title's colour (white at 245 of 255) over that background.
    const double text = 245 + 10.0 * lightest / 255;
    // A background of 100 gives a text value of 248.9 and a contrast of about 5.6, which passes; a
    // background of 120 gives about 4.2 and fails.
    const double contrast = (luminance_of(text) + 0.05) / (luminance_of(lightest) + 0.05);
    EXPECT_GE(contrast, 4.5) << "background " << lightest;
    // The price is white on a band at least as dark.
    for (int y = static_cast<int>(layout.price_top); y < canvas.height - 56; ++y) {
      EXPECT_LE(out.at(canvas.width - 60, y)[0], lightest);
    }
    // Above the texts the photo keeps the plain gradient: only the rows just
    // over the title are darkened more.
    const int band_top = canvas.height - layout.gradient_height;
    const int untouched = top - 60;
    for (int y = band_top; y < untouched; y += 7) {
      // Opacity grows with the power 1.5 of the distance down the band, from 0 in its first row to
      // 232 in its last. Halfway down it is 232 * 0.354, cut to 82, which leaves white at 173.
      const int alpha = static_cast<int>(232 * std::pow((y - band_top) / double(layout.gradient_height - 1), 1.5));
      EXPECT_EQ(out.at(canvas.width - 60, y)[0], (255 * (255 - alpha) + 127) / 255) << "row " << y;
    }
  }
}

// --- Text helpers ---------------------------------------------------------------

TEST(Wrap, TwoLinesAndAnEllipsisWhenTheTitleIsLonger) {
  const auto font = test_fonts().get(46, true);
  const double width = 1080 - 2 * 56;
  const std::string title =
      "Kadın Hakiki Deri Büyük Boy Omuz ve Sırt Çantası Fermuarlı Çok Bölmeli Günlük Kullanım İçin Kahverengi";
  const auto lines = detail::wrap(title, *font, width, 2);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_LE(font->advance(lines[0]), width);
  EXPECT_LE(font->advance(lines[1]), width);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "\xE2\x80\xA6");
  // The byte before the three-byte ellipsis must not be a space, so a cut between words drops the
  // space too.
  EXPECT_NE(lines[1][lines[1].size() - 4], ' ');
  // rfind with position 0 can only match at the start, which makes this a prefix test: the first
  // line is the title's own beginning, unchanged.
  EXPECT_EQ(title.rfind(lines[0], 0), 0U);

  // Runs of spaces shrink to one and the ends are trimmed. A text of nothing but blanks gives no
  // lines, not one empty line, and so does not reserve height for a title.
  EXPECT_EQ(detail::wrap("  Kısa   başlık ", *font, width, 2), std::vector<std::string>{"Kısa başlık"});
  EXPECT_TRUE(detail::wrap(" \t ", *font, width, 2).empty());
  // A single word wider than the line is cut at its width with an ellipsis,
  // and the words after it go on the next line.
  const std::string word(30, 'M');
  ASSERT_GT(font->advance(word), width);
  const auto cut = detail::wrap(word + " Çanta", *font, width, 2);
  ASSERT_EQ(cut.size(), 2U);
  EXPECT_LE(font->advance(cut[0]), width);
  // Guards against cutting too early: the shortened word has to come within about three letters of
  // the full width.
  EXPECT_GT(font->advance(cut[0] + "M"), width - font->advance("M") * 2);
  EXPECT_EQ(cut[0].substr(cut[0].size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(cut[1], "Çanta");
}

TEST(Wrap, DroppedWordsWithoutOverflowGetNoEllipsis) {
  const auto font = test_fonts().get(46, true);
  const std::string six(6, 'M');
  // A line holds ten letters, so two words of six never share one. The whole text is 18 letters
  // and two spaces, still less than the 20 letters of two lines, so no ellipsis is added.
  const double width = font->advance(std::string(10, 'M'));
  // Each six-letter word fills a line; the third is dropped, yet the whole
  // text is not wider than two lines.
  const auto lines = detail::wrap(six + " " + six + " " + six, *font, width, 2);
  EXPECT_EQ(lines, (std::vector<std::string>{six, six}));
}

TEST(TextHeight, InkHeightPlusSixTenthsOfTheSpaceAbove) {
  const auto font = test_fonts().get(78, true);
  const InkBox ink = font->ink_box("1.234,50 TL");
  // An ink top of 17, for example, adds 10, because the fraction of 10.2 is dropped. An empty text
  // is measured as "A", so it still has a height to place things by.
  EXPECT_DOUBLE_EQ(detail::text_height("1.234,50 TL", *font), (ink.bottom - ink.top) + std::trunc(ink.top * 0.6));
  EXPECT_DOUBLE_EQ(detail::text_height("", *font), detail::text_height("A", *font));
}

TEST(HexToRgb, Forms) {
  EXPECT_EQ(detail::hex_to_rgb("#abc"), (Rgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(detail::hex_to_rgb("ABC"), (Rgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(detail::hex_to_rgb("#AABBCC"), (Rgb{0xAA, 0xBB, 0xCC}));
  // Blanks at the ends and repeated # signs are removed before the digits are counted; three
  // digits are doubled one by one. A blank between the digits is not removed and makes the value
  // invalid.
  EXPECT_EQ(detail::hex_to_rgb("  ##0000ff \n"), (Rgb{0, 0, 255}));
  for (const char* bad : {"#12345", "red", "", "#", "#1234567", "12 345", "#F27A1Z"}) {
    EXPECT_EQ(detail::hex_to_rgb(bad), (Rgb{242, 122, 26})) << bad;
  }
}

TEST(Slug, FoldersFromTitles) {
  struct Case {
    const char* title;
    const char* slug;
  };
  // Turkish letters become plain ones, while é and Arabic letters stay. Other signs collapse into
  // single hyphens, so dots and slashes in a title add no folders. The cut comes after 40
  // characters and after trimming: 33 + 6 leaves room for one hyphen, which stays at the end.
  for (const Case& c :
       {Case{"Kadın Çiçekli Elbise – Yeni Sezon!", "kadin-cicekli-elbise-yeni-sezon"}, Case{"?!... ---", "urun"},
        Case{"", "urun"}, Case{"İPEK ŞAL", "ipek-sal"}, Case{"Çanta \xF0\x9F\x91\x9C Yeni", "canta-yeni"},
        Case{"--a__b--", "a-b"}, Case{"حقيبة جلد", "حقيبة-جلد"}, Case{"Café Crème", "café-crème"},
        Case{"../../etc/passwd", "etc-passwd"},
        Case{"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeee", "aaaaaaaaaa-bbbbbbbbbb-cccccccccc-ddddddd"},
        Case{"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddd eeee", "aaaaaaaaaa-bbbbbbbbbb-cccccccccc-dddddd-"}}) {
    EXPECT_EQ(detail::slug(c.title), c.slug) << c.title;
  }
}

// --- The files of a post ----------------------------------------------------------

struct Output {
  // The folder comes first because the output path below is initialised from it, and members are
  // initialised in the order they are declared. The output folder itself is not created here;
  // build_post_images does that.
  vtrv::test::TempDir dir;
  fs::path out = dir / "output";
  std::string good = fixture("photo.jpg").string();
  std::string bad = fixture("bmp-named.jpg").string();
  RenderOptions options{.fonts = &test_fonts()};
};

TEST(BuildPostImages, NumbersFollowTheSourcesAndFailuresAreSkipped) {
  Output o;
  std::ostringstream log;
  auto logger = vtrv::logging::get_logger("content.images");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // The sink writes into a local stream while the logger outlives the test, so it has to be taken
  // out again before the stream is gone. It is removed as the last entry, so nothing else may be
  // added in between.
  logger->sinks().push_back(sink);
  const auto paths = build_post_images(discounted(), {o.good, o.bad, o.good}, o.out, ImageStore{}, o.options);
  logger->sinks().pop_back();
  const fs::path folder = o.out / "kadin-deri-omuz-cantasi";
  // The number is the place of the source in the list, not a count of successes: the second source
  // fails, so 02 stays unused and the third becomes 03.
  EXPECT_EQ(paths, (std::vector<fs::path>{folder / "01.jpg", folder / "03.jpg"}));
  EXPECT_FALSE(fs::exists(folder / "02.jpg"));
  EXPECT_NE(log.str().find("Görsel hazırlanamadı (" + o.bad + "): " + std::string(UNIDENTIFIED_MESSAGE)),
            std::string::npos)
      << log.str();

  // Quality 92 with optimised Huffman tables, full canvas size.
  const std::string jpeg = vtrv::test::read_text(paths[0]);
  EXPECT_EQ(luma_quant_table(jpeg), expected_luma_table(92));
  ASSERT_TRUE(first_huffman_counts(jpeg).has_value());
  // Counts equal to the standard table would mean that the file was written without tables fitted
  // to its own content.
  EXPECT_NE(*first_huffman_counts(jpeg), STANDARD_DC_COUNTS);
  EXPECT_EQ(detail::decode(jpeg).size(), (Size{1080, 1350}));
}

TEST(PostJpeg, ThreeScansDecodeToTheSamePixelsAsOneInterleavedFile) {
  // The planes coded apart hold the coefficients an interleaved file holds.
  RgbImage image = solid(301, 203, {0, 0, 0});
  std::uint32_t seed = 3;
  // A fixed seed gives the same noise on every run, and unsigned overflow simply wraps. Neither
  // 301 nor 203 is a multiple of 8, so the last blocks in both directions are only partly filled,
  // which is where the two encoders could differ.
  for (auto& byte : image.pixels) {
    seed = seed * 1664525U + 1013904223U;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  for (int quality : {92, 100}) {  // libvips subsamples the colour below 90
    SCOPED_TRACE(quality);
    const std::string post = encode_post_jpeg(image, quality);
    const std::string interleaved = encode_jpeg(image, quality, true);
    EXPECT_EQ(luma_quant_table(post), expected_luma_table(quality));
    EXPECT_EQ(detail::decode(post).pixels, detail::decode(interleaved).pixels);
  }
  const std::string black = encode_post_jpeg(solid(1, 1, {0, 0, 0}), 92);
  EXPECT_TRUE(near_colour(detail::decode(black), 0, 0, {0, 0, 0}, 1));
  // The image claims 2 x 2 pixels but holds no data; the encoder must refuse it before reading
  // past the buffer.
  EXPECT_THROW(encode_post_jpeg(RgbImage{2, 2, {}}, 92), ImageError);
}

TEST(BuildPostImages, AtMostMaxImagesAndOnlyThisRunsImagesRemain) {
  Output o;
  const fs::path folder = o.out / "canta";
  fs::create_directories(folder);
  // An earlier run's images, and files that are not this program's.
  vtrv::test::write_text(folder / "07.jpg", "old");
  vtrv::test::write_text(folder / "01.jpg", "old");
  vtrv::test::write_text(folder / "kapak.jpg", "mine");
  vtrv::test::write_text(folder / "001.jpg", "mine");
  vtrv::test::write_text(folder / "02.jpeg", "mine");
  Product product;
  product.title = "Çanta";
  const std::vector<std::string> ten(10, o.good);
  // Ten sources with a limit of 5 give the numbers 01 to 05. Names of exactly two digits and
  // ".jpg" count as earlier output, so 07.jpg goes and 01.jpg is replaced, while 001.jpg and
  // 02.jpeg stay.
  const auto paths = build_post_images(product, ten, o.out, ImageStore{}, {.use_template = false}, 5);
  ASSERT_EQ(paths.size(), 5U);
  EXPECT_EQ(paths.back(), folder / "05.jpg");
  EXPECT_FALSE(fs::exists(folder / "07.jpg"));
  EXPECT_NE(vtrv::test::read_text(folder / "01.jpg"), "old");
  for (const char* kept : {"kapak.jpg", "001.jpg", "02.jpeg"}) {
    EXPECT_EQ(vtrv::test::read_text(folder / kept), "mine") << kept;
  }

  // A later run with fewer images (one of them failing) leaves only its own.
  const auto again = build_post_images(product, {o.good, o.bad, o.good}, o.out, ImageStore{}, {.use_template = false});
  // The 02.jpg of the run before must go as well, even though source 2 failed now; otherwise an
  // old picture would stand in for the missing one.
  EXPECT_EQ(again, (std::vector<fs::path>{folder / "01.jpg", folder / "03.jpg"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"001.jpg", "01.jpg", "02.jpeg", "03.jpg", "kapak.jpg"}));
}

TEST(BuildPostImages, FolderFromBarcodeOrUrun) {
  Output o;
  // An empty title hands the folder name over to the barcode, which goes through the same
  // lowercasing. A title of punctuation only is not empty, so it ends at "urun" and the barcode is
  // not tried.
  Product by_barcode;
  by_barcode.barcode = "TY-12345";
  EXPECT_EQ(build_post_images(by_barcode, {o.good}, o.out, ImageStore{}, o.options).front(),
            o.out / "ty-12345" / "01.jpg");
  EXPECT_EQ(build_post_images(Product{}, {o.good}, o.out, ImageStore{}, o.options).front(), o.out / "urun" / "01.jpg");
  Product punctuation;
  punctuation.title = "!!!";
  punctuation.barcode = "123";
  EXPECT_EQ(build_post_images(punctuation, {o.good}, o.out, ImageStore{}, o.options).front(),
            o.out / "urun" / "01.jpg");
}

TEST(BuildPostImages, Failures) {
  Output o;
  // Only ImageError is turned into text. Another exception type leaves the lambda and fails the
  // test, and "no error" makes a call that unexpectedly succeeds show up in the comparison.
  auto message_of = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const ImageError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  // An empty list has its own message, apart from the one for a list in which no source could be
  // rendered.
  EXPECT_EQ(message_of([&] { build_post_images(Product{}, {}, o.out, ImageStore{}, o.options); }), NO_SOURCES_MESSAGE);
  EXPECT_EQ(message_of([&] {
              build_post_images(Product{}, {o.bad, "", fixture("truncated.jpg").string(), "https://x.example/a.jpg"},
                                o.out, ImageStore{}, o.options);
            }),
            NOTHING_RENDERED_MESSAGE);
  // A file that cannot be written ends the call.
  fs::create_directories(o.out / "urun" / "01.jpg" / "inside");
  // A folder with content now stands where 01.jpg should go, so writing fails. Unlike a bad source
  // this is not skipped: the second picture is not written either, as the check for 02.jpg shows.
  EXPECT_NE(message_of([&] {
              build_post_images(Product{}, {o.good, o.good}, o.out, ImageStore{}, o.options);
            }).find("yazılamadı"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(o.out / "urun" / "02.jpg"));
}

TEST(BuildPostImages, DownloadsThroughTheStoreOnce) {
  Output o;
  std::atomic<int> calls{0};
  const std::string body = vtrv::test::read_text(fixture("photo.webp"));
  // The lambda holds references to the counter and the body, so both have to outlive the store.
  // The counter is atomic, which keeps the count right even if fetches run on several threads.
  const ImageStore store{o.dir / "cache", [&](const std::string&) {
                           ++calls;
                           return body;
                         }};
  fs::create_directories(o.dir / "cache");
  const std::vector<std::string> urls = {"https://cdn.example.com/p/1.webp", "https://cdn.example.com/p/2.webp",
                                         "https://cdn.example.com/p/3.webp"};
  const auto first = build_post_images(discounted(), urls, o.out, store, {.aspect = "1:1", .fonts = &test_fonts()});
  EXPECT_EQ(first.size(), 3U);
  // The three addresses return the same bytes but are fetched separately: the cache goes by
  // address, not by content.
  EXPECT_EQ(calls.load(), 3);
  build_post_images(discounted(), urls, o.out, store, {.aspect = "9:16", .fonts = &test_fonts()});
  // The second build uses another aspect and still fetches nothing, because the downloaded photo
  // is what is kept, not the rendered post.
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
