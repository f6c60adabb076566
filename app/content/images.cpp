#include "app/content/images.hpp"

#include "app/base/text.hpp"
#include "app/content/images_vips.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/net/safe_http.hpp"

#include <glib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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
    case Format::jpeg:
      return {"jpegload", "jpegload_buffer"};
    case Format::png:
      return {"pngload", "pngload_buffer"};
    case Format::webp:
      return {"webpload", "webpload_buffer"};
    case Format::gif:
      return {"gifload", "gifload_buffer"};
    case Format::unknown:
      break;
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

[[noreturn]] void throw_damaged() {
  throw ImageError(ImageError::Kind::unreadable, std::string(DAMAGED_MESSAGE));
}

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
  auto options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (format == Format::jpeg && shrink > 1) {
    options->set("shrink", shrink);
  }
  if (input.file != nullptr) {
    if (!vips_foreign_is_a(loader.file, input.file->c_str())) {
      delete options;
      throw ImageError(ImageError::Kind::unreadable, std::string(UNIDENTIFIED_MESSAGE));
    }
    switch (format) {
      case Format::jpeg:
        return VImage::jpegload(input.file->c_str(), options);
      case Format::png:
        return VImage::pngload(input.file->c_str(), options);
      case Format::webp:
        return VImage::webpload(input.file->c_str(), options);
      default:
        return VImage::gifload(input.file->c_str(), options);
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
    case Format::jpeg:
      return VImage::jpegload_buffer(blob.get(), options);
    case Format::png:
      return VImage::pngload_buffer(blob.get(), options);
    case Format::webp:
      return VImage::webpload_buffer(blob.get(), options);
    default:
      return VImage::gifload_buffer(blob.get(), options);
  }
}

// Any accepted input as 3-band 8-bit sRGB: alpha dropped without
// compositing, grey, palette, CMYK and 16-bit converted. With `through_profile`
// the colours are converted from the embedded ICC profile (see
// needs_profile_conversion) by lcms inside libvips.
VImage to_srgb8(VImage image, bool through_profile) {
  if (image.has_alpha()) {
    image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
  }
  if (through_profile) {
    image = image.icc_transform(
        "srgb", VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE)->set("depth", 8));
  }
  const bool plain =
      image.interpretation() == VIPS_INTERPRETATION_sRGB && image.format() == VIPS_FORMAT_UCHAR && image.bands() == 3;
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

// --- Embedded colour profiles ------------------------------------------------

// Reads big-endian numbers of an ICC profile; out of range reads give 0 and
// mark the profile as unusable.
class IccReader {
 public:
  explicit IccReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t u32(std::size_t at) {
    if (at + 4 > bytes_.size()) {
      bad_ = true;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes_[at + i]);
    return v;
  }
  std::uint16_t u16(std::size_t at) {
    if (at + 2 > bytes_.size()) {
      bad_ = true;
      return 0;
    }
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes_[at]) << 8) |
                                      static_cast<std::uint8_t>(bytes_[at + 1]));
  }
  double s15f16(std::size_t at) { return static_cast<std::int32_t>(u32(at)) / 65536.0; }
  bool bad() const { return bad_; }
  std::size_t size() const { return bytes_.size(); }

  // Where a tag's data starts, or 0 when the profile has no such tag.
  std::size_t tag(std::uint32_t signature) {
    const std::uint32_t count = u32(128);
    for (std::uint32_t i = 0; i < count && i < 100 && !bad_; ++i) {
      const std::size_t entry = 132 + static_cast<std::size_t>(i) * 12;
      if (u32(entry) == signature) {
        const std::size_t offset = u32(entry + 4);
        return offset + 12 <= bytes_.size() ? offset : 0;
      }
    }
    return 0;
  }

 private:
  std::string_view bytes_;
  bool bad_ = false;
};

constexpr std::uint32_t signature(const char (&s)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

double srgb_to_linear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The value of a tone curve (curveType or parametricCurveType) at `x`, or a
// negative number for a curve this code does not read.
double curve_at(IccReader& icc, std::size_t at, double x) {
  const std::uint32_t type = icc.u32(at);
  if (type == signature("curv")) {
    const std::uint32_t n = icc.u32(at + 8);
    if (n == 0) {
      return x;
    }
    if (n == 1) {
      return std::pow(x, icc.u16(at + 12) / 256.0);
    }
    if (at + 12 + static_cast<std::size_t>(n) * 2 > icc.size()) {
      return -1;
    }
    const double pos = x * (n - 1);
    const auto i = std::min<std::uint32_t>(static_cast<std::uint32_t>(pos), n - 2);
    const double a = icc.u16(at + 12 + static_cast<std::size_t>(i) * 2) / 65535.0;
    const double b = icc.u16(at + 14 + static_cast<std::size_t>(i) * 2) / 65535.0;
    return a + (b - a) * (pos - i);
  }
  if (type == signature("para")) {
    const int function = icc.u16(at + 8);
    double p[7] = {};
    static constexpr int counts[] = {1, 3, 4, 5, 7};
    if (function < 0 || function > 4) {
      return -1;
    }
    for (int i = 0; i < counts[function]; ++i) p[i] = icc.s15f16(at + 12 + static_cast<std::size_t>(i) * 4);
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    auto power = [&](double base) { return base > 0 ? std::pow(base, g) : 0.0; };
    switch (function) {
      case 0:
        return std::pow(x, g);
      case 1:
        return a != 0 && x >= -b / a ? power(a * x + b) : 0;
      case 2:
        return a != 0 && x >= -b / a ? power(a * x + b) + c : c;
      case 3:
        return x >= d ? power(a * x + b) : c * x;
      default:
        return x >= d ? power(a * x + b) + e : c * x + f;
    }
  }
  return -1;
}

// Whether an RGB matrix-and-curves profile describes sRGB itself (the
// colorants of sRGB adapted to D50 and its tone curve, within what 8 bits can
// tell apart), as most cameras and phones tag ordinary photos. Such photos
// are used as stored: converting them would change nothing but the time.
bool describes_srgb(std::string_view profile) {
  IccReader icc(profile);
  static constexpr double colorants[3][3] = {
      {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
  static constexpr std::uint32_t xyz_tags[3] = {signature("rXYZ"), signature("gXYZ"), signature("bXYZ")};
  static constexpr std::uint32_t trc_tags[3] = {signature("rTRC"), signature("gTRC"), signature("bTRC")};
  for (int c = 0; c < 3; ++c) {
    const std::size_t xyz = icc.tag(xyz_tags[c]);
    const std::size_t trc = icc.tag(trc_tags[c]);
    if (xyz == 0 || trc == 0 || icc.u32(xyz) != signature("XYZ ")) {
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (std::abs(icc.s15f16(xyz + 8 + static_cast<std::size_t>(k) * 4) - colorants[c][k]) > 0.003) {
        return false;
      }
    }
    for (const double x : {0.05, 0.1, 0.2, 0.35, 0.5, 0.7, 0.85, 1.0}) {
      const double y = curve_at(icc, trc, x);
      if (y < 0 || std::abs(y - srgb_to_linear(x)) > 0.002) {
        return false;
      }
    }
  }
  return !icc.bad();
}

// Whether the colours of a decoded image must go through its embedded
// profile to become sRGB: an RGB profile that is not sRGB itself (Display P3,
// Adobe RGB, ProPhoto...) or the profile of a CMYK image. Grey profiles only
// shape the tone and are left alone, as are profiles that do not fit the
// image's bands (libvips would refuse them while decoding).
bool needs_profile_conversion(const VImage& header) {
  VipsImage* image = header.get_image();
  if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0) {
    return false;
  }
  const void* data = nullptr;
  std::size_t length = 0;
  if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &length) != 0 || length < 132) {
    vips_error_clear();
    return false;
  }
  const std::string_view profile(static_cast<const char*>(data), length);
  IccReader icc(profile);
  const std::uint32_t space = icc.u32(16);
  const int bands = header.bands() - (header.has_alpha() ? 1 : 0);
  if (space == signature("CMYK")) {
    return bands == 4;
  }
  return space == signature("RGB ") && bands == 3 && !describes_srgb(profile);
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

bool is_address(std::string_view source) {
  return source.substr(0, 4) == "http";
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Refuses the animations that stay under the pixel limit (see
// MAX_ANIMATION_FRAMES). The scans of a JPEG are counted by libjpeg itself
// while it reads them (JpegRows, count_jpeg_scans).
void check_structure(Format format, std::string_view bytes) {
  if (format == Format::webp) {
    if (detail::count_webp_frames(bytes) > MAX_ANIMATION_FRAMES) {
      throw ImageError(ImageError::Kind::invalid, std::string(FRAME_LIMIT_MESSAGE));
    }
  }
  // GIF needs no count: libvips' GIF reader stops at its own frame limit and
  // walks 100,000 frames in about 10 ms.
}

[[noreturn]] void throw_scan_limit() {
  throw ImageError(ImageError::Kind::invalid, std::string(SCAN_LIMIT_MESSAGE));
}

// --- JPEG rows through libjpeg ---------------------------------------------

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp of the call that failed. Warnings about damaged data are
// tolerated as libvips tolerates them, but a file that ends early is an error
// (libvips' "fail on truncated"), and so are a hundred warnings.
// The progress monitor stops a decode as soon as libjpeg starts a scan past
// MAX_JPEG_SCANS: libjpeg calls it before each piece of input it reads while
// it takes in the scans of a multi-scan file, so at most a row of blocks of
// the scan past the cap is read. A file with a single scan that holds every
// component cannot have a second one (libjpeg refuses it).
struct JpegErrors {
  jpeg_error_mgr manager;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool too_many_scans;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void jpeg_watch_scans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > MAX_JPEG_SCANS) {
    reinterpret_cast<JpegErrors*>(cinfo->err)->too_many_scans = true;
    jpeg_fail(cinfo);
  }
}

void jpeg_message(j_common_ptr cinfo, int level);

// Sets up the error manager and the scan watch of a decompressor.
void jpeg_prepare(jpeg_decompress_struct& cinfo, JpegErrors& errors) {
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  errors.progress.progress_monitor = jpeg_watch_scans;
  errors.too_many_scans = false;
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
      fail();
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
      fail();
    }
    return rows;
  }

 private:
  [[noreturn]] void fail() const {
    if (errors_.too_many_scans) {
      throw_scan_limit();
    }
    throw_damaged();
  }

  // 1: started, 0: a colour space for libvips, -1: damaged.
  int begin(std::string_view bytes, int shrink) {
    jpeg_prepare(cinfo_, errors_);
    if (setjmp(errors_.jump) != 0) {
      return -1;
    }
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.progress = &errors_.progress;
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
    decoder_ =
        WebPINewRGB(MODE_RGB, pixels_.get(), stride * static_cast<std::size_t>(size_.height), static_cast<int>(stride));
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

// Every row of `rows`, in memory.
RgbImage read_all(vipsimg::Rows& rows) {
  const Size size = rows.size();
  const std::size_t stride = static_cast<std::size_t>(size.width) * 3;
  RgbImage image{size.width, size.height, std::vector<std::uint8_t>(stride * static_cast<std::size_t>(size.height))};
  int done = 0;
  while (done < size.height) {
    const int got = rows.read(image.pixels.data() + static_cast<std::size_t>(done) * stride, size.height - done);
    if (got == 0) {
      throw_damaged();
    }
    done += got;
  }
  return image;
}

void hand_over(const VImage& image, Size upright, const Use& use) {
  if (use.rows != nullptr) {
    VipsRows rows(image);
    (*use.rows)({rows, upright});
  } else {
    (*use.image)({image, upright});
  }
}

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
    const bool through_profile = needs_profile_conversion(header);
    if (format == Format::jpeg) {
      // libjpeg decodes every JPEG it can give RGB for, so that its own scan
      // count stops a file with too many scans on every path.
      JpegRows rows;
      if (rows.start(bytes->view(), shrink)) {
        if (use.rows != nullptr && orientation <= 1 && !through_profile) {
          (*use.rows)({rows, upright});
          return;
        }
        // Turning and colour conversion need the pixels at hand.
        const RgbImage pixels = read_all(rows);
        VImage image = vipsimg::view(pixels);
        if (through_profile) {
          const void* data = nullptr;
          std::size_t length = 0;
          vips_image_get_blob(header.get_image(), VIPS_META_ICC_NAME, &data, &length);
          vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, data, length);
        }
        image = to_srgb8(image, through_profile);
        if (orientation > 1) {
          image.set(VIPS_META_ORIENTATION, orientation);
          image = image.copy_memory().autorot();
        }
        hand_over(image, upright, use);  // while `pixels` is alive
        return;
      }
      // CMYK and YCCK, which libvips converts: libjpeg counts the scans first.
      if (detail::count_jpeg_scans(bytes->view(), MAX_JPEG_SCANS) > MAX_JPEG_SCANS) {
        throw_scan_limit();
      }
    }
    if (use.rows != nullptr && format == Format::webp && orientation <= 1 && !through_profile) {
      WebpRows rows(bytes->view());
      if (rows.start()) {
        (*use.rows)({rows, upright});
        return;
      }
    }
    VImage image = to_srgb8(shrink > 1 ? open_with(format, input, shrink) : header, through_profile);
    if (orientation > 1) {
      // Turning needs the pixels at hand: the loaders read top to bottom.
      image = image.copy_memory().autorot();
    }
    hand_over(image, upright, use);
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
    for (const char* allowed :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp", "VipsForeignLoadNsgif"}) {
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
  std::memcpy(out, image_.pixels.data() + static_cast<std::size_t>(next_) * stride,
              static_cast<std::size_t>(rows) * stride);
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
  const std::string key = std::string(source) + "|" + std::to_string(size.width) + "x" + std::to_string(size.height);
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
        source.jpegsave_buffer(
            VImage::option()->set("Q", quality)->set("optimize_coding", optimize)->set("strip", true)),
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
  vipsimg::decode_bytes(bytes, {},
                        [&](const vipsimg::Decoded& decoded) { image = vipsimg::to_rgb_image(decoded.image); });
  return image;
}

RgbImage decode_rows(std::string_view bytes, double scale) {
  RgbImage image;
  Use use;
  const vipsimg::RowsConsumer consume = [&](const vipsimg::DecodedRows& decoded) { image = read_all(decoded.rows); };
  use.rows = &consume;
  content::decode_bytes(
      bytes, [scale](Size) { return scale; }, use);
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
  // libjpeg reads the file as it would to decode it (its marker reader skips
  // what it skips when decoding), with the coefficients of each scan taken
  // in but never turned into pixels. A file that ends early or is damaged
  // ends the count where libjpeg stops.
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_prepare(cinfo, errors);
  volatile int scans = 0;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
      scans = 1;
      if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) {
        // Buffered-image mode: libjpeg takes in scan after scan on request.
        cinfo.buffered_image = TRUE;
        jpeg_start_decompress(&cinfo);
        for (;;) {
          const int status = jpeg_consume_input(&cinfo);
          scans = cinfo.input_scan_number;
          if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED || scans > stop_after) {
            break;
          }
        }
      }
    }
  } else {
    const int counted = scans;
    scans = std::max(counted, cinfo.input_scan_number);
  }
  jpeg_destroy_decompress(&cinfo);
  const int counted = scans;
  return std::min(counted, stop_after + 1);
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
void start_image_library() {
  vipsimg::ensure_started();
}

FetchFunction guarded_fetch() {
  return [](const std::string& url) {
    return safe_http::download(url, {.max_bytes = MAX_DOWNLOAD_BYTES,
                                     .timeout = std::chrono::seconds(DOWNLOAD_TIMEOUT_SECONDS),
                                     .headers = {{"User-Agent", std::string(DOWNLOAD_USER_AGENT)}}});
  };
}

}  // namespace vtrv::content
