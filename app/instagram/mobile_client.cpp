// The mobile API client's error kinds and the helpers every part of the
// client shares: ids and random values, base64, JSON member access, the
// signed request body, and the reading of Instagram's failure answers.
#include "app/instagram/mobile_client.hpp"

#include "app/instagram/mobile_client_state.hpp"
#include "app/logging/security.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace vtrv::instagram {
using namespace mobile_internal;

namespace {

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

}  // namespace

namespace mobile_internal {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw MobileAPIError(MobileErrorKind::other, "sistemin rastgele sayı kaynağı çalışmadı");
  }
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

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string new_android_id() {
  return "android-" + hex(random_bytes(8));
}

Identity new_identity() {
  return {detail::new_uuid(), detail::new_uuid(), new_android_id(),  detail::new_uuid(),
          detail::new_uuid(), detail::new_uuid(), detail::new_uuid()};
}

}  // namespace mobile_internal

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

namespace detail {

std::string signed_body(const nlohmann::ordered_json& params) {
  return http::form_encode({{"signed_body", "SIGNATURE." + dump(params)}});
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
}  // namespace detail

MobileClient::MobileClient(MobileClientOptions options) : state_(std::make_unique<State>(std::move(options))) {}
MobileClient::~MobileClient() = default;

void MobileClient::set_delay_range(double min_seconds, double max_seconds) {
  state_->options.delay_min_seconds = min_seconds;
  state_->options.delay_max_seconds = max_seconds;
}

bool MobileClient::logged_in() const {
  return state_->logged_in();
}
const std::string& MobileClient::user_id() const {
  return state_->user_id;
}
const std::string& MobileClient::username() const {
  return state_->username;
}
}  // namespace vtrv::instagram
