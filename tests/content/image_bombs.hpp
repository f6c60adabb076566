#pragma once
// Image bombs under the pixel limit, made for the tests and the benchmark:
// progressive JPEGs with long scan scripts (libjpeg) and animated WebPs with
// many frames (libvips).

#include "app/content/images.hpp"

#include <vips/vips8>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace vtrv::content::testing {

// The longest valid scan script: the DC in two steps, then every AC
// coefficient of every component in three (2 + 63 x 3 x components scans).
inline std::vector<jpeg_scan_info> longest_scan_script(int components) {
  std::vector<jpeg_scan_info> script;
  auto add = [&](int count, int first, int ss, int se, int ah, int al) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = count;
    for (int k = 0; k < count; ++k) scan.component_index[k] = first + k;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    script.push_back(scan);
  };
  add(components, 0, 0, 0, 0, 1);
  add(components, 0, 0, 0, 1, 0);
  for (int ci = 0; ci < components; ++ci) {
    for (int k = 1; k <= 63; ++k) {
      add(1, ci, k, k, 0, 2);
      add(1, ci, k, k, 2, 1);
      add(1, ci, k, k, 1, 0);
    }
  }
  return script;
}

// 64 scans for three components, the most that is accepted: the DC, then
// each component's AC coefficients in 21 bands of three.
inline std::vector<jpeg_scan_info> banded_scan_script() {
  std::vector<jpeg_scan_info> script;
  jpeg_scan_info dc{};
  dc.comps_in_scan = 3;
  for (int k = 0; k < 3; ++k) dc.component_index[k] = k;
  script.push_back(dc);
  for (int ci = 0; ci < 3; ++ci) {
    for (int k = 1; k <= 63; k += 3) {
      jpeg_scan_info band{};
      band.comps_in_scan = 1;
      band.component_index[0] = ci;
      band.Ss = k;
      band.Se = k + 2;
      script.push_back(band);
    }
  }
  return script;
}

// A progressive JPEG of `image` (8-bit RGB) from libjpeg with `script`, or
// with libjpeg's usual progression (ten scans) when it is empty; with `cmyk`
// a four-component CMYK file (the script must then name four components).
inline std::string progressive_jpeg(const RgbImage& image, const std::vector<jpeg_scan_info>& script, int quality = 90,
                                    bool cmyk = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&c, &buffer, &length);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = cmyk ? 4 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (script.empty()) {
    jpeg_simple_progression(&c);
  } else {
    c.scan_info = script.data();
    c.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> cmyk_row(static_cast<std::size_t>(image.width) * 4);
  for (int y = 0; y < image.height; ++y) {
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(image.at(0, y))};
    if (cmyk) {  // the RGB values as C, M and Y, no black
      for (int x = 0; x < image.width; ++x) {
        for (int k = 0; k < 3; ++k) cmyk_row[static_cast<std::size_t>(x) * 4 + k] = image.at(x, y)[k];
        cmyk_row[static_cast<std::size_t>(x) * 4 + 3] = 0;
      }
      rows[0] = cmyk_row.data();
    }
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);
  return bytes;
}

// An animated WebP of `frames` frames of 2 x 2 pixels, each unlike the one
// before it (the encoder merges equal frames).
inline std::string animated_webp(int frames) {
  const vips::VImage grey = ((vips::VImage::xyz(2, 2 * frames)[1] / 2) % 256).cast(VIPS_FORMAT_UCHAR);
  vips::VImage strip = grey.bandjoin({grey, grey}).copy();
  strip.set(VIPS_META_PAGE_HEIGHT, 2);
  VipsBlob* blob = strip.webpsave_buffer(vips::VImage::option()->set("lossless", true));
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(reinterpret_cast<VipsArea*>(blob));
  return bytes;
}

}  // namespace vtrv::content::testing
