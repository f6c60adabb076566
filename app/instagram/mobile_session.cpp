#include "app/instagram/mobile_client.hpp"

#include "app/content/images.hpp"
#include "app/instagram/feed_aspect.hpp"

#include "app/base/files.hpp"
#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

namespace vtrv::instagram {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view APP_ID = "567067343352427";
constexpr std::string_view CAPABILITIES = "3brTv10=";
constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";
constexpr std::string_view API_BASE = "/api/v1/";
constexpr std::string_view UPLOAD_BASE = "/rupload_igphoto/";
constexpr std::chrono::seconds TIMEOUT_RETRY_WAIT{60};

auto log() { return logging::get_logger("instagram.private"); }

// --- small helpers -------------------------------------------------------

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw MobileAPIError(MobileErrorKind::other, "sistemin rastgele sayı kaynağı çalışmadı");
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::uint64_t random_u64() {
  const std::string bytes = random_bytes(8);
  std::uint64_t value = 0;
  for (const char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
  }
  return value;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Standard base64 with or without padding; nothing for malformed input.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string padded(text);
  padded.erase(std::remove_if(padded.begin(), padded.end(), [](char c) { return c == '\r' || c == '\n'; }),
               padded.end());
  while (padded.size() % 4 != 0) {
    padded += '=';
  }
  if (padded.empty()) {
    return std::string();
  }
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) {
    return std::nullopt;
  }
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = padded.rbegin(); it != padded.rend() && *it == '='; ++it) {
    --size;
  }
  out.resize(size);
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string json_text(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return {};
  }
  return it->get<std::string>();
}

// A primary key as exact decimal text, whether it came as a number or a string.
std::string id_text(const json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number_unsigned()) {
    return std::to_string(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return std::to_string(value.get<std::int64_t>());
  }
  return {};
}

std::string dump(const ordered_json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The local offset from UTC in seconds (what the phone reports as its time zone).
int local_utc_offset(std::time_t at) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &at);
  std::tm utc{};
  gmtime_s(&utc, &at);
  return static_cast<int>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
  localtime_r(&at, &local);
  return static_cast<int>(local.tm_gmtoff);
#endif
}

// --- RAII owners for OpenSSL handles -------------------------------------

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

[[noreturn]] void envelope_failure(std::string_view step) {
  // The word "password" is kept out of this text on purpose: the publisher
  // reads that word as "wrong credentials".
  throw MobileAPIError(MobileErrorKind::other, "giriş bilgisi şifrelenemedi (" + std::string(step) + ")");
}

std::string rsa_encrypt(std::string_view pem, std::string_view data) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    envelope_failure("key buffer");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    envelope_failure("server key unreadable");
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    envelope_failure("rsa set-up");
  }
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, data.size()) <= 0) {
    envelope_failure("rsa size");
  }
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, data.size()) <= 0) {
    envelope_failure("rsa");
  }
  out.resize(size);
  return out;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

Sealed aes_gcm_seal(std::string_view key, std::string_view iv, std::string_view aad, std::string_view plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, v) != 1) {
    envelope_failure("aes set-up");
  }
  int n = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1) {
    envelope_failure("aes aad");
  }
  Sealed out;
  out.ciphertext.assign(plain.size() + 16, '\0');
  int written = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
    envelope_failure("aes");
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()) + written, &tail) != 1) {
    envelope_failure("aes final");
  }
  out.ciphertext.resize(static_cast<std::size_t>(written + tail));
  out.tag.assign(16, '\0');
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()) != 1) {
    envelope_failure("aes tag");
  }
  return out;
}

// --- images --------------------------------------------------------------

// The program-wide start, which also restricts decoding to the four formats.
void ensure_vips() {
  try {
    content::start_image_library();
  } catch (const std::exception&) {
    throw MobileAPIError(MobileErrorKind::image, "görüntü kitaplığı başlatılamadı");
  }
}

constexpr int MAX_WIDTH = 1080;
constexpr int MIN_WIDTH = 320;

bool uploadable_as_is(const vips::VImage& image) {
  const char* loader = nullptr;
  if (vips_image_get_string(image.get_image(), "vips-loader", &loader) != 0 || loader == nullptr ||
      std::string_view(loader).rfind("jpegload", 0) != 0) {
    return false;
  }
  if (image.bands() != 3 || image.interpretation() != VIPS_INTERPRETATION_sRGB) {
    return false;
  }
  // A progressive JPEG: the app uploads baseline files only.
  if (image.get_typeof("interlaced") != 0 ||
      (image.get_typeof("jpeg-multiscan") != 0 && image.get_int("jpeg-multiscan") != 0)) {
    return false;
  }
  if (image.get_typeof("orientation") != 0 && image.get_int("orientation") != 1) {
    return false;
  }
  return image.width() >= MIN_WIDTH && image.width() <= MAX_WIDTH && feed_aspect_ok(image.width(), image.height());
}

detail::PreparedImage reencode(vips::VImage image) {
  image = image.autorot();
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  }
  image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 3) {
    image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  }
  // Never cut to fit: a post outside the feed's ratios would lose part of
  // the picture (the price template of a 9:16 image) without a word.
  if (!feed_aspect_ok(image.width(), image.height())) {
    throw MobileAPIError(MobileErrorKind::image, "post image aspect ratio " + std::to_string(image.width()) + ":" +
                                                     std::to_string(image.height()) +
                                                     " is outside the feed's range of 4:5 to 1.91:1");
  }
  const int w = image.width();
  if (w > MAX_WIDTH || w < MIN_WIDTH) {
    const double scale = static_cast<double>(w > MAX_WIDTH ? MAX_WIDTH : MIN_WIDTH) / w;
    image = image.resize(scale);
  }
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", 92)
                                             ->set("interlace", false)
                                             ->set("strip", true)
                                             ->set("optimize_coding", true));
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  detail::PreparedImage out{std::string(static_cast<const char*>(data), size), image.width(), image.height()};
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// --- session members ----------------------------------------------------

struct Identity {
  std::string uuid;
  std::string phone_id;
  std::string android_device_id;
  std::string advertising_id;
  std::string client_session_id;
  std::string request_id;
  std::string tray_session_id;
};

std::string new_android_id() { return "android-" + hex(random_bytes(8)); }

Identity new_identity() {
  return {detail::new_uuid(), detail::new_uuid(), new_android_id(), detail::new_uuid(),
          detail::new_uuid(), detail::new_uuid(), detail::new_uuid()};
}

struct Call {
  std::string method = "POST";
  std::string path;  // from the origin: "/api/v1/..." or "/rupload_igphoto/..."
  std::string body;
  std::string_view content_type = FORM_TYPE;  // empty: no body type
  std::vector<http::Header> extra;
  bool upload = false;
  bool publishes = false;  // the request that turns uploads into a post
};

}  // namespace

// --- errors --------------------------------------------------------------

std::string_view kind_name(MobileErrorKind kind) {
  switch (kind) {
    case MobileErrorKind::two_factor_required:
      return "TwoFactorRequired";
    case MobileErrorKind::challenge_required:
      return "ChallengeRequired";
    case MobileErrorKind::bad_password:
      return "BadPassword";
    case MobileErrorKind::invalid_user:
      return "InvalidUser";
    case MobileErrorKind::login_required:
      return "LoginRequired";
    case MobileErrorKind::please_wait:
      return "PleaseWaitFewMinutes";
    case MobileErrorKind::rate_limit:
      return "RateLimitError";
    case MobileErrorKind::feedback_required:
      return "FeedbackRequired";
    case MobileErrorKind::needs_upgrade:
      return "NeedsUpgrade";
    case MobileErrorKind::invalid_code:
      return "InvalidVerificationCode";
    case MobileErrorKind::upload_failed:
      return "UploadFailed";
    case MobileErrorKind::bad_response:
      return "UnexpectedResponse";
    case MobileErrorKind::network:
      return "ConnectionError";
    case MobileErrorKind::image:
      return "ImageError";
    case MobileErrorKind::no_answer:
      return "NoAnswer";
    case MobileErrorKind::unconfirmed:
      return "PostNotConfirmed";
    case MobileErrorKind::other:
      break;
  }
  return "ClientError";
}

MobileAPIError::MobileAPIError(MobileErrorKind kind, const std::string& text, long status, std::string error_type,
                               nlohmann::json body)
    : Error(security::redact(text)),
      kind_(kind),
      status_(status),
      error_type_(std::move(error_type)),
      body_(std::move(body)) {}

std::string DeviceProfile::user_agent() const {
  return "Instagram " + app_version + " Android (" + std::to_string(android_version) + "/" + android_release + "; " +
         dpi + "; " + resolution + "; " + manufacturer + "; " + model + "; " + device + "; " + cpu + "; " + locale +
         "; " + version_code + ")";
}

// --- detail --------------------------------------------------------------

namespace detail {

std::string jazoest(std::string_view phone_id) {
  unsigned long sum = 0;
  for (const char c : phone_id) {
    sum += static_cast<unsigned char>(c);
  }
  // Built by appending: GCC 12 misreports `"2" + std::string` at -O3 (-Wrestrict).
  std::string out = "2";
  out += std::to_string(sum);
  return out;
}

std::string signed_body(const nlohmann::ordered_json& params) {
  return http::form_encode({{"signed_body", "SIGNATURE." + dump(params)}});
}

std::string encrypt_password(std::string_view password, int key_id, std::string_view public_key_b64,
                             std::string_view ts) {
  if (key_id < 0 || key_id > 255) {
    envelope_failure("key id out of range");
  }
  const auto pem = base64_decode(public_key_b64);
  if (!pem || pem->empty()) {
    envelope_failure("server key not base64");
  }
  const std::string key = random_bytes(32);
  const std::string iv = random_bytes(12);
  const std::string rsa = rsa_encrypt(*pem, key);
  const Sealed sealed = aes_gcm_seal(key, iv, ts, password);

  std::string payload;
  payload += '\x01';
  payload += static_cast<char>(key_id);
  payload += iv;
  payload += static_cast<char>(rsa.size() & 0xff);  // little-endian length
  payload += static_cast<char>((rsa.size() >> 8) & 0xff);
  payload += rsa;
  payload += sealed.tag;
  payload += sealed.ciphertext;
  return "#PWD_INSTAGRAM:4:" + std::string(ts) + ":" + base64_encode(payload);
}

std::string media_code_from_pk(std::string_view pk) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (pk.empty() || !std::all_of(pk.begin(), pk.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      pk.size() > 20) {
    return {};
  }
  std::uint64_t value = 0;
  try {
    value = std::stoull(std::string(pk));
  } catch (const std::exception&) {
    return {};
  }
  std::string out;
  do {
    out.insert(out.begin(), alphabet[value % 64]);
    value /= 64;
  } while (value != 0);
  return out;
}

std::string new_uuid() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  const std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::optional<MobileAPIError> failure_of(long status, std::string_view body) {
  const bool success_status = status >= 200 && status < 300;
  const std::string http_note = " (HTTP " + std::to_string(status) + ")";
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) {
    if (status == 429) {
      return MobileAPIError(MobileErrorKind::rate_limit, "çok fazla istek" + http_note, status);
    }
    if (success_status) {
      return MobileAPIError(MobileErrorKind::bad_response, "okunamayan yanıt" + http_note, status);
    }
    return MobileAPIError(MobileErrorKind::other, "beklenmeyen yanıt" + http_note, status);
  }

  const std::string state = json_text(parsed, "status");
  const std::string message = json_text(parsed, "message");
  const std::string error_type = json_text(parsed, "error_type");
  const std::string title = json_text(parsed, "error_title");
  const bool failed = !success_status || state == "fail" || (state == "ok" && !title.empty());
  if (!failed) {
    return std::nullopt;
  }

  std::string text = message;
  if (message == "feedback_required") {
    if (const std::string detail = json_text(parsed, "feedback_message"); !detail.empty()) {
      text += ": " + detail;
    }
  }
  if (!title.empty() && text.find(title) == std::string::npos) {
    text += text.empty() ? title : "; " + title;
  }
  if (!error_type.empty() && text.find(error_type) == std::string::npos) {
    text += text.empty() ? error_type : " [" + error_type + "]";
  }
  if (text.empty()) {
    text = "istek başarısız oldu";
  }
  if (status != 200) {
    text += http_note;
  }

  const std::string lowered = lower_ascii(message);
  const auto has_bool = [&](std::string_view key) {
    const auto it = parsed.find(key);
    return it != parsed.end() && it->is_boolean() && it->get<bool>();
  };
  const auto make = [&](MobileErrorKind kind) { return MobileAPIError(kind, text, status, error_type, parsed); };

  if (has_bool("two_factor_required") || parsed.contains("two_factor_info")) {
    return make(MobileErrorKind::two_factor_required);
  }
  // checkpoint_required is tested before the shorter challenge_required.
  if (lowered == "checkpoint_required" || lowered == "challenge_required" || lowered == "consent_required" ||
      error_type == "checkpoint_challenge_required" || error_type == "challenge_required" ||
      (parsed.contains("challenge") && parsed["challenge"].is_object())) {
    return make(MobileErrorKind::challenge_required);
  }
  if (error_type == "bad_password") {
    return make(MobileErrorKind::bad_password);
  }
  if (error_type == "invalid_user") {
    return make(MobileErrorKind::invalid_user);
  }
  if (lowered == "login_required" || lowered == "user_has_logged_out") {
    return make(MobileErrorKind::login_required);
  }
  if (lowered.find("please wait a few minutes") != std::string::npos) {
    return make(MobileErrorKind::please_wait);
  }
  if (status == 429 || error_type == "rate_limit_error") {
    return make(MobileErrorKind::rate_limit);
  }
  if (lowered == "feedback_required" || has_bool("spam")) {
    return make(MobileErrorKind::feedback_required);
  }
  if (error_type == "needs_upgrade") {
    return make(MobileErrorKind::needs_upgrade);
  }
  if (error_type == "sms_code_validation_code_invalid") {
    return make(MobileErrorKind::invalid_code);
  }
  return make(MobileErrorKind::other);
}

PreparedImage prepare_image(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto bytes = files::read_file(path);
  if (!bytes || bytes->empty()) {
    throw MobileAPIError(MobileErrorKind::image, "gönderi görseli okunamadı: " + name);
  }
  ensure_vips();
  try {
    // Only the header is decoded here; pixels are read when re-encoding.
    vips::VImage image = vips::VImage::new_from_buffer(*bytes, "");
    if (uploadable_as_is(image)) {
      return {*bytes, image.width(), image.height()};
    }
    return reencode(image);
  } catch (const vips::VError&) {
    throw MobileAPIError(MobileErrorKind::image, "gönderi görseli çözülemedi: " + name);
  }
}

}  // namespace detail

// --- the client ----------------------------------------------------------

struct MobileClient::State {
  MobileClientOptions options;
  http::Client http;
  Identity id = new_identity();
  DeviceProfile profile;
  int timezone_offset = 0;

  std::string authorization;
  std::string user_id;
  std::string username;
  std::string mid;
  std::string rur;
  std::string www_claim;
  std::map<std::string, std::string> cookies;
  std::optional<int> key_id;
  std::string public_key;
  std::int64_t last_login = 0;

  std::string pigeon_session = detail::new_uuid();
  std::uint64_t request_count = 0;
  std::int64_t last_upload_id = 0;
  std::mt19937_64 rng{std::random_device{}()};

  explicit State(MobileClientOptions o) : options(std::move(o)), profile(options.profile) {
    timezone_offset = local_utc_offset(std::chrono::system_clock::to_time_t(now()));
  }

  std::chrono::system_clock::time_point now() const {
    return options.now ? options.now() : std::chrono::system_clock::now();
  }
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }

  void sleep(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
      return;
    }
    if (options.sleep) {
      options.sleep(duration);
    } else {
      std::this_thread::sleep_for(duration);
    }
  }

  double uniform() {
    if (options.random) {
      return std::clamp(options.random(), 0.0, 1.0);
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  }

  // The random wait before every request, within the configured range.
  void pace() {
    const double low = std::max(0.0, options.delay_min_seconds);
    const double high = std::max(low, options.delay_max_seconds);
    if (high <= 0) {
      return;
    }
    const double seconds = low + uniform() * (high - low);
    sleep(std::chrono::milliseconds(std::llround(seconds * 1000)));
  }

  bool logged_in() const { return !authorization.empty() && !user_id.empty(); }

  void clear_auth() {
    authorization.clear();
    user_id.clear();
    username.clear();
    rur.clear();
    www_claim.clear();
    cookies.clear();
  }

  void remember_secret(std::string_view value) {
    if (!value.empty()) {
      security::register_session_secrets({value});
    }
  }

  void set_authorization(const std::string& value) {
    authorization = value;
    // The token is masked wherever it could show up, the "IGT:2:" form
    // included (the generic Bearer rule stops at its first colon).
    remember_secret(value);
    if (const auto space = value.find(' '); space != std::string::npos) {
      remember_secret(value.substr(space + 1));
    }
    const auto marker = value.rfind(':');
    if (marker == std::string::npos) {
      return;
    }
    const auto decoded = base64_decode(std::string_view(value).substr(marker + 1));
    if (!decoded) {
      return;
    }
    const json token = json::parse(*decoded, nullptr, false);
    if (!token.is_object()) {
      return;
    }
    remember_secret(json_text(token, "sessionid"));
    if (user_id.empty()) {
      user_id = id_text(token.value("ds_user_id", json()));
    }
  }

  void absorb_cookie(std::string_view line) {
    const auto semicolon = line.find(';');
    const std::string_view pair = line.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return;
    }
    const std::string name = text::trim(pair.substr(0, equals));
    const std::string value = text::trim(pair.substr(equals + 1));
    if (name.empty()) {
      return;
    }
    const std::string attributes = lower_ascii(semicolon == std::string_view::npos ? "" : line.substr(semicolon));
    if (value.empty() || value == "\"\"" || attributes.find("max-age=0") != std::string::npos) {
      cookies.erase(name);
      return;
    }
    cookies[name] = value;
    if (name == "sessionid") {
      remember_secret(value);
    }
  }

  // Instagram hands out session values in response headers of any answer,
  // error answers included.
  void absorb(const http::Response& response) {
    if (auto v = response.header("ig-set-authorization"); v && !v->empty() && v->back() != ':') {
      set_authorization(*v);
    }
    if (auto v = response.header("ig-set-x-mid"); v && !v->empty()) {
      mid = *v;
    }
    if (auto v = response.header("ig-set-ig-u-ds-user-id"); v && !v->empty() && *v != "0") {
      user_id = *v;
    }
    if (auto v = response.header("ig-set-ig-u-rur"); v && !v->empty()) {
      rur = *v;
    }
    if (auto v = response.header("x-ig-set-www-claim"); v && !v->empty()) {
      www_claim = *v;
    }
    if (auto v = response.header("ig-set-password-encryption-key-id"); v && !v->empty()) {
      try {
        const int id_value = std::stoi(*v);
        if (id_value >= 0 && id_value <= 255) {
          key_id = id_value;
        }
      } catch (const std::exception&) {
        // An unusable key id is treated as absent.
      }
    }
    if (auto v = response.header("ig-set-password-encryption-pub-key"); v && !v->empty()) {
      public_key = *v;
    }
    for (const auto& line : response.headers_named("set-cookie")) {
      absorb_cookie(line);
    }
  }

  std::vector<http::Header> headers_for(const Call& call) {
    const auto ms = now_ms();
    char client_time[32];
    std::snprintf(client_time, sizeof client_time, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    std::string accept_language = profile.locale;
    std::replace(accept_language.begin(), accept_language.end(), '_', '-');

    std::vector<http::Header> h = {
        {"User-Agent", profile.user_agent()},
        {"X-IG-App-Locale", profile.locale},
        {"X-IG-Device-Locale", profile.locale},
        {"X-IG-Mapped-Locale", profile.locale},
        {"X-Pigeon-Session-Id", "UFS-" + pigeon_session + "-" + std::to_string(request_count)},
        {"X-Pigeon-Rawclienttime", client_time},
        {"X-IG-Bandwidth-Speed-KBPS", "-1.000"},
        {"X-IG-Bandwidth-TotalBytes-B", "0"},
        {"X-IG-Bandwidth-TotalTime-MS", "0"},
        {"X-Bloks-Version-Id", profile.bloks_versioning_id},
        {"X-IG-WWW-Claim", www_claim.empty() ? "0" : www_claim},
        {"X-Bloks-Is-Layout-RTL", "false"},
        {"X-IG-Device-ID", id.uuid},
        {"X-IG-Family-Device-ID", id.phone_id},
        {"X-IG-Android-ID", id.android_device_id},
        {"X-IG-Timezone-Offset", std::to_string(timezone_offset)},
        {"X-IG-Connection-Type", "WIFI"},
        {"X-IG-Capabilities", std::string(CAPABILITIES)},
        {"X-IG-App-ID", std::string(APP_ID)},
        {"X-IG-App-Startup-Country", profile.country},
        {"Priority", "u=3"},
        {"Accept-Language", accept_language},
        {"IG-INTENDED-USER-ID", logged_in() ? user_id : "0"},
        {"X-FB-HTTP-Engine", "Liger"},
        {"X-FB-Client-IP", "True"},
        {"X-FB-Server-Cluster", "True"},
        {"Accept-Encoding", call.upload ? "gzip" : "gzip, deflate"},
        {"Connection", "keep-alive"},
    };
    if (!mid.empty()) {
      h.push_back({"X-MID", mid});
    }
    if (logged_in()) {
      h.push_back({"IG-U-DS-USER-ID", user_id});
      h.push_back({"Authorization", authorization});
    }
    if (!rur.empty()) {
      h.push_back({"IG-U-RUR", rur});
    }
    if (!cookies.empty()) {
      std::string jar;
      for (const auto& [name, value] : cookies) {
        jar += (jar.empty() ? "" : "; ") + name + "=" + value;
      }
      h.push_back({"Cookie", jar});
    }
    if (!call.content_type.empty()) {
      h.push_back({"Content-Type", std::string(call.content_type)});
    }
    h.insert(h.end(), call.extra.begin(), call.extra.end());
    return h;
  }

  http::Response perform(const Call& call) {
    pace();
    ++request_count;
    const std::string path = call.path.substr(0, call.path.find('?'));
    log()->info("{} {}", call.method, path);
    http::Request request{.method = call.method,
                          .url = options.origin + call.path,
                          .headers = headers_for(call),
                          .body = call.body,
                          .timeout = call.upload ? options.upload_timeout : options.request_timeout};
    try {
      return http.perform(request);
    } catch (const http::NetworkError& e) {
      log()->warn("{} {} yanıtsız kaldı: {}", call.method, path, e.detail());
      if (call.publishes && e.request_sent()) {
        // The post may exist: the caller must not send this again.
        throw MobileAPIError(MobileErrorKind::no_answer, POST_OUTCOME_UNKNOWN_MESSAGE);
      }
      throw MobileAPIError(MobileErrorKind::network, http::service_failure(e, "Instagram", "Instagram'a"));
    }
  }

  // One request: paced, logged, session headers absorbed, failures raised as
  // MobileAPIError. Returns the parsed JSON answer.
  json send(const Call& call) {
    http::Response response = perform(call);
    absorb(response);
    if (response.status == 408) {
      // The request timed out on Instagram's side before it was handled.
      sleep(TIMEOUT_RETRY_WAIT);
      response = perform(call);
      absorb(response);
    }
    if (auto failure = detail::failure_of(response.status, response.body)) {
      throw *failure;
    }
    return json::parse(response.body);  // failure_of vouched for an object
  }

  json send_signed(std::string_view endpoint, const ordered_json& params, bool publishes = false) {
    return send({.path = std::string(API_BASE) + std::string(endpoint),
                 .body = detail::signed_body(params),
                 .publishes = publishes});
  }

  void pre_login() {
    const auto tolerate = [](const MobileAPIError& e) {
      // Logged-out warm-up calls often answer 429 or "please wait"; only a
      // dead connection matters here, the log-in itself reports the rest.
      if (e.kind() == MobileErrorKind::network) {
        throw e;
      }
    };
    try {
      send_signed("launcher/sync/", ordered_json{{"id", id.uuid}, {"server_config_retrieval", "1"}});
    } catch (const MobileAPIError& e) {
      tolerate(e);
    }
    if (!key_id || public_key.empty()) {
      try {
        send({.method = "GET", .path = std::string(API_BASE) + "qe/sync/", .content_type = {}});
      } catch (const MobileAPIError& e) {
        tolerate(e);
      }
    }
  }

  json two_factor_login(const json& challenge, const std::string& code, const std::string& fallback_user) {
    const json info = challenge.value("two_factor_info", json::object());
    const std::string identifier = json_text(info, "two_factor_identifier");
    if (identifier.empty()) {
      throw MobileAPIError(MobileErrorKind::bad_response, "iki adımlı giriş yanıtında tanımlayıcı yok");
    }
    std::string user = json_text(info, "username");
    if (user.empty()) {
      user = fallback_user;
    }
    const bool totp = info.value("totp_two_factor_on", false);
    const std::string method = code.size() == 8 ? "2" : (totp ? "3" : "1");
    return send_signed("accounts/two_factor_login/", ordered_json{{"verification_code", code},
                                                                  {"two_factor_identifier", identifier},
                                                                  {"username", user},
                                                                  {"device_id", id.android_device_id},
                                                                  {"guid", id.uuid},
                                                                  {"phone_id", id.phone_id},
                                                                  {"trust_this_device", "1"},
                                                                  {"verification_method", method},
                                                                  {"waterfall_id", detail::new_uuid()}});
  }

  void finish_login(const json& body) {
    const json user = body.value("logged_in_user", json());
    if (!user.is_object()) {
      throw MobileAPIError(MobileErrorKind::bad_response, "giriş yanıtında hesap bilgisi yok", 200);
    }
    if (std::string pk = id_text(user.value("pk", json())); !pk.empty()) {
      user_id = pk;
    } else if (std::string pk_id = id_text(user.value("pk_id", json())); !pk_id.empty()) {
      user_id = pk_id;
    }
    username = json_text(user, "username");
    if (authorization.empty() || user_id.empty()) {
      throw MobileAPIError(MobileErrorKind::bad_response, "giriş yanıtında oturum anahtarı yok", 200);
    }
    last_login = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }

  void require_session() const {
    if (!logged_in()) {
      throw MobileAPIError(MobileErrorKind::login_required, "login_required (oturum yok)");
    }
  }

  std::string next_upload_id() {
    // Unique per image even when two uploads start in the same millisecond.
    last_upload_id = std::max(now_ms(), last_upload_id + 1);
    return std::to_string(last_upload_id);
  }

  std::string upload(const detail::PreparedImage& image, bool sidecar) {
    const std::string upload_id = next_upload_id();
    const std::string name = upload_id + "_0_" + std::to_string(1'000'000'000ULL + random_u64() % 9'000'000'000ULL);
    ordered_json params = {
        {"retry_context", R"({"num_step_auto_retry":0,"num_reupload":0,"num_step_manual_retry":0})"},
        {"media_type", "1"},
        {"xsharing_user_ids", "[]"},
        {"upload_id", upload_id},
        {"image_compression", R"({"lib_name":"moz","lib_version":"3.1.m","quality":"80"})"},
    };
    if (sidecar) {
      params["is_sidecar"] = "1";
    }
    const std::string length = std::to_string(image.bytes.size());
    try {
      send({.path = std::string(UPLOAD_BASE) + name,
            .body = image.bytes,
            .content_type = "application/octet-stream",
            .extra = {{"X-Instagram-Rupload-Params", dump(params)},
                      {"X_FB_PHOTO_WATERFALL_ID", detail::new_uuid()},
                      {"X-Entity-Type", "image/jpeg"},
                      {"X-Entity-Name", name},
                      {"X-Entity-Length", length},
                      {"Offset", "0"}},
            .upload = true});
    } catch (const MobileAPIError& e) {
      if (e.kind() == MobileErrorKind::other || e.kind() == MobileErrorKind::bad_response) {
        throw MobileAPIError(MobileErrorKind::upload_failed,
                             std::string("Instagram görseli işleyemedi (yükleme reddedildi): ") + e.what(), e.status(),
                             e.error_type());
      }
      throw;
    }
    return upload_id;
  }

  ordered_json device_object() const {
    return ordered_json{{"manufacturer", profile.manufacturer},
                        {"model", profile.model},
                        {"android_version", profile.android_version},
                        {"android_release", profile.android_release}};
  }

  // Configure turns uploads into a post. Instagram may still be processing
  // the upload and answer with a server error or nothing readable; that is
  // retried. Anything Instagram reports as a refusal is raised at once.
  json configure(std::string_view endpoint, const ordered_json& params) {
    const int attempts = std::max(1, options.configure_attempts);
    for (int attempt = 1;; ++attempt) {
      try {
        return send_signed(endpoint, params, true);
      } catch (const MobileAPIError& e) {
        const bool transient = e.status() >= 500 || e.status() == 202 ||
                               (e.kind() == MobileErrorKind::bad_response && e.status() < 300);
        if (!transient || attempt >= attempts) {
          throw;
        }
        log()->info("{} yeniden deneniyor ({}/{})", endpoint, attempt + 1, attempts);
        sleep(options.configure_wait);
      }
    }
  }

  std::string date_time_original() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char out[32];
    std::strftime(out, sizeof out, "%Y:%m:%d %H:%M:%S", &local);
    return out;
  }

  static MobileMedia media_of(const json& body) {
    const json media = body.value("media", json());
    if (!media.is_object()) {
      // "ok" without the post: nothing confirms that it exists, nor that it
      // does not. Reported as a failure that says so, never as a success.
      throw MobileAPIError(MobileErrorKind::unconfirmed, POST_NOT_CONFIRMED_MESSAGE, 200);
    }
    MobileMedia out;
    out.pk = id_text(media.value("pk", json()));
    out.id = id_text(media.value("id", json()));
    out.code = json_text(media, "code");
    if (out.code.empty()) {
      out.code = detail::media_code_from_pk(out.pk);
    }
    if (const auto it = media.find("media_type"); it != media.end() && it->is_number_integer()) {
      out.media_type = it->get<int>();
    }
    return out;
  }
};

MobileClient::MobileClient(MobileClientOptions options) : state_(std::make_unique<State>(std::move(options))) {}
MobileClient::~MobileClient() = default;

void MobileClient::set_delay_range(double min_seconds, double max_seconds) {
  state_->options.delay_min_seconds = min_seconds;
  state_->options.delay_max_seconds = max_seconds;
}

bool MobileClient::logged_in() const { return state_->logged_in(); }
const std::string& MobileClient::user_id() const { return state_->user_id; }
const std::string& MobileClient::username() const { return state_->username; }

void MobileClient::login(const std::string& username, const std::string& password,
                         const std::string& verification_code) {
  State& s = *state_;
  s.clear_auth();
  const std::string user = text::trim(username);
  std::string code;
  for (const auto& part : text::split_whitespace(verification_code)) {
    code += part;
  }

  s.pre_login();
  if (!s.key_id || s.public_key.empty()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "Instagram giriş için şifreleme anahtarı vermedi");
  }
  const std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.now().time_since_epoch()).count());
  const ordered_json params = {
      {"jazoest", detail::jazoest(s.id.phone_id)},
      {"country_codes", dump(ordered_json::array({{{"country_code", s.profile.country_code}, {"source", {"default"}}}}))},
      {"phone_id", s.id.phone_id},
      {"enc_password", detail::encrypt_password(password, *s.key_id, s.public_key, ts)},
      {"username", user},
      {"adid", s.id.advertising_id},
      {"guid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"google_tokens", "[]"},
      {"login_attempt_count", "0"},
  };
  json body;
  try {
    body = s.send_signed("accounts/login/", params);
  } catch (const MobileAPIError& e) {
    if (e.kind() != MobileErrorKind::two_factor_required || code.empty()) {
      throw;
    }
    body = s.two_factor_login(e.body(), code, user);
  }
  s.finish_login(body);
}

void MobileClient::get_timeline_feed() {
  State& s = *state_;
  s.require_session();
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"feed_view_info", "[]"},
      {"phone_id", s.id.phone_id},
      {"reason", "cold_start_fetch"},
      {"battery_level", "100"},
      {"timezone_offset", std::to_string(s.timezone_offset)},
      {"device_id", s.id.uuid},
      {"request_id", s.id.request_id},
      {"_uuid", s.id.uuid},
      {"is_charging", "1"},
      {"will_sound_on", "0"},
      {"session_id", s.id.client_session_id},
      {"bloks_versioning_id", s.profile.bloks_versioning_id},
      {"is_pull_to_refresh", "0"},
      {"is_prefetch", "0"},
      {"seen_posts", ""},
  };
  s.send({.path = std::string(API_BASE) + "feed/timeline/",
          .body = http::form_encode(fields),
          .extra = {{"X-Ads-Opt-Out", "0"}, {"X-DEVICE-ID", s.id.uuid}}});
}

nlohmann::json MobileClient::get_settings() const {
  const State& s = *state_;
  const DeviceProfile& p = s.profile;
  ordered_json out = {
      {"uuids",
       {{"uuid", s.id.uuid},
        {"phone_id", s.id.phone_id},
        {"android_device_id", s.id.android_device_id},
        {"advertising_id", s.id.advertising_id},
        {"client_session_id", s.id.client_session_id},
        {"request_id", s.id.request_id},
        {"tray_session_id", s.id.tray_session_id}}},
      {"device_settings",
       {{"app_version", p.app_version},
        {"version_code", p.version_code},
        {"bloks_versioning_id", p.bloks_versioning_id},
        {"android_version", p.android_version},
        {"android_release", p.android_release},
        {"dpi", p.dpi},
        {"resolution", p.resolution},
        {"manufacturer", p.manufacturer},
        {"model", p.model},
        {"device", p.device},
        {"cpu", p.cpu}}},
      {"user_agent", p.user_agent()},
      {"locale", p.locale},
      {"country", p.country},
      {"country_code", p.country_code},
      {"timezone_offset", s.timezone_offset},
      {"authorization", s.authorization},
      {"user_id", s.user_id},
      {"username", s.username},
      {"mid", s.mid},
      {"rur", s.rur},
      {"www_claim", s.www_claim},
      {"cookies", s.cookies},
      {"last_login", s.last_login},
  };
  return json::parse(dump(out));
}

void MobileClient::set_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "kayıtlı oturum bir JSON nesnesi değil");
  }
  State& s = *state_;
  repaired_ = false;

  const json uuids = settings.value("uuids", json::object());
  const auto take_id = [&](std::string_view key, std::string& target, auto generate) {
    std::string value = uuids.is_object() ? json_text(uuids, key) : std::string();
    if (value.empty()) {
      value = generate();
      repaired_ = true;
    }
    target = value;
  };
  take_id("uuid", s.id.uuid, detail::new_uuid);
  take_id("phone_id", s.id.phone_id, detail::new_uuid);
  take_id("android_device_id", s.id.android_device_id, new_android_id);
  take_id("advertising_id", s.id.advertising_id, detail::new_uuid);
  take_id("client_session_id", s.id.client_session_id, detail::new_uuid);
  take_id("request_id", s.id.request_id, detail::new_uuid);
  take_id("tray_session_id", s.id.tray_session_id, detail::new_uuid);

  // The phone stays what the session says; the app version is ours.
  s.profile = s.options.profile;
  const json device = settings.value("device_settings", json::object());
  if (device.is_object()) {
    const auto take = [&](std::string_view key, std::string& target) {
      if (std::string value = json_text(device, key); !value.empty()) {
        target = value;
      }
    };
    if (const auto it = device.find("android_version"); it != device.end() && it->is_number_integer()) {
      s.profile.android_version = it->get<int>();
    }
    take("android_release", s.profile.android_release);
    take("dpi", s.profile.dpi);
    take("resolution", s.profile.resolution);
    take("manufacturer", s.profile.manufacturer);
    take("model", s.profile.model);
    take("device", s.profile.device);
    take("cpu", s.profile.cpu);
  }
  const auto take_top = [&](std::string_view key, std::string& target) {
    if (std::string value = json_text(settings, key); !value.empty()) {
      target = value;
    }
  };
  take_top("locale", s.profile.locale);
  take_top("country", s.profile.country);
  take_top("country_code", s.profile.country_code);

  s.clear_auth();
  s.user_id = id_text(settings.value("user_id", json()));
  s.username = json_text(settings, "username");
  s.mid = json_text(settings, "mid");
  s.rur = json_text(settings, "rur");
  s.www_claim = json_text(settings, "www_claim");
  if (const std::string auth = json_text(settings, "authorization"); !auth.empty()) {
    s.set_authorization(auth);
  }
  if (const auto it = settings.find("cookies"); it != settings.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_string() && !name.empty()) {
        s.cookies[name] = value.get<std::string>();
      }
    }
    if (const auto session = s.cookies.find("sessionid"); session != s.cookies.end()) {
      s.remember_secret(session->second);
    }
  }
  if (s.user_id.empty()) {
    if (const auto ds = s.cookies.find("ds_user_id"); ds != s.cookies.end()) {
      s.user_id = ds->second;
    }
  }
  if (const auto it = settings.find("last_login"); it != settings.end() && it->is_number_integer()) {
    s.last_login = it->get<std::int64_t>();
  }
}

MobileMedia MobileClient::photo_upload(const std::filesystem::path& path, const std::string& caption) {
  State& s = *state_;
  s.require_session();
  const detail::PreparedImage image = detail::prepare_image(path);
  const std::string upload_id = s.upload(image, false);
  s.sleep(s.options.configure_wait);

  const double w = image.width;
  const double h = image.height;
  const std::string when = s.date_time_original();
  const ordered_json params = {
      {"upload_id", upload_id},
      {"caption", caption},
      {"source_type", "4"},
      {"device", s.device_object()},
      {"extra", {{"source_width", image.width}, {"source_height", image.height}}},
      {"edits", {{"crop_original_size", {w, h}}, {"crop_center", {0.0, -0.0}}, {"crop_zoom", 1.0}}},
      {"_uuid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"_uid", s.user_id},
      {"timezone_offset", std::to_string(s.timezone_offset)},
      {"camera_model", s.profile.model},
      {"camera_make", s.profile.manufacturer},
      {"scene_capture_type", "standard"},
      {"date_time_original", when},
      {"date_time_digitalized", when},
      {"creation_logger_session_id", s.id.client_session_id},
      {"media_folder", "Camera"},
      {"location", "{}"},
      {"usertags", R"({"in":[]})"},
  };
  return State::media_of(s.configure("media/configure/", params));
}

MobileMedia MobileClient::album_upload(const std::vector<std::filesystem::path>& paths, const std::string& caption) {
  State& s = *state_;
  if (paths.size() < 2 || paths.size() > MAX_ALBUM_IMAGES) {
    throw MobileAPIError(MobileErrorKind::other,
                         "bir albümde 2 ile 10 arası görsel olur, bu istekte " + std::to_string(paths.size()) + " var");
  }
  s.require_session();
  // Every image is read before the first upload, so a broken file fails the
  // post before anything reaches Instagram.
  std::vector<detail::PreparedImage> images;
  images.reserve(paths.size());
  for (const auto& path : paths) {
    images.push_back(detail::prepare_image(path));
  }
  std::vector<std::string> upload_ids;
  for (const auto& image : images) {
    upload_ids.push_back(s.upload(image, true));
  }
  s.sleep(s.options.configure_wait);

  const std::string device_text = dump(s.device_object());
  const std::string tz = std::to_string(s.timezone_offset);
  ordered_json children = ordered_json::array();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const double w = images[i].width;
    const double h = images[i].height;
    children.push_back({
        {"upload_id", upload_ids[i]},
        {"source_type", "4"},
        {"timezone_offset", tz},
        {"device", device_text},
        {"edits", dump({{"crop_original_size", {w, h}}, {"crop_center", {0.0, -0.0}}, {"crop_zoom", 1.0}})},
        {"extra", dump({{"source_width", images[i].width}, {"source_height", images[i].height}})},
        {"scene_capture_type", ""},
        {"scene_type", nullptr},
        {"caption", nullptr},
    });
  }
  const std::string sidecar_id = s.next_upload_id();
  const ordered_json params = {
      {"caption", caption},
      {"client_sidecar_id", sidecar_id},
      {"upload_id", sidecar_id},
      {"source_type", "4"},
      {"timezone_offset", tz},
      {"creation_logger_session_id", s.id.client_session_id},
      {"location", "{}"},
      {"suggested_venue_position", "-1"},
      {"is_suggested_venue", "false"},
      {"device", s.device_object()},
      {"_uuid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"_uid", s.user_id},
      {"children_metadata", children},
  };
  return State::media_of(s.configure("media/configure_sidecar/", params));
}

}  // namespace vtrv::instagram
