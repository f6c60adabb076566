#pragma once
// The publishing back-end over Instagram's private mobile API: logs in with
// user name and password (and a two-step code when asked), keeps the session
// in the secret storage and reuses it, and uploads the post images directly.

#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/mobile_client.hpp"
#include "app/net/origins.hpp"
#include "app/secrets/secure_store.hpp"

#include <exception>
#include <memory>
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
inline constexpr const char* BAD_CREDENTIALS_MESSAGE = "Kullanıcı adı veya şifre hatalı.";
inline constexpr const char* SESSION_LOST_MESSAGE = "Oturum düştü. Ayarlardan tekrar giriş yapın.";
inline constexpr const char* THROTTLED_MESSAGE =
    "Instagram geçici olarak istekleri sınırladı. 15-30 dakika bekleyip tekrar deneyin.";
inline constexpr const char* FEEDBACK_MESSAGE =
    "Instagram bu işlemi engelledi (feedback_required). Hesap otomasyon nedeniyle kısıtlanmış olabilir; bir süre "
    "ara verin.";

struct PrivateAPIOptions {
  // The mobile API origin and the web origin of post links.
  ServiceOrigins origins = production_origins();
  DeviceProfile profile = {};
  // Injected pauses, randomness and time; empty means the real ones.
  SleepFunction sleep = {};
  RandomFunction random = {};
  ClockFunction now = {};
};

// Created, used and closed by one thread at a time (a task or batch worker).
class PrivateAPIPublisher final : public Publisher {
public:
  // Throws InstagramError when the user name or password is empty. Opens no
  // connection. `store` must outlive the publisher.
  PrivateAPIPublisher(const std::string& username, std::string password, SecureStore& store,
                      config::AppPaths paths, PrivateAPIOptions options = {});

  // Resumes the saved session, else logs in with the password (and the
  // code) and saves the new session.
  std::string connect(const std::string& verification_code = "") override;
  models::PublishResult publish(const std::vector<std::string>& image_paths, const std::string& caption) override;
  // Forgets the client; the saved session stays for the next connect.
  void close() override;

  const std::string& username() const { return username_; }
  bool connected() const { return client_ != nullptr; }

private:
  std::unique_ptr<MobileClient> make_client() const;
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
