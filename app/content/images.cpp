#include "app/content/images.hpp"

#include "app/net/safe_http.hpp"

#include "app/base/text.hpp"
#include "app/content/images_vips.hpp"
#include "app/logging/logging_setup.hpp"

#include <glib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fs = std::filesystem;
using vips::VImage;

namespace vtrv::content {
namespace {

enum class Format { jpeg, png, webp, gif, unknown };

struct Loader {
  const char* file;
  const char* buffer;
};

Loader loader_for(Format format) {
  switch (format) {
    case Format::jpeg: return {"jpegload", "jpegload_buffer"};
    case Format::png: return {"pngload", "pngload_buffer"};
    case Format::webp: return {"webpload", "webpload_buffer"};
    case Format::gif: return {"gifload", "gifload_buffer"};
    case Format::unknown: break;
  }
  return {nullptr, nullptr};
}

// The format by its signature bytes, whatever the file is called.
Format sniff(std::string_view head) {
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\xFF\xD8\xFF")) {
    return Format::jpeg;
  }
  if (starts("\x89PNG\r\n\x1A\n")) {
    return Format::png;
  }
  if (starts("GIF87a") || starts("GIF89a")) {
    return Format::gif;
  }
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") {
    return Format::webp;
  }
  return Format::unknown;
}

std::shared_ptr<spdlog::logger> logger() {
  static auto log = logging::get_logger("content.images");
  return log;
}

void vips_log_handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  logger()->debug("libvips: {}", message ? message : "");
}

[[noreturn]] void throw_damaged() { throw ImageError(ImageError::Kind::unreadable, std::string(DAMAGED_MESSAGE)); }

// Where the encoded bytes are: a file or memory.
struct Input {
  const fs::path* file = nullptr;
  std::string_view bytes;
};

VImage open_with(Format format, const Input& input, int shrink) {
  const Loader loader = loader_for(format);
  // Sequential access: every image is copied into memory once, top to bottom,
  // so the loader never keeps a second full-size copy of its own. A truncated
  // file is an error rather than an image with a grey lower part.
  auto options = VImage::option()
                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                     ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (format == Format::jpeg && shrink > 1) {
    options->set("shrink", shrink);
  }
  if (input.file != nullptr) {
    if (!vips_foreign_is_a(loader.file, input.file->c_str())) {
      delete options;
      throw ImageError(ImageError::Kind::unreadable, std::string(UNIDENTIFIED_MESSAGE));
    }
    switch (format) {
      case Format::jpeg: return VImage::jpegload(input.file->c_str(), options);
      case Format::png: return VImage::pngload(input.file->c_str(), options);
      case Format::webp: return VImage::webpload(input.file->c_str(), options);
      default: return VImage::gifload(input.file->c_str(), options);
    }
  }
  if (!vips_foreign_is_a_buffer(loader.buffer, input.bytes.data(), input.bytes.size())) {
    delete options;
    throw ImageError(ImageError::Kind::unreadable, std::string(UNIDENTIFIED_MESSAGE));
  }
  // The loader keeps its own reference to the blob for as long as it needs it.
  std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
      vips_blob_copy(input.bytes.data(), input.bytes.size()),
      [](VipsBlob* b) { vips_area_unref(reinterpret_cast<VipsArea*>(b)); });
  switch (format) {
    case Format::jpeg: return VImage::jpegload_buffer(blob.get(), options);
    case Format::png: return VImage::pngload_buffer(blob.get(), options);
    case Format::webp: return VImage::webpload_buffer(blob.get(), options);
    default: return VImage::gifload_buffer(blob.get(), options);
  }
}

// Any accepted input as 3-band 8-bit sRGB: alpha dropped without
// compositing, grey, palette, CMYK and 16-bit converted.
VImage to_srgb8(VImage image) {
  if (image.has_alpha()) {
    image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
  }
  const bool plain = image.interpretation() == VIPS_INTERPRETATION_sRGB && image.format() == VIPS_FORMAT_UCHAR &&
                     image.bands() == 3;
  if (!plain && vips_colourspace_issupported(image.get_image())) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.format() != VIPS_FORMAT_UCHAR) {
    image = image.cast(VIPS_FORMAT_UCHAR);
  }
  if (image.bands() == 1) {
    image = image.bandjoin({image, image});
  } else if (image.bands() == 2) {
    VImage grey = image.extract_band(0);
    image = grey.bandjoin({grey, grey});
  } else if (image.bands() > 3) {
    image = image.extract_band(0, VImage::option()->set("n", 3));
  }
  return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The bytes of the input for a look at their structure: a file is mapped,
// not read, so a large local file costs no memory.
class Bytes {
public:
  explicit Bytes(const Input& input) : view_(input.bytes) {
    if (input.file != nullptr) {
      GError* error = nullptr;
      mapped_ = g_mapped_file_new(input.file->c_str(), FALSE, &error);
      if (mapped_ == nullptr) {
        g_clear_error(&error);
        throw ImageError(ImageError::Kind::unreadable, "Görsel dosyası okunamadı: " + input.file->string());
      }
      view_ = {g_mapped_file_get_contents(mapped_), g_mapped_file_get_length(mapped_)};
    }
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() {
    if (mapped_ != nullptr) g_mapped_file_unref(mapped_);
  }
  std::string_view view() const { return view_; }

private:
  GMappedFile* mapped_ = nullptr;
  std::string_view view_;
};

std::string read_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError(ImageError::Kind::unreadable, "Görsel dosyası okunamadı: " + path.string());
  }
  std::array<char, 16> head{};
  in.read(head.data(), head.size());
  return std::string(head.data(), static_cast<std::size_t>(in.gcount()));
}

bool is_address(std::string_view source) { return source.substr(0, 4) == "http"; }

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Refuses the image bombs that stay under the pixel limit (see MAX_JPEG_SCANS).
void check_structure(Format format, std::string_view bytes) {
  if (format == Format::jpeg) {
    if (detail::count_jpeg_scans(bytes, MAX_JPEG_SCANS) > MAX_JPEG_SCANS) {
      throw ImageError(ImageError::Kind::invalid, std::string(SCAN_LIMIT_MESSAGE));
    }
  } else if (format == Format::webp) {
    if (detail::count_webp_frames(bytes) > MAX_ANIMATION_FRAMES) {
      throw ImageError(ImageError::Kind::invalid, std::string(FRAME_LIMIT_MESSAGE));
    }
  }
  // GIF needs no count: libvips' GIF reader stops at its own frame limit and
  // walks 100,000 frames in about 10 ms.
}

// --- JPEG rows through libjpeg ---------------------------------------------

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp of the call that failed. Warnings about damaged data are
// tolerated as libvips tolerates them, but a file that ends early is an error
// (libvips' "fail on truncated"), and so are a hundred warnings.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) {
    return;  // trace messages
  }
  ++cinfo->err->num_warnings;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->num_warnings >= 100) {
    jpeg_fail(cinfo);
  }
}

// A JPEG decoded by libjpeg at 1/shrink of its size (libjpeg's DCT scaling,
// which libvips' shrink-on-load also asks for), rows as they are decoded.
// libjpeg is C and longjmps out of a failed call: no function below keeps an
// object with a destructor alive across a libjpeg call.
class JpegRows final : public vipsimg::Rows {
public:
  JpegRows() = default;
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;
  ~JpegRows() override {
    if (created_) {
      jpeg_destroy_decompress(&cinfo_);
    }
  }

  // Reads the header and starts decoding. False when libjpeg cannot give RGB
  // for the file's colour space (CMYK and YCCK, which libvips converts).
  // Throws ImageError for damaged data. `bytes` must outlive the object.
  bool start(std::string_view bytes, int shrink) {
    const int result = begin(bytes, shrink);
    if (result < 0) {
      throw_damaged();
    }
    if (result > 0) {
      wide_row_.resize(static_cast<std::size_t>(cinfo_.output_width) * 3);
    }
    return result > 0;
  }

  Size size() const override { return size_; }

  int read(std::uint8_t* out, int max) override {
    const int rows = read_rows(out, max);
    if (rows < 0) {
      throw_damaged();
    }
    return rows;
  }

private:
  // 1: started, 0: a colour space for libvips, -1: damaged.
  int begin(std::string_view bytes, int shrink) {
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jpeg_fail;
    errors_.manager.emit_message = jpeg_message;
    if (setjmp(errors_.jump) != 0) {
      return -1;
    }
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo_, TRUE);
    if (cinfo_.jpeg_color_space != JCS_YCbCr && cinfo_.jpeg_color_space != JCS_RGB &&
        cinfo_.jpeg_color_space != JCS_GRAYSCALE) {
      return 0;
    }
    cinfo_.out_color_space = JCS_RGB;
    cinfo_.scale_num = 1;
    cinfo_.scale_denom = static_cast<unsigned int>(shrink);
    jpeg_start_decompress(&cinfo_);
    // libjpeg rounds a shrunk side up, libvips' loader down: the partial
    // pixel at the right and bottom edges is left out, as libvips does.
    size_ = {static_cast<int>(cinfo_.image_width) / shrink, static_cast<int>(cinfo_.image_height) / shrink};
    return 1;
  }

  // Rows written, or -1 for damaged data.
  int read_rows(std::uint8_t* out, int max) {
    if (setjmp(errors_.jump) != 0) {
      return -1;
    }
    const std::size_t stride = static_cast<std::size_t>(size_.width) * 3;
    const bool cut = static_cast<int>(cinfo_.output_width) != size_.width;
    int done = 0;
    while (done < max && static_cast<int>(cinfo_.output_scanline) < size_.height) {
      if (cut) {
        // A row one pixel wider than the caller's: decoded aside and cut.
        JSAMPROW row = wide_row_.data();
        if (jpeg_read_scanlines(&cinfo_, &row, 1) == 1) {
          std::memcpy(out + static_cast<std::size_t>(done) * stride, row, stride);
          ++done;
        }
        continue;
      }
      constexpr int BATCH = 16;
      JSAMPROW rows[BATCH];
      const int batch = std::min({BATCH, max - done, size_.height - static_cast<int>(cinfo_.output_scanline)});
      for (int i = 0; i < batch; ++i) {
        rows[i] = out + static_cast<std::size_t>(done + i) * stride;
      }
      done += static_cast<int>(jpeg_read_scanlines(&cinfo_, rows, static_cast<JDIMENSION>(batch)));
    }
    return done;
  }

  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  bool created_ = false;
  Size size_;
  std::vector<std::uint8_t> wide_row_;
};

// The rows of an image libvips decodes, read in strips from the top (the
// loaders read top to bottom).
class VipsRows final : public vipsimg::Rows {
public:
  explicit VipsRows(const VImage& image) : image_(image), region_(vips::VRegion::new_from_image(image)) {}
  Size size() const override { return {image_.width(), image_.height()}; }
  int read(std::uint8_t* out, int max) override {
    const int rows = std::min(max, image_.height() - next_);
    if (rows <= 0) {
      return 0;
    }
    region_.prepare(0, next_, image_.width(), rows);
    const std::size_t length = static_cast<std::size_t>(image_.width()) * 3;
    for (int y = 0; y < rows; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * length, region_.addr(0, next_ + y), length);
    }
    next_ += rows;
    return rows;
  }

private:
  VImage image_;
  vips::VRegion region_;
  int next_ = 0;
};

// A still WebP decoded by libwebp itself, rows as they are decoded: the
// bytes are handed to its incremental decoder a piece at a time. libvips'
// loader gives the same pixels but costs several times libwebp's own time on
// a small picture, and all of it before the first row. The colours are those
// stored; an alpha channel is dropped, as libvips' path drops it.
class WebpRows final : public vipsimg::Rows {
public:
  // Nothing is decoded here. `bytes` must outlive the object.
  explicit WebpRows(std::string_view bytes) : bytes_(bytes) {}
  WebpRows(const WebpRows&) = delete;
  WebpRows& operator=(const WebpRows&) = delete;
  ~WebpRows() override {
    if (decoder_ != nullptr) {
      WebPIDelete(decoder_);
    }
  }

  // False for an animation (libvips takes those, first frame only).
  bool start() {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data(), bytes_.size(), &features) != VP8_STATUS_OK) {
      throw_damaged();
    }
    if (features.has_animation != 0) {
      return false;
    }
    size_ = {features.width, features.height};
    const std::size_t stride = static_cast<std::size_t>(size_.width) * 3;
    pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * static_cast<std::size_t>(size_.height));
    decoder_ = WebPINewRGB(MODE_RGB, pixels_.get(), stride * static_cast<std::size_t>(size_.height),
                           static_cast<int>(stride));
    if (decoder_ == nullptr) {
      throw ImageError(ImageError::Kind::unreadable, "Görsel için bellek ayrılamadı.");
    }
    return true;
  }

  Size size() const override { return size_; }

  int read(std::uint8_t* out, int max) override {
    constexpr std::size_t PIECE = 16 * 1024;
    while (decoded_ <= next_ && given_ < bytes_.size()) {
      given_ = std::min(bytes_.size(), given_ + PIECE);
      const VP8StatusCode status = WebPIUpdate(decoder_, data(), given_);
      if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
        throw_damaged();
      }
      int last_y = 0;
      if (WebPIDecGetRGB(decoder_, &last_y, nullptr, nullptr, nullptr) != nullptr) {
        decoded_ = std::min(last_y, size_.height);
      }
    }
    const int rows = std::min(max, decoded_ - next_);
    if (rows <= 0) {
      if (next_ < size_.height) {
        throw_damaged();  // the data ended before the picture
      }
      return 0;
    }
    const std::size_t stride = static_cast<std::size_t>(size_.width) * 3;
    std::memcpy(out, pixels_.get() + static_cast<std::size_t>(next_) * stride, static_cast<std::size_t>(rows) * stride);
    next_ += rows;
    return rows;
  }

private:
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }

  std::string_view bytes_;
  Size size_;
  std::unique_ptr<std::uint8_t[]> pixels_;
  WebPIDecoder* decoder_ = nullptr;
  std::size_t given_ = 0;
  int decoded_ = 0;
  int next_ = 0;
};

// What a decoded picture is handed to: the whole image, or its rows.
struct Use {
  const vipsimg::Consumer* image = nullptr;
  const vipsimg::RowsConsumer* rows = nullptr;
};

void decode(Format format, const Input& input, const vipsimg::ScaleNeed& need, const Use& use) {
  vipsimg::ensure_started();
  if (format == Format::unknown) {
    throw ImageError(ImageError::Kind::unreadable, std::string(UNIDENTIFIED_MESSAGE));
  }
  std::optional<Bytes> bytes;
  if (format == Format::jpeg || format == Format::webp) {
    bytes.emplace(input);
    check_structure(format, bytes->view());
  }
  try {
    // The loaders read only the header here: the size is checked before any
    // pixel is decoded.
    VImage header = open_with(format, input, 1);
    const Size stored{header.width(), header.height()};
    if (static_cast<long long>(stored.width) * stored.height > MAX_IMAGE_PIXELS) {
      throw ImageError(ImageError::Kind::invalid, std::string(PIXEL_LIMIT_MESSAGE));
    }
    // A photo stored sideways with an EXIF orientation tag is turned upright.
    const int orientation = vips_image_get_orientation(header.get_image());
    const bool swap = vips_image_get_orientation_swap(header.get_image()) != FALSE;
    const Size upright = swap ? Size{stored.height, stored.width} : stored;
    const int shrink = format == Format::jpeg && need ? detail::jpeg_shrink(stored, need(upright)) : 1;
    if (use.rows != nullptr && format == Format::jpeg && orientation <= 1) {
      JpegRows rows;
      if (rows.start(bytes->view(), shrink)) {
        (*use.rows)({rows, upright});
        return;
      }
    }
    if (use.rows != nullptr && format == Format::webp && orientation <= 1) {
      WebpRows rows(bytes->view());
      if (rows.start()) {
        (*use.rows)({rows, upright});
        return;
      }
    }
    VImage image = to_srgb8(shrink > 1 ? open_with(format, input, shrink) : header);
    if (orientation > 1) {
      // Turning needs the pixels at hand: the loaders read top to bottom.
      image = image.copy_memory().autorot();
    }
    if (use.rows != nullptr) {
      VipsRows rows(image);
      (*use.rows)({rows, upright});
    } else {
      (*use.image)({image, upright});
    }
  } catch (const vips::VError& error) {
    logger()->debug("Görsel çözülemedi: {}", error.what());
    vips_error_clear();
    throw_damaged();
  }
}

void decode_bytes(std::string_view bytes, const vipsimg::ScaleNeed& need, const Use& use) {
  decode(sniff(bytes.substr(0, 16)), Input{nullptr, bytes}, need, use);
}

void decode_file(const fs::path& path, const vipsimg::ScaleNeed& need, const Use& use) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw ImageError(ImageError::Kind::unreadable, "Görsel dosyası bulunamadı: " + path.string());
  }
  if (fs::is_directory(path, ec)) {
    throw ImageError(ImageError::Kind::unreadable, "Görsel dosyası okunamadı: " + path.string());
  }
  decode(sniff(read_head(path)), Input{&path, {}}, need, use);
}

void load_with(std::string_view url_or_path, const ImageStore& store, bool use_cache, const vipsimg::ScaleNeed& need,
               const Use& use) {
  const std::string source = text::trim(url_or_path);
  if (source.empty()) {
    throw ImageError(ImageError::Kind::invalid, std::string(EMPTY_SOURCE_MESSAGE));
  }
  if (!is_address(source)) {
    decode_file(source, need, use);
    return;
  }
  const bool caching = use_cache && !store.cache_dir.empty();
  const fs::path cache_file = caching ? image_cache_file(store.cache_dir, source) : fs::path();
  std::error_code ec;
  if (caching && fs::exists(cache_file, ec)) {
    try {
      decode_file(cache_file, need, use);
      return;
    } catch (const ImageError& error) {
      if (error.kind() != ImageError::Kind::unreadable) {
        throw;
      }
      logger()->info("Bozuk önbellek dosyası silindi, görsel yeniden indirilecek: {}", cache_file.filename().string());
      remove_quietly(cache_file);
    }
  }
  const std::string body = store.fetch ? store.fetch(source) : guarded_fetch()(source);
  decode_bytes(body, need, use);
  if (caching) {
    try {
      fs::create_directories(store.cache_dir, ec);
      detail::write_replacing(cache_file, body);
    } catch (const std::exception& error) {
      logger()->warn("Görsel önbelleğe yazılamadı: {}", error.what());
    }
  }
}

}  // namespace

// --- libvips set-up ------------------------------------------------------

namespace vipsimg {

// A post render allocates a handful of buffers of a few megabytes (decoded
// rows, the canvas, libjpeg's coefficient planes) and frees them at the end.
// glibc hands blocks that large to fresh mmap()s and gives the top of the heap
// back after each render, so every render pays page faults for all of its
// memory again: a fifth of its time. Keeping blocks under 64 MB in the heap,
// and up to 128 MB of freed heap before trimming, lets the next render reuse
// pages already mapped. A 25-million-pixel photo still gets its own mapping.
static void keep_image_buffers_mapped() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("vitrova") != 0) {
      throw ImageError(ImageError::Kind::unreadable, "Görsel kitaplığı başlatılamadı.");
    }
    // Only the four accepted formats may ever be decoded in this process,
    // whichever function asks: block every loader, then let these back in.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                "VipsForeignLoadNsgif"}) {
      vips_operation_block_set(allowed, FALSE);
    }
    // Every render decodes fresh bytes, so cached operations would only hold
    // memory. Two threads per pipeline at most: renders also run beside the
    // interface and the thumbnail worker.
    vips_cache_set_max(0);
    vips_concurrency_set(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U)));
    keep_image_buffers_mapped();
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      vips_log_handler, nullptr);
  });
}

void decode_bytes(std::string_view bytes, const ScaleNeed& need, const Consumer& use) {
  content::decode_bytes(bytes, need, Use{&use, nullptr});
}

void decode_file(const fs::path& path, const ScaleNeed& need, const Consumer& use) {
  content::decode_file(path, need, Use{&use, nullptr});
}

void load(std::string_view url_or_path, const ImageStore& store, bool use_cache, const ScaleNeed& need,
          const Consumer& use) {
  load_with(url_or_path, store, use_cache, need, Use{&use, nullptr});
}

void load_rows(std::string_view url_or_path, const ImageStore& store, bool use_cache, const ScaleNeed& need,
               const RowsConsumer& use) {
  load_with(url_or_path, store, use_cache, need, Use{nullptr, &use});
}

int MemoryRows::read(std::uint8_t* out, int max) {
  const int rows = std::min(max, image_.height - next_);
  if (rows <= 0) {
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(image_.width) * 3;
  std::memcpy(out, image_.pixels.data() + static_cast<std::size_t>(next_) * stride, static_cast<std::size_t>(rows) * stride);
  next_ += rows;
  return rows;
}

VImage view(const RgbImage& image) {
  ensure_started();
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw ImageError(ImageError::Kind::invalid, "Görsel boyutu geçersiz.");
  }
  return VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
                                 image.height, 3, VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

RgbImage to_rgb_image(const VImage& image) {
  RgbImage out{image.width(), image.height(), {}};
  std::size_t size = 0;
  std::unique_ptr<void, void (*)(void*)> data(image.write_to_memory(&size), g_free);
  const auto* bytes = static_cast<const std::uint8_t*>(data.get());
  out.pixels.assign(bytes, bytes + size);
  return out;
}

VImage resize_exact(const VImage& image, Size size) {
  if (image.width() == size.width && image.height() == size.height) {
    return image;
  }
  const double hscale = static_cast<double>(size.width) / image.width();
  const double vscale = static_cast<double>(size.height) / image.height();
  // Lanczos over the whole factor ("gap" 0): by default libvips first
  // box-shrinks by a whole factor, which is slower on small images (13 ms
  // against 3 ms for a 375 x 500 picture made 60 x 80) and blurs more.
  VImage resized = image.resize(
      hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0));
  if (resized.width() != size.width || resized.height() != size.height) {
    // Rounding inside the resize can leave a pixel too many or too few.
    resized = resized.embed(0, 0, size.width, size.height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return resized;
}

}  // namespace vipsimg

// --- Public functions ------------------------------------------------------

std::string sha1_hex(std::string_view value) {
  std::unique_ptr<gchar, void (*)(void*)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(value.data()), value.size()),
      g_free);
  return digest ? std::string(digest.get()) : std::string();
}

fs::path image_cache_file(const fs::path& cache_dir, std::string_view url) {
  return cache_dir / (sha1_hex(text::trim(url)) + ".img");
}

fs::path thumbnail_cache_file(const fs::path& cache_dir, std::string_view source, Size size) {
  const std::string key =
      std::string(source) + "|" + std::to_string(size.width) + "x" + std::to_string(size.height);
  return cache_dir / ("thumb-" + sha1_hex(key) + ".jpg");
}

RgbImage load_image(std::string_view url_or_path, const ImageStore& store, bool use_cache) {
  RgbImage image;
  vipsimg::load(url_or_path, store, use_cache, {},
                [&](const vipsimg::Decoded& decoded) { image = vipsimg::to_rgb_image(decoded.image); });
  return image;
}

RgbImage thumbnail(std::string_view source, const ImageStore& store, Size size) {
  if (size.width <= 0 || size.height <= 0) {
    throw ImageError(ImageError::Kind::invalid, "Küçük görsel boyutu geçersiz.");
  }
  const bool caching = !store.cache_dir.empty();
  const fs::path cache_file = caching ? thumbnail_cache_file(store.cache_dir, source, size) : fs::path();
  std::error_code ec;
  if (caching && fs::exists(cache_file, ec)) {
    try {
      std::optional<RgbImage> cached;
      vipsimg::decode_file(cache_file, {}, [&](const vipsimg::Decoded& decoded) {
        if (decoded.original == size) {
          cached = vipsimg::to_rgb_image(decoded.image);
        }
      });
      if (cached) {
        return std::move(*cached);
      }
    } catch (const ImageError&) {
      // Damaged or foreign: made again below.
    }
    remove_quietly(cache_file);
  }
  // Cover: the image must stay at least as large as the region cut from it
  // resized to `size`.
  auto need = [size](Size original) {
    return std::max(static_cast<double>(size.width) / original.width,
                    static_cast<double>(size.height) / original.height);
  };
  RgbImage result;
  vipsimg::load(source, store, true, need, [&](const vipsimg::Decoded& decoded) {
    const VImage& image = decoded.image;
    const long long w = image.width();
    const long long h = image.height();
    int crop_w = static_cast<int>(w);
    int crop_h = static_cast<int>(h);
    if (w * size.height > h * size.width) {
      crop_w = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * size.width / size.height)));
    } else {
      crop_h = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * size.height / size.width)));
    }
    crop_w = std::min<int>(crop_w, static_cast<int>(w));
    crop_h = std::min<int>(crop_h, static_cast<int>(h));
    const VImage region =
        image.extract_area(static_cast<int>((w - crop_w) / 2), static_cast<int>((h - crop_h) / 2), crop_w, crop_h);
    result = vipsimg::to_rgb_image(vipsimg::resize_exact(region, size));
  });
  if (caching) {
    try {
      fs::create_directories(store.cache_dir, ec);
      detail::write_replacing(cache_file, encode_jpeg(result, THUMB_QUALITY));
    } catch (const std::exception& error) {
      logger()->warn("Küçük görsel önbelleğe yazılamadı: {}", error.what());
    }
  }
  return result;
}

std::string encode_jpeg(const RgbImage& image, int quality, bool optimize) {
  const VImage source = vipsimg::view(image);
  try {
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
        source.jpegsave_buffer(VImage::option()
                                   ->set("Q", quality)
                                   ->set("optimize_coding", optimize)
                                   ->set("strip", true)),
        [](VipsBlob* b) { vips_area_unref(reinterpret_cast<VipsArea*>(b)); });
    std::size_t length = 0;
    const void* data = vips_blob_get(blob.get(), &length);
    return std::string(static_cast<const char*>(data), length);
  } catch (const vips::VError& error) {
    vips_error_clear();
    throw ImageError(ImageError::Kind::unreadable, std::string("JPEG oluşturulamadı: ") + error.what());
  }
}

std::string encode_png(const RgbImage& image) {
  const VImage source = vipsimg::view(image);
  try {
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
        source.pngsave_buffer(), [](VipsBlob* b) { vips_area_unref(reinterpret_cast<VipsArea*>(b)); });
    std::size_t length = 0;
    const void* data = vips_blob_get(blob.get(), &length);
    return std::string(static_cast<const char*>(data), length);
  } catch (const vips::VError& error) {
    vips_error_clear();
    throw ImageError(ImageError::Kind::unreadable, std::string("PNG oluşturulamadı: ") + error.what());
  }
}

namespace detail {

void write_replacing(const fs::path& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const fs::path temporary =
      path.string() + "." + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  try {
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      out.close();
      if (!out) {
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), temporary.string());
      }
    }
    fs::rename(temporary, path);
  } catch (const fs::filesystem_error& error) {
    remove_quietly(temporary);
    throw std::system_error(error.code(), path.string());
  } catch (...) {
    remove_quietly(temporary);
    throw;
  }
}

RgbImage decode(std::string_view bytes) {
  RgbImage image;
  vipsimg::decode_bytes(bytes, {}, [&](const vipsimg::Decoded& decoded) { image = vipsimg::to_rgb_image(decoded.image); });
  return image;
}

RgbImage decode_rows(std::string_view bytes, double scale) {
  RgbImage image;
  Use use;
  const vipsimg::RowsConsumer consume = [&](const vipsimg::DecodedRows& decoded) {
    const Size size = decoded.rows.size();
    image = RgbImage{size.width, size.height, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 3)};
    int done = 0;
    while (done < size.height) {
      const int rows = decoded.rows.read(image.pixels.data() + static_cast<std::size_t>(done) * size.width * 3, size.height - done);
      if (rows == 0) {
        throw_damaged();
      }
      done += rows;
    }
  };
  use.rows = &consume;
  content::decode_bytes(bytes, [scale](Size) { return scale; }, use);
  return image;
}

int jpeg_shrink(Size stored, double scale) {
  if (!(scale > 0) || scale >= 0.5) {
    return 1;
  }
  // Every side is used at least one pixel large.
  const long long need_w = std::max(1LL, static_cast<long long>(std::ceil(stored.width * scale)));
  const long long need_h = std::max(1LL, static_cast<long long>(std::ceil(stored.height * scale)));
  for (int shrink : {8, 4, 2}) {
    if (stored.width / shrink >= need_w && stored.height / shrink >= need_h) {
      return shrink;
    }
  }
  return 1;
}

int count_jpeg_scans(std::string_view bytes, int stop_after) {
  // Only the marker structure is walked: segments carry their length, and
  // entropy-coded data ends at the first 0xFF that is neither a stuffed zero
  // nor a restart marker. Whatever is malformed ends the count; the decoder
  // reports it.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  int scans = 0;
  std::size_t i = 2;  // past SOI
  while (i + 1 < bytes.size() && scans <= stop_after) {
    if (byte(i) != 0xFF) {
      break;
    }
    const std::uint8_t marker = byte(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) {  // EOI
      break;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue;  // no length
    }
    if (i + 2 > bytes.size()) {
      break;
    }
    i += (static_cast<std::size_t>(byte(i)) << 8) | byte(i + 1);
    if (marker != 0xDA) {
      continue;
    }
    ++scans;
    // Past the scan's entropy-coded data.
    while (i < bytes.size()) {
      const void* ff = std::memchr(bytes.data() + i, 0xFF, bytes.size() - i);
      if (ff == nullptr) {
        return scans;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data());
      if (i + 1 >= bytes.size()) {
        return scans;
      }
      const std::uint8_t next = byte(i + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      if (next == 0xFF) {  // fill bytes before a marker
        ++i;
        continue;
      }
      break;
    }
  }
  return scans;
}

int count_webp_frames(std::string_view bytes) {
  // libwebp's demuxer walks the chunks once and keeps the frames in a list.
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxer* demuxer = WebPDemux(&data);
  if (demuxer == nullptr) {
    return 0;
  }
  const auto frames = static_cast<int>(WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT));
  WebPDemuxDelete(demuxer);
  return frames;
}

bool generic_loader_accepts(std::string_view bytes) {
  vipsimg::ensure_started();
  try {
    VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    return image.width() > 0;
  } catch (const vips::VError&) {
    vips_error_clear();
    return false;
  }
}

}  // namespace detail
void start_image_library() { vipsimg::ensure_started(); }

FetchFunction guarded_fetch() {
  return [](const std::string& url) {
    return safe_http::download(url, {.max_bytes = MAX_DOWNLOAD_BYTES,
                                     .timeout = std::chrono::seconds(DOWNLOAD_TIMEOUT_SECONDS),
                                     .headers = {{"User-Agent", std::string(DOWNLOAD_USER_AGENT)}}});
  };
}

}  // namespace vtrv::content
