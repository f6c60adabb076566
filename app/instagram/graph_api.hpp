#pragma once
// The official publishing back-end over the Instagram Graph API: every image
// is placed on a public host first, then a media container (or a carousel of
// them) is created, waited for, published and its web link looked up.

#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/uploader.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtrv::instagram {

inline constexpr std::chrono::seconds TIMEOUT{60};  // every Graph call
inline constexpr int STATUS_POLL_ATTEMPTS = 20;
inline constexpr std::chrono::seconds STATUS_POLL_SECONDS{3};
inline constexpr std::size_t MIN_TOKEN_LENGTH = 50;
// Access tokens issued through Instagram Login begin with it; they are only
// accepted by the Instagram Graph host.
inline constexpr std::string_view INSTAGRAM_LOGIN_PREFIX = "IGAA";

// The token without the usual copy-and-paste damage: surrounding white space,
// one pair of enclosing quotes, and any white space inside.
std::string normalize_access_token(std::string_view raw);

// A Turkish message for a normalised token that cannot be right, or empty
// text when nothing is wrong with it.
std::string access_token_problem(std::string_view token);

// The Graph origin that accepts this token: `graph_instagram` for Instagram
// Login tokens, `graph_facebook` for everything else (an empty token too).
std::string api_host_for(std::string_view token, const ServiceOrigins& origins = production_origins());

using Pause = std::function<void(std::chrono::seconds)>;

struct GraphOptions {
  std::string api_version{config::DEFAULT_GRAPH_API_VERSION};
  std::string image_host = "catbox";  // "imgbb" or catbox, see upload_image
  std::string imgbb_key;
  // The Graph hosts and the image host endpoints.
  ServiceOrigins origins = production_origins();
  // The wait between container polls; empty sleeps the calling thread.
  Pause pause;
  // The verification download of uploaded images; empty uses the guarded one.
  instagram::uploader::DownloadFunction download;
};

// One instance is used by one thread at a time (the background or batch
// thread that publishes); it holds one HTTP connection for all its calls.
class GraphAPIPublisher : public Publisher {
 public:
  // Validates the account id and the token at once (InstagramError); no
  // network use.
  GraphAPIPublisher(std::string_view ig_user_id, std::string_view access_token, GraphOptions options = {});

  // Checks the account and the token; returns "@name bağlandı (...)." The code
  // is not used by this back-end.
  std::string connect(const std::string& verification_code = "") override;
  models::PublishResult publish(const std::vector<std::string>& image_paths, const std::string& caption) override;
  // The image on the host, a STORIES container (image_url only: Stories take
  // no caption and no alt text), the status wait and the publish. No link is
  // looked up: a Story has none on Instagram's web.
  models::PublishResult publish_story(const std::string& image_path) override;
  // The alt text goes with every image container, cut to MAX_ALT_TEXT code
  // points.
  models::PublishResult publish_post(const std::vector<std::string>& image_paths, const std::string& caption,
                                     const PostExtras& extras) override;
  void close() override;
  // GET <account>/content_publishing_limit: the posts used and allowed in
  // the current window. Throws InstagramError, also for an answer without
  // the usage.
  std::optional<PublishingLimit> publishing_limit() override;

  const std::string& ig_user_id() const { return ig_user_id_; }
  const std::string& host() const { return host_; }
  const std::string& base() const { return base_; }

 private:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // One Graph request: the parameters in the query string, the token in the
  // Authorization header only. Throws InstagramError; when `publishes` and the
  // request went out but its answer was lost, with the message that the post
  // may or may not be online.
  nlohmann::json call(const std::string& method, std::string_view path, const Params& params,
                      bool publishes = false);
  std::string hint_for(long code, std::string_view message) const;
  std::string create_container(const Params& params);
  void wait_ready(const std::string& creation_id);
  // Waits for the container, publishes it and returns the new media's id;
  // throws when the answer names none.
  std::string publish_container(const std::string& creation_id);

  std::string ig_user_id_;
  std::string access_token_;
  std::string host_;
  std::string base_;
  GraphOptions options_;
  http::Client session_;
};

}  // namespace vtrv::instagram
