#include "app/content/post_jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace vtrv::content {
namespace {

// libjpeg's RGB to YCbCr conversion (jccolor.c), which its SIMD code matches
// bit for bit: 16-bit fixed point, Cb and Cr rounded with half minus one.
constexpr int SCALE_BITS = 16;
constexpr std::int32_t ONE_HALF = 1 << (SCALE_BITS - 1);
constexpr std::int32_t CBCR_OFFSET = 128 << SCALE_BITS;
constexpr std::int32_t fix(double x) { return static_cast<std::int32_t>(x * (1 << SCALE_BITS) + 0.5); }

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

// libjpeg's output collected in a buffer that doubles as it fills. The
// callbacks are called from C: a failed allocation goes through libjpeg's
// own error exit.
struct Destination {
  jpeg_destination_mgr manager;
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

constexpr std::size_t FIRST_CAPACITY = 256 * 1024;

void destination_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (d->data == nullptr) {
    d->data = static_cast<unsigned char*>(std::malloc(FIRST_CAPACITY));
    if (d->data == nullptr) {
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    d->capacity = FIRST_CAPACITY;
  }
  d->manager.next_output_byte = d->data;
  d->manager.free_in_buffer = d->capacity;
}

boolean destination_full(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  auto* grown = static_cast<unsigned char*>(std::realloc(d->data, d->capacity * 2));
  if (grown == nullptr) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  }
  d->data = grown;
  d->manager.next_output_byte = grown + d->capacity;
  d->manager.free_in_buffer = d->capacity;
  d->capacity *= 2;
  return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->used = d->capacity - d->manager.free_in_buffer;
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

}  // namespace

// One plane coded by libjpeg as a one-component JPEG from raw samples (no
// colour conversion of its own). libjpeg's errors come back through longjmp
// to the function that called it, which keeps no object with a destructor.
struct PostJpegWriter::Plane {
  int index = 0;
  // stride x height, each row written before it is coded (never cleared:
  // a zeroed plane would cost a pass over memory for nothing).
  std::unique_ptr<std::uint8_t[]> samples;
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  Destination destination{};
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;
  int next = 0;  // rows handed to libjpeg (a multiple of ROW_GROUP until the end)
  bool finished = false;
  Parts parts;

  Plane() = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane() {
    if (created) {
      jpeg_destroy_compress(&cinfo);
    }
    std::free(destination.data);
  }

  bool start(Size size, int quality) {
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.message = message;
    if (setjmp(errors.jump) != 0) {
      return false;
    }
    jpeg_create_compress(&cinfo);
    created = true;
    destination.manager.init_destination = destination_init;
    destination.manager.empty_output_buffer = destination_full;
    destination.manager.term_destination = destination_term;
    cinfo.dest = &destination.manager;
    cinfo.image_width = static_cast<JDIMENSION>(size.width);
    cinfo.image_height = static_cast<JDIMENSION>(size.height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;
    cinfo.raw_data_in = TRUE;
    const bool chroma = index != 0;
    jpeg_component_info& component = cinfo.comp_info[0];
    component.component_id = index + 1;
    component.quant_tbl_no = chroma ? 1 : 0;
    component.dc_tbl_no = chroma ? 1 : 0;
    component.ac_tbl_no = chroma ? 1 : 0;
    jpeg_start_compress(&cinfo, TRUE);
    return true;
  }

  // Hands libjpeg the rows up to `upto`, eight at a time; past the last row
  // the last one is repeated, as libjpeg itself pads the bottom edge.
  bool write(int upto, int height, std::size_t stride) {
    if (setjmp(errors.jump) != 0) {
      return false;
    }
    while (next < upto) {
      JSAMPROW rows[ROW_GROUP];
      for (int i = 0; i < ROW_GROUP; ++i) {
        rows[i] = samples.get() + static_cast<std::size_t>(std::min(next + i, height - 1)) * stride;
      }
      JSAMPARRAY group[1] = {rows};
      jpeg_write_raw_data(&cinfo, group, ROW_GROUP);
      next += ROW_GROUP;
    }
    return true;
  }

  bool finish() {
    if (setjmp(errors.jump) != 0) {
      return false;
    }
    jpeg_finish_compress(&cinfo);
    return true;
  }
};

PostJpegWriter::PostJpegWriter(Size size, int quality) : size_(size) {
  if (size.width <= 0 || size.height <= 0 || size.width > 65500 || size.height > 65500) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  // Each row padded to whole blocks by repeating its last sample, as libjpeg
  // pads the right edge.
  stride_ = (static_cast<std::size_t>(size.width) + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
  for (int i = 0; i < PLANES; ++i) {
    auto plane = std::make_unique<Plane>();
    plane->index = i;
    plane->samples = std::make_unique_for_overwrite<std::uint8_t[]>(stride_ * static_cast<std::size_t>(size.height));
    if (!plane->start(size, quality)) {
      fail(plane->message);
    }
    planes_[static_cast<std::size_t>(i)] = std::move(plane);
  }
}

PostJpegWriter::~PostJpegWriter() = default;

void PostJpegWriter::put_row(int y, const std::uint8_t* rgb) {
  const std::size_t offset = static_cast<std::size_t>(y) * stride_;
  std::uint8_t* __restrict luma = planes_[0]->samples.get() + offset;
  std::uint8_t* __restrict blue = planes_[1]->samples.get() + offset;
  std::uint8_t* __restrict red = planes_[2]->samples.get() + offset;
  const int width = size_.width;
  for (int x = 0; x < width; ++x) {
    const std::int32_t r = rgb[3 * x];
    const std::int32_t g = rgb[3 * x + 1];
    const std::int32_t b = rgb[3 * x + 2];
    luma[x] = static_cast<std::uint8_t>((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + ONE_HALF) >> SCALE_BITS);
    blue[x] = static_cast<std::uint8_t>(
        (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + CBCR_OFFSET + ONE_HALF - 1) >> SCALE_BITS);
    red[x] = static_cast<std::uint8_t>(
        (fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + CBCR_OFFSET + ONE_HALF - 1) >> SCALE_BITS);
  }
  for (std::size_t x = static_cast<std::size_t>(width); x < stride_; ++x) {
    luma[x] = luma[width - 1];
    blue[x] = blue[width - 1];
    red[x] = red[width - 1];
  }
}

void PostJpegWriter::code(int plane, int rows) {
  Plane& p = *planes_[static_cast<std::size_t>(plane)];
  if (p.finished) {
    return;
  }
  const int height = size_.height;
  rows = std::min(rows, height);
  const int upto = rows == height ? height : rows / ROW_GROUP * ROW_GROUP;
  if (!p.write(upto, height, stride_)) {
    fail(p.message);
  }
  if (p.next < height) {
    return;
  }
  if (!p.finish()) {
    fail(p.message);
  }
  p.parts = parts_of({reinterpret_cast<const char*>(p.destination.data), p.destination.used});
  std::free(p.destination.data);
  p.destination.data = nullptr;
  p.samples.reset();
  p.finished = true;
}

int PostJpegWriter::coded(int plane) const {
  return std::min(planes_[static_cast<std::size_t>(plane)]->next, size_.height);
}

bool PostJpegWriter::finished(int plane) const { return planes_[static_cast<std::size_t>(plane)]->finished; }

std::string PostJpegWriter::file() const {
  std::string file = "\xFF\xD8";
  // JFIF 1.01, square pixels without a stated density.
  file += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  file += planes_[0]->parts.tables;
  file += planes_[1]->parts.tables;
  // Baseline frame: three components without subsampling, Y on table 0,
  // Cb and Cr on table 1.
  file += "\xFF\xC0" + big_endian(17) + std::string(1, '\x08') + big_endian(static_cast<unsigned>(size_.height)) +
          big_endian(static_cast<unsigned>(size_.width)) + std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
  for (const auto& plane : planes_) {
    file += plane->parts.huffman;
    file += plane->parts.scan;
  }
  file += "\xFF\xD9";
  return file;
}

std::string encode_post_jpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  PostJpegWriter writer(image.size(), quality);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    writer.put_row(y, image.pixels.data() + static_cast<std::size_t>(y) * stride);
  }
  // Luminance, the largest share, on a thread of its own; both colour
  // planes on the calling thread.
  std::exception_ptr luma_error;
  auto luma_job = [&] {
    try {
      writer.code(0, image.height);
    } catch (...) {
      luma_error = std::current_exception();
    }
  };
  std::thread luma;
  try {
    luma = std::thread(luma_job);
  } catch (const std::system_error&) {
    luma_job();
  }
  std::exception_ptr colour_error;
  try {
    writer.code(1, image.height);
    writer.code(2, image.height);
  } catch (...) {
    colour_error = std::current_exception();
  }
  if (luma.joinable()) {
    luma.join();
  }
  for (const auto& error : {luma_error, colour_error}) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  return writer.file();
}

}  // namespace vtrv::content
