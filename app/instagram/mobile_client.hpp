#pragma once
// Our own client for Instagram's private mobile API, the protocol the Android
// app speaks: one persistent "phone" identity per account, the encrypted
// password log-in with its two-step variant, session settings that can be
// saved and restored, the home-timeline check, and photo and album posts.
// Requests are paced with a random delay and logged by method and path only;
// no secret (password, cookies, authorization value) ever reaches a log line,
// an error text or a URL.

#include "app/base/error.hpp"
#include "app/instagram/base.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::instagram {

// The app version the client claims to be and the phone it runs on. The three
// version values belong together: Instagram rejects log-ins from app versions
// it considers outdated, so the triple is kept in one place and can be moved to
// a newer app release without touching the identity of an existing session.
struct DeviceProfile {
  std::string app_version = "446.0.0.49.77";
  std::string version_code = "385211303";
  std::string bloks_versioning_id = "935a519904e9017324cdedb64a283a3c2c1a3d5b0bbc698b451f5aef72cc11df";
  int android_version = 34;
  std::string android_release = "14";
  std::string dpi = "480dpi";
  std::string resolution = "1344x2992";
  std::string manufacturer = "Google/google";
  std::string model = "Pixel 8 Pro";
  std::string device = "husky";
  std::string cpu = "husky";
  std::string locale = "en_US";
  std::string country = "US";
  std::string country_code = "1";

  std::string user_agent() const;
};

// What went wrong, as far as the client can tell from Instagram's answer.
enum class MobileErrorKind {
  two_factor_required,  // the log-in needs a two-step verification code
  challenge_required,   // Instagram wants the log-in confirmed (checkpoint, consent, suspension)
  bad_password,
  invalid_user,         // no account with that user name
  login_required,       // the session is no longer logged in
  please_wait,          // "Please wait a few minutes before you try again."
  rate_limit,           // HTTP 429 or rate_limit_error
  feedback_required,    // the action was blocked
  needs_upgrade,        // the app version is too old for the log-in
  invalid_code,         // wrong two-step code
  upload_failed,        // the photo upload itself was refused
  bad_response,         // an answer the client cannot use
  network,              // no answer at all
  no_answer,            // the request that makes a post went out, and no answer came
  unconfirmed,          // the post request was answered "ok" without the post
  image,                // a post image that cannot be read or prepared
  other,
};

// The kind's name as it appears in error texts ("TwoFactorRequired", ...).
std::string_view kind_name(MobileErrorKind kind);

// One failure of the client. The text is Instagram's own message (English)
// or the client's description; it never holds a secret, and it is redacted
// at construction all the same.
class MobileAPIError : public Error {
public:
  MobileAPIError(MobileErrorKind kind, const std::string& text, long status = 0, std::string error_type = {},
                 nlohmann::json body = {});
  MobileErrorKind kind() const { return kind_; }
  std::string_view name() const { return kind_name(kind_); }
  long status() const { return status_; }
  const std::string& error_type() const { return error_type_; }
  // The parsed answer when there was one (the two-step log-in needs it).
  const nlohmann::json& body() const { return body_; }

private:
  MobileErrorKind kind_;
  long status_;
  std::string error_type_;
  nlohmann::json body_;
};

// A published post.
struct MobileMedia {
  std::string pk;    // primary key, as text (it does not fit a double)
  std::string id;    // "{pk}_{user pk}"
  std::string code;  // the short code of the web link /p/{code}/
  int media_type = 0;
};

using SleepFunction = std::function<void(std::chrono::milliseconds)>;
using RandomFunction = std::function<double()>;  // uniform in [0, 1)
using ClockFunction = std::function<std::chrono::system_clock::time_point()>;

struct MobileClientOptions {
  // Scheme and host; the /api/v1/ base and the photo upload address are both
  // built from it.
  std::string origin = production_origins().mobile_api;
  DeviceProfile profile = {};
  // The request pacing range in seconds (see set_delay_range); 0, 0 = none.
  double delay_min_seconds = 0;
  double delay_max_seconds = 0;
  SleepFunction sleep = {};    // empty: really sleep
  RandomFunction random = {};  // empty: a seeded generator
  ClockFunction now = {};      // empty: the system clock
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds upload_timeout{120'000};
  // The pause between the last upload and the configure call that turns the
  // uploads into a post, and the pause between configure attempts.
  std::chrono::milliseconds configure_wait{3'000};
  // Configure is repeated while Instagram answers with a server error or a
  // body the client cannot read (the upload may still be processing).
  int configure_attempts = 10;
};

// Used by one thread at a time.
class MobileClient {
public:
  explicit MobileClient(MobileClientOptions options = {});
  ~MobileClient();
  MobileClient(const MobileClient&) = delete;
  MobileClient& operator=(const MobileClient&) = delete;

  // Before every request the client sleeps a uniformly random time in this
  // range (seconds).
  void set_delay_range(double min_seconds, double max_seconds);

  // Logs in with the password. The identity (device ids, profile) is kept and
  // the previous auth data and cookies are dropped first. With a non-empty
  // code a two-step request is answered at once with it (white space removed).
  // Throws MobileAPIError (two_factor_required when a code is needed and none
  // was given). A two-step request stays open afterwards (two_factor_pending)
  // when no code was given or the code was wrong.
  void login(const std::string& username, const std::string& password, const std::string& verification_code = "");

  // True while the last log-in's two-step request waits for its code.
  bool two_factor_pending() const;
  // Answers the open two-step request with the code (white space removed),
  // without a second password log-in: a new log-in would open a new request
  // (and send a new SMS, so the code just typed would no longer match). A
  // wrong code (invalid_code) keeps the request open for another try; any
  // other outcome closes it. Throws MobileAPIError (other when no request is
  // open, two_factor_required for an empty code).
  void finish_two_factor(const std::string& verification_code);

  // The home timeline; succeeds only while the session is logged in.
  void get_timeline_feed();

  // Everything needed to resume this session later (identity, device
  // profile, locale, auth value, user, server-issued values, cookies). The
  // map holds secrets: store it only in the secret storage.
  nlohmann::json get_settings() const;
  // Restores a session from get_settings output. Tolerant: a missing or
  // malformed member is generated (identity) or left empty (auth). The app
  // version triple always comes from the options, so a newer profile applies
  // to old sessions while the phone stays the same. Throws MobileAPIError
  // (bad_response) when `settings` is not an object.
  void set_settings(const nlohmann::json& settings);
  // True when the last set_settings had to generate identity members, so the
  // caller should save the settings again to keep them stable.
  bool settings_repaired() const { return repaired_; }

  // A single-image post. Throws MobileAPIError.
  // `alt_text`, when not empty, is sent as the post's image description
  // (custom_accessibility_caption).
  MobileMedia photo_upload(const std::filesystem::path& path, const std::string& caption,
                           const std::string& alt_text = {});
  // A carousel of 2 to 10 images in the given order. Throws MobileAPIError.
  MobileMedia album_upload(const std::vector<std::filesystem::path>& paths, const std::string& caption);
  // One image as a Story: uploaded like a photo, then configured to the
  // account's Story, without caption. The media's `code` stays empty (a
  // Story has no /p/ page). Throws MobileAPIError.
  MobileMedia story_upload(const std::filesystem::path& path);

  bool logged_in() const;
  const std::string& user_id() const;
  const std::string& username() const;

private:
  struct State;
  std::unique_ptr<State> state_;
  bool repaired_ = false;
};

inline constexpr std::size_t MAX_ALBUM_IMAGES = 10;

namespace detail {

// "2" followed by the sum of the character codes of the phone id.
std::string jazoest(std::string_view phone_id);
// The form body "signed_body=SIGNATURE.{compact json}".
std::string signed_body(const nlohmann::ordered_json& params);
// The version-4 password envelope "#PWD_INSTAGRAM:4:{ts}:{base64}":
// AES-256-GCM of the password under a random key, that key RSA-encrypted
// (PKCS#1 v1.5) with the server's key. `public_key_b64` is the base64 of the
// PEM text as the server sends it. Throws MobileAPIError.
std::string encrypt_password(std::string_view password, int key_id, std::string_view public_key_b64,
                             std::string_view ts);
// The short code of a media primary key (base 64, most significant first).
std::string media_code_from_pk(std::string_view pk);
// A random version-4 UUID, lower case with dashes.
std::string new_uuid();
// The failure an answer stands for, or nothing when it is a success.
std::optional<MobileAPIError> failure_of(long status, std::string_view body);

// A post image as uploaded: JPEG bytes and their pixel size.
struct PreparedImage {
  std::string bytes;
  int width = 0;
  int height = 0;
};
// Baseline RGB JPEG files within Instagram's feed limits (width 320 to 1080,
// aspect 4:5 to 1.91:1) are sent unchanged; anything else within those
// ratios is re-encoded: flattened onto white and scaled to 320 to 1080 pixels
// wide. An image outside the ratios is refused, never cut to fit. For a
// `story` any ratio goes (9:16 fills the screen). Throws MobileAPIError
// (image).
PreparedImage prepare_image(const std::filesystem::path& path, bool story = false);

}  // namespace detail

}  // namespace vtrv::instagram
