#pragma once
// Internal to the mobile API client (not part of its interface): the client's
// state (identity, device profile, auth values, cookies) and the request
// layer that every part of the client shares, plus the small helpers the
// log-in, session and upload sources have in common.

#include "app/instagram/mobile_client.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/net/http_client.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::instagram {
namespace mobile_internal {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";
inline constexpr std::string_view API_BASE = "/api/v1/";

inline auto log() {
  return logging::get_logger("instagram.private");
}

// Bytes from the system's random source. Throws MobileAPIError.
std::string random_bytes(std::size_t count);
// Standard base64 with or without padding; nothing for malformed input.
std::optional<std::string> base64_decode(std::string_view text);
std::string lower_ascii(std::string_view s);
// A string member, or empty when it is missing or not a string.
std::string json_text(const json& object, std::string_view key);
// A primary key as exact decimal text, whether it came as a number or a string.
std::string id_text(const json& value);
// Compact JSON text, invalid UTF-8 replaced.
std::string dump(const ordered_json& value);

struct Identity {
  std::string uuid;
  std::string phone_id;
  std::string android_device_id;
  std::string advertising_id;
  std::string client_session_id;
  std::string request_id;
  std::string tray_session_id;
};

std::string new_android_id();
Identity new_identity();

struct Call {
  std::string method = "POST";
  std::string path;  // from the origin: "/api/v1/..." or "/rupload_igphoto/..."
  std::string body;
  std::string_view content_type = FORM_TYPE;  // empty: no body type
  std::vector<http::Header> extra;
  bool upload = false;
  bool publishes = false;  // the request that turns uploads into a post
};

}  // namespace mobile_internal

struct MobileClient::State {
  using json = mobile_internal::json;
  using ordered_json = mobile_internal::ordered_json;
  using Call = mobile_internal::Call;

  MobileClientOptions options;
  http::Client http;
  mobile_internal::Identity id = mobile_internal::new_identity();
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
  // The answer of the last log-in when it asked for a two-step code and the
  // request is still open (null otherwise), and the user name it was for.
  json two_factor_request;
  std::string two_factor_user;

  std::string pigeon_session = detail::new_uuid();
  std::uint64_t request_count = 0;
  std::int64_t last_upload_id = 0;
  std::mt19937_64 rng{std::random_device{}()};

  explicit State(MobileClientOptions o);

  std::chrono::system_clock::time_point now() const {
    return options.now ? options.now() : std::chrono::system_clock::now();
  }
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }

  // Sleeps through the injected function (or really); nothing for zero.
  void sleep(std::chrono::milliseconds duration);
  double uniform();
  // The random wait before every request, within the configured range.
  void pace();

  bool logged_in() const { return !authorization.empty() && !user_id.empty(); }
  void clear_auth();
  // Masks a session secret in every later log line and error text.
  void remember_secret(std::string_view value);
  void set_authorization(const std::string& value);
  void absorb_cookie(std::string_view line);
  // Instagram hands out session values in response headers of any answer,
  // error answers included.
  void absorb(const http::Response& response);
  std::vector<http::Header> headers_for(const Call& call);
  http::Response perform(const Call& call);
  // One request: paced, logged, session headers absorbed, failures raised as
  // MobileAPIError. Returns the parsed JSON answer.
  json send(const Call& call);
  json send_signed(std::string_view endpoint, const ordered_json& params, bool publishes = false);
  void require_session() const;

  // Log-in steps.
  void pre_login();
  json two_factor_login(const json& challenge, const std::string& code, const std::string& fallback_user);
  void finish_login(const json& body);
  // Answers the open two-step request with `code`; a wrong code keeps it
  // open, any other outcome closes it.
  json answer_two_factor(const std::string& code);

  // Upload steps.
  std::string next_upload_id();
  std::string upload(const detail::PreparedImage& image, bool sidecar);
  ordered_json device_object() const;
  json configure(std::string_view endpoint, const ordered_json& params);
  std::string date_time_original() const;
  static MobileMedia media_of(const json& body);
};

}  // namespace vtrv::instagram
