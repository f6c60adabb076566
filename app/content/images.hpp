#pragma once
// Product images: loading from an address (downloaded once, then kept in the
// cache directory) or a local file, decoding restricted to JPEG, PNG, WebP and
// GIF under a pixel limit, and the small cached cover pictures of the product
// list. The drawing of post images is in render.hpp.

#include "app/base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::content {

inline constexpr std::size_t MAX_DOWNLOAD_BYTES = 20'971'520;
inline constexpr long long MAX_IMAGE_PIXELS = 25'000'000;
inline constexpr int DOWNLOAD_TIMEOUT_SECONDS = 30;
inline constexpr std::string_view DOWNLOAD_USER_AGENT = "Mozilla/5.0 (compatible; Vitrova/1.0)";
inline constexpr int THUMB_QUALITY = 82;

inline constexpr std::string_view EMPTY_SOURCE_MESSAGE = "Görsel adresi boş.";
inline constexpr std::string_view PIXEL_LIMIT_MESSAGE = "Görsel güvenli piksel sınırını aşıyor.";
inline constexpr std::string_view UNIDENTIFIED_MESSAGE =
    "Görsel biçimi tanınmadı; yalnızca JPEG, PNG, WebP ve GIF görseller kullanılabilir.";
inline constexpr std::string_view DAMAGED_MESSAGE = "Görsel dosyası bozuk ya da eksik; okunamadı.";
inline constexpr std::string_view SCAN_LIMIT_MESSAGE = "JPEG görseli güvenli tarama sınırını aşıyor.";
inline constexpr std::string_view FRAME_LIMIT_MESSAGE = "Hareketli görsel güvenli kare sınırını aşıyor.";

// Image bombs under the pixel limit. libjpeg walks every block of the image
// once per scan of a progressive JPEG (about 12 ms a scan at 25 million
// pixels here; ordinary progressive files have about 10 scans), so a decode
// stops as soon as libjpeg starts the scan past the cap. libvips 8.14 reads the frames
// of an animated WebP in a time that grows with their square (0.5 s for
// 10,000 frames); only the first frame is ever used.
inline constexpr int MAX_JPEG_SCANS = 64;
inline constexpr int MAX_ANIMATION_FRAMES = 1000;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

inline constexpr Size THUMB_SIZE{72, 96};

// 8-bit RGB pixels, row after row, three bytes a pixel, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  Size size() const { return {width, height}; }
  const std::uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// The error kind of image loading and rendering, with the user's message.
class ImageError : public Error {
 public:
  enum class Kind {
    // The input itself is refused: an empty address, the pixel limit, no
    // image to render.
    invalid,
    // The data cannot be read or decoded: a missing file, an unknown format,
    // damaged bytes, a file that cannot be written.
    unreadable,
  };
  ImageError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Fetches the body of an https address, throwing on any failure (address
// refused, HTTP status, network, size limit). The program's default is the
// guarded download with MAX_DOWNLOAD_BYTES, DOWNLOAD_TIMEOUT_SECONDS and the
// "User-Agent" DOWNLOAD_USER_AGENT as its only header. It may be called from
// several threads at once.
using FetchFunction = std::function<std::string(const std::string& url)>;

// Starts libvips for the whole process with every loader but JPEG, PNG, WebP
// and GIF blocked. Everything in the program that decodes with libvips calls
// this first, so no other format can ever be decoded. Any thread; throws
// ImageError when the library cannot start.
void start_image_library();

// The guarded public download with the limits above.
FetchFunction guarded_fetch();

// Where images come from and where they are kept.
struct ImageStore {
  // AppPaths::cache_dir(): full images "<sha1>.img", thumbnails "thumb-<sha1>.jpg".
  std::filesystem::path cache_dir;
  FetchFunction fetch;  // empty: guarded_fetch()
};

// The 40 lowercase hex digits of the SHA-1 of the UTF-8 bytes of `text`.
std::string sha1_hex(std::string_view text);
// The full-image cache file of an address (trimmed first).
std::filesystem::path image_cache_file(const std::filesystem::path& cache_dir, std::string_view url);
// The thumbnail cache file of a source as given and a size ("source|60x80").
std::filesystem::path thumbnail_cache_file(const std::filesystem::path& cache_dir, std::string_view source, Size size);

// The image of an https address (cached) or a local file path (never cached),
// as 8-bit RGB. Blocks on the network: call it off the interface thread. Any
// thread. Throws ImageError and whatever `store.fetch` throws.
RgbImage load_image(std::string_view url_or_path, const ImageStore& store, bool use_cache = true);

// `source` cut to the centred region of the aspect of `size` and resized to
// exactly `size`, cached as a JPEG. Any thread; throws like load_image.
RgbImage thumbnail(std::string_view source, const ImageStore& store, Size size = THUMB_SIZE);

// JPEG bytes of an image; `optimize` builds optimised Huffman tables.
std::string encode_jpeg(const RgbImage& image, int quality, bool optimize = false);
// PNG bytes of an image (for pictures that must stay exact).
std::string encode_png(const RgbImage& image);

namespace detail {
// Writes `data` to a uniquely named file beside `path` and renames it over
// `path`, so readers (and a second writer of the same file) never see a part.
// No flush to the disk: cache and output files are made again when lost.
// Throws std::system_error.
void write_replacing(const std::filesystem::path& path, std::string_view data);
// Decodes bytes of an accepted format. Throws ImageError.
RgbImage decode(std::string_view bytes);
// Decodes bytes as a post render reads them: row by row, through libjpeg
// directly for the JPEGs it can take, shrunk on load as far as a later use at
// `scale` allows. Throws ImageError.
RgbImage decode_rows(std::string_view bytes, double scale);
// Whether libvips would still open `bytes` through its generic loader, which
// tries every loader it has; false when the process-wide block stops it.
bool generic_loader_accepts(std::string_view bytes);
// The JPEG shrink-on-load factor (1, 2, 4 or 8) for a stored image that the
// caller will scale by `scale`: the largest that keeps both sides at least as
// large as they will be used, and never one that leaves a side empty (libvips
// 8.14 aborts the process on a shrink larger than a side).
int jpeg_shrink(Size stored, double scale);
// The number of scans in JPEG data as libjpeg reads them (their coefficients
// are taken in, no pixel is made); counting stops past `stop_after`. Used
// before libvips decodes a JPEG that libjpeg cannot give as RGB.
int count_jpeg_scans(std::string_view bytes, int stop_after);
// The number of frames of an animated WebP (1 for a still one, 0 for data
// libwebp cannot parse).
int count_webp_frames(std::string_view bytes);
}  // namespace detail

}  // namespace vtrv::content
