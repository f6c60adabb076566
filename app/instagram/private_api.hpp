#pragma once
// The publishing back-end over Instagram's private mobile API: logs in with
// user name and password (and a two-step code when asked), keeps the session
// in the secret storage and reuses it, and uploads the post images directly.

#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/mobile_client.hpp"
#include "app/net/origins.hpp"
#include "app/secrets/secure_store.hpp"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::instagram {

// Every client this back-end creates waits 2 to 5 seconds before each request.
inline constexpr double DELAY_MIN_SECONDS = 2.0;
inline constexpr double DELAY_MAX_SECONDS = 5.0;

inline constexpr const char* CREDENTIALS_MISSING_MESSAGE = "Instagram kullanıcı adı ve şifresi gerekli.";
inline constexpr const char* TWO_FACTOR_MESSAGE =
    "İki adımlı doğrulama açık. Uygulamadan/SMS'ten gelen 6 haneli kodu girip tekrar deneyin.";
inline constexpr const char* CHALLENGE_MESSAGE =
    "Instagram hesap doğrulaması istiyor. Telefonunuzdaki Instagram uygulamasından girişi onaylayıp tekrar deneyin.";
inline constexpr const char* WRONG_CODE_MESSAGE =
    "İki adımlı doğrulama kodu kabul edilmedi. Uygulamadan/SMS'ten gelen son kodu yeniden girip tekrar deneyin.";
inline constexpr const char* BAD_CREDENTIALS_MESSAGE = "Kullanıcı adı veya şifre hatalı.";
inline constexpr const char* SESSION_LOST_MESSAGE = "Oturum düştü. Ayarlardan tekrar giriş yapın.";
inline constexpr const char* THROTTLED_MESSAGE =
    "Instagram geçici olarak istekleri sınırladı. 15-30 dakika bekleyip tekrar deneyin.";
inline constexpr const char* FEEDBACK_MESSAGE =
    "Instagram bu işlemi engelledi (feedback_required). Hesap otomasyon nedeniyle kısıtlanmış olabilir; bir süre "
    "ara verin.";

// How long a log-in that stopped at a two-step request waits for its code.
// Past that, a connect logs in with the password again.
inline constexpr std::chrono::minutes TWO_FACTOR_WAIT{10};

// Log-ins that stopped at a two-step request, kept from the connect that
// raised TwoFactorRequired to the connect that brings the code (each connect
// builds a new publisher): the client that asked, with its cookies, device
// ids and the request's identifier, so that the code answers that very
// request. A second password log-in would open a new request, send a new SMS
// (the code just typed would no longer match) and count as one more log-in,
// which is what gets accounts challenged. One entry per account and mobile
// API origin; nothing is written to disk, so a restart starts over with the
// password. Any thread.
class PendingTwoFactor {
public:
  struct Entry {
    std::unique_ptr<MobileClient> client;
    std::chrono::system_clock::time_point since;  // when the request was opened
  };

  // The program's own set.
  static PendingTwoFactor& shared();

  // Replaces the entry of `key`.
  void put(const std::string& key, Entry entry);
  // Removes and returns the entry of `key`; nothing when there is none or it
  // is older than TWO_FACTOR_WAIT at `now` (then it is dropped).
  std::optional<Entry> take(const std::string& key, std::chrono::system_clock::time_point now);

private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

struct PrivateAPIOptions {
  // The mobile API origin and the web origin of post links.
  ServiceOrigins origins = production_origins();
  DeviceProfile profile = {};
  // Injected pauses, randomness and time; empty means the real ones.
  SleepFunction sleep = {};
  RandomFunction random = {};
  ClockFunction now = {};
  // Where a log-in waiting for its two-step code is kept between connects;
  // null: the program's own set. Not owned; outlives the publisher.
  PendingTwoFactor* pending = nullptr;
};

// Created, used and closed by one thread at a time (a task or batch worker).
class PrivateAPIPublisher final : public Publisher {
public:
  // Throws InstagramError when the user name or password is empty. Opens no
  // connection. `store` must outlive the publisher.
  PrivateAPIPublisher(const std::string& username, std::string password, SecureStore& store,
                      config::AppPaths paths, PrivateAPIOptions options = {});

  // Resumes the saved session, else logs in with the password (and the
  // code) and saves the new session. When an earlier connect of this account
  // stopped at a two-step request that still waits, the code answers that
  // request instead, without a password log-in; without a code the request
  // is raised again (TwoFactorRequired) and nothing is sent. A wrong code
  // raises TwoFactorRequired with WRONG_CODE_MESSAGE and keeps the request.
  std::string connect(const std::string& verification_code = "") override;
  models::PublishResult publish(const std::vector<std::string>& image_paths, const std::string& caption) override;
  // Connects first when needed, then uploads the image and configures it as
  // a Story. The permalink stays empty: a Story has no /p/ page.
  models::PublishResult publish_story(const std::string& image_path) override;
  // A single photo carries the alt text as its accessibility caption; an
  // album goes without (the album configure has no such field).
  models::PublishResult publish_post(const std::vector<std::string>& image_paths, const std::string& caption,
                                     const PostExtras& extras) override;
  // Forgets the client; the saved session stays for the next connect.
  void close() override;

  const std::string& username() const { return username_; }
  bool connected() const { return client_ != nullptr; }

private:
  std::unique_ptr<MobileClient> make_client() const;
  std::chrono::system_clock::time_point now() const;
  PendingTwoFactor& pending() const;
  std::string pending_key() const;
  // Keeps `client` for the next connect when its log-in waits for a code.
  void keep_if_waiting(std::unique_ptr<MobileClient>& client, std::chrono::system_clock::time_point since) const;
  std::string answer_two_factor(PendingTwoFactor::Entry entry, const std::string& code);
  bool try_saved_session(MobileClient& client);
  void save_session(const MobileClient& client);

  std::string username_;
  std::string password_;
  SecureStore& store_;
  config::AppPaths paths_;
  PrivateAPIOptions options_;
  std::unique_ptr<MobileClient> client_;
};

namespace detail {

enum class TranslatedKind { generic, two_factor, challenge };

struct Translated {
  TranslatedKind kind = TranslatedKind::generic;
  std::string message;
};

// The user's message for a failure of the client (or anything else thrown
// while talking to Instagram).
Translated translate(const std::exception& error);
// The same, raised as InstagramError, TwoFactorRequired or ChallengeRequired.
[[noreturn]] void raise_translated(const std::exception& error);

}  // namespace detail

}  // namespace vtrv::instagram
