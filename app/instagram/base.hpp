#pragma once
// The one contract both publishing back-ends fulfil, and their error kinds.

#include "app/base/error.hpp"
#include "app/base/models.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::instagram {

// Any publishing failure the user can be shown. The message is redacted once,
// here, so no caller, log, screen or history row can see a secret in it.
class InstagramError : public Error {
public:
  explicit InstagramError(const std::string& message);
};

// The private back-end's log-in needs a two-step verification code.
class TwoFactorRequired : public InstagramError {
public:
  using InstagramError::InstagramError;
};

// Instagram asks the account to confirm the log-in.
class ChallengeRequired : public InstagramError {
public:
  using InstagramError::InstagramError;
};

// The short name of the private mobile API back-end, shown wherever the
// back-end is named (readiness panel, settings, history).
inline constexpr const char* PRIVATE_BACKEND_NAME = "Mobil API";

inline constexpr const char* NO_IMAGES_MESSAGE = "Paylaşılacak görsel yok.";
inline constexpr const char* PUBLISHED_MESSAGE = "Gönderi paylaşıldı.";
inline constexpr const char* STORY_PUBLISHED_MESSAGE = "Hikâye paylaşıldı.";
// The request that makes the post went out and its answer never came: the
// post may be online. Trying again blindly could post it twice.
inline constexpr const char* POST_OUTCOME_UNKNOWN_MESSAGE =
    "Instagram'dan yanıt alınamadı; gönderi paylaşılmış da olabilir, paylaşılmamış da. Tekrar denemeden önce "
    "Instagram profilinizi kontrol edin.";
// Instagram answered the post request with "ok" but without the post.
inline constexpr const char* POST_NOT_CONFIRMED_MESSAGE =
    "Instagram gönderiyi onaylamadı (yanıtta gönderi bilgisi yok). Gönderi paylaşılmış da olabilir; tekrar "
    "denemeden önce Instagram profilinizi kontrol edin.";
inline constexpr std::size_t MAX_CAROUSEL = 10;

// Posts an account may publish through the API in 24 hours as Meta states it
// today (its pages also name 100); the account's own figure, read from Meta,
// takes precedence wherever it is known.
inline constexpr int DAILY_POST_LIMIT = 50;

// The account's content-publishing quota in Meta's moving window.
struct PublishingLimit {
  int used = 0;                  // posts published in the current window
  int total = DAILY_POST_LIMIT;  // posts allowed in it
  std::chrono::seconds duration{24 * 60 * 60};

  // Posts that may still be published now; never below zero.
  int remaining() const { return std::max(0, total - used); }
};

// What a feed post carries besides its images and caption.
struct PostExtras {
  // The image description read out by screen readers (alt text), given to
  // every image of the post; empty sends none.
  std::string alt_text;
};

// Used by one thread at a time; the owner serialises its use.
class Publisher {
public:
  virtual ~Publisher() = default;
  // Opens the session or checks the token; returns a message naming the
  // account. Throws InstagramError (or a sub-kind).
  virtual std::string connect(const std::string& verification_code = "") = 0;
  // One path: a single post; more: a carousel of the first ten. An empty list
  // returns ok false with NO_IMAGES_MESSAGE. Failures throw.
  virtual models::PublishResult publish(const std::vector<std::string>& image_paths, const std::string& caption) = 0;
  // Publishes one image as a Story. A Story carries no caption and has no
  // post link, so the result's permalink stays empty. Failures throw; a
  // back-end without Stories throws InstagramError.
  virtual models::PublishResult publish_story(const std::string& image_path);
  // The same feed post with its extras. A back-end that cannot send them
  // publishes the post without.
  virtual models::PublishResult publish_post(const std::vector<std::string>& image_paths, const std::string& caption,
                                             const PostExtras& /*extras*/) {
    return publish(image_paths, caption);
  }
  // The account's publishing quota; nothing for a back-end that has none.
  // Throws InstagramError when it cannot be read.
  virtual std::optional<PublishingLimit> publishing_limit() { return std::nullopt; }
  // Releases connections and sessions; harmless to call twice.
  virtual void close() {}
};

}  // namespace vtrv::instagram
