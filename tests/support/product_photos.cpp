/*
 * Draws a synthetic product photo with cairo and returns it as packed RGB bytes or as a JPEG. The
 * backdrop is painted in output pixels; a transform then lets the shapes be drawn in one fixed
 * frame whatever the output size, and grain is added while the pixels are copied out. The shape
 * helpers share cairo's current path: some only build it, while fill_lit and line use it up, so
 * each part must be filled or stroked before the next begins. The grain depends only on the seed
 * and the pixel order.
 */
#include "tests/support/product_photos.hpp"

#include "app/content/images.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vtrv::test {
namespace {

// The scene is drawn in a 1000 × 1500 frame, scaled to the output.
constexpr double FRAME_W = 1000;
constexpr double FRAME_H = 1500;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Pattern = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

// Channels run from 0 to 1, as cairo takes them.
struct Colour {
  double r, g, b;
};

Colour from(Rgb c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0}; }
// Towards white (amount > 0) or black (amount < 0).
Colour shade(Colour c, double amount) {
  // With v = 0.6, an amount of 0.5 gives 0.6 + 0.4 × 0.5 = 0.8, and -0.5 gives 0.6 × 0.5 = 0.3.
  // Amounts from -1 to 1 keep a channel within 0 to 1.
  auto one = [amount](double v) { return amount >= 0 ? v + (1 - v) * amount : v * (1 + amount); };
  return {one(c.r), one(c.g), one(c.b)};
}
void set(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }
void stop(cairo_pattern_t* p, double offset, Colour c, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, alpha);
}

// The studio: a sweep from the wall to the floor, a soft vignette.
void backdrop(cairo_t* cr, int view, double w, double h) {
  // Views 0 and 2 keep this neutral wall.
  Colour wall{0.93, 0.93, 0.92};
  if (view == 1) {
    wall = {0.95, 0.92, 0.87};  // warm paper
  } else if (view >= 3) {
    wall = {0.88, 0.91, 0.94};  // cool grey-blue
  }
  Pattern sweep(cairo_pattern_create_linear(0, 0, 0, h), cairo_pattern_destroy);
  stop(sweep.get(), 0.0, shade(wall, -0.06));
  stop(sweep.get(), 0.58, wall);
  // The lightest band, at 70% of the height, reads as the bend between wall and floor.
  stop(sweep.get(), 0.70, shade(wall, 0.25));
  stop(sweep.get(), 1.0, shade(wall, -0.12));
  cairo_set_source(cr, sweep.get());
  cairo_paint(cr);
  // For a 600 × 900 output the clear inner circle has radius 150, and the darkening reaches its
  // full 16% at radius 675.
  Pattern vignette(cairo_pattern_create_radial(w / 2, h * 0.45, std::min(w, h) * 0.25, w / 2, h * 0.45,
                                               std::max(w, h) * 0.75),
                   cairo_pattern_destroy);
  cairo_pattern_add_color_stop_rgba(vignette.get(), 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(vignette.get(), 1, 0, 0, 0, 0.16);
  cairo_set_source(cr, vignette.get());
  cairo_paint(cr);
}

// Scales a unit circle to the radii rx and ry, so the round gradient stretches with it and fades
// out just at the ellipse's edge. The restore keeps that scale away from later drawing.
void floor_shadow(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  Pattern p(cairo_pattern_create_radial(0, 0, 0, 0, 0, 1), cairo_pattern_destroy);
  cairo_pattern_add_color_stop_rgba(p.get(), 0, 0, 0, 0, 0.32);
  cairo_pattern_add_color_stop_rgba(p.get(), 1, 0, 0, 0, 0);
  cairo_set_source(cr, p.get());
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Fills the current path with the colour lit from the upper left, and
// outlines it a little darker.
void fill_lit(cairo_t* cr, Colour c, double alpha = 1.0) {
  // The gradient runs between the corners of the path's own bounding box, so each part gets its
  // full range from light to dark whatever its size.
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  Pattern p(cairo_pattern_create_linear(x1, y1, x2, y2), cairo_pattern_destroy);
  stop(p.get(), 0, shade(c, 0.22), alpha);
  stop(p.get(), 0.55, c, alpha);
  stop(p.get(), 1, shade(c, -0.30), alpha);
  cairo_set_source(cr, p.get());
  // Keeps the path for the outline; the stroke below then clears it.
  cairo_fill_preserve(cr);
  set(cr, shade(c, -0.45), 0.9);
  cairo_set_line_width(cr, 4);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Takes x, y pairs and needs at least one pair, since the first is read unchecked. The line stays
// open: a closed figure must repeat its first point.
void line(cairo_t* cr, Colour c, double width, std::initializer_list<double> points, double alpha = 0.8) {
  auto it = points.begin();
  cairo_move_to(cr, it[0], it[1]);
  // Six numbers give i = 2 and 4, so two segments; an odd number at the end is left out.
  for (std::size_t i = 2; i + 1 < points.size(); i += 2) {
    cairo_line_to(cr, it[i], it[i + 1]);
  }
  set(cr, c, alpha);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

// Leaves the closed path current for the caller to fill; like line, it needs at least one pair.
void polygon(cairo_t* cr, std::initializer_list<double> points) {
  auto it = points.begin();
  cairo_move_to(cr, it[0], it[1]);
  for (std::size_t i = 2; i + 1 < points.size(); i += 2) {
    cairo_line_to(cr, it[i], it[i + 1]);
  }
  cairo_close_path(cr);
}

// Four quarter arcs, clockwise from the top right, which cairo joins with straight edges. The
// corners fit only while r is at most half of w and of h: 680 × 80 with r = 36 leaves 8 units
// straight on the short sides.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

void circle(cairo_t* cr, double x, double y, double r) {
  // Without a new sub-path, cairo would join the arc to any current point with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
}

// Tops: the body with short or long sleeves, a round or collared neck.
void top(cairo_t* cr, Colour c, bool long_sleeves) {
  // The outline runs clockwise from the left of the neck. The sleeves mirror each other about x =
  // 500, so a cuff point at 880 has its partner at 120; a change on one side needs the same on the
  // other.
  cairo_move_to(cr, 400, 330);
  cairo_curve_to(cr, 450, 395, 550, 395, 600, 330);
  cairo_line_to(cr, 750, 375);
  if (long_sleeves) {
    cairo_line_to(cr, 850, 640);
    cairo_line_to(cr, 880, 1060);
    cairo_line_to(cr, 790, 1070);
    cairo_line_to(cr, 730, 640);
  } else {
    cairo_line_to(cr, 880, 560);
    cairo_line_to(cr, 790, 615);
    cairo_line_to(cr, 725, 530);
  }
  cairo_line_to(cr, 720, 1160);
  cairo_curve_to(cr, 580, 1175, 420, 1175, 280, 1160);
  // The left armpit, level with the right one at 640 or 530.
  cairo_line_to(cr, 275, long_sleeves ? 640 : 530);
  if (long_sleeves) {
    cairo_line_to(cr, 210, 1070);
    cairo_line_to(cr, 120, 1060);
    cairo_line_to(cr, 150, 640);
  } else {
    cairo_line_to(cr, 210, 615);
    cairo_line_to(cr, 120, 560);
  }
  cairo_line_to(cr, 250, 375);
  cairo_close_path(cr);
  fill_lit(cr, c);
}

// Expects the frame's transform to be set. Each case paints from back to front, starting with the
// shadow, so the order of calls decides what covers what.
void draw_shape(cairo_t* cr, Shape shape, Colour c) {
  const Colour dark = shade(c, -0.5);
  const Colour light = shade(c, 0.45);
  switch (shape) {
    case Shape::tshirt:
      floor_shadow(cr, 500, 1240, 330, 40);
      top(cr, c, false);
      line(cr, dark, 5, {415, 345, 500, 400, 585, 345}, 0.5);
      line(cr, dark, 3, {285, 1120, 715, 1120}, 0.35);
      break;
    case Shape::shirt:
      floor_shadow(cr, 500, 1240, 360, 40);
      top(cr, c, true);
      // The two collar halves meet at 500, 430, where the button line starts.
      polygon(cr, {400, 330, 500, 430, 455, 300});
      fill_lit(cr, shade(c, 0.12));
      polygon(cr, {600, 330, 500, 430, 545, 300});
      fill_lit(cr, shade(c, 0.12));
      line(cr, dark, 3, {500, 430, 500, 1165}, 0.5);
      // Seven buttons, from y = 480 to 1140.
      for (double y = 480; y < 1150; y += 110) {
        circle(cr, 515, y, 9);
        set(cr, light);
        cairo_fill(cr);
      }
      // The pocket names its first corner again at the end to close the square.
      line(cr, dark, 3, {560, 560, 660, 560, 660, 650, 560, 650, 560, 560}, 0.45);
      break;
    case Shape::sweater:
      floor_shadow(cr, 500, 1240, 360, 40);
      top(cr, c, true);
      // Ribs along the hem: 24 of them, from x = 290 to 704.
      for (double x = 290; x < 715; x += 18) {
        line(cr, dark, 3, {x, 1090, x, 1160}, 0.35);
      }
      for (double x : {135.0, 165.0, 195.0, 805.0, 835.0, 865.0}) {
        line(cr, dark, 3, {x, 1000, x, 1062}, 0.35);
      }
      // Six zigzag rows, from y = 520 to 970; the last reaches down to 1010 and so stays clear of
      // the hem ribs at 1090.
      for (double y = 520; y < 1060; y += 90) {
        line(cr, dark, 3, {330, y, 380, y + 40, 430, y, 480, y + 40, 530, y, 580, y + 40, 630, y, 680, y + 40},
             0.25);
      }
      break;
    case Shape::dress:
      floor_shadow(cr, 500, 1260, 300, 38);
      line(cr, shade(c, -0.2), 10, {425, 290, 420, 420});
      line(cr, shade(c, -0.2), 10, {575, 290, 580, 420});
      cairo_move_to(cr, 400, 420);
      cairo_curve_to(cr, 460, 450, 540, 450, 600, 420);
      cairo_line_to(cr, 585, 640);
      cairo_curve_to(cr, 680, 820, 740, 1020, 770, 1200);
      cairo_curve_to(cr, 600, 1240, 400, 1240, 230, 1200);
      cairo_curve_to(cr, 260, 1020, 320, 820, 415, 640);
      cairo_close_path(cr);
      fill_lit(cr, c);
      line(cr, dark, 14, {415, 645, 585, 645}, 0.55);
      for (double x : {380.0, 470.0, 560.0, 640.0}) {
        // Each fold starts at 35% of its hem distance from the middle, so the folds fan out: the
        // one ending at x = 380 starts at 500 - 120 × 0.35 = 458.
        line(cr, dark, 3, {500 + (x - 500) * 0.35, 700, x, 1190}, 0.25);
      }
      break;
    case Shape::trousers:
      floor_shadow(cr, 500, 1250, 280, 36);
      // One outline serves both legs, which part at 500, 640.
      polygon(cr, {330, 360, 670, 360, 705, 1210, 535, 1210, 500, 640, 465, 1210, 295, 1210});
      fill_lit(cr, c);
      // The waistband reaches down to 362, two units over the top of the legs, so no gap shows.
      cairo_rectangle(cr, 325, 300, 350, 62);
      fill_lit(cr, shade(c, -0.1));
      line(cr, dark, 3, {390, 1200, 400, 720}, 0.35);
      line(cr, dark, 3, {610, 1200, 600, 720}, 0.35);
      line(cr, dark, 3, {355, 380, 420, 470}, 0.5);
      line(cr, dark, 3, {645, 380, 580, 470}, 0.5);
      break;
    case Shape::sneaker: {
      floor_shadow(cr, 510, 1030, 380, 34);
      cairo_move_to(cr, 200, 940);
      cairo_line_to(cr, 215, 720);
      cairo_curve_to(cr, 280, 690, 330, 690, 380, 680);
      cairo_line_to(cr, 480, 580);
      cairo_line_to(cr, 540, 600);
      cairo_curve_to(cr, 640, 760, 760, 800, 820, 860);
      cairo_curve_to(cr, 850, 890, 850, 930, 840, 940);
      cairo_close_path(cr);
      fill_lit(cr, c);
      // Drawn after the upper, to cover its lower edge at 940.
      rounded(cr, 180, 930, 680, 80, 36);
      fill_lit(cr, Colour{0.94, 0.94, 0.93});
      // Five laces, each 38 to the right and 34 below the last, going down the slope of the upper
      // from 470, 640 to 622, 776.
      for (double i = 0; i < 5; ++i) {
        const double x = 470 + i * 38;
        line(cr, light, 7, {x, 640 + i * 34, x + 55, 620 + i * 34});
      }
      line(cr, dark, 5, {260, 860, 520, 860, 760, 900}, 0.45);
      break;
    }
    case Shape::boot:
      floor_shadow(cr, 540, 1070, 330, 34);
      cairo_move_to(cr, 330, 300);
      cairo_line_to(cr, 570, 300);
      cairo_line_to(cr, 575, 800);
      cairo_curve_to(cr, 680, 860, 790, 900, 810, 1000);
      cairo_line_to(cr, 810, 1040);
      cairo_line_to(cr, 300, 1040);
      cairo_line_to(cr, 305, 700);
      cairo_close_path(cr);
      fill_lit(cr, c);
      rounded(cr, 290, 1030, 530, 36, 12);
      fill_lit(cr, Colour{0.18, 0.16, 0.15});
      // The heel starts at 1060, inside the sole that ends at 1066.
      cairo_rectangle(cr, 300, 1060, 120, 40);
      fill_lit(cr, Colour{0.18, 0.16, 0.15});
      line(cr, light, 4, {545, 330, 550, 780}, 0.6);
      line(cr, dark, 3, {330, 345, 570, 345}, 0.4);
      break;
    case Shape::bag:
      floor_shadow(cr, 500, 1180, 320, 36);
      // The handle comes before the body, whose top edge at 640 then hides the handle's ends at
      // 650.
      cairo_move_to(cr, 385, 650);
      cairo_curve_to(cr, 385, 390, 615, 390, 615, 650);
      set(cr, shade(c, -0.35));
      cairo_set_line_width(cr, 34);
      cairo_stroke(cr);
      polygon(cr, {250, 640, 750, 640, 800, 1150, 200, 1150});
      fill_lit(cr, c);
      cairo_move_to(cr, 250, 640);
      cairo_line_to(cr, 750, 640);
      cairo_line_to(cr, 760, 810);
      cairo_curve_to(cr, 600, 860, 400, 860, 240, 810);
      cairo_close_path(cr);
      fill_lit(cr, shade(c, -0.12));
      // The clasp spans 815 to 859, across the flap's lower edge, which is at about 847 in the
      // middle.
      rounded(cr, 470, 815, 60, 44, 8);
      fill_lit(cr, Colour{0.83, 0.69, 0.35});
      break;
    case Shape::watch: {
      floor_shadow(cr, 500, 1300, 200, 30);
      rounded(cr, 425, 240, 150, 1040, 40);
      fill_lit(cr, c);
      for (double y = 330; y < 1220; y += 70) {
        // Leaves out the marks from 540 to 960, behind or right beside the case, which spans 550
        // to 950. Three remain above it and three below.
        if (y > 520 && y < 980) {
          continue;
        }
        line(cr, dark, 3, {440, y, 560, y}, 0.4);
      }
      circle(cr, 500, 750, 200);
      fill_lit(cr, Colour{0.78, 0.79, 0.81});
      circle(cr, 500, 750, 170);
      fill_lit(cr, Colour{0.97, 0.97, 0.95});
      for (int i = 0; i < 12; ++i) {
        // The angle starts at the top and grows clockwise; the cosine is subtracted because y
        // grows downwards. For i = 3 the mark runs from 650, 750 to 630, 750, and every third mark
        // is thicker.
        const double a = i * std::numbers::pi / 6;
        line(cr, Colour{0.2, 0.2, 0.22}, i % 3 == 0 ? 8 : 4,
             {500 + std::sin(a) * 150, 750 - std::cos(a) * 150, 500 + std::sin(a) * 130, 750 - std::cos(a) * 130},
             1.0);
      }
      line(cr, Colour{0.15, 0.15, 0.17}, 10, {500, 750, 560, 670}, 1.0);
      line(cr, Colour{0.15, 0.15, 0.17}, 6, {500, 750, 395, 760}, 1.0);
      // Starts at 695, just inside the case's right edge at 700, so the two join.
      rounded(cr, 695, 725, 40, 50, 8);
      fill_lit(cr, Colour{0.7, 0.71, 0.73});
      break;
    }
    case Shape::mug:
      floor_shadow(cr, 520, 1140, 290, 34);
      // The right half of a circle; its 48-wide stroke covers radii 106 to 154.
      cairo_arc(cr, 690, 830, 130, -std::numbers::pi / 2, std::numbers::pi / 2);
      set(cr, shade(c, -0.2));
      cairo_set_line_width(cr, 48);
      cairo_stroke(cr);
      cairo_move_to(cr, 320, 570);
      cairo_line_to(cr, 680, 570);
      cairo_line_to(cr, 670, 1080);
      cairo_curve_to(cr, 660, 1130, 340, 1130, 330, 1080);
      cairo_close_path(cr);
      fill_lit(cr, c);
      cairo_save(cr);
      cairo_translate(cr, 500, 570);
      cairo_scale(cr, 180, 42);
      circle(cr, 0, 0, 1);
      // cairo keeps path points as already transformed, so the ellipse survives the restore.
      // Stroking after it gives an outline of even width, not one stretched by 180 and 42.
      cairo_restore(cr);
      fill_lit(cr, shade(c, -0.35));
      line(cr, Colour{1, 1, 1}, 16, {370, 640, 370, 1030}, 0.35);
      break;
    case Shape::perfume:
      floor_shadow(cr, 500, 1170, 230, 30);
      rounded(cr, 330, 560, 340, 600, 46);
      // The partly clear glass lets the backdrop and shadow show through.
      fill_lit(cr, c, 0.82);
      cairo_rectangle(cr, 450, 480, 100, 84);
      fill_lit(cr, Colour{0.80, 0.80, 0.82});
      // The cap ends at 485 and the neck starts at 480, so it covers the neck's top edge.
      rounded(cr, 405, 320, 190, 165, 18);
      fill_lit(cr, Colour{0.16, 0.15, 0.15});
      cairo_rectangle(cr, 385, 800, 230, 110);
      fill_lit(cr, Colour{0.97, 0.96, 0.93});
      line(cr, Colour{0.3, 0.3, 0.3}, 6, {420, 840, 580, 840}, 0.7);
      line(cr, Colour{0.3, 0.3, 0.3}, 4, {450, 872, 550, 872}, 0.6);
      line(cr, Colour{1, 1, 1}, 18, {375, 610, 375, 1100}, 0.35);
      break;
    case Shape::hat:
      floor_shadow(cr, 520, 960, 360, 34);
      // The peak is drawn first, so the crown covers the part where they overlap.
      cairo_move_to(cr, 560, 860);
      cairo_curve_to(cr, 700, 850, 860, 880, 900, 930);
      cairo_curve_to(cr, 820, 960, 640, 950, 540, 920);
      cairo_close_path(cr);
      fill_lit(cr, shade(c, -0.15));
      cairo_move_to(cr, 230, 900);
      cairo_curve_to(cr, 220, 560, 780, 560, 770, 900);
      cairo_curve_to(cr, 600, 930, 400, 930, 230, 900);
      cairo_close_path(cr);
      fill_lit(cr, c);
      line(cr, dark, 3, {500, 620, 500, 915}, 0.4);
      line(cr, dark, 3, {500, 620, 330, 905}, 0.3);
      line(cr, dark, 3, {500, 620, 670, 905}, 0.3);
      // Drawn last, to hide the point where the three seams meet.
      circle(cr, 500, 615, 16);
      fill_lit(cr, shade(c, -0.2));
      break;
  }
}

}  // namespace

// Returns width × height × 3 bytes, red first, in rows from the top with no padding.
std::string draw_photo_pixels(const PhotoSpec& spec, int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("photo size");
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  Context context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  // Painted before any transform, so it fills the whole output and neither tilts nor zooms with
  // the view.
  backdrop(cr, spec.view, width, height);

  // The frame, fitted and centred.
  const double scale = std::min(width / FRAME_W, height / FRAME_H);
  // For a 600 × 600 output the scale is min(0.6, 0.4) = 0.4, so the frame takes 400 × 600 and
  // moves right by 100. The shift comes before the scale to stay in output pixels.
  cairo_translate(cr, (width - FRAME_W * scale) / 2, (height - FRAME_H * scale) / 2);
  cairo_scale(cr, scale, scale);
  if (spec.view == 1) {
    // Points pass through these calls from last to first: 500, 760 goes to the origin, is scaled
    // and turned, and comes back. The product thus shrinks to 90% and leans about 8 degrees
    // counter-clockwise around that point.
    cairo_translate(cr, 500, 760);
    cairo_rotate(cr, -0.14);
    cairo_scale(cr, 0.9, 0.9);
    cairo_translate(cr, -500, -760);
  } else if (spec.view == 2) {
    // A close-up: 520, 640 lands on 500, 700, and with a 2:3 output only about 571 × 857 units of
    // the frame stay in view.
    cairo_translate(cr, 500, 700);
    cairo_scale(cr, 1.75, 1.75);
    cairo_translate(cr, -520, -640);
  }
  draw_shape(cr, spec.shape, from(spec.colour));
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface.get());

  // A fine luminance grain, as a camera sensor leaves it.
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Rows may be padded, so they are stepped by the stride and not by the width.
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::string out(static_cast<std::size_t>(width) * height * 3, '\0');
  // The shift and xor steps below would keep a zero state at zero for good, so the lowest bit is
  // set. Seeds 6 and 7 therefore give the same grain.
  std::uint32_t state = spec.grain_seed | 1u;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    char* dst = out.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // The remainder 0 to 8 becomes -4 to 4. One value serves all three channels of a pixel, so
      // the grain changes its brightness and not its tint.
      const int grain = static_cast<int>(state % 9) - 4;
      const std::uint32_t px = row[x];
      for (int k = 0; k < 3; ++k) {
        // An RGB24 pixel is a native 32-bit word with red in bits 16 to 23, so k = 0, 1, 2 shifts
        // by 16, 8 and 0.
        const int v = static_cast<int>((px >> (16 - 8 * k)) & 0xFF) + grain;
        // Without the clamp, 255 + 3 = 258 would wrap to 2 and leave a dark speck in a bright
        // area.
        dst[x * 3 + k] = static_cast<char>(std::clamp(v, 0, 255));
      }
    }
  }
  return out;
}

// A size of zero or less throws from draw_photo_pixels before anything is encoded.
std::string draw_photo_jpeg(const PhotoSpec& spec, int width, int height, int quality) {
  const std::string pixels = draw_photo_pixels(spec, width, height);
  content::RgbImage image{width, height, {pixels.begin(), pixels.end()}};
  return content::encode_jpeg(image, quality);
}

}  // namespace vtrv::test
