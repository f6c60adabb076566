#include "app/instagram/graph_api.hpp"

#include "app/base/text.hpp"
#include "app/content/caption.hpp"
#include "app/instagram/feed_aspect.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/net/body_excerpt.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

namespace vtrv::instagram {
namespace {

using nlohmann::json;

constexpr const char* MISSING_CREDENTIALS = "Graph API için Instagram İşletme Hesabı ID'si ve erişim jetonu gerekli.";
constexpr const char* UNEXPECTED_RESPONSE = "Instagram beklenmeyen bir yanıt döndü.";
constexpr const char* MISSING_ID = "Instagram yanıtında medya kimliği (id) yok; gönderi oluşturulamadı.";

auto log() {
  return logging::get_logger("instagram.graph");
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '.' || c == '-' ||
         c == '|' || c == '~';
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// "https://graph.instagram.com" -> "graph.instagram.com"
std::string host_name(std::string_view origin) {
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  }
  while (!origin.empty() && origin.back() == '/') {
    origin.remove_suffix(1);
  }
  return std::string(origin);
}

// A JSON scalar as the text Meta meant: strings as they are, numbers in
// their decimal form; empty for anything else.
std::string scalar_text(const json& object, const char* name) {
  if (!object.is_object()) {
    return {};
  }
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return {};
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  if (it->is_number() || it->is_boolean()) {
    return it->dump();
  }
  return {};
}

std::optional<long> error_code(const json& error) {
  if (!error.is_object()) {
    return std::nullopt;
  }
  const auto it = error.find("code");
  if (it == error.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<long>();
  }
  // Some answers carry the code as a JSON float ("190.0"): the same number.
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e9) {
      return static_cast<long>(value);
    }
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    if (!s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), is_ascii_digit)) {
      return std::stol(s);
    }
  }
  return std::nullopt;
}

// A whole number that Meta may send as a JSON integer, an integral float or
// a text of digits.
std::optional<long long> whole_number(const json& object, const char* name) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto it = object.find(name);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<long long>();
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e12) {
      return static_cast<long long>(value);
    }
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    if (!s.empty() && s.size() < 12 && std::all_of(s.begin(), s.end(), is_ascii_digit)) {
      return std::stoll(s);
    }
  }
  return std::nullopt;
}

std::string server_error(long status) {
  return std::string("Instagram şu an yanıt vermiyor (HTTP ")
      .append(std::to_string(status))
      .append("). Biraz sonra tekrar deneyin.");
}

}  // namespace

std::string normalize_access_token(std::string_view raw) {
  std::string token = text::trim(raw);
  if (token.size() >= 2 && (token.front() == '"' || token.front() == '\'') && token.back() == token.front()) {
    token = token.substr(1, token.size() - 2);
  }
  std::u32string kept;
  for (const char32_t cp : text::decode(token)) {
    if (!text::is_space(cp)) {
      kept += cp;
    }
  }
  return text::encode(kept);
}

std::string access_token_problem(std::string_view token) {
  if (token.empty()) {
    return "Erişim jetonu boş.";
  }
  if (std::all_of(token.begin(), token.end(), is_ascii_digit)) {
    return "Girilen değer yalnızca rakamlardan oluşuyor — bu bir Uygulama Kimliği (App ID) veya hesap ID'si, erişim "
           "jetonu değil. Graph API Explorer'dan uzun ömürlü bir erişim jetonu alın.";
  }
  if (!std::all_of(token.begin(), token.end(), is_token_char)) {
    return "Erişim jetonu geçersiz karakter içeriyor. Jetonu tırnak, boşluk veya satır sonu olmadan, eksiksiz "
           "kopyalayın.";
  }
  if (token.size() < MIN_TOKEN_LENGTH) {
    return "Erişim jetonu çok kısa (" + std::to_string(token.size()) +
           " karakter). Uzun ömürlü jetonlar genellikle 150+ karakterdir; kopyalama yarıda kesilmiş olabilir.";
  }
  if (contains(token, "|")) {
    return "Bu bir Uygulama Jetonu (App ID|App Secret) gibi görünüyor. Gönderi paylaşımı için Kullanıcı veya Sayfa "
           "erişim jetonu gerekir.";
  }
  return {};
}

std::string api_host_for(std::string_view token, const ServiceOrigins& origins) {
  return token.substr(0, INSTAGRAM_LOGIN_PREFIX.size()) == INSTAGRAM_LOGIN_PREFIX ? origins.graph_instagram
                                                                                  : origins.graph_facebook;
}

GraphAPIPublisher::GraphAPIPublisher(std::string_view ig_user_id, std::string_view access_token, GraphOptions options)
    : ig_user_id_(text::trim(ig_user_id)), options_(std::move(options)) {
  // A blank id counts as missing: it would otherwise put the requests on the
  // version root instead of the account.
  if (ig_user_id_.empty() || access_token.empty()) {
    throw InstagramError(MISSING_CREDENTIALS);
  }
  access_token_ = normalize_access_token(access_token);
  if (const std::string problem = access_token_problem(access_token_); !problem.empty()) {
    throw InstagramError(problem);
  }
  // The settings register the token as it was stored; this cleaned form is
  // what goes out, and what a server's answer can echo back.
  security::register_session_secrets({access_token_});
  std::string version = text::trim(options_.api_version);
  if (version.empty()) {
    version = std::string(config::DEFAULT_GRAPH_API_VERSION);
  }
  host_ = api_host_for(access_token_, options_.origins);
  base_ = host_ + "/" + http::url_encode(version);
  if (!options_.pause) {
    options_.pause = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  }
}

json GraphAPIPublisher::call(const std::string& method, std::string_view path, const Params& params,
                             bool publishes) {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string url = base_ + "/" + std::string(path);
  // Everything travels in the query string (no request has a body); %20 for
  // spaces so that a caption reads the same to any server.
  char separator = '?';
  for (const auto& [name, value] : params) {
    url += separator;
    url += http::url_encode(name);
    url += '=';
    url += http::url_encode(value);
    separator = '&';
  }
  log()->info("{} {}/{}", method, base_.substr(host_.size()), path);

  http::Response response;
  try {
    response = session_.perform({
        .method = method,
        .url = url,
        // The token goes in this header and nowhere else, never in a URL.
        .headers = {{"Authorization", "Bearer " + access_token_}},
        .timeout = TIMEOUT,
    });
  } catch (const http::NetworkError& e) {
    log()->warn("{} {}/{} yanıtsız kaldı: {}", method, base_.substr(host_.size()), path, e.detail());
    if (publishes && e.request_sent()) {
      // The publish request went out and its answer was lost: the post may
      // be online. Sending it again could post it twice.
      throw InstagramError(POST_OUTCOME_UNKNOWN_MESSAGE);
    }
    throw InstagramError(http::service_failure(e, "Instagram", "Instagram'a"));
  }

  const json payload = json::parse(response.body, nullptr, false);
  const bool has_error =
      !payload.is_discarded() && payload.is_object() && payload.contains("error") && !payload["error"].is_null();
  if (response.status >= 400 || payload.is_discarded() || has_error) {
    log()->warn("{} {}/{} HTTP {}: {}", method, base_.substr(host_.size()), path, response.status,
                http::body_excerpt(response.body));
  }
  const std::optional<long> code = has_error ? error_code(payload["error"]) : std::nullopt;
  // A publish request that Instagram received but answered with a server
  // error (or Meta's "unknown server error" codes) may still have made the
  // post. It is reported as a lost answer and never sent again: a retry could
  // post twice.
  if (publishes && (response.status >= 500 || (code && (*code == -1 || *code == -2)))) {
    throw InstagramError(POST_OUTCOME_UNKNOWN_MESSAGE);
  }
  if (payload.is_discarded()) {
    // A gateway's error page in place of Graph's JSON.
    throw InstagramError(response.status >= 500 ? server_error(response.status) : UNEXPECTED_RESPONSE);
  }
  if (has_error) {
    const json& error = payload["error"];
    std::string message = error.is_string() ? error.get<std::string>() : scalar_text(error, "message");
    std::string text =
        code ? "Instagram hatası (" + std::to_string(*code) + "): " + message : "Instagram hatası: " + message;
    if (const std::string user_msg = scalar_text(error, "error_user_msg"); !user_msg.empty()) {
      text += " — " + user_msg;
    }
    if (code) {
      text += hint_for(*code, message);
    }
    throw InstagramError(text);
  }
  if (response.status >= 500) {
    throw InstagramError(server_error(response.status));
  }
  if (response.status >= 400) {
    throw InstagramError("Instagram hatası (" + std::to_string(response.status) + ").");
  }
  if (!payload.is_object()) {
    throw InstagramError(UNEXPECTED_RESPONSE);
  }
  return payload;
}

std::string GraphAPIPublisher::hint_for(long code, std::string_view message) const {
  const std::string lower = text::to_lower(message);
  std::string hint;
  if (code == 190) {
    if (contains(lower, "cannot parse") || contains(lower, "malformed")) {
      hint =
          "Jetonun biçimi bozuk — süresi dolmuş değil. Jetonu tırnak ve satır sonu olmadan, baştan sona seçip "
          "yeniden kopyalayın.";
    } else if (contains(lower, "failed to decrypt") || contains(lower, "could not be decrypted")) {
      hint =
          "Jeton bu uygulamaya ait değil ya da bozulmuş. Jetonu, gönderiyi paylaşacağınız Meta uygulamasıyla "
          "yeniden üretin.";
    } else if (contains(lower, "logged out") || contains(lower, "invalidated") ||
               contains(lower, "changed their password") || contains(lower, "changed the session")) {
      // Not an expiry: the user's log-out or password change revoked it.
      hint =
          "Jeton geçersiz kılınmış (oturum kapatılmış ya da şifre değiştirilmiş) — süresi dolmuş değil. Meta "
          "hesabınızla yeniden bağlanıp yeni bir uzun ömürlü jeton üretin.";
    } else if (contains(lower, "expired") || contains(lower, "session")) {
      hint = "Jetonun süresi dolmuş. Yeni bir uzun ömürlü jeton üretin (kısa ömürlü jetonlar 1-2 saatte biter).";
    } else {
      hint = "Jeton geçersiz. instagram_business_content_publish izinli, uzun ömürlü bir jeton alın.";
    }
  } else if (code == 100) {
    if (host_ == options_.origins.graph_instagram) {
      hint = "Instagram Hesap ID'sini kontrol edin. Instagram Login akışında " +
             host_name(options_.origins.graph_instagram) + "/me?fields=user_id ile bulabilirsiniz.";
    } else {
      hint =
          "Instagram İşletme Hesabı ID'sini kontrol edin. Graph API Explorer'da /me/accounts → "
          "connected_instagram_account ile bulabilirsiniz.";
    }
  } else if (code == 200) {
    hint =
        "Jetonda gerekli izin yok. instagram_business_content_publish (ve pages_show_list) izinlerini ekleyip "
        "jetonu yeniden üretin.";
  }
  return hint.empty() ? hint : "\n\n" + hint;
}

std::string GraphAPIPublisher::connect(const std::string& /*verification_code*/) {
  const std::string account = http::url_encode(ig_user_id_);
  json info;
  try {
    info = call("GET", account, {{"fields", "username,followers_count,media_count"}});
  } catch (const InstagramError& e) {
    const std::string lower = text::to_lower(e.what());
    if (!contains(lower, "nonexisting field") && !contains(lower, "unsupported get request")) {
      throw;
    }
    log()->info("Genişletilmiş alanlar desteklenmiyor, sade istek deneniyor.");
    info = call("GET", account, {{"fields", "username"}});
  }
  std::string username = scalar_text(info, "username");
  if (username.empty()) {
    username = "?";
  }
  std::vector<std::string> items;
  if (const std::string media = scalar_text(info, "media_count"); !media.empty()) {
    items.push_back(media + " gönderi");
  }
  if (const std::string followers = scalar_text(info, "followers_count"); !followers.empty()) {
    items.push_back(followers + " takipçi");
  }
  std::string details;
  for (const auto& item : items) {
    details += (details.empty() ? " (" : ", ") + item;
  }
  if (!details.empty()) {
    details += ")";
  }
  return "@" + username + " bağlandı" + details + ".";
}

std::string GraphAPIPublisher::create_container(const Params& params) {
  const json created = call("POST", http::url_encode(ig_user_id_) + "/media", params);
  std::string id = scalar_text(created, "id");
  if (id.empty()) {
    throw InstagramError(MISSING_ID);
  }
  return id;
}

void GraphAPIPublisher::wait_ready(const std::string& creation_id) {
  for (int attempt = 0; attempt < STATUS_POLL_ATTEMPTS; ++attempt) {
    const json state = call("GET", http::url_encode(creation_id), {{"fields", "status_code,status"}});
    const std::string code = scalar_text(state, "status_code");
    if (code == "FINISHED") {
      return;
    }
    if (code == "ERROR") {
      throw InstagramError("Instagram görseli işleyemedi: " + scalar_text(state, "status"));
    }
    if (code == "EXPIRED") {
      // Final as well: a container not published within a day is dropped.
      // Meta's status text is logged, not shown: its word "expired" would read
      // as an expired access token.
      log()->warn("Medya kabının süresi doldu: {}", scalar_text(state, "status"));
      throw InstagramError("Instagram görseli işleyemedi: medya kabının süresi doldu, yeniden paylaşmayı deneyin.");
    }
    options_.pause(STATUS_POLL_SECONDS);
  }
  throw InstagramError("Instagram görseli işlemesi zaman aşımına uğradı.");
}

models::PublishResult GraphAPIPublisher::publish(const std::vector<std::string>& image_paths,
                                                 const std::string& caption) {
  return publish_post(image_paths, caption, {});
}

models::PublishResult GraphAPIPublisher::publish_post(const std::vector<std::string>& image_paths,
                                                      const std::string& caption, const PostExtras& extras) {
  if (image_paths.empty()) {
    return {.ok = false, .message = NO_IMAGES_MESSAGE};
  }
  // A ratio the feed refuses fails before any image leaves the computer.
  check_feed_aspects(image_paths);
  // Every image is on the host, verified, before Instagram sees anything.
  const instagram::uploader::UploadOptions upload{.origins = options_.origins, .download = options_.download};
  std::vector<std::string> urls;
  const std::size_t count = std::min(image_paths.size(), MAX_CAROUSEL);
  for (std::size_t i = 0; i < count; ++i) {
    urls.push_back(instagram::uploader::upload_image(image_paths[i], options_.image_host, options_.imgbb_key, upload));
  }

  // Meta takes at most 1,000 characters; a longer text is cut between two
  // of them, never inside one.
  const std::string alt_text = text::prefix(extras.alt_text, content::MAX_ALT_TEXT);
  auto with_alt_text = [&alt_text](Params params) {
    if (!alt_text.empty()) {
      params.emplace_back("alt_text", alt_text);
    }
    return params;
  };

  std::string creation_id;
  if (urls.size() == 1) {
    Params params{{"image_url", urls.front()}};
    if (!caption.empty()) {
      params.emplace_back("caption", caption);
    }
    creation_id = create_container(with_alt_text(std::move(params)));
  } else {
    std::string children;
    for (const auto& url : urls) {
      const std::string child = create_container(with_alt_text({{"image_url", url}, {"is_carousel_item", "true"}}));
      children += (children.empty() ? "" : ",") + child;
    }
    creation_id = create_container({{"media_type", "CAROUSEL"}, {"children", children}, {"caption", caption}});
  }

  const std::string media_id = publish_container(creation_id);

  std::string permalink;
  try {
    permalink = scalar_text(call("GET", http::url_encode(media_id), {{"fields", "permalink"}}), "permalink");
  } catch (const InstagramError& e) {
    // The post is out; only its link is missing.
    log()->warn("Gönderi bağlantısı alınamadı: {}", e.what());
  }
  log()->info("Gönderi paylaşıldı: {}", permalink.empty() ? media_id : permalink);
  return {.ok = true, .message = PUBLISHED_MESSAGE, .media_id = media_id, .permalink = permalink};
}

std::string GraphAPIPublisher::publish_container(const std::string& creation_id) {
  wait_ready(creation_id);
  const json published =
      call("POST", http::url_encode(ig_user_id_) + "/media_publish", {{"creation_id", creation_id}}, true);
  std::string media_id = scalar_text(published, "id");
  if (media_id.empty()) {
    // The publish request was accepted, so the post may be online even
    // though the answer does not name it.
    throw InstagramError(POST_NOT_CONFIRMED_MESSAGE);
  }
  return media_id;
}

models::PublishResult GraphAPIPublisher::publish_story(const std::string& image_path) {
  const instagram::uploader::UploadOptions upload{.origins = options_.origins, .download = options_.download};
  const std::string url =
      instagram::uploader::upload_image(image_path, options_.image_host, options_.imgbb_key, upload);
  const std::string media_id = publish_container(create_container({{"media_type", "STORIES"}, {"image_url", url}}));
  log()->info("Hikâye paylaşıldı: {}", media_id);
  return {.ok = true, .message = STORY_PUBLISHED_MESSAGE, .media_id = media_id};
}

std::optional<PublishingLimit> GraphAPIPublisher::publishing_limit() {
  const json answer =
      call("GET", http::url_encode(ig_user_id_) + "/content_publishing_limit", {{"fields", "quota_usage,config"}});
  const json data = answer.value("data", json());
  const json entry = data.is_array() && !data.empty() ? data.front() : json();
  const std::optional<long long> used = whole_number(entry, "quota_usage");
  if (!used || *used < 0) {
    log()->warn("Paylaşım kotası yanıtı okunamadı: {}", http::body_excerpt(answer.dump()));
    throw InstagramError("Instagram günlük paylaşım sınırını bildirmedi.");
  }
  PublishingLimit limit;
  limit.used = static_cast<int>(std::min<long long>(*used, 1'000'000));
  // Without Meta's own figure, the one its pages state today.
  const json config = entry.value("config", json());
  if (const auto total = whole_number(config, "quota_total"); total && *total > 0) {
    limit.total = static_cast<int>(std::min<long long>(*total, 1'000'000));
  }
  if (const auto duration = whole_number(config, "quota_duration"); duration && *duration > 0) {
    limit.duration = std::chrono::seconds(*duration);
  }
  log()->info("Paylaşım kotası: {}/{} ({} sn)", limit.used, limit.total, limit.duration.count());
  return limit;
}

void GraphAPIPublisher::close() {
  session_.close();
}

}  // namespace vtrv::instagram
