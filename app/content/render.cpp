#include "app/content/render.hpp"

#include "app/content/images_vips.hpp"
#include "app/content/post_jpeg.hpp"
#include "app/content/resample.hpp"
#include "app/logging_setup.hpp"
#include "app/text.hpp"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using vips::VImage;

namespace vtrv::content {
namespace {

// Every template length is given for a canvas 1080 pixels wide.
constexpr double BASE_WIDTH = 1080.0;
constexpr int MARGIN = 56;
constexpr int PRICE_BOTTOM = 56;
constexpr double GRADIENT_SHARE = 0.46;
constexpr int GRADIENT_MAX_ALPHA = 232;
constexpr double GRADIENT_EXPONENT = 1.5;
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

constexpr Rgba PRICE_COLOUR{255, 255, 255, 255};
constexpr Rgba OLD_PRICE_COLOUR{215, 215, 215, 255};
constexpr Rgba TITLE_COLOUR{255, 255, 255, 245};
constexpr Rgba BADGE_NUMBER_COLOUR{255, 255, 255, 255};
constexpr Rgba BADGE_WORD_COLOUR{255, 255, 255, 235};
constexpr Rgba WATERMARK_COLOUR{255, 255, 255, 150};
constexpr std::uint8_t BADGE_ALPHA = 245;

constexpr Rgb DEFAULT_ACCENT{242, 122, 26};

// The background is blurred anyway, so it is made from a copy this many times
// smaller than the canvas and enlarged at the end: a Gaussian of 40 pixels
// leaves nothing that an eighth of the resolution could not hold.
constexpr int BACKGROUND_REDUCTION = 8;
constexpr double BLUR_SIGMA = 40.0;
constexpr double BACKGROUND_BRIGHTNESS = 0.55;

std::shared_ptr<spdlog::logger> logger() {
  static auto log = logging::get_logger("content.images");
  return log;
}

FontBook& fonts_of(FontBook* fonts) { return fonts != nullptr ? *fonts : default_fonts(); }

// --- Fitting -----------------------------------------------------------------

// A canvas before it is written out: the foreground pixels at their place and
// a small blurred, darkened background that is enlarged while the canvas is
// written, only where the foreground does not cover it.
struct Fitted {
  Size canvas;
  RgbImage foreground;
  Size fg;
  int fg_x = 0;
  int fg_y = 0;
  std::vector<float> background;  // RGB, small.width x small.height
  Size small;
};

// The background at 1/8 of the canvas: the cover region of the foreground
// averaged into the small grid, blurred with a Gaussian of 40 canvas pixels
// (5 small ones) and darkened to 55 %.
void make_background(Fitted& f) {
  const int W = f.canvas.width;
  const int H = f.canvas.height;
  const Size small{std::max(1, (W + BACKGROUND_REDUCTION - 1) / BACKGROUND_REDUCTION),
                   std::max(1, (H + BACKGROUND_REDUCTION - 1) / BACKGROUND_REDUCTION)};
  f.small = small;
  const std::uint8_t* fg = f.foreground.pixels.data();
  const double fw = f.fg.width;
  const double fh = f.fg.height;
  // The foreground is the whole image at one scale, so the region of the
  // image that covers the canvas is the same region of the foreground.
  const double cover = std::max(small.width / fw, small.height / fh);
  const double region_w = std::min(fw, small.width / cover);
  const double region_h = std::min(fh, small.height / cover);
  const double left = (fw - region_w) / 2;
  const double top = (fh - region_h) / 2;
  // Each small pixel averages the foreground pixels of its block (at least one).
  auto bounds = [](double start, double step, int i, int limit) {
    int a = static_cast<int>(std::floor(start + step * i));
    int b = static_cast<int>(std::ceil(start + step * (i + 1)));
    a = std::clamp(a, 0, limit - 1);
    b = std::clamp(b, a + 1, limit);
    return std::pair{a, b};
  };
  std::vector<float> grid(static_cast<std::size_t>(small.width) * small.height * 3);
  // Per grid row: the block's rows summed column by column (a plain run of
  // additions the compiler vectorises), then each block's columns.
  const std::size_t row_bytes = static_cast<std::size_t>(f.fg.width) * 3;
  std::vector<std::uint32_t> columns(row_bytes);
  for (int j = 0; j < small.height; ++j) {
    const auto [y0, y1] = bounds(top, region_h / small.height, j, f.fg.height);
    std::fill(columns.begin(), columns.end(), 0U);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = fg + static_cast<std::size_t>(y) * row_bytes;
      std::uint32_t* c = columns.data();
      for (std::size_t k = 0; k < row_bytes; ++k) {
        c[k] += p[k];
      }
    }
    for (int i = 0; i < small.width; ++i) {
      const auto [x0, x1] = bounds(left, region_w / small.width, i, f.fg.width);
      std::uint32_t sum[3] = {0, 0, 0};
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t* c = &columns[static_cast<std::size_t>(x) * 3];
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
      }
      const float n = static_cast<float>((y1 - y0) * (x1 - x0));
      float* out = &grid[(static_cast<std::size_t>(j) * small.width + i) * 3];
      out[0] = sum[0] / n;
      out[1] = sum[1] / n;
      out[2] = sum[2] / n;
    }
  }
  // Separable Gaussian, edges extended.
  const double sigma = BLUR_SIGMA * small.width / W;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
  float total = 0;
  for (int k = -radius; k <= radius; ++k) {
    kernel[static_cast<std::size_t>(k + radius)] = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
    total += kernel[static_cast<std::size_t>(k + radius)];
  }
  for (auto& k : kernel) k /= total;
  auto blur = [&](const std::vector<float>& in, std::vector<float>& out, bool horizontal, float gain) {
    for (int j = 0; j < small.height; ++j) {
      for (int i = 0; i < small.width; ++i) {
        float acc[3] = {0, 0, 0};
        for (int k = -radius; k <= radius; ++k) {
          const int x = horizontal ? std::clamp(i + k, 0, small.width - 1) : i;
          const int y = horizontal ? j : std::clamp(j + k, 0, small.height - 1);
          const float* p = &in[(static_cast<std::size_t>(y) * small.width + x) * 3];
          const float w = kernel[static_cast<std::size_t>(k + radius)];
          acc[0] += w * p[0];
          acc[1] += w * p[1];
          acc[2] += w * p[2];
        }
        float* o = &out[(static_cast<std::size_t>(j) * small.width + i) * 3];
        o[0] = acc[0] * gain;
        o[1] = acc[1] * gain;
        o[2] = acc[2] * gain;
      }
    }
  };
  std::vector<float> pass(grid.size());
  blur(grid, pass, true, 1.0F);
  f.background.resize(grid.size());
  blur(pass, f.background, false, static_cast<float>(BACKGROUND_BRIGHTNESS));
}

// `image` may be smaller than `original` when it was shrunk while decoding;
// sizes are computed from the original so the result does not depend on it.
// The foreground placed on the canvas, and the background made from it.
Fitted place(RgbImage foreground, Size canvas) {
  Fitted f;
  f.canvas = canvas;
  f.fg = foreground.size();
  f.fg_x = (canvas.width - f.fg.width) / 2;
  f.fg_y = (canvas.height - f.fg.height) / 2;
  f.foreground = std::move(foreground);
  make_background(f);
  return f;
}

// The size of the foreground: the whole stored image at the scale that makes
// it touch two sides of the canvas.
Size foreground_size(Size original, Size canvas) {
  const double w = original.width;
  const double h = original.height;
  const double scale = std::min(canvas.width / w, canvas.height / h);
  return {std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale))};
}

using Pixels = std::unique_ptr<void, void (*)(void*)>;

// The pixels of a 3-band 8-bit image of exactly `size`, read (and so
// decoded) into memory.
Pixels read_pixels(const VImage& image, Size size) {
  std::size_t length = 0;
  Pixels pixels(image.write_to_memory(&length), g_free);
  if (image.bands() != 3 || length != static_cast<std::size_t>(size.width) * size.height * 3) {
    throw ImageError(ImageError::Kind::unreadable, std::string(DAMAGED_MESSAGE));
  }
  return pixels;
}

// libvips' Lanczos-3 reduction of the rows (vectorised), cut or extended to
// exactly `rows`: the pixels it reads are decoded as it goes.
Pixels reduce_rows(const VImage& image, int rows) {
  VImage reduced = image;
  if (image.height() != rows) {
    reduced = image.reducev(static_cast<double>(image.height()) / rows,
                            VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (reduced.height() != rows) {
      reduced = reduced.embed(0, 0, reduced.width(), rows, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
  }
  return read_pixels(reduced, {image.width(), rows});
}

// A decoded image read into memory and fitted. A reduction runs both axes
// through libvips' vertical reduction (its horizontal one is a scalar loop
// three to five times slower), the columns as the rows of the transposed
// picture; an enlargement goes through lanczos_resize.
Fitted fit(const VImage& image, Size original, Size canvas) {
  const Size size{image.width(), image.height()};
  const Size fg = foreground_size(original, canvas);
  if (fg.width > size.width || fg.height > size.height) {
    const Pixels pixels = read_pixels(image, size);
    return place(lanczos_resize(static_cast<const std::uint8_t*>(pixels.get()), size, fg), canvas);
  }
  const Pixels rows = reduce_rows(image, fg.height);
  const std::size_t turned_size = static_cast<std::size_t>(size.width) * fg.height * 3;
  const auto turned = std::make_unique_for_overwrite<std::uint8_t[]>(turned_size);
  transpose_rgb(static_cast<const std::uint8_t*>(rows.get()), size.width, fg.height, turned.get());
  const VImage columns = VImage::new_from_memory(turned.get(), turned_size, fg.height, size.width, 3,
                                                 VIPS_FORMAT_UCHAR);
  const Pixels reduced = reduce_rows(columns, fg.width);
  RgbImage upright{fg.width, fg.height, std::vector<std::uint8_t>(static_cast<std::size_t>(fg.width) * fg.height * 3)};
  transpose_rgb(static_cast<const std::uint8_t*>(reduced.get()), fg.height, fg.width, upright.pixels.data());
  return place(std::move(upright), canvas);
}

// Writes the canvas row by row into the rows `dest(y)` gives, calling
// `done(y, row)` after each. The background is enlarged bilinearly from the
// small grid only where the foreground leaves it visible.
template <class Dest, class Done>
void paint(const Fitted& f, Dest&& dest, Done&& done) {
  const int W = f.canvas.width;
  const int H = f.canvas.height;
  const int sw = f.small.width;
  const int sh = f.small.height;
  struct Tap {
    int i0, i1;
    float w;
  };
  auto taps = [](int out_size, int in_size) {
    std::vector<Tap> t(static_cast<std::size_t>(out_size));
    for (int x = 0; x < out_size; ++x) {
      const double pos = std::clamp((x + 0.5) * in_size / out_size - 0.5, 0.0, in_size - 1.0);
      const int i0 = static_cast<int>(pos);
      t[static_cast<std::size_t>(x)] = {i0, std::min(i0 + 1, in_size - 1), static_cast<float>(pos - i0)};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(W, sw);
  const std::vector<Tap> ys = taps(H, sh);
  std::vector<float> mixed(static_cast<std::size_t>(sw) * 3);
  std::uint8_t* line = nullptr;
  const std::uint8_t* fg = f.foreground.pixels.data();
  auto fill_background = [&](int from, int to) {
    for (int x = from; x < to; ++x) {
      const Tap& t = xs[static_cast<std::size_t>(x)];
      const float* a = &mixed[static_cast<std::size_t>(t.i0) * 3];
      const float* b = &mixed[static_cast<std::size_t>(t.i1) * 3];
      std::uint8_t* o = &line[static_cast<std::size_t>(x) * 3];
      for (int c = 0; c < 3; ++c) {
        // Rounded to the nearest level (the values are never negative).
        o[c] = static_cast<std::uint8_t>(a[c] + (b[c] - a[c]) * t.w + 0.5F);
      }
    }
  };
  for (int y = 0; y < H; ++y) {
    line = dest(y);
    const bool in_fg = y >= f.fg_y && y < f.fg_y + f.fg.height;
    const bool covered = in_fg && f.fg.width == W;
    if (!covered) {
      const Tap& t = ys[static_cast<std::size_t>(y)];
      const float* top = &f.background[static_cast<std::size_t>(t.i0) * sw * 3];
      const float* bottom = &f.background[static_cast<std::size_t>(t.i1) * sw * 3];
      for (std::size_t k = 0; k < mixed.size(); ++k) {
        mixed[k] = top[k] + (bottom[k] - top[k]) * t.w;
      }
    }
    if (in_fg) {
      fill_background(0, f.fg_x);
      std::memcpy(line + static_cast<std::size_t>(f.fg_x) * 3,
                  fg + static_cast<std::size_t>(y - f.fg_y) * f.fg.width * 3, static_cast<std::size_t>(f.fg.width) * 3);
      fill_background(f.fg_x + f.fg.width, W);
    } else {
      fill_background(0, W);
    }
    done(y, line);
  }
}

// --- Drawing -----------------------------------------------------------------

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void rounded_rect(cairo_t* cr, const detail::Rect& r, double radius) {
  const double w = r.right - r.left;
  const double h = r.bottom - r.top;
  radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right - radius, r.top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.right - radius, r.bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.left + radius, r.bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.left + radius, r.top + radius, radius, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

void draw_text(cairo_t* cr, FontBook& fonts, const detail::TextItem& item) {
  fonts.get(item.size, item.bold)->draw(cr, item.x, item.y, item.text, item.colour);
}

// The template's elements drawn once on a transparent canvas, apart from the
// picture, so they can be drawn while the picture is still being decoded and
// then laid over it row by row (`inked` tells the rows that carry anything).
struct Overlay {
  Surface surface;
  std::vector<bool> inked;
};

Overlay draw_overlay(Size canvas, const detail::TemplateLayout& layout, FontBook& fonts) {
  const int W = canvas.width;
  const int H = canvas.height;
  Overlay overlay{Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H)), {}};
  cairo_surface_t* surface = overlay.surface.get();
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw ImageError(ImageError::Kind::unreadable, "Görsel için bellek ayrılamadı.");
  }
  Context context(cairo_create(surface));
  cairo_t* cr = context.get();
  const Rgb accent = layout.accent;

  draw_text(cr, fonts, layout.price);
  if (layout.old_price && layout.strike) {
    draw_text(cr, fonts, *layout.old_price);
    const Rgba c = layout.old_price->colour;
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_set_line_width(cr, layout.strike_width);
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
  cairo_surface_flush(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    throw ImageError(ImageError::Kind::unreadable,
                     std::string("Şablon çizilemedi: ") + cairo_status_to_string(cairo_status(cr)));
  }
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  overlay.inked.resize(static_cast<std::size_t>(H));
  for (int y = 0; y < H; ++y) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint32_t any = 0;
    for (int x = 0; x < W; ++x) {
      any |= px[x];
    }
    overlay.inked[static_cast<std::size_t>(y)] = any != 0;
  }
  return overlay;
}

// The template's layout and overlay, made on a thread of their own while the
// caller decodes the picture (on the caller's thread when no thread can be had).
class OverlayJob {
public:
  OverlayJob(Size canvas, const models::Product& product, const TemplateOptions& options) {
    auto work = [this, canvas, &product, &options] {
      try {
        const auto layout = detail::layout_template(canvas, product, options);
        overlay_ = draw_overlay(canvas, layout, fonts_of(options.fonts));
      } catch (...) {
        error_ = std::current_exception();
      }
    };
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  OverlayJob(const OverlayJob&) = delete;
  OverlayJob& operator=(const OverlayJob&) = delete;
  ~OverlayJob() {
    if (thread_.joinable()) thread_.join();
  }
  const Overlay& get() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
    return overlay_;
  }

private:
  Overlay overlay_;
  std::exception_ptr error_;
  std::thread thread_;
};

// The canvas made by `base(dest, done)` (which fills each row `dest(y)`
// gives and then calls `done(y, row)`), with the bottom band darkened by the
// gradient and the overlay laid over it (cairo's OVER of premultiplied colour
// on an opaque pixel), row by row while the row is at hand.
template <class Base>
RgbImage gather(Size canvas, int gradient_height, const Overlay* overlay, Base&& base) {
  const int W = canvas.width;
  const int H = canvas.height;
  RgbImage out{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
  const std::size_t stride = static_cast<std::size_t>(W) * 3;
  const int band_top = H - gradient_height;
  const double last = std::max(1, gradient_height - 1);
  const std::uint8_t* data = overlay ? cairo_image_surface_get_data(overlay->surface.get()) : nullptr;
  const int overlay_stride = overlay ? cairo_image_surface_get_stride(overlay->surface.get()) : 0;
  auto dest = [&](int y) { return out.pixels.data() + static_cast<std::size_t>(y) * stride; };
  auto done = [&](int y, std::uint8_t* o) {
    if (overlay == nullptr) {
      return;
    }
    if (y >= band_top) {
      // Black at the row's opacity composited over the pixel keeps (255 - a) / 255 of it.
      const int keep =
          255 - static_cast<int>(GRADIENT_MAX_ALPHA * std::pow((y - band_top) / last, GRADIENT_EXPONENT));
      if (keep != 255) {
        for (std::size_t i = 0; i < stride; ++i) {
          o[i] = static_cast<std::uint8_t>((o[i] * keep + 127) / 255);
        }
      }
    }
    if (!overlay->inked[static_cast<std::size_t>(y)]) {
      return;
    }
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * overlay_stride);
    for (int x = 0; x < W; ++x) {
      const std::uint32_t p = px[x];
      if (p == 0) {
        continue;
      }
      const std::uint32_t rest = 255 - (p >> 24);
      std::uint8_t* q = o + static_cast<std::size_t>(x) * 3;
      q[0] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (q[0] * rest + 127) / 255);
      q[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (q[1] * rest + 127) / 255);
      q[2] = static_cast<std::uint8_t>((p & 0xFF) + (q[2] * rest + 127) / 255);
    }
  };
  base(dest, done);
  return out;
}

std::string two_digit_name(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d.jpg", n);
  return buffer;
}

}  // namespace

// --- Public ------------------------------------------------------------------

Size aspect_canvas(std::string_view aspect) {
  for (const auto& a : ASPECTS) {
    if (a.name == aspect) {
      return a.canvas;
    }
  }
  return ASPECTS[1].canvas;
}

RgbImage fit_to_canvas(const RgbImage& image, Size canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) {
    throw ImageError(ImageError::Kind::invalid, "Tuval boyutu geçersiz.");
  }
  Fitted fitted;
  try {
    fitted = fit(vipsimg::view(image), image.size(), canvas);
  } catch (const vips::VError& error) {
    vips_error_clear();
    throw ImageError(ImageError::Kind::unreadable, std::string("Görsel yerleştirilemedi: ") + error.what());
  }
  return gather(canvas, 0, nullptr, [&](auto&& dest, auto&& done) { paint(fitted, dest, done); });
}

RgbImage apply_template(const RgbImage& canvas, const models::Product& product, const TemplateOptions& options) {
  if (canvas.width <= 0 || canvas.height <= 0 ||
      canvas.pixels.size() != static_cast<std::size_t>(canvas.width) * canvas.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  const auto layout = detail::layout_template(canvas.size(), product, options);
  const Overlay overlay = draw_overlay(canvas.size(), layout, fonts_of(options.fonts));
  const std::size_t stride = static_cast<std::size_t>(canvas.width) * 3;
  return gather(canvas.size(), layout.gradient_height, &overlay, [&](auto&& dest, auto&& done) {
    for (int y = 0; y < canvas.height; ++y) {
      std::uint8_t* row = dest(y);
      std::memcpy(row, canvas.pixels.data() + y * stride, stride);
      done(y, row);
    }
  });
}

RgbImage render_single(std::string_view source, const models::Product& product, const ImageStore& store,
                       const RenderOptions& options) {
  const Size canvas = aspect_canvas(options.aspect);
  // The template does not depend on the picture: it is laid out and drawn
  // while the picture is decoded.
  const TemplateOptions template_options{options.brand_color, options.watermark, options.fonts};
  std::optional<OverlayJob> overlay;
  if (options.use_template) {
    overlay.emplace(canvas, product, template_options);
  }
  // The foreground is the largest use of the decoded pixels.
  auto need = [canvas](Size original) {
    return std::min(static_cast<double>(canvas.width) / original.width,
                    static_cast<double>(canvas.height) / original.height);
  };
  Fitted fitted;
  vipsimg::load(source, store, true, need,
                [&](const vipsimg::Decoded& decoded) { fitted = fit(decoded.image, decoded.original, canvas); });
  if (!overlay) {
    return gather(canvas, 0, nullptr, [&](auto&& dest, auto&& done) { paint(fitted, dest, done); });
  }
  const int gradient_height = std::max(1, static_cast<int>(canvas.height * GRADIENT_SHARE));
  return gather(canvas, gradient_height, &overlay->get(), [&](auto&& dest, auto&& done) { paint(fitted, dest, done); });
}

RgbImage render_preview(std::string_view source, const models::Product& product, const ImageStore& store,
                        const RenderOptions& options, int max_width) {
  const RgbImage full = render_single(source, product, store, options);
  max_width = std::max(1, max_width);
  const Size size{max_width, std::max(1, static_cast<int>(static_cast<double>(full.height) * max_width / full.width))};
  return vipsimg::to_rgb_image(vipsimg::resize_exact(vipsimg::view(full), size));
}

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
  // Two images are rendered at a time: decoding, the template and the JPEG
  // encoding each run on one core, so a second image fills the other.
  const std::size_t count = std::min(sources.size(), static_cast<std::size_t>(std::max(0, max_images)));
  struct Outcome {
    std::string jpeg;
    std::string error;
  };
  std::vector<Outcome> outcomes(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        outcomes[i].jpeg = encode_post_jpeg(render_single(sources[i], product, store, options), POST_JPEG_QUALITY);
      } catch (const std::exception& error) {
        outcomes[i].error = error.what();
      } catch (...) {
        outcomes[i].error = "bilinmeyen hata";
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t workers = std::min<std::size_t>(count, std::clamp(std::thread::hardware_concurrency(), 1U, 2U));
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does all of it
    }
  }
  work();
  for (auto& helper : helpers) {
    helper.join();
  }

  std::vector<fs::path> written;
  for (std::size_t i = 0; i < count; ++i) {
    if (outcomes[i].jpeg.empty()) {
      logger()->warn("Görsel hazırlanamadı ({}): {}", sources[i], outcomes[i].error);
      continue;
    }
    const fs::path path = folder / two_digit_name(static_cast<int>(i + 1));
    try {
      detail::write_replacing(path, outcomes[i].jpeg);
    } catch (const std::system_error& error) {
      throw ImageError(ImageError::Kind::unreadable,
                       "Görsel dosyası yazılamadı: " + path.string() + " (" + error.what() + ")");
    }
    written.push_back(path);
  }
  if (written.empty()) {
    throw ImageError(ImageError::Kind::invalid, std::string(NOTHING_RENDERED_MESSAGE));
  }
  return written;
}

// --- Layout and text helpers -----------------------------------------------------

namespace detail {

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

  // Price, its bottom line a margin above the lower edge.
  const auto price_font = fonts.get(L(PRICE_SIZE), true);
  std::string price_text = product.price_text();
  if (price_text.empty()) {
    price_text = NO_PRICE_TEXT;
  }
  const double price_height = text_height(price_text, *price_font);
  const double price_top = (H - L(PRICE_BOTTOM)) - price_height;
  layout.price_top = price_top;
  layout.price = {price_text, static_cast<double>(margin), price_top, L(PRICE_SIZE), true, PRICE_COLOUR};

  const bool discount = product.has_discount();
  if (discount) {
    const auto old_font = fonts.get(L(OLD_PRICE_SIZE), false);
    const std::string old_text = product.list_price_text();
    const double x = margin + price_font->advance(price_text) + L(PRICE_GAP);
    const double old_height = text_height(old_text, *old_font);
    const double y = price_top + price_height - old_height - L(OLD_PRICE_RAISE);
    layout.old_price = TextItem{old_text, x, y, L(OLD_PRICE_SIZE), false, OLD_PRICE_COLOUR};
    const double line_y = y + old_height / 2;
    layout.strike = Rect{x - L(STRIKE_OVERHANG), line_y, x + old_font->advance(old_text) + L(STRIKE_OVERHANG), line_y};
    layout.strike_width = std::max(2, static_cast<int>(3 * unit));
  }

  // Title block above the price.
  const auto title_font = fonts.get(L(TITLE_SIZE), true);
  const auto lines = wrap(product.title, *title_font, W - 2 * margin, TITLE_LINES);
  const double line_height = text_height("Ag", *title_font);
  const int n = static_cast<int>(lines.size());
  const double block = n * line_height + std::max(0, n - 1) * L(TITLE_LINE_GAP);
  const double title_top = price_top - L(TITLE_PRICE_GAP) - block;
  for (int i = 0; i < n; ++i) {
    layout.title_lines.push_back(TextItem{lines[static_cast<std::size_t>(i)], static_cast<double>(margin),
                                          title_top + i * (line_height + L(TITLE_LINE_GAP)), L(TITLE_SIZE), true,
                                          TITLE_COLOUR});
  }

  const double bar_top = title_top - L(BAR_TITLE_GAP);
  layout.accent_bar = Rect{static_cast<double>(margin), bar_top, static_cast<double>(margin + L(BAR_WIDTH)),
                           bar_top + L(BAR_HEIGHT)};
  layout.bar_radius = L(BAR_RADIUS);

  if (discount) {
    const auto number_font = fonts.get(L(BADGE_NUMBER_SIZE), true);
    const auto word_font = fonts.get(L(BADGE_WORD_SIZE), true);
    const std::string number = "%" + std::to_string(product.discount_percent());
    const std::string word(BADGE_WORD);
    const int pad = L(BADGE_PAD);
    const double number_advance = number_font->advance(number);
    const double word_advance = word_font->advance(word);
    const int width = static_cast<int>(std::max(number_advance, word_advance) + 2 * pad);
    const double number_height = text_height(number, *number_font);
    const double height = number_height + text_height(word, *word_font) + static_cast<int>(2.2 * pad);
    const double left = W - margin - width;
    const double top = margin;
    layout.badge = Rect{left, top, left + width, top + height};
    layout.badge_radius = L(BADGE_RADIUS);
    layout.badge_number = TextItem{number, left + (width - number_advance) / 2, top + pad * 0.6,
                                   L(BADGE_NUMBER_SIZE), true, BADGE_NUMBER_COLOUR};
    layout.badge_word = TextItem{word, left + (width - word_advance) / 2, top + pad * 0.6 + number_height + L(BADGE_GAP),
                                 L(BADGE_WORD_SIZE), true, BADGE_WORD_COLOUR};
  }

  if (!text::trim(options.watermark).empty()) {
    const auto font = fonts.get(L(WATERMARK_SIZE), false);
    layout.watermark = TextItem{options.watermark, W - margin - font->advance(options.watermark),
                                H - L(WATERMARK_BOTTOM) - text_height(options.watermark, *font), L(WATERMARK_SIZE),
                                false, WATERMARK_COLOUR};
  }
  return layout;
}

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
    if (lines.size() == limit) {
      full = true;
      break;
    }
  }
  if (!full) {
    lines.push_back(std::move(current));
  }
  if (lines.size() == limit && font.advance(value) > max_width * max_lines) {
    std::u32string last = text::decode(lines.back());
    const std::u32string ellipsis = U"\u2026";
    while (!last.empty() && font.advance(text::encode(last + ellipsis)) > max_width) {
      last.pop_back();
    }
    while (!last.empty() && text::is_space(last.back())) {
      last.pop_back();
    }
    lines.back() = text::encode(last + ellipsis);
  }
  return lines;
}

double text_height(std::string_view value, const Font& font) {
  const InkBox ink = font.ink_box(value.empty() ? std::string_view("A") : value);
  return (ink.bottom - ink.top) + std::trunc(ink.top * 0.6);
}

Rgb hex_to_rgb(std::string_view value) {
  std::string digits = text::trim(value);
  digits.erase(0, digits.find_first_not_of('#') == std::string::npos ? digits.size() : digits.find_first_not_of('#'));
  if (digits.size() == 3) {
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  }
  if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return DEFAULT_ACCENT;
  }
  auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)); };
  return {pair(0), pair(2), pair(4)};
}

std::string slug(std::string_view value) {
  std::u32string folded = text::decode(value);
  for (auto& c : folded) {
    c = text::plain_turkish_letter(c);
  }
  const std::u32string lower = text::to_lower(folded);
  std::u32string out;
  for (char32_t c : lower) {
    if (text::is_alnum(c)) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != U'-') {
      out.push_back(U'-');
    }
  }
  while (!out.empty() && out.back() == U'-') {
    out.pop_back();
  }
  if (out.size() > 40) {
    out.resize(40);
  }
  return out.empty() ? std::string("urun") : text::encode(out);
}

}  // namespace detail
}  // namespace vtrv::content
