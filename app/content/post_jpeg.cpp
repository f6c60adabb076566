#include "app/content/post_jpeg.hpp"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace vtrv::content {
namespace {

// libjpeg's RGB to YCbCr conversion (jccolor.c), which its SIMD code matches
// bit for bit: 16-bit fixed point, Cb and Cr rounded with half minus one.
constexpr int SCALE_BITS = 16;
constexpr long ONE_HALF = 1L << (SCALE_BITS - 1);
constexpr long CBCR_OFFSET = 128L << SCALE_BITS;
constexpr long fix(double x) { return static_cast<long>(x * (1L << SCALE_BITS) + 0.5); }

enum class Component { y, cb, cr };

std::vector<std::uint8_t> plane_of(const RgbImage& image, Component component) {
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(image.width) * image.height);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < plane.size(); ++i, p += 3) {
    const long r = p[0];
    const long g = p[1];
    const long b = p[2];
    long v = 0;
    switch (component) {
      case Component::y: v = fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + ONE_HALF; break;
      case Component::cb: v = -fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + CBCR_OFFSET + ONE_HALF - 1; break;
      case Component::cr: v = fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + CBCR_OFFSET + ONE_HALF - 1; break;
    }
    plane[i] = static_cast<std::uint8_t>(v >> SCALE_BITS);
  }
  return plane;
}

struct ErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char* message;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// One plane coded by libjpeg as a one-component JPEG. libjpeg's errors come
// back through longjmp, so nothing here needs a destructor.
struct Coded {
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

bool code_plane(const std::uint8_t* plane, int width, int height, int quality, int component_id, bool chroma,
                Coded* out) {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_error;
  errors.message = out->message;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out->buffer, &out->length);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.write_JFIF_header = FALSE;
  jpeg_component_info& component = cinfo.comp_info[0];
  component.component_id = component_id;
  component.quant_tbl_no = chroma ? 1 : 0;
  component.dc_tbl_no = chroma ? 1 : 0;
  component.ac_tbl_no = chroma ? 1 : 0;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(plane + static_cast<std::size_t>(cinfo.next_scanline) * width);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The segments of a one-component file libjpeg wrote: its quantisation and
// Huffman tables, and its scan (the SOS segment and the coded data).
struct Parts {
  std::string tables;
  std::string huffman;
  std::string scan;
};

[[noreturn]] void fail(const std::string& why) {
  throw ImageError(ImageError::Kind::unreadable, "JPEG oluşturulamadı: " + why);
}

Parts parts_of(std::string_view file) {
  Parts parts;
  std::size_t i = 2;  // past SOI
  while (i + 4 <= file.size()) {
    if (static_cast<std::uint8_t>(file[i]) != 0xFF) {
      break;
    }
    const auto marker = static_cast<std::uint8_t>(file[i + 1]);
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<std::uint8_t>(file[i + 2])) << 8) | static_cast<std::uint8_t>(file[i + 3]);
    if (marker == 0xDA) {
      // The scan runs to the EOI marker that ends the file.
      if (file.size() < i + 2 || file.substr(file.size() - 2) != "\xFF\xD9") {
        break;
      }
      parts.scan = std::string(file.substr(i, file.size() - 2 - i));
      return parts;
    }
    const std::string_view segment = file.substr(i, 2 + length);
    if (marker == 0xDB) {
      parts.tables += segment;
    } else if (marker == 0xC4) {
      parts.huffman += segment;
    }
    i += 2 + length;
  }
  fail("kodlanmış düzlem okunamadı");
}

std::string big_endian(unsigned value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// Codes one component of `image` into `result`, keeping any failure.
struct PlaneJob {
  Component component;
  Parts parts;
  std::exception_ptr error;

  void run(const RgbImage& image, int quality) {
    try {
      const std::vector<std::uint8_t> plane = plane_of(image, component);
      Coded coded;
      const bool chroma = component != Component::y;
      const int id = static_cast<int>(component) + 1;
      const bool ok = code_plane(plane.data(), image.width, image.height, quality, id, chroma, &coded);
      const std::unique_ptr<unsigned char, void (*)(void*)> owned(coded.buffer, std::free);
      if (!ok) {
        fail(coded.message);
      }
      parts = parts_of({reinterpret_cast<const char*>(coded.buffer), coded.length});
    } catch (...) {
      error = std::current_exception();
    }
  }
};

}  // namespace

std::string encode_post_jpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0 || image.width > 65500 || image.height > 65500 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  std::array<PlaneJob, 3> jobs{{{Component::y, {}, {}}, {Component::cb, {}, {}}, {Component::cr, {}, {}}}};
  // Luminance, the largest share, on a thread of its own; both colour
  // planes on the calling thread.
  std::thread luma;
  try {
    luma = std::thread([&] { jobs[0].run(image, quality); });
  } catch (const std::system_error&) {
    jobs[0].run(image, quality);
  }
  jobs[1].run(image, quality);
  jobs[2].run(image, quality);
  if (luma.joinable()) {
    luma.join();
  }
  for (const auto& job : jobs) {
    if (job.error) {
      std::rethrow_exception(job.error);
    }
  }
  std::string file = "\xFF\xD8";
  // JFIF 1.01, square pixels without a stated density.
  file += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  file += jobs[0].parts.tables;
  file += jobs[1].parts.tables;
  // Baseline frame: three components without subsampling, Y on table 0,
  // Cb and Cr on table 1.
  file += "\xFF\xC0" + big_endian(17) + std::string(1, '\x08') + big_endian(static_cast<unsigned>(image.height)) +
          big_endian(static_cast<unsigned>(image.width)) + std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
  for (const auto& job : jobs) {
    file += job.parts.huffman;
    file += job.parts.scan;
  }
  file += "\xFF\xD9";
  return file;
}

}  // namespace vtrv::content
