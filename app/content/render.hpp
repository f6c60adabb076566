#pragma once
// Post images: the whole product photo fitted onto an Instagram canvas over a
// blurred, darkened copy of itself, with the optional price template (price,
// struck list price, title, accent bar, discount badge, watermark), and the
// JPEG files of a post.

#include "app/base/models.hpp"
#include "app/content/fonts.hpp"
#include "app/content/images.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::content {

struct Aspect {
  std::string_view name;
  Size canvas;
};

// In the order of the aspect switch.
inline constexpr std::array<Aspect, 3> ASPECTS{{
    {"1:1", {1080, 1080}},
    {"4:5", {1080, 1350}},
    {"9:16", {1080, 1920}},
}};

// The canvas of an aspect name; "4:5" for a name not in ASPECTS.
Size aspect_canvas(std::string_view aspect);

inline constexpr std::string_view DEFAULT_BRAND_COLOR = "#F27A1A";
inline constexpr int POST_JPEG_QUALITY = 92;
inline constexpr std::string_view NO_PRICE_TEXT = "Fiyat için tıklayın";
inline constexpr std::string_view BADGE_WORD = "İNDİRİM";
inline constexpr std::string_view NO_SOURCES_MESSAGE = "En az bir görsel seçmelisiniz.";
inline constexpr std::string_view NOTHING_RENDERED_MESSAGE =
    "Hiçbir görsel hazırlanamadı. Görsel adreslerini kontrol edin.";

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct TemplateOptions {
  std::string brand_color{DEFAULT_BRAND_COLOR};
  // Drawn as entered when it is not blank.
  std::string watermark;
  // nullptr: the process-wide default_fonts().
  FontBook* fonts = nullptr;
};

struct RenderOptions {
  std::string aspect = "4:5";
  bool use_template = true;
  std::string brand_color{DEFAULT_BRAND_COLOR};
  std::string watermark;
  FontBook* fonts = nullptr;
};

// The whole image centred on a canvas of `canvas` size (enlarged or reduced
// to touch two sides) over a blurred copy that covers the canvas, darkened to
// 55 %. Any thread.
RgbImage fit_to_canvas(const RgbImage& image, Size canvas);

// A copy of `canvas` with the price template drawn on it. Any thread.
RgbImage apply_template(const RgbImage& canvas, const models::Product& product, const TemplateOptions& options = {});

// One finished post image of the aspect's canvas size. Blocks (the image may
// be downloaded); any thread. Loading failures propagate unchanged.
RgbImage render_single(std::string_view source, const models::Product& product, const ImageStore& store,
                       const RenderOptions& options = {});

// One post image as it is published: the JPEG file of render_single's canvas
// at POST_JPEG_QUALITY with optimised Huffman tables, coded while the canvas
// is drawn. Blocks; any thread. Loading failures propagate unchanged.
std::string render_post_jpeg(std::string_view source, const models::Product& product, const ImageStore& store,
                             const RenderOptions& options = {});

// render_single scaled to exactly `max_width` pixels wide. Any thread.
RgbImage render_preview(std::string_view source, const models::Product& product, const ImageStore& store,
                        const RenderOptions& options = {}, int max_width = 380);

// Renders the first `max_images` sources into "<output_dir>/<slug>/01.jpg",
// "02.jpg"... (numbered by position; a source that fails is logged and its
// number skipped) and returns the written paths in source order. Post images
// of an earlier run that this run did not write again ("NN.jpg") are removed
// afterwards, so the folder shows exactly this run's images. Throws
// ImageError when there are no sources, when nothing could be rendered, or
// when a file cannot be written. Renders two images at a time on threads of
// its own, all joined before it returns. Any thread.
std::vector<std::filesystem::path> build_post_images(const models::Product& product,
                                                     const std::vector<std::string>& sources,
                                                     const std::filesystem::path& output_dir, const ImageStore& store,
                                                     const RenderOptions& options = {}, int max_images = 10);

namespace detail {

// Where each element of the template goes on a canvas (pixels, top-left
// origin; texts by pen position and the top of their line box).
struct TextItem {
  std::string text;
  double x = 0;
  double y = 0;
  int size = 0;
  bool bold = false;
  Rgba colour;
};

struct Rect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct TemplateLayout {
  int gradient_height = 0;
  Rgb accent;
  double price_top = 0;
  TextItem price;
  std::optional<TextItem> old_price;
  std::optional<Rect> strike;  // a horizontal line: top == bottom; its width apart
  double strike_width = 0;
  std::vector<TextItem> title_lines;
  Rect accent_bar;
  double bar_radius = 0;
  std::optional<Rect> badge;
  double badge_radius = 0;
  std::optional<TextItem> badge_number;
  std::optional<TextItem> badge_word;
  std::optional<TextItem> watermark;
  // The band under the texts: at least shade_alpha opaque from row
  // shade_top down, reached over shade_ramp rows (compose::Overlay).
  int shade_top = 0;
  int shade_ramp = 0;
  int shade_alpha = 0;
};

TemplateLayout layout_template(Size canvas, const models::Product& product, const TemplateOptions& options);

// The text split at whitespace into at most `max_lines` lines no wider than
// `max_width`, the last one ending in "…" when the whole text is wider than
// the lines together; a single word wider than a line is cut with "…".
std::vector<std::string> wrap(std::string_view text, const Font& font, double max_width, int max_lines);
// Ink height plus six tenths of the space above the ink ("A" for no text).
double text_height(std::string_view text, const Font& font);
// "#RRGGBB", "RRGGBB", "#RGB" or "RGB"; anything else gives the default orange.
Rgb hex_to_rgb(std::string_view value);
// A folder name: Turkish letters folded, lower case, every run of other
// characters than letters and digits one "-", at most 40 characters, "urun"
// when nothing is left.
std::string slug(std::string_view text);

}  // namespace detail
}  // namespace vtrv::content
