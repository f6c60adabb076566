// Writes the README's example posts (docs/example-1x1.jpg, -4x5.jpg,
// -9x16.jpg) with the program's own renderer, from a product photo drawn
// here: build the target make_examples (a benchmark build) and run it with
// the docs folder as its argument.
#include "app/content/images.hpp"
#include "app/content/render.hpp"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace fs = std::filesystem;
using namespace vtrv::content;

namespace {

// The surface and the copied image are both SIDE by SIDE, but heights such as 1030 and 470 and the
// bag's box are fixed numbers chosen for 1200, so a new SIDE means moving them too.
constexpr int SIDE = 1200;

// A leather bag on a light studio background, with its shadow.
RgbImage bag_photo() {
  // RGB24 keeps each pixel in a 32-bit word in native byte order with the top 8 bits unused; the
  // copy loop below depends on this layout.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SIDE, SIDE);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* wall = cairo_pattern_create_linear(0, 0, SIDE, SIDE);
  cairo_pattern_add_color_stop_rgb(wall, 0, 0.96, 0.91, 0.86);
  cairo_pattern_add_color_stop_rgb(wall, 1, 0.84, 0.87, 0.92);
  cairo_set_source(cr, wall);
  cairo_paint(cr);
  cairo_pattern_destroy(wall);

  // The shadow is a unit circle stretched to 400 by 45 around (600, 1030). The path keeps its
  // stretched shape after the restore, while a colour set before the restore would be lost with
  // it.
  cairo_save(cr);
  cairo_translate(cr, SIDE / 2.0, 1030);
  cairo_scale(cr, 400, 45);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 0.2, 0.2, 0.25, 0.35);
  cairo_fill(cr);

  cairo_set_line_width(cr, 42);
  cairo_set_source_rgb(cr, 0.37, 0.17, 0.11);
  // Since y grows downwards, the angles from pi to 2 pi run over the top. The ends stop at y =
  // 470, 5 below the bag's top edge at 465, so the body painted next covers them.
  cairo_arc(cr, SIDE / 2.0, 470, 190, std::numbers::pi, 2 * std::numbers::pi);
  cairo_stroke(cr);

  const double left = 265;
  const double top = 465;
  const double width = 670;
  const double height = 600;
  const double radius = 60;
  // Each arc is joined to the end of the one before by a straight line, so four corner arcs draw
  // the sides as well, and closing the path adds the top edge.
  cairo_new_sub_path(cr);
  cairo_arc(cr, left + width - radius, top + radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, left + width - radius, top + height - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, left + radius, top + height - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, left + radius, top + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi);
  cairo_close_path(cr);
  cairo_pattern_t* leather = cairo_pattern_create_linear(left, top, left + width, top + height);
  cairo_pattern_add_color_stop_rgb(leather, 0, 0.84, 0.40, 0.20);
  cairo_pattern_add_color_stop_rgb(leather, 1, 0.45, 0.14, 0.07);
  cairo_set_source(cr, leather);
  cairo_fill(cr);
  cairo_pattern_destroy(leather);

  cairo_set_source_rgba(cr, 1, 0.85, 0.75, 0.45);
  cairo_rectangle(cr, left + 35, 725, width - 70, 10);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.93, 0.80, 0.36);
  cairo_rectangle(cr, SIDE / 2.0 - 48, 700, 96, 72);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
  cairo_surface_flush(surface);

  RgbImage image{SIDE, SIDE, std::vector<std::uint8_t>(static_cast<std::size_t>(SIDE) * SIDE * 3)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < SIDE; ++y) {
    // Rows are found by the stride in bytes, which Cairo may make longer than the pixels need.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < SIDE; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * SIDE + x) * 3;
      // The word reads 0x00RRGGBB and each cast keeps the low 8 bits: 0x00102030 gives 0x10, 0x20,
      // 0x30.
      p[0] = static_cast<std::uint8_t>(row[x] >> 16);
      p[1] = static_cast<std::uint8_t>(row[x] >> 8);
      p[2] = static_cast<std::uint8_t>(row[x]);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DOCS_FOLDER\n");
    return 2;
  }
  const fs::path docs = argv[1];
  const fs::path photo = docs / "example-photo.tmp.jpg";
  write(photo, encode_jpeg(bag_photo(), 95));
  vtrv::models::Product product;
  product.title = "Kadın Hakiki Deri Omuz Çantası \xF0\x9F\x91\x9C Fermuarlı Çok Bölmeli Günlük Kullanım";
  product.sale_price = 1249.9;
  product.list_price = 1699.9;
  for (const auto& aspect : ASPECTS) {
    std::string name;
    for (const char c : aspect.name) {
      // "4:5" becomes "4x5", as a colon is not allowed in file names on every platform.
      name += c == ':' ? 'x' : c;
    }
    const RenderOptions options{.aspect = std::string(aspect.name), .watermark = "@vitrova.magaza"};
    write(docs / ("example-" + name + ".jpg"),
          encode_jpeg(render_single(photo.string(), product, ImageStore{}, options), 85, true));
  }
  fs::remove(photo);
  return 0;
}
