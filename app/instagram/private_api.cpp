#include "app/instagram/private_api.hpp"

#include "app/base/error.hpp"
#include "app/base/text.hpp"
#include "app/instagram/feed_aspect.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"

#include <nlohmann/json.hpp>

namespace vtrv::instagram {
namespace {

using json = nlohmann::json;

auto log() { return logging::get_logger("instagram.private"); }

constexpr std::size_t MAX_ERROR_TEXT = 250;

// A readable kind name: the client's own names, else the type without its
// namespaces ("NetworkError" rather than "vtrv::http::NetworkError").
std::string kind_name_of(const std::exception& error) {
  if (const auto* mobile = dynamic_cast<const MobileAPIError*>(&error)) {
    return std::string(mobile->name());
  }
  return short_kind(error_kind(error));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

namespace detail {

Translated translate(const std::exception& error) {
  const auto* mobile = dynamic_cast<const MobileAPIError*>(&error);
  const auto is = [&](MobileErrorKind kind) { return mobile != nullptr && mobile->kind() == kind; };
  const std::string kind = kind_name_of(error);
  const std::string raw = error.what();
  const std::string lowered = text::to_lower(raw);

  // The client's own Turkish texts for a missing answer; no Instagram text
  // is in them to test.
  if (is(MobileErrorKind::no_answer)) {
    return {TranslatedKind::generic, POST_OUTCOME_UNKNOWN_MESSAGE};
  }
  if (is(MobileErrorKind::unconfirmed)) {
    return {TranslatedKind::generic, POST_NOT_CONFIRMED_MESSAGE};
  }
  if (is(MobileErrorKind::network)) {
    return {TranslatedKind::generic, raw};
  }
  // A wrong code: the request stays open, the user types the code again.
  if (is(MobileErrorKind::invalid_code)) {
    return {TranslatedKind::two_factor, WRONG_CODE_MESSAGE};
  }
  if (is(MobileErrorKind::two_factor_required) || contains(lowered, "two_factor")) {
    return {TranslatedKind::two_factor, TWO_FACTOR_MESSAGE};
  }
  if (contains(text::to_lower(kind), "challenge") || contains(lowered, "challenge_required")) {
    return {TranslatedKind::challenge, CHALLENGE_MESSAGE};
  }
  if (is(MobileErrorKind::bad_password) || is(MobileErrorKind::invalid_user) || contains(lowered, "password")) {
    return {TranslatedKind::generic, BAD_CREDENTIALS_MESSAGE};
  }
  if (is(MobileErrorKind::login_required)) {
    return {TranslatedKind::generic, SESSION_LOST_MESSAGE};
  }
  if (is(MobileErrorKind::please_wait) || is(MobileErrorKind::rate_limit) || contains(lowered, "wait a few minutes")) {
    return {TranslatedKind::generic, THROTTLED_MESSAGE};
  }
  if (is(MobileErrorKind::feedback_required)) {
    return {TranslatedKind::generic, FEEDBACK_MESSAGE};
  }
  return {TranslatedKind::generic, "Instagram hatası (" + kind + "): " + text::prefix(raw, MAX_ERROR_TEXT)};
}

void raise_translated(const std::exception& error) {
  Translated t = translate(error);
  switch (t.kind) {
    case TranslatedKind::two_factor:
      throw TwoFactorRequired(t.message);
    case TranslatedKind::challenge:
      throw ChallengeRequired(t.message);
    case TranslatedKind::generic:
      break;
  }
  throw InstagramError(t.message);
}

}  // namespace detail

PendingTwoFactor& PendingTwoFactor::shared() {
  static PendingTwoFactor set;
  return set;
}

void PendingTwoFactor::put(const std::string& key, Entry entry) {
  std::unique_ptr<MobileClient> replaced;
  std::lock_guard lock(mutex_);
  auto& slot = entries_[key];
  replaced = std::move(slot.client);
  slot = std::move(entry);
}

std::optional<PendingTwoFactor::Entry> PendingTwoFactor::take(const std::string& key,
                                                              std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  Entry entry = std::move(it->second);
  entries_.erase(it);
  if (now - entry.since > TWO_FACTOR_WAIT || now < entry.since) {
    return std::nullopt;
  }
  return entry;
}

PrivateAPIPublisher::PrivateAPIPublisher(const std::string& username, std::string password, SecureStore& store,
                                         config::AppPaths paths, PrivateAPIOptions options)
    : username_(text::trim(username)),
      password_(std::move(password)),
      store_(store),
      paths_(std::move(paths)),
      options_(std::move(options)) {
  if (username_.empty() || password_.empty()) {
    throw InstagramError(CREDENTIALS_MISSING_MESSAGE);
  }
  security::register_secrets({password_});
}

std::unique_ptr<MobileClient> PrivateAPIPublisher::make_client() const {
  auto client = std::make_unique<MobileClient>(MobileClientOptions{.origin = options_.origins.mobile_api,
                                                                   .profile = options_.profile,
                                                                   .sleep = options_.sleep,
                                                                   .random = options_.random,
                                                                   .now = options_.now});
  client->set_delay_range(DELAY_MIN_SECONDS, DELAY_MAX_SECONDS);
  return client;
}

bool PrivateAPIPublisher::try_saved_session(MobileClient& client) {
  json record;
  try {
    std::string raw = store_.read(SESSION_ENTRY, paths_.session_legacy);
    record = json::parse(raw.empty() ? std::string("{}") : raw);
  } catch (const std::exception&) {
    return false;
  }
  if (!record.is_object() || record.empty()) {
    return false;
  }
  if (const auto owner = record.find("_username"); owner != record.end() && owner->is_string()) {
    const std::string name = owner->get<std::string>();
    if (!name.empty() && name != username_) {
      return false;  // another account's session: left alone, a log-in replaces it
    }
  }
  try {
    client.set_settings(record);
    client.get_timeline_feed();
  } catch (const MobileAPIError& e) {
    if (e.kind() == MobileErrorKind::network) {
      // Nothing says the session is bad, only that Instagram could not be
      // reached. A password log-in now would be one more log-in for nothing
      // (repeated log-ins are what get accounts challenged).
      log()->info("Kayıtlı oturum denetlenemedi ({}).", kind_name_of(e));
      detail::raise_translated(e);
    }
    log()->info("Kayıtlı oturum geçersiz ({}), yeniden giriş yapılacak.", kind_name_of(e));
    return false;
  } catch (const std::exception& e) {
    log()->info("Kayıtlı oturum geçersiz ({}), yeniden giriş yapılacak.", kind_name_of(e));
    return false;
  }
  log()->info("Kayıtlı Instagram oturumu kullanıldı.");
  if (client.settings_repaired()) {
    // Identity members were missing and had to be generated: keep them, so
    // the account keeps looking like the same phone.
    save_session(client);
  }
  return true;
}

void PrivateAPIPublisher::save_session(const MobileClient& client) {
  try {
    json record = client.get_settings();
    record["_username"] = username_;
    store_.write(SESSION_ENTRY, record.dump(-1, ' ', false, json::error_handler_t::replace), paths_.session_legacy);
  } catch (const std::exception& e) {
    log()->warn("Oturum kaydedilemedi: {}", security::redact(e.what()));
  }
}

std::chrono::system_clock::time_point PrivateAPIPublisher::now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

PendingTwoFactor& PrivateAPIPublisher::pending() const {
  return options_.pending != nullptr ? *options_.pending : PendingTwoFactor::shared();
}

std::string PrivateAPIPublisher::pending_key() const {
  return options_.origins.mobile_api + " " + username_;
}

void PrivateAPIPublisher::keep_if_waiting(std::unique_ptr<MobileClient>& client,
                                          std::chrono::system_clock::time_point since) const {
  if (client && client->two_factor_pending()) {
    pending().put(pending_key(), {.client = std::move(client), .since = since});
  }
}

std::string PrivateAPIPublisher::answer_two_factor(PendingTwoFactor::Entry entry, const std::string& code) {
  log()->info("Bekleyen iki adımlı giriş isteği kodla yanıtlanıyor.");
  try {
    entry.client->finish_two_factor(code);
  } catch (const std::exception& e) {
    keep_if_waiting(entry.client, entry.since);
    detail::raise_translated(e);
  }
  save_session(*entry.client);
  client_ = std::move(entry.client);
  return "@" + username_ + " hesabına giriş yapıldı.";
}

std::string PrivateAPIPublisher::connect(const std::string& verification_code) {
  client_.reset();
  const std::string code = text::trim(verification_code);
  if (std::optional<PendingTwoFactor::Entry> waiting = pending().take(pending_key(), now())) {
    if (!code.empty()) {
      return answer_two_factor(std::move(*waiting), code);
    }
    // The request still waits for its code: a password log-in now would only
    // open a new one.
    pending().put(pending_key(), std::move(*waiting));
    throw TwoFactorRequired(TWO_FACTOR_MESSAGE);
  }
  std::unique_ptr<MobileClient> client = make_client();
  if (try_saved_session(*client)) {
    client_ = std::move(client);
    return "@" + username_ + " oturumu hazır (kayıtlı oturum).";
  }
  const auto since = now();
  try {
    client->login(username_, password_, code);
  } catch (const std::exception& e) {
    keep_if_waiting(client, since);
    detail::raise_translated(e);
  }
  save_session(*client);
  client_ = std::move(client);
  return "@" + username_ + " hesabına giriş yapıldı.";
}

models::PublishResult PrivateAPIPublisher::publish(const std::vector<std::string>& image_paths,
                                                   const std::string& caption) {
  return publish_post(image_paths, caption, {});
}

models::PublishResult PrivateAPIPublisher::publish_post(const std::vector<std::string>& image_paths,
                                                        const std::string& caption, const PostExtras& extras) {
  if (image_paths.empty()) {
    return {.ok = false, .message = NO_IMAGES_MESSAGE};
  }
  // Refused before logging in or uploading: the client would have to cut
  // the image to fit the feed.
  check_feed_aspects(image_paths);
  if (!client_) {
    connect();
  }
  MobileMedia media;
  try {
    if (image_paths.size() == 1) {
      media = client_->photo_upload(image_paths.front(), caption, extras.alt_text);
    } else {
      const std::size_t count = std::min(image_paths.size(), MAX_CAROUSEL);
      std::vector<std::filesystem::path> first(image_paths.begin(),
                                               image_paths.begin() + static_cast<std::ptrdiff_t>(count));
      media = client_->album_upload(first, caption);
    }
  } catch (const std::exception& e) {
    detail::raise_translated(e);
  }
  const std::string link = media.code.empty() ? "" : options_.origins.instagram_web + "/p/" + media.code + "/";
  log()->info("Gönderi paylaşıldı: {}", link.empty() ? media.pk : link);
  return {.ok = true, .message = PUBLISHED_MESSAGE, .media_id = media.pk, .permalink = link};
}

models::PublishResult PrivateAPIPublisher::publish_story(const std::string& image_path) {
  if (!client_) {
    connect();
  }
  MobileMedia media;
  try {
    media = client_->story_upload(image_path);
  } catch (const std::exception& e) {
    detail::raise_translated(e);
  }
  log()->info("Hikâye paylaşıldı: {}", media.pk);
  return {.ok = true, .message = STORY_PUBLISHED_MESSAGE, .media_id = media.pk};
}

void PrivateAPIPublisher::close() { client_.reset(); }

}  // namespace vtrv::instagram
