#pragma once
// The libvips side of image loading, shared by images.cpp and render.cpp and
// private to the core: nothing outside app/content includes it.

#include "app/content/images.hpp"

#include <vips/vips8>

#include <cstdint>
#include <functional>

namespace vtrv::content::vipsimg {

// Starts libvips once per process: blocks every loader but the four accepted
// formats, keeps the operation cache off and routes libvips' own warnings to
// the log. Any thread.
void ensure_started();

// A decoded image, upright (its EXIF orientation applied), 3-band 8-bit sRGB,
// and the upright size of the stored image it came from (larger than the
// image when it was shrunk while decoding). The pixels are read from the
// source only as the image is used: use it inside the Consumer it is given
// to, where a decoding failure still counts as damaged data.
struct Decoded {
  vips::VImage image;
  Size original;
};
using Consumer = std::function<void(const Decoded&)>;

// The smallest scale the caller will apply to the upright stored image,
// given its size; the decoder may shrink on load as long as the result stays
// at least that large. An empty function asks for full size.
using ScaleNeed = std::function<double(Size original)>;

// The rows of a decoded picture, upright and 8-bit RGB, read top to bottom:
// a post render uses each row as soon as it is decoded.
class Rows {
public:
  virtual ~Rows() = default;
  // The size of the rows: the upright picture, smaller than the stored one
  // when it was shrunk while decoding.
  virtual Size size() const = 0;
  // Decodes up to `max` further rows into `out` (size().width pixels of three
  // bytes each, rows without padding) and returns how many it wrote, 0 once
  // every row has been read. Throws ImageError for damaged data.
  virtual int read(std::uint8_t* out, int max) = 0;
};
// Rows of a picture already in memory, which must outlive the object.
class MemoryRows final : public Rows {
public:
  explicit MemoryRows(const RgbImage& image) : image_(image) {}
  Size size() const override { return image_.size(); }
  int read(std::uint8_t* out, int max) override;

private:
  const RgbImage& image_;
  int next_ = 0;
};

struct DecodedRows {
  Rows& rows;
  Size original;
};
using RowsConsumer = std::function<void(const DecodedRows&)>;

// Decodes and hands the image to `use`. Throws ImageError (also for a
// failure inside `use` while pixels are read) and whatever `use` throws.
void decode_bytes(std::string_view bytes, const ScaleNeed& need, const Consumer& use);
void decode_file(const std::filesystem::path& path, const ScaleNeed& need, const Consumer& use);
// load_image with the decoded image handed to `use`; a cache file that turns
// out damaged while `use` reads it is deleted and the address downloaded again.
void load(std::string_view url_or_path, const ImageStore& store, bool use_cache, const ScaleNeed& need,
          const Consumer& use);
// The same with the rows handed to `use` as they are decoded. A JPEG that
// needs no turning and holds YCbCr, RGB or grey is decoded by libjpeg
// directly, row by row, and a still WebP that needs no turning by libwebp,
// whole (the pixels libvips' loaders give, at the same shrink); everything
// else through libvips.
void load_rows(std::string_view url_or_path, const ImageStore& store, bool use_cache, const ScaleNeed& need,
               const RowsConsumer& use);

// An sRGB view of the pixels of `image`, which must outlive it. No copy.
vips::VImage view(const RgbImage& image);
// The pixels of a 3-band 8-bit image.
RgbImage to_rgb_image(const vips::VImage& image);
// Resized with Lanczos (each axis on its own) to exactly `size`.
vips::VImage resize_exact(const vips::VImage& image, Size size);

}  // namespace vtrv::content::vipsimg
