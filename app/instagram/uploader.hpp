#pragma once
// Public image hosting for the Graph back-end: the Graph API fetches images by
// URL, so each finished post image is put on catbox or imgbb and the returned
// URL is proved by really downloading it and decoding it as a JPEG.

#include "app/base/error.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::instagram::uploader {

inline constexpr std::chrono::seconds TIMEOUT{90};           // each upload request
inline constexpr std::chrono::seconds DELIVERY_TIMEOUT{25};  // the verification download
inline constexpr std::size_t MAX_IMAGE_BYTES = 8'388'608;    // 8 MiB, Instagram's own limit
inline constexpr std::string_view USER_AGENT = "Vitrova/1.0.0";

// An upload that failed. The message is redacted at construction, so an API
// key that stood in a network error's text is masked.
class UploadError : public Error {
 public:
  explicit UploadError(const std::string& message);
};

// An uploaded URL that did not deliver a sound JPEG. `status` is the HTTP
// status the host answered when the download ended on an error status, else 0.
class ImageDeliveryError : public UploadError {
 public:
  explicit ImageDeliveryError(const std::string& message, long status = 0) : UploadError(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// What a verification download throws when the server answered 400 to 599.
// Any other exception from the download counts as "not reachable safely".
class DownloadStatusError : public Error {
 public:
  explicit DownloadStatusError(long status) : Error("HTTP " + std::to_string(status)), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// Downloads `url` and returns its body: at most `max_bytes`, within `timeout`,
// with `headers` on every request. Throws DownloadStatusError for an error
// status and anything else for every other failure.
using DownloadFunction =
    std::function<std::string(const std::string& url, std::size_t max_bytes, std::chrono::seconds timeout,
                              const std::vector<http::Header>& headers)>;

// The production verification download: the guarded public download, which
// only reaches public HTTPS addresses and follows redirects itself.
DownloadFunction guarded_download();

struct UploadOptions {
  // `catbox_api` and `imgbb_api` are the upload endpoints.
  ServiceOrigins origins = production_origins();
  // Empty: `guarded_download()`.
  DownloadFunction download;
};

// Puts the JPEG at `path` on the host and returns its verified public URL.
// `host` "imgbb" (exactly) selects imgbb with `api_key`; anything else catbox.
// Throws UploadError or ImageDeliveryError; an error reading the file passes
// through unchanged. Any thread; keeps no state between calls.
std::string upload_image(const std::string& path, std::string_view host = "catbox", std::string_view api_key = "",
                         const UploadOptions& options = {});

namespace detail {

// The file's bytes made new without touching the picture: a JPEG comment
// "Vitrova-<random uuid hex>" inserted right after the start-of-image marker.
// Throws UploadError when the bytes are not a JPEG.
std::string fresh_copy(std::string_view jpeg);

// Refuses anything but a complete, decodable JPEG: throws ImageDeliveryError
// with the message for a non-JPEG image or for bytes that fail a full decode.
void check_jpeg(std::string_view bytes);

}  // namespace detail

}  // namespace vtrv::instagram::uploader
