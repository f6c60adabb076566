// The mobile API client's session: the request layer (pacing, the app's
// headers, the values Instagram hands out in its answers, cookies), the
// timeline check, and the session settings that are saved and restored.
#include "app/base/text.hpp"
#include "app/instagram/mobile_client.hpp"
#include "app/instagram/mobile_client_state.hpp"
#include "app/logging/security.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace vtrv::instagram {
using namespace mobile_internal;

namespace {

constexpr std::string_view APP_ID = "567067343352427";
constexpr std::string_view CAPABILITIES = "3brTv10=";
constexpr std::chrono::seconds TIMEOUT_RETRY_WAIT{60};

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

}  // namespace

MobileClient::State::State(MobileClientOptions o) : options(std::move(o)), profile(options.profile) {
  timezone_offset = local_utc_offset(std::chrono::system_clock::to_time_t(now()));
}

void MobileClient::State::sleep(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) {
    return;
  }
  if (options.sleep) {
    options.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

double MobileClient::State::uniform() {
  if (options.random) {
    return std::clamp(options.random(), 0.0, 1.0);
  }
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

// The random wait before every request, within the configured range.
void MobileClient::State::pace() {
  const double low = std::max(0.0, options.delay_min_seconds);
  const double high = std::max(low, options.delay_max_seconds);
  if (high <= 0) {
    return;
  }
  const double seconds = low + uniform() * (high - low);
  sleep(std::chrono::milliseconds(std::llround(seconds * 1000)));
}

void MobileClient::State::clear_auth() {
  authorization.clear();
  user_id.clear();
  username.clear();
  rur.clear();
  www_claim.clear();
  cookies.clear();
  two_factor_request = json();
  two_factor_user.clear();
}

void MobileClient::State::remember_secret(std::string_view value) {
  if (!value.empty()) {
    security::register_session_secrets({value});
  }
}

void MobileClient::State::set_authorization(const std::string& value) {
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

void MobileClient::State::absorb_cookie(std::string_view line) {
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
void MobileClient::State::absorb(const http::Response& response) {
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

std::vector<http::Header> MobileClient::State::headers_for(const Call& call) {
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

http::Response MobileClient::State::perform(const Call& call) {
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
json MobileClient::State::send(const Call& call) {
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

json MobileClient::State::send_signed(std::string_view endpoint, const ordered_json& params, bool publishes) {
  return send({.path = std::string(API_BASE) + std::string(endpoint),
               .body = detail::signed_body(params),
               .publishes = publishes});
}

void MobileClient::State::require_session() const {
  if (!logged_in()) {
    throw MobileAPIError(MobileErrorKind::login_required, "login_required (oturum yok)");
  }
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

}  // namespace vtrv::instagram
