#pragma once
// A loopback Instagram Graph API for the content-publishing flow: the account
// node, media containers (single, carousel items and parents), container
// status with scripted progress, publishing and the permalink. It checks the
// token the way Meta does (Bearer header or access_token parameter) and
// records every request.
#include "tests/support/fake_server.hpp"
#include "tests/support/request_log.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::test {

class FakeGraph {
 public:
  // Which handler a request reached; scripted answers are keyed by it.
  enum class Route { account, create_media, container_status, publish, permalink, publishing_limit };

  struct Container {
    std::string id;
    std::string kind;  // "image", "carousel_item", "carousel" or "story"
    std::string image_url;
    std::string caption;
    bool has_caption = false;
    std::vector<std::string> children;
    int polls = 0;
    bool published = false;
  };

  FakeGraph(std::string token, std::string version);
  ~FakeGraph() { stop(); }
  FakeGraph(const FakeGraph&) = delete;
  FakeGraph& operator=(const FakeGraph&) = delete;

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  std::string origin() const { return server_.origin(); }
  int port() const { return server_.port(); }

  const std::string account_id = "17841400000000001";

  // Knobs; any thread, also between requests.
  // IN_PROGRESS answers of each container before it reports FINISHED.
  void set_polls_before_finished(int polls);
  // Containers end in ERROR with this status text instead of FINISHED.
  void set_container_error(std::string status);
  // The account node refuses followers_count and media_count (code 100).
  void set_extended_fields_supported(bool supported);
  void set_account(nlohmann::json account);
  // The account's publishing quota: `used` posts before the first one made
  // here, `total` allowed. Once they are used up, media_publish refuses with
  // Meta's daily-limit error (code 9, subcode 2207042). Without it the quota
  // reads 50 and is never enforced.
  void set_publishing_quota(int used, int total);
  // The next `times` requests that reach `route` get this answer instead.
  void script(Route route, int status, std::string body, std::string content_type = "application/json", int times = 1);
  // The next request that reaches `route` is carried out as usual (a publish
  // makes the post), and only its answer is replaced by this one: an answer
  // lost on Instagram's side.
  void script_after(Route route, int status, std::string body, std::string content_type = "application/json");

  RequestLog& log() { return log_; }
  std::vector<Container> containers() const;
  std::vector<std::string> published_media() const;

 private:
  struct Scripted {
    int status;
    std::string body;
    std::string content_type;
    bool after = false;
  };
  void handle(Route route, const httplib::Request& req, httplib::Response& res);
  bool authorised(const RecordedRequest& r) const;
  std::optional<Scripted> take_script(Route route);

  FakeServer server_;
  RequestLog log_;
  const std::string token_;
  const std::string version_;
  mutable std::mutex mutex_;
  int polls_before_finished_ = 0;
  std::optional<std::string> container_error_;
  bool extended_fields_ = true;
  nlohmann::json account_;
  std::optional<std::pair<int, int>> quota_;  // used before, total
  std::map<Route, std::deque<Scripted>> scripts_;
  std::map<std::string, Container> containers_;
  std::vector<std::string> container_order_;
  std::map<std::string, std::string> media_;  // media id -> short code
  std::vector<std::string> media_order_;
  long next_container_ = 1;
  long next_media_ = 1;
};

// Meta's error object as a response body.
std::string graph_error(int code, const std::string& message, const std::string& type = "OAuthException",
                        const std::string& user_msg = "");

}  // namespace vtrv::test
