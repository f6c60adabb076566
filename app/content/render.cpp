/*
 * Turns a product's photo into a finished post picture. layout_template works out positions, sizes
 * and colours without drawing, draw_overlay paints that plan on a transparent Cairo canvas, and
 * the compose functions join it with the photo, either while its rows are decoded or over a canvas
 * that already exists. render_into is the shared path for pixel and JPEG output; its callers
 * differ in the destination they hand over. build_post_images renders several sources on up to two
 * threads, then writes the files one after the other, and deletes older ones after at least one
 * new file is on disk.
 */
#include "app/content/render.hpp"

#include "app/base/text.hpp"
#include "app/content/compose.hpp"
#include "app/content/images_vips.hpp"
#include "app/content/post_jpeg.hpp"
#include "app/logging/logging_setup.hpp"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace vtrv::content {
namespace {

// Every template length is given for a canvas 1080 pixels wide.
constexpr double BASE_WIDTH = 1080.0;
// These lengths are multiplied by canvas width / 1080 and cut to whole pixels in layout_template:
// on a canvas 540 wide the margin of 56 becomes 28 and the bar radius of 5 becomes 2.
// GRADIENT_SHARE is the exception, a share of the canvas height.
constexpr int MARGIN = 56;
constexpr int PRICE_BOTTOM = 56;
constexpr double GRADIENT_SHARE = 0.46;
constexpr int PRICE_SIZE = 78;
constexpr int OLD_PRICE_SIZE = 40;
constexpr int PRICE_GAP = 24;
constexpr int OLD_PRICE_RAISE = 12;
constexpr int STRIKE_OVERHANG = 4;
constexpr int TITLE_SIZE = 46;
constexpr int TITLE_LINES = 2;
constexpr int TITLE_LINE_GAP = 12;
constexpr int TITLE_PRICE_GAP = 28;
constexpr int BAR_TITLE_GAP = 26;
constexpr int BAR_WIDTH = 96;
constexpr int BAR_HEIGHT = 9;
constexpr int BAR_RADIUS = 5;
constexpr int BADGE_NUMBER_SIZE = 52;
constexpr int BADGE_WORD_SIZE = 24;
constexpr int BADGE_PAD = 26;
constexpr int BADGE_RADIUS = 24;
constexpr int BADGE_GAP = 6;
constexpr int WATERMARK_SIZE = 26;
constexpr int WATERMARK_BOTTOM = 30;

// The fourth number is the opacity. A text below 255 lets the background through and so loses
// contrast, which shade_alpha_for takes into account.
constexpr Rgba PRICE_COLOUR{255, 255, 255, 255};
constexpr Rgba OLD_PRICE_COLOUR{215, 215, 215, 255};
constexpr Rgba TITLE_COLOUR{255, 255, 255, 245};
constexpr Rgba BADGE_NUMBER_COLOUR{255, 255, 255, 255};
constexpr Rgba BADGE_WORD_COLOUR{255, 255, 255, 235};
constexpr Rgba WATERMARK_COLOUR{255, 255, 255, 150};
constexpr std::uint8_t BADGE_ALPHA = 245;

// Used by hex_to_rgb when the brand colour cannot be read.
constexpr Rgb DEFAULT_ACCENT{242, 122, 26};

// The texts must stand out from whatever photo lies under them: at least
// this WCAG contrast against a white photo under the darkened band, with a
// little to spare for rounding.
constexpr double MIN_TEXT_CONTRAST = 4.5;
constexpr double TEXT_CONTRAST_MARGIN = 0.1;
constexpr int SHADE_PAD = 8;    // the shade starts this far above the ink of the first text line
constexpr int SHADE_RAMP = 48;  // and is reached over this many rows
// The price line is made smaller, down to this share of its size, rather than
// run past the edge or under the watermark.
constexpr double MIN_PRICE_SCALE = 0.3;

// Undoes the sRGB curve for a channel of 0 to 255, giving linear light of 0 to 1. It takes a
// double because mixed colours fall between whole steps.
double linear_channel(double v) {
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so white gives 1 and black gives 0.
double relative_luminance(double r, double g, double b) {
  return 0.2126 * linear_channel(r) + 0.7152 * linear_channel(g) + 0.0722 * linear_channel(b);
}

// The least band opacity under which `text` over a white photo reaches the
// contrast above.
int shade_alpha_for(Rgba text) {
  // Opacities are tried from clear to black, so the first that passes is the least. For opaque
  // white text, 137 leaves a grey of 118 and a contrast of about 4.54, short of the required 4.6;
  // 138 leaves 117 and about 4.61, and is returned.
  for (int a = 0; a <= 255; ++a) {
    const double background = 255.0 * (255 - a) / 255;
    // Translucent text is judged by the colour seen on screen. White at opacity 245 over a grey of
    // 117 shows as about 249.6, which lowers the contrast to about 4.4, so such text needs a
    // darker band than opaque white.
    const double mix = text.a / 255.0;
    const double l_text =
        relative_luminance(text.r * mix + background * (1 - mix), text.g * mix + background * (1 - mix),
                           text.b * mix + background * (1 - mix));
    const double l_back = relative_luminance(background, background, background);
    if ((l_text + 0.05) / (l_back + 0.05) >= MIN_TEXT_CONTRAST + TEXT_CONTRAST_MARGIN) {
      return a;
    }
  }
  // Dark text cannot reach the contrast on any darkened background; the band is then fully black.
  return 255;
}

// The logger is fetched on the first call and kept. Initialising a local static is thread-safe, so
// the first call may come from any thread.
std::shared_ptr<spdlog::logger> logger() {
  static auto log = logging::get_logger("content.images");
  return log;
}

// A null font book in the options stands for the shared default one. Layout and drawing both
// resolve it here, so they measure and paint with the same fonts.
FontBook& fonts_of(FontBook* fonts) {
  return fonts != nullptr ? *fonts : default_fonts();
}

// --- Drawing -----------------------------------------------------------------

struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Adds the outline to the path and leaves the filling to the caller. The arcs run clockwise from
// the top right corner, and Cairo joins the end of one to the start of the next with a straight
// edge.
void rounded_rect(cairo_t* cr, const detail::Rect& r, double radius) {
  const double w = r.right - r.left;
  const double h = r.bottom - r.top;
  // A radius over half the shorter side would make the corner arcs overlap. The accent bar meets
  // this limit at full size: 9 high with a radius of 5, it is drawn with 4.5.
  radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
  // Without a new sub-path, Cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right - radius, r.top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.right - radius, r.bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.left + radius, r.bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.left + radius, r.top + radius, radius, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

// The font is looked up by the size and weight stored in the item, which must be the ones
// layout_template measured with, or the text would miss its computed place.
void draw_text(cairo_t* cr, FontBook& fonts, const detail::TextItem& item) {
  fonts.get(item.size, item.bold)->draw(cr, item.x, item.y, item.text, item.colour);
}

// The template's elements drawn once on a transparent canvas, apart from the
// picture, so they can be drawn while the picture is still being decoded and
// then laid over it row by row (`inked` tells the rows that carry anything).
compose::Overlay draw_overlay(Size canvas, const detail::TemplateLayout& layout, FontBook& fonts) {
  const int W = canvas.width;
  const int H = canvas.height;
  // The fields are filled by position, so this list must follow the order of the members of
  // Overlay. The empty braces are `inked`, which is filled once the drawing is done.
  compose::Overlay overlay{compose::Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H)),
                           {},
                           layout.gradient_height,
                           layout.shade_top,
                           layout.shade_ramp,
                           layout.shade_alpha};
  cairo_surface_t* surface = overlay.surface.get();
  // Cairo reports a failed allocation through the status of the surface it returns, not through a
  // null pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw ImageError(ImageError::Kind::unreadable, "Görsel için bellek ayrılamadı.");
  }
  Context context(cairo_create(surface));
  cairo_t* cr = context.get();
  const Rgb accent = layout.accent;

  draw_text(cr, fonts, layout.price);
  // layout_template sets the old price and its strike together, for discounted products.
  if (layout.old_price && layout.strike) {
    draw_text(cr, fonts, *layout.old_price);
    const Rgba c = layout.old_price->colour;
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_set_line_width(cr, layout.strike_width);
    // Butt caps end the line exactly at the strike's left and right, so the overhang is the one
    // the layout computed.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, layout.strike->left, layout.strike->top);
    cairo_line_to(cr, layout.strike->right, layout.strike->top);
    cairo_stroke(cr);
  }
  for (const auto& line : layout.title_lines) {
    draw_text(cr, fonts, line);
  }
  cairo_set_source_rgb(cr, accent.r / 255.0, accent.g / 255.0, accent.b / 255.0);
  rounded_rect(cr, layout.accent_bar, layout.bar_radius);
  cairo_fill(cr);
  // The badge's number and word are dereferenced without a check of their own: a layout with a
  // badge must carry both.
  if (layout.badge) {
    cairo_set_source_rgba(cr, accent.r / 255.0, accent.g / 255.0, accent.b / 255.0, BADGE_ALPHA / 255.0);
    rounded_rect(cr, *layout.badge, layout.badge_radius);
    cairo_fill(cr);
    draw_text(cr, fonts, *layout.badge_number);
    draw_text(cr, fonts, *layout.badge_word);
  }
  if (layout.watermark) {
    draw_text(cr, fonts, *layout.watermark);
  }
  // Cairo must finish pending drawing before the pixel memory is read directly below.
  cairo_surface_flush(surface);
  // A Cairo context keeps its first error and ignores later drawing calls, so one check here
  // covers all the drawing above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    throw ImageError(ImageError::Kind::unreadable,
                     std::string("Şablon çizilemedi: ") + cairo_status_to_string(cairo_status(cr)));
  }
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  overlay.inked.resize(static_cast<std::size_t>(H));
  for (int y = 0; y < H; ++y) {
    // Rows are found by Cairo's stride, which may be larger than four bytes per pixel. ARGB32
    // holds premultiplied colour, so a fully transparent pixel is a zero word, and OR-ing a row
    // gives zero exactly when nothing was drawn on it.
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint32_t any = 0;
    for (int x = 0; x < W; ++x) {
      any |= px[x];
    }
    overlay.inked[static_cast<std::size_t>(y)] = any != 0;
  }
  return overlay;
}

// The canvas of `source` drawn into `output`, with the template when the
// options ask for it.
void render_into(std::string_view source, const models::Product& product, const ImageStore& store,
                 const RenderOptions& options, const std::function<compose::Output()>& output) {
  const Size canvas = aspect_canvas(options.aspect);
  const TemplateOptions template_options{options.brand_color, options.watermark, options.fonts};
  // Stays empty when no template is wanted, and compose::draw is then given no overlay to make.
  compose::OverlayMaker make_overlay;
  if (options.use_template) {
    // The lambda holds references to this function's locals and arguments, so it must not be kept
    // or run after render_into returns.
    make_overlay = [&] {
      return draw_overlay(canvas, detail::layout_template(canvas, product, template_options),
                          fonts_of(template_options.fonts));
    };
  }
  // The foreground is the largest use of the decoded pixels.
  auto need = [canvas](Size original) {
    // The smaller ratio is the scale at which the whole picture fits inside the canvas. A 2000 x
    // 1000 photo on a 1080 x 1080 canvas gives 0.54 and 1.08, so 0.54 is needed.
    return std::min(static_cast<double>(canvas.width) / original.width,
                    static_cast<double>(canvas.height) / original.height);
  };
  // The destination is asked for inside the callback, once rows are at hand, so another attempt at
  // loading gets its own call to `output`.
  vipsimg::load_rows(source, store, true, need, [&](const vipsimg::DecodedRows& decoded) {
    compose::draw(decoded.rows, decoded.original, canvas, make_overlay, output());
  });
}

// Numbers below ten get a leading zero, 3 giving "03.jpg", the form is_post_image_name recognises
// on a later run.
std::string two_digit_name(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d.jpg", n);
  return buffer;
}

// True for the names this program gives post images: two digits and ".jpg".
bool is_post_image_name(const std::string& name) {
  // The length is tested first because the characters after it are read by index. The casts keep
  // isdigit from getting a negative value for bytes above 127.
  return name.size() == 6 && std::isdigit(static_cast<unsigned char>(name[0])) != 0 &&
         std::isdigit(static_cast<unsigned char>(name[1])) != 0 && name.compare(2, 4, ".jpg") == 0;
}

// Removes the post images an earlier run left in the product's folder (a
// fourth image next to three new ones), so that the folder holds exactly this
// run's images. Other files are the user's and stay. A file that cannot be
// removed is only logged: the new images are written already.
void remove_earlier_images(const fs::path& folder, const std::vector<fs::path>& written) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    logger()->warn("Çıktı klasörü okunamadı ({}): {}", folder.string(), ec.message());
    return;
  }
  // The names are collected before any file is deleted, because it is unspecified whether a
  // directory iterator notices changes made during the walk.
  std::vector<fs::path> stale;
  for (const auto& entry : entries) {
    const fs::path& path = entry.path();
    // Comparing paths as they stand works because both sides are the same `folder` joined with a
    // file name. Were `written` to hold paths spelt another way, new images would be taken for old
    // ones and deleted.
    if (is_post_image_name(path.filename().string()) && entry.is_regular_file(ec) &&
        std::find(written.begin(), written.end(), path) == written.end()) {
      stale.push_back(path);
    }
  }
  for (const auto& path : stale) {
    // remove also returns false, without an error, when the file is already gone; that case needs
    // no warning.
    if (!fs::remove(path, ec) && ec) {
      logger()->warn("Eski görsel silinemedi ({}): {}", path.string(), ec.message());
    }
  }
}

}  // namespace

// --- Public ------------------------------------------------------------------

Size aspect_canvas(std::string_view aspect) {
  for (const auto& a : ASPECTS) {
    if (a.name == aspect) {
      return a.canvas;
    }
  }
  // An unknown name gets the second entry instead of an error, so reordering ASPECTS changes this
  // default.
  return ASPECTS[1].canvas;
}

RgbImage fit_to_canvas(const RgbImage& image, Size canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) {
    throw ImageError(ImageError::Kind::invalid, "Tuval boyutu geçersiz.");
  }
  // The drawing relies on tightly packed rows of three bytes per pixel. The width is widened
  // before multiplying so that the product is not computed in int.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  vipsimg::MemoryRows rows(image);
  RgbImage out;
  // No overlay maker and no JPEG writer: the picture is fitted to the canvas and goes to `out`
  // alone.
  compose::draw(rows, image.size(), canvas, {}, {&out, nullptr});
  return out;
}

RgbImage apply_template(const RgbImage& canvas, const models::Product& product, const TemplateOptions& options) {
  if (canvas.width <= 0 || canvas.height <= 0 ||
      canvas.pixels.size() != static_cast<std::size_t>(canvas.width) * canvas.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  const auto layout = detail::layout_template(canvas.size(), product, options);
  const compose::Overlay overlay = draw_overlay(canvas.size(), layout, fonts_of(options.fonts));
  // The overlay is blended into a copy, so the caller's canvas stays as it was.
  RgbImage out = canvas;
  const std::size_t stride = static_cast<std::size_t>(canvas.width) * 3;
  for (int y = 0; y < canvas.height; ++y) {
    compose::lay_over(overlay, y, canvas.width, canvas.height, out.pixels.data() + y * stride);
  }
  return out;
}

RgbImage render_single(std::string_view source, const models::Product& product, const ImageStore& store,
                       const RenderOptions& options) {
  RgbImage out;
  render_into(source, product, store, options, [&] { return compose::Output{&out, nullptr}; });
  return out;
}

std::string render_post_jpeg(std::string_view source, const models::Product& product, const ImageStore& store,
                             const RenderOptions& options) {
  // A fresh writer for every attempt: a damaged cache file is read again
  // from a new download.
  std::optional<PostJpegWriter> writer;
  // The writer is made when the drawing is about to start, since its constructor allocates three
  // full planes. emplace destroys the writer of a previous attempt, along with any rows it had
  // already taken.
  render_into(source, product, store, options, [&] {
    writer.emplace(aspect_canvas(options.aspect), POST_JPEG_QUALITY);
    return compose::Output{nullptr, &*writer};
  });
  // file() needs all three planes finished, so this relies on the drawing having put and coded the
  // last row before render_into returns.
  return writer->file();
}

// Renders at full canvas size and then shrinks, so line breaks and proportions match the post
// itself instead of being laid out anew for a small canvas.
RgbImage render_preview(std::string_view source, const models::Product& product, const ImageStore& store,
                        const RenderOptions& options, int max_width) {
  const RgbImage full = render_single(source, product, store, options);
  max_width = std::max(1, max_width);
  // `max_width` becomes the width itself, and the height follows in proportion, cut to a whole
  // pixel and at least 1. A 1080 x 1350 picture at 400 becomes 400 x 500.
  const Size size{max_width, std::max(1, static_cast<int>(static_cast<double>(full.height) * max_width / full.width))};
  return vipsimg::to_rgb_image(vipsimg::resize_exact(vipsimg::view(full), size));
}

// A source that cannot be rendered is logged and skipped, while a folder or file that cannot be
// written ends the call with an ImageError. The returned paths are in the order of the sources.
std::vector<fs::path> build_post_images(const models::Product& product, const std::vector<std::string>& sources,
                                        const fs::path& output_dir, const ImageStore& store,
                                        const RenderOptions& options, int max_images) {
  if (sources.empty()) {
    throw ImageError(ImageError::Kind::invalid, std::string(NO_SOURCES_MESSAGE));
  }
  const std::string name = !product.title.empty()     ? detail::slug(product.title)
                           : !product.barcode.empty() ? detail::slug(product.barcode)
                                                      : std::string("urun");
  const fs::path folder = output_dir / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw ImageError(ImageError::Kind::unreadable, "Çıktı klasörü oluşturulamadı: " + folder.string());
  }
  // Two images are rendered at a time: each render keeps two threads busy
  // only while both have work, and a second image fills the gaps.
  const std::size_t count = std::min(sources.size(), static_cast<std::size_t>(std::max(0, max_images)));
  // One of the two strings is filled for a source; an empty `jpeg` is what marks it as failed
  // later on.
  struct Outcome {
    std::string jpeg;
    std::string error;
  };
  // Sized before any thread starts and never resized, so the threads can write to their own
  // elements without a lock.
  std::vector<Outcome> outcomes(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add gives each index to a single thread. With three sources and two threads, 0, 1 and
    // 2 are handed out in turn, and the threads stop when they draw 3 and 4.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        outcomes[i].jpeg = render_post_jpeg(sources[i], product, store, options);
      } catch (const std::exception& error) {
        // An exception leaving a helper thread would end the program, so it is kept as text and
        // logged from the calling thread.
        outcomes[i].error = error.what();
      } catch (...) {
        outcomes[i].error = "bilinmeyen hata";
      }
    }
  };
  std::vector<std::thread> helpers;
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1. The
  // calling thread counts as a worker, so the loop below starts at 1 and adds at most one helper.
  const std::size_t workers = std::min<std::size_t>(count, std::clamp(std::thread::hardware_concurrency(), 1U, 2U));
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does all of it
    }
  }
  work();
  // The helpers use this function's locals by reference, so they must end before it goes on.
  // Joining also makes their results visible here.
  for (auto& helper : helpers) {
    helper.join();
  }

  std::vector<fs::path> written;
  for (std::size_t i = 0; i < count; ++i) {
    if (outcomes[i].jpeg.empty()) {
      logger()->warn("Görsel hazırlanamadı ({}): {}", sources[i], outcomes[i].error);
      continue;
    }
    // The number follows the source's position, not the count of successes: if the second of three
    // fails, the files are 01.jpg and 03.jpg.
    const fs::path path = folder / two_digit_name(static_cast<int>(i + 1));
    try {
      detail::write_replacing(path, outcomes[i].jpeg);
    } catch (const std::system_error& error) {
      throw ImageError(ImageError::Kind::unreadable,
                       "Görsel dosyası yazılamadı: " + path.string() + " (" + error.what() + ")");
    }
    written.push_back(path);
  }
  // This comes before the cleanup, so a run in which nothing could be rendered leaves the earlier
  // images in place.
  if (written.empty()) {
    throw ImageError(ImageError::Kind::invalid, std::string(NOTHING_RENDERED_MESSAGE));
  }
  remove_earlier_images(folder, written);
  return written;
}

// --- Layout and text helpers -----------------------------------------------------

namespace detail {

// The lower texts are placed from the bottom up, each position depending on the one before: the
// watermark limits the price line, the price's top carries the title, and the title's top carries
// the accent bar. The badge hangs from the top right corner on its own.
TemplateLayout layout_template(Size canvas, const models::Product& product, const TemplateOptions& options) {
  FontBook& fonts = fonts_of(options.fonts);
  const int W = canvas.width;
  const int H = canvas.height;
  const double unit = W / BASE_WIDTH;
  auto L = [unit](double length) { return static_cast<int>(length * unit); };
  const int margin = L(MARGIN);

  TemplateLayout layout;
  layout.gradient_height = std::max(1, static_cast<int>(H * GRADIENT_SHARE));
  layout.accent = hex_to_rgb(options.brand_color);

  // The watermark first: the price line keeps clear of it.
  std::optional<TextItem> watermark;
  // Trimming serves this test alone; the watermark is measured and drawn as it was given.
  if (!text::trim(options.watermark).empty()) {
    const auto font = fonts.get(L(WATERMARK_SIZE), false);
    watermark = TextItem{options.watermark,
                         W - margin - font->advance(options.watermark),
                         H - L(WATERMARK_BOTTOM) - text_height(options.watermark, *font),
                         L(WATERMARK_SIZE),
                         false,
                         WATERMARK_COLOUR};
  }

  // Price, its bottom line a margin above the lower edge, with the struck
  // list price beside it. A line too long for the canvas, or one that would
  // reach over the watermark, is set smaller as a whole.
  std::string price_text = product.price_text();
  if (price_text.empty()) {
    price_text = NO_PRICE_TEXT;
  }
  const bool discount = product.has_discount();
  const std::string old_text = discount ? product.list_price_text() : std::string();
  auto size_at = [](int size, double scale) { return std::max(1, static_cast<int>(size * scale)); };
  // Measures the whole price line as it would be set at `scale`. It has to add up the same parts
  // as the placement further down, including the strike's overhang on the right, or the line could
  // outgrow the room it was fitted to.
  auto line_width = [&](double scale) {
    double width = fonts.get(size_at(L(PRICE_SIZE), scale), true)->advance(price_text);
    if (discount) {
      width += size_at(L(PRICE_GAP), scale) + fonts.get(size_at(L(OLD_PRICE_SIZE), scale), false)->advance(old_text) +
               L(STRIKE_OVERHANG);
    }
    return width;
  };
  // Font sizes are whole pixels, so widths do not shrink exactly with the scale. The ratio is a
  // first guess, lowered in steps of 0.01: with a room of 600 and a width of 800 it starts at 0.75
  // and goes on to 0.74 if that is still too wide. At `floor` it stops, whether the line fits or
  // not.
  auto fitting_scale = [&](double room, double floor) {
    double scale = 1.0;
    double width = line_width(scale);
    if (width > room) {
      scale = std::max(floor, room / width);
      while (scale > floor && line_width(scale) > room) {
        scale = std::max(floor, scale - 0.01);
      }
    }
    return scale;
  };
  const double canvas_room = W - 2.0 * margin;
  double price_scale = 1.0;
  if (watermark) {
    const double room = watermark->x - L(PRICE_GAP) - margin;
    // Beside the watermark the price is not set below half its size; if that is still too wide,
    // the next test gives up keeping clear of it.
    price_scale = fitting_scale(room, 0.5);
    if (line_width(price_scale) > room) {
      // A watermark that takes most of the width: the canvas is the limit.
      price_scale = fitting_scale(canvas_room, MIN_PRICE_SCALE);
    }
  } else {
    price_scale = fitting_scale(canvas_room, MIN_PRICE_SCALE);
  }
  const int price_size = size_at(L(PRICE_SIZE), price_scale);
  const int old_size = size_at(L(OLD_PRICE_SIZE), price_scale);
  const auto price_font = fonts.get(price_size, true);
  const double price_height = text_height(price_text, *price_font);
  const double price_top = (H - L(PRICE_BOTTOM)) - price_height;
  layout.price_top = price_top;
  layout.price = {price_text, static_cast<double>(margin), price_top, price_size, true, PRICE_COLOUR};

  if (discount) {
    const auto old_font = fonts.get(old_size, false);
    const double x = margin + price_font->advance(price_text) + size_at(L(PRICE_GAP), price_scale);
    const double old_height = text_height(old_text, *old_font);
    // The old price shares the bottom of the larger price and is then lifted a little, by an
    // amount that shrinks with the line.
    const double y = price_top + price_height - old_height - size_at(L(OLD_PRICE_RAISE), price_scale);
    layout.old_price = TextItem{old_text, x, y, old_size, false, OLD_PRICE_COLOUR};
    const double line_y = y + old_height / 2;
    layout.strike = Rect{x - L(STRIKE_OVERHANG), line_y, x + old_font->advance(old_text) + L(STRIKE_OVERHANG), line_y};
    // Three pixels at full width, and never below two: a canvas 540 wide would otherwise get a
    // line of one.
    layout.strike_width = std::max(2, static_cast<int>(3 * unit));
  }

  // Title block above the price.
  const auto title_font = fonts.get(L(TITLE_SIZE), true);
  const auto lines = wrap(product.title, *title_font, W - 2 * margin, TITLE_LINES);
  // A capital and a descender give a height that does not depend on the title's own letters, so
  // the lines stay evenly spaced.
  const double line_height = text_height("Ag", *title_font);
  const int n = static_cast<int>(lines.size());
  // Two lines count one gap between them. Without a title the block is 0 high, and the accent bar
  // moves down towards the price.
  const double block = n * line_height + std::max(0, n - 1) * L(TITLE_LINE_GAP);
  const double title_top = price_top - L(TITLE_PRICE_GAP) - block;
  for (int i = 0; i < n; ++i) {
    layout.title_lines.push_back(TextItem{lines[static_cast<std::size_t>(i)], static_cast<double>(margin),
                                          title_top + i * (line_height + L(TITLE_LINE_GAP)), L(TITLE_SIZE), true,
                                          TITLE_COLOUR});
  }

  // The band under the texts is dark enough for them whatever the photo.
  const double first_ink = n > 0 ? layout.title_lines.front().y + title_font->ink_box(lines.front()).top
                                 : price_top + price_font->ink_box(price_text).top;
  // Measured from the ink and not from the text's origin, because a font leaves empty space above
  // its letters.
  layout.shade_top = static_cast<int>(std::floor(first_ink)) - L(SHADE_PAD);
  // On a very narrow canvas the scaled length would be cut to 0; the ramp keeps at least one row.
  layout.shade_ramp = std::max(1, L(SHADE_RAMP));
  layout.shade_alpha = std::max(shade_alpha_for(TITLE_COLOUR), shade_alpha_for(PRICE_COLOUR));

  const double bar_top = title_top - L(BAR_TITLE_GAP);
  layout.accent_bar =
      Rect{static_cast<double>(margin), bar_top, static_cast<double>(margin + L(BAR_WIDTH)), bar_top + L(BAR_HEIGHT)};
  layout.bar_radius = L(BAR_RADIUS);

  if (discount) {
    const auto number_font = fonts.get(L(BADGE_NUMBER_SIZE), true);
    const auto word_font = fonts.get(L(BADGE_WORD_SIZE), true);
    const std::string number = "%" + std::to_string(product.discount_percent());
    const std::string word(BADGE_WORD);
    const int pad = L(BADGE_PAD);
    const double number_advance = number_font->advance(number);
    const double word_advance = word_font->advance(word);
    // The wider of the two texts sets the badge's width, with the padding on both sides; the
    // narrower one is centred below.
    const int width = static_cast<int>(std::max(number_advance, word_advance) + 2 * pad);
    const double number_height = text_height(number, *number_font);
    // The padding counts 2.2 times in the height, so at full size 26 adds 57 rows. The number
    // starts 0.6 of it below the top edge.
    const double height = number_height + text_height(word, *word_font) + static_cast<int>(2.2 * pad);
    const double left = W - margin - width;
    const double top = margin;
    layout.badge = Rect{left, top, left + width, top + height};
    layout.badge_radius = L(BADGE_RADIUS);
    layout.badge_number = TextItem{
        number, left + (width - number_advance) / 2, top + pad * 0.6, L(BADGE_NUMBER_SIZE), true, BADGE_NUMBER_COLOUR};
    layout.badge_word = TextItem{word,
                                 left + (width - word_advance) / 2,
                                 top + pad * 0.6 + number_height + L(BADGE_GAP),
                                 L(BADGE_WORD_SIZE),
                                 true,
                                 BADGE_WORD_COLOUR};
  }

  // Moved at the very end because the price line above still reads the watermark's position.
  layout.watermark = std::move(watermark);
  return layout;
}

// Fills lines greedily: words are added while the joined text still fits. If five characters fit,
// "aa bb cc" becomes "aa bb" and "cc". Widths are those of `font`, so it must be the font the
// lines are drawn with.
std::vector<std::string> wrap(std::string_view value, const Font& font, double max_width, int max_lines) {
  const std::vector<std::string> words = text::split_whitespace(value);
  std::vector<std::string> lines;
  if (words.empty() || max_lines <= 0) {
    return lines;
  }
  const auto limit = static_cast<std::size_t>(max_lines);
  std::string current = words.front();
  bool full = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string trial = current + " " + words[i];
    if (font.advance(trial) <= max_width) {
      current = std::move(trial);
      continue;
    }
    lines.push_back(std::move(current));
    current = words[i];
    // Once the last permitted line is stored, the word just moved to `current` and those after it
    // are dropped.
    if (lines.size() == limit) {
      full = true;
      break;
    }
  }
  if (!full) {
    lines.push_back(std::move(current));
  }
  // The line cut one character at a time from its end until it fits with
  // "…" (or nothing is left), without trailing space before the "…".
  auto cut = [&](const std::string& line) {
    // Cut as code points and not as bytes, so a letter of several UTF-8 bytes is never split.
    std::u32string kept = text::decode(line);
    const std::u32string ellipsis = U"\u2026";
    while (!kept.empty() && font.advance(text::encode(kept + ellipsis)) > max_width) {
      kept.pop_back();
    }
    while (!kept.empty() && text::is_space(kept.back())) {
      kept.pop_back();
    }
    return text::encode(kept + ellipsis);
  };
  if (lines.size() == limit && font.advance(value) > max_width * max_lines) {
    lines.back() = cut(lines.back());
  }
  // A single word wider than the line (a long compound, a pasted address)
  // is cut at the line's width too, never left running off the canvas.
  for (auto& line : lines) {
    if (font.advance(line) > max_width) {
      line = cut(line);
    }
  }
  return lines;
}

double text_height(std::string_view value, const Font& font) {
  const InkBox ink = font.ink_box(value.empty() ? std::string_view("A") : value);
  // Adds 60% of the space above the ink, cut to a whole number, to the ink's own height: ink from
  // 10 to 46 gives 36 + 6 = 42. The result is a spacing height, larger than the visible letters
  // when there is space above them.
  return (ink.bottom - ink.top) + std::trunc(ink.top * 0.6);
}

Rgb hex_to_rgb(std::string_view value) {
  std::string digits = text::trim(value);
  // Removes all leading "#" signs; a value of nothing else becomes empty and ends at the default
  // accent.
  digits.erase(0, digits.find_first_not_of('#') == std::string::npos ? digits.size() : digits.find_first_not_of('#'));
  if (digits.size() == 3) {
    // The short form doubles its digits, "f80" becoming "ff8800".
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  }
  // Checking the digits first means std::stoi below cannot throw. "f27a1a" passes and gives 242,
  // 122, 26.
  if (digits.size() != 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return DEFAULT_ACCENT;
  }
  auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)); };
  return {pair(0), pair(2), pair(4)};
}

// Turns a title into a folder name of letters, digits and single hyphens: "Mavi -- Kalem!" becomes
// "mavi-kalem". Slashes and dots turn into hyphens as well, so the result names one folder
// directly under the output directory.
std::string slug(std::string_view value) {
  std::u32string folded = text::decode(value);
  for (auto& c : folded) {
    c = text::plain_turkish_letter(c);
  }
  const std::u32string lower = text::to_lower(folded);
  std::u32string out;
  for (char32_t c : lower) {
    if (text::is_alnum(c)) {
      // A run of other characters leaves one hyphen, and none at the start, because the last
      // character kept is looked at first.
      out.push_back(c);
    } else if (!out.empty() && out.back() != U'-') {
      out.push_back(U'-');
    }
  }
  while (!out.empty() && out.back() == U'-') {
    out.pop_back();
  }
  // The limit counts characters, not bytes, since the text is still decoded here.
  if (out.size() > 40) {
    out.resize(40);
  }
  // A title without a letter or digit would give an empty name, and the images would land in the
  // output directory itself.
  return out.empty() ? std::string("urun") : text::encode(out);
}

}  // namespace detail
}  // namespace vtrv::content
