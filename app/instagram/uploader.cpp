#include "app/instagram/uploader.hpp"

#include "app/content/images.hpp"

#include "app/net/body_excerpt.hpp"
#include "app/net/safe_http.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vtrv::instagram::uploader {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BODY_EXCERPT = 200;
// Upload answers are a URL or a small JSON document.
constexpr std::size_t MAX_UPLOAD_RESPONSE = 1024 * 1024;
constexpr const char* IMGBB_EXPIRATION = "3600";

constexpr const char* EMPTY_DELIVERY = "Görsel barındırma servisi boş dosya döndürdü. Başka barındırma servisi seçin.";
constexpr const char* NOT_JPEG = "Görsel adresi JPEG döndürmüyor. Barındırma servisini kontrol edin.";
constexpr const char* BROKEN_JPEG =
    "Görsel adresi geçerli bir JPEG döndürmüyor; hata sayfası veya bozuk dosya olabilir.";
constexpr const char* UNREACHABLE =
    "Yüklenen görsele güvenli biçimde ulaşılamadı. Görsel barındırma servisini kontrol edin.";

auto log() {
  return logging::get_logger("services.uploader");
}

// The path of a URL without its query: what a request line is logged with,
// so that a key in the query string never reaches the log.
std::string url_path(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t slash = url.find('/', start);
  if (slash == std::string_view::npos) {
    return "/";
  }
  const std::size_t end = url.find_first_of("?#", slash);
  return std::string(url.substr(slash, end == std::string_view::npos ? std::string_view::npos : end - slash));
}

std::string strip_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

// What a host answered instead of a link, for the log only: the user gets a
// sentence that names the host and the cause, never the page itself.
void log_refusal(std::string_view host, long status, std::string_view body) {
  log()->warn("{} yüklemeyi kabul etmedi (HTTP {}): {}", host, status, http::body_excerpt(body, BODY_EXCERPT));
}

std::string http_note(long status) {
  return std::string("(HTTP ").append(std::to_string(status)).append(")");
}

// A server error of a host: it is down or overloaded, and the other host
// usually works.
std::string host_down(std::string_view host, std::string_view other, long status) {
  return std::string(host) + " şu an yanıt vermiyor " + http_note(status) +
         ". Biraz sonra tekrar deneyin veya Ayarlar'dan " + std::string(other) + " seçin.";
}

std::string host_refused(std::string_view host, std::string_view other, long status) {
  std::string out = std::string(host) + " görseli kabul etmedi";
  if (status >= 400) {
    out += " " + http_note(status);
  }
  return out + ". Ayarlar'dan " + std::string(other) + " seçip tekrar deneyin.";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("Dosya okunamadı", path, std::make_error_code(std::errc::io_error));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw fs::filesystem_error("Dosya okunamadı", path, std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

std::string catbox_upload(const fs::path& path, const std::string& bytes, const UploadOptions& options) {
  const std::string& endpoint = options.origins.catbox_api;
  http::Client client;
  http::Response response;
  log()->info("POST {}", url_path(endpoint));
  try {
    response = client.perform({
        .method = "POST",
        .url = endpoint,
        // catbox has been seen to drop connections that carry no User-Agent.
        .headers = {{"User-Agent", std::string(USER_AGENT)}},
        .multipart = {{"reqtype", "fileupload", "", ""},
                      {"fileToUpload", bytes, path.filename().string(), "image/jpeg"}},
        .timeout = TIMEOUT,
        .max_body = MAX_UPLOAD_RESPONSE,
    });
  } catch (const http::NetworkError& e) {
    log()->warn("POST {} yanıtsız kaldı: {}", url_path(endpoint), e.detail());
    throw UploadError(std::string("Görsel yüklenemedi (catbox): ") + e.what());
  }
  std::string url = strip_ascii(response.body);
  if (response.status >= 500) {
    log_refusal("catbox", response.status, response.body);
    throw UploadError(host_down("catbox", "imgbb'yi", response.status));
  }
  if (response.status >= 400) {
    log_refusal("catbox", response.status, response.body);
    throw UploadError(host_refused("catbox", "imgbb'yi", response.status));
  }
  if (url.rfind("http", 0) != 0) {
    // catbox sometimes answers 200 with an error sentence in place of the link.
    log_refusal("catbox", response.status, response.body);
    throw UploadError(
        "catbox görsel bağlantısı yerine bir hata bildirdi. Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi "
        "seçin.");
  }
  log()->info("Görsel yüklendi: {}", url);
  return url;
}

std::string imgbb_upload(const fs::path& path, std::string_view api_key, const UploadOptions& options) {
  if (api_key.empty()) {
    throw UploadError("imgbb için API anahtarı gerekli (Ayarlar > Instagram).");
  }
  const std::string bytes = read_file(path);
  const std::string& endpoint = options.origins.imgbb_api;
  http::Client client;
  http::Response response;
  log()->info("POST {}", url_path(endpoint));
  try {
    // The key travels as a form field, never in the URL: URLs end up in
    // client error texts, proxies and server logs.
    response = client.perform({
        .method = "POST",
        .url = endpoint + "?expiration=" + IMGBB_EXPIRATION,
        .headers = {{"User-Agent", std::string(USER_AGENT)}},
        .multipart = {{"key", std::string(api_key), "", ""}, {"image", bytes, path.filename().string(), ""}},
        .timeout = TIMEOUT,
        .max_body = MAX_UPLOAD_RESPONSE,
    });
  } catch (const http::NetworkError& e) {
    log()->warn("POST {} yanıtsız kaldı: {}", url_path(endpoint), e.detail());
    throw UploadError(std::string("Görsel yüklenemedi (imgbb): ") + e.what());
  }
  // A server error is an outage whatever the body says (often an HTML page).
  if (response.status >= 500) {
    log_refusal("imgbb", response.status, response.body);
    throw UploadError(host_down("imgbb", "catbox'ı", response.status));
  }
  const auto payload = nlohmann::json::parse(response.body, nullptr, false);
  if (payload.is_discarded()) {
    log_refusal("imgbb", response.status, response.body);
    throw UploadError("imgbb beklenmeyen yanıt döndü.");
  }
  const bool success = payload.is_object() && payload.contains("success") && payload["success"].is_boolean() &&
                       payload["success"].get<bool>();
  if (!success) {
    // imgbb's own message is English: it goes to the log, and picks the
    // sentence the user sees.
    std::string message;
    if (payload.is_object() && payload.contains("error") && payload["error"].is_object() &&
        payload["error"].contains("message") && !payload["error"]["message"].is_null()) {
      const auto& m = payload["error"]["message"];
      message = m.is_string() ? text::repair_utf8(m.get<std::string>()) : m.dump();
    }
    log_refusal("imgbb", response.status, message.empty() ? std::string_view(response.body) : message);
    const std::string lower = text::to_lower(message);
    if (lower.find("key") != std::string::npos) {
      throw UploadError(
          "imgbb API anahtarını kabul etmedi. Ayarlar > Instagram bölümündeki imgbb anahtarını kontrol edin veya "
          "catbox'ı seçin.");
    }
    if (lower.find("rate limit") != std::string::npos || response.status == 429) {
      throw UploadError("imgbb yükleme sınırı doldu. Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.");
    }
    throw UploadError(host_refused("imgbb", "catbox'ı", response.status));
  }
  std::string url;
  if (payload.contains("data") && payload["data"].is_object() && payload["data"].contains("url") &&
      payload["data"]["url"].is_string()) {
    url = strip_ascii(payload["data"]["url"].get<std::string>());
  }
  if (url.empty()) {
    throw UploadError("imgbb URL döndürmedi.");
  }
  log()->info("Görsel yüklendi: {}", url);
  return url;
}

// Proves that the host delivers the image: a real download through the
// download function, then a full JPEG decode.
void verify(const std::string& url, const DownloadFunction& download) {
  std::string bytes;
  log()->info("GET {}", url_path(url));
  try {
    bytes = download(url, MAX_IMAGE_BYTES, DELIVERY_TIMEOUT, {{"User-Agent", std::string(USER_AGENT)}});
  } catch (const DownloadStatusError& e) {
    throw ImageDeliveryError("Görsel bağlantısı indirilemiyor (HTTP " + std::to_string(e.status()) + ").", e.status());
  } catch (const std::exception& e) {
    log()->warn("Görsel doğrulanamadı ({}): {}", error_kind(e), e.what());
    throw ImageDeliveryError(UNREACHABLE);
  }
  if (bytes.empty()) {
    throw ImageDeliveryError(EMPTY_DELIVERY);
  }
  detail::check_jpeg(bytes);
}

// The program-wide start, which also restricts decoding to the four formats.
void ensure_vips() { content::start_image_library(); }

struct BlobUnref {
  void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

}  // namespace

UploadError::UploadError(const std::string& message) : Error(security::redact(message)) {}

DownloadFunction guarded_download() {
  return [](const std::string& url, std::size_t max_bytes, std::chrono::seconds timeout,
            const std::vector<http::Header>& headers) -> std::string {
    try {
      return safe_http::download(url, {.max_bytes = max_bytes, .timeout = timeout, .headers = headers});
    } catch (const safe_http::HTTPStatusError& e) {
      // The delivery check reports the status code of its own.
      throw DownloadStatusError(e.status());
    }
  };
}

namespace detail {

std::string fresh_copy(std::string_view jpeg) {
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8) {
    throw UploadError("Yüklenmek istenen dosya JPEG biçiminde değil.");
  }
  // A random (version 4) UUID as 32 lower-case hexadecimal digits.
  std::random_device random;
  std::array<unsigned char, 16> uuid{};
  for (auto& byte : uuid) {
    byte = static_cast<unsigned char>(random() & 0xFFu);
  }
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0Fu) | 0x40u);
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3Fu) | 0x80u);
  constexpr std::string_view hex = "0123456789abcdef";
  std::string comment = "Vitrova-";
  for (const unsigned char byte : uuid) {
    comment += hex[byte >> 4];
    comment += hex[byte & 0x0Fu];
  }
  const std::size_t length = comment.size() + 2;
  std::string out;
  out.reserve(jpeg.size() + 4 + comment.size());
  out += "\xFF\xD8\xFF\xFE";
  out += static_cast<char>((length >> 8) & 0xFFu);
  out += static_cast<char>(length & 0xFFu);
  out += comment;
  out.append(jpeg.substr(2));
  return out;
}

void check_jpeg(std::string_view bytes) {
  ensure_vips();
  // Sniff first and hand the bytes to the JPEG decoder only: no other of the
  // library's loaders ever runs on what a host delivered.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    vips_error_clear();
    throw ImageDeliveryError(BROKEN_JPEG);
  }
  const char* nickname = vips_nickname_find(g_type_from_name(loader));
  if (nickname == nullptr || std::string_view(nickname) != "jpegload_buffer") {
    throw ImageDeliveryError(NOT_JPEG);
  }
  // A copy owned by the library: its operation cache may outlive this call.
  std::unique_ptr<VipsBlob, BlobUnref> blob(vips_blob_copy(bytes.data(), bytes.size()));
  try {
    // Warnings count as failures, so truncation and damaged entropy data fail;
    // sequential access decodes in strips, so memory stays small.
    const vips::VImage image = vips::VImage::jpegload_buffer(
        blob.get(),
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_WARNING));
    // Only the header has been read so far. What we uploaded is 1080 pixels
    // wide; a delivery that claims a huge size is not our file and is not
    // worth minutes of decoding.
    if (static_cast<long long>(image.width()) * image.height() > content::MAX_IMAGE_PIXELS) {
      throw ImageDeliveryError(BROKEN_JPEG);
    }
    (void)image.avg();  // forces the decode of every pixel
  } catch (const vips::VError&) {
    throw ImageDeliveryError(BROKEN_JPEG);
  }
}

}  // namespace detail

std::string upload_image(const std::string& path, std::string_view host, std::string_view api_key,
                         const UploadOptions& options) {
  const fs::path file(path);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    throw UploadError("Dosya bulunamadı: " + path);
  }
  const DownloadFunction download = options.download ? options.download : guarded_download();

  if (host == "imgbb") {
    std::string url = imgbb_upload(file, api_key, options);
    verify(url, download);
    return url;
  }

  const std::string bytes = read_file(file);
  std::string url = catbox_upload(file, bytes, options);
  try {
    verify(url, download);
  } catch (const ImageDeliveryError& e) {
    if (e.status() != 404) {
      throw;
    }
    // catbox can hand back the link of an identical file that has since been
    // deleted; new bytes give a new file and so a new link.
    log()->warn("Catbox silinmiş görsel bağlantısı döndürdü; yeni bağlantı oluşturuluyor.");
    url = catbox_upload(file, detail::fresh_copy(bytes), options);
    verify(url, download);
  }
  return url;
}

}  // namespace vtrv::instagram::uploader
