/*
 * Stands in for the Graph API on a loopback HTTP server, covering account reads, container
 * creation, status polls, publishing, quota and permalinks. The routes pass their requests to one
 * handler, which checks token and version, takes a scripted answer if one is queued, and otherwise
 * works on the in-memory containers and media. A container has to be created, then polled until it
 * is finished, and only then can it be published. Tests change settings and read results from
 * their own thread while the server answers, so both sides go through one mutex.
 */
#include "tests/support/fake_graph.hpp"

#include <sstream>

namespace vtrv::test {

using nlohmann::json;

// An empty `user_msg` leaves `error_user_msg` out of the object altogether, so a client sees a
// missing field and not an empty string.
std::string graph_error(int code, const std::string& message, const std::string& type, const std::string& user_msg) {
  json error = {{"message", message}, {"type", type}, {"code", code}, {"fbtrace_id", "A1b2C3d4E5f6G7h8"}};
  if (!user_msg.empty()) {
    error["error_user_msg"] = user_msg;
  }
  return json{{"error", error}}.dump();
}

FakeGraph::FakeGraph(std::string token, std::string version)
    : token_(std::move(token)),
      version_(std::move(version)),
      account_({{"username", "linora.official"}, {"followers_count", 1843}, {"media_count", 212}}) {
  auto& s = server_.server();
  // Every request is recorded, also one that no route below matches.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    log_.record(req);
    // Unhandled lets the normal routing go on; Handled would end the request here with no route
    // run.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Node reads: the account, a container's status or a media's permalink.
  s.Get(R"(/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string node = req.matches[2];
    // Permalink is the fallback: an id that is neither the account nor a known container is looked
    // up among the published media, and gets the "does not exist" error there if it is unknown.
    Route route = Route::permalink;
    {
      // The inner block releases the lock before handle() is called, because handle() takes the
      // same mutex.
      std::lock_guard lock(mutex_);
      if (node == account_id) {
        route = Route::account;
      } else if (containers_.count(node) != 0) {
        route = Route::container_status;
      }
    }
    handle(route, req, res);
  });
  s.Get(R"(/([^/]+)/([^/]+)/content_publishing_limit)",
        [this](const httplib::Request& req, httplib::Response& res) { handle(Route::publishing_limit, req, res); });
  s.Post(R"(/([^/]+)/([^/]+)/media)",
         [this](const httplib::Request& req, httplib::Response& res) { handle(Route::create_media, req, res); });
  s.Post(R"(/([^/]+)/([^/]+)/media_publish)",
         [this](const httplib::Request& req, httplib::Response& res) { handle(Route::publish, req, res); });
}

// The threshold is compared at each poll and publish, so a change also affects containers that
// already exist. With 2, the first two polls of a container say IN_PROGRESS and the third says
// FINISHED.
void FakeGraph::set_polls_before_finished(int polls) {
  std::lock_guard lock(mutex_);
  polls_before_finished_ = polls;
}

void FakeGraph::set_container_error(std::string status) {
  std::lock_guard lock(mutex_);
  container_error_ = std::move(status);
}

void FakeGraph::set_extended_fields_supported(bool supported) {
  std::lock_guard lock(mutex_);
  extended_fields_ = supported;
}

void FakeGraph::set_account(json account) {
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
}

// `used` is a starting figure; media published through this fake are added to it when the quota is
// checked or reported.
void FakeGraph::set_publishing_quota(int used, int total) {
  std::lock_guard lock(mutex_);
  quota_ = std::make_pair(used, total);
}

// Queues one entry per expected request, so `times` = 2 answers the next two requests that reach
// this route's queue, and 0 queues nothing. Such an answer replaces the work too: no container or
// media comes into being.
void FakeGraph::script(Route route, int status, std::string body, std::string content_type, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) {
    scripts_[route].push_back({status, body, content_type});
  }
}

// Shares the route's queue with script(), so the two kinds are used up in the order they were
// added. It suits a lost answer: a publish takes effect although the client is told it failed.
void FakeGraph::script_after(Route route, int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  scripts_[route].push_back({status, std::move(body), std::move(content_type), true});
}

std::vector<FakeGraph::Container> FakeGraph::containers() const {
  std::lock_guard lock(mutex_);
  std::vector<Container> out;
  // The order list gives creation order. at() finds each id because create_media fills the map and
  // the list together under the lock.
  for (const auto& id : container_order_) {
    out.push_back(containers_.at(id));
  }
  return out;
}

std::vector<std::string> FakeGraph::published_media() const {
  std::lock_guard lock(mutex_);
  return media_order_;
}

// The caller must hold the mutex; handle() does. Each call uses up one entry, and nullopt means
// the route behaves normally.
std::optional<FakeGraph::Scripted> FakeGraph::take_script(Route route) {
  auto it = scripts_.find(route);
  if (it == scripts_.end() || it->second.empty()) {
    return std::nullopt;
  }
  Scripted s = it->second.front();
  it->second.pop_front();
  return s;
}

// The token is accepted either as a bearer header or as the `access_token` parameter; one match is
// enough.
bool FakeGraph::authorised(const RecordedRequest& r) const {
  return r.header("Authorization") == "Bearer " + token_ || r.param("access_token") == token_;
}

void FakeGraph::handle(Route route, const httplib::Request& req, httplib::Response& res) {
  const RecordedRequest r = RequestLog::parse(req);
  // Held for the whole request, so polls, counters and the quota check of concurrent requests
  // cannot interleave.
  std::lock_guard lock(mutex_);
  auto reply = [&](int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  auto error = [&](int status, int code, const std::string& message, const std::string& type = "OAuthException") {
    res.status = status;
    res.set_content(graph_error(code, message, type), "application/json");
  };

  // Token and version are checked before the script queue, so a request refused here leaves the
  // queued answers for later ones.
  if (!authorised(r)) {
    return error(400, 190, "Invalid OAuth access token - Cannot parse access token");
  }
  if (std::string(req.matches[1]) != version_) {
    return error(400, 2500, "Unknown path components: /" + std::string(req.matches[1]));
  }
  // A script taken "after" lets the request do its work and replaces only
  // the answer, whichever way the handler below returns.
  struct AnswerOverride {
    std::optional<Scripted> scripted;
    httplib::Response& res;
    ~AnswerOverride() {
      if (scripted) {
        res.status = scripted->status;
        res.set_content(scripted->body, scripted->content_type);
      }
    }
  } override_answer{std::nullopt, res};
  if (auto scripted = take_script(route)) {
    if (scripted->after) {
      override_answer.scripted = std::move(scripted);
    } else {
      res.status = scripted->status;
      res.set_content(scripted->body, scripted->content_type);
      return;
    }
  }
  const std::string node = req.matches[2];

  switch (route) {
    case Route::account: {
      const std::string fields = r.param("fields");
      // Without extended fields only the exact list "username" passes; even "id,username" is
      // refused.
      if (!extended_fields_ && fields != "username") {
        return error(400, 100, "(#100) Tried accessing nonexisting field (followers_count) on node type (User)");
      }
      // The id is in every answer, asked for or not. Requested names that the account object lacks
      // are skipped without an error.
      json out = {{"id", account_id}};
      std::stringstream wanted(fields);
      for (std::string field; std::getline(wanted, field, ',');) {
        if (account_.contains(field)) {
          out[field] = account_[field];
        }
      }
      return reply(200, out);
    }
    case Route::create_media: {
      if (node != account_id) {
        return error(400, 100,
                     "Unsupported post request. Object with ID '" + node +
                         "' does not exist, cannot be loaded due "
                         "to missing permissions, or does not support this operation.",
                     "GraphMethodException");
      }
      Container c;
      // The counter moves on before the parameters are checked, so a refused request leaves a gap
      // in the ids.
      c.id = "178894555600" + std::to_string(10000 + next_container_++);
      c.image_url = r.param("image_url");
      c.has_caption = r.has_param("caption");
      c.caption = r.param("caption");
      if (r.param("media_type") == "CAROUSEL") {
        c.kind = "carousel";
        std::stringstream ids(r.param("children"));
        // Children must already exist and have been created as carousel items, but their polls are
        // not looked at. An id listed twice counts twice towards the limits, and an empty list
        // ends in the size error below.
        for (std::string child; std::getline(ids, child, ',');) {
          const auto it = containers_.find(child);
          if (it == containers_.end() || it->second.kind != "carousel_item") {
            return error(400, 100, "Invalid parameter: children contains an unknown container " + child);
          }
          c.children.push_back(child);
        }
        if (c.children.size() < 2 || c.children.size() > 10) {
          return error(400, 100, "The carousel must contain between 2 and 10 items");
        }
      } else {
        if (c.image_url.empty()) {
          return error(400, 100, "(#100) The parameter image_url is required");
        }
        // STORIES wins over `is_carousel_item` when both are sent.
        c.kind = r.param("media_type") == "STORIES"      ? "story"
                 : r.param("is_carousel_item") == "true" ? "carousel_item"
                                                         : "image";
      }
      // Stored only once all checks have passed, so a refused request adds no container.
      containers_[c.id] = c;
      container_order_.push_back(c.id);
      return reply(200, {{"id", c.id}});
    }
    case Route::container_status: {
      // The route was chosen because this id is in the map and nothing here removes containers, so
      // at() finds it. The reference matters: the poll must be counted on the stored container.
      Container& c = containers_.at(node);
      ++c.polls;
      json out = {{"id", c.id}};
      if (c.polls <= polls_before_finished_) {
        out["status_code"] = "IN_PROGRESS";
        out["status"] = "In Progress";
      } else if (container_error_) {
        // A configured error shows only after the IN_PROGRESS polls are used up, whereas
        // publishing is refused from the start.
        out["status_code"] = "ERROR";
        out["status"] = *container_error_;
      } else {
        out["status_code"] = c.published ? "PUBLISHED" : "FINISHED";
        out["status"] = "Finished: Media has been uploaded and it is ready to be published.";
      }
      return reply(200, out);
    }
    case Route::publish: {
      const auto it = containers_.find(r.param("creation_id"));
      if (it == containers_.end()) {
        return error(400, 100, "(#100) Param creation_id must be a valid container id");
      }
      // `polls` has to exceed the threshold, so even with a threshold of 0 a container needs one
      // status read before it can be published. Carousel items go out only as part of their
      // carousel.
      if (it->second.polls <= polls_before_finished_ || container_error_ || it->second.kind == "carousel_item") {
        return error(400, 9007, "Media ID is not available");
      }
      // With a quota of 49 used out of 50, the first publish passes (49 + 0 < 50) and the second
      // is refused (49 + 1 >= 50). Without a configured quota nothing is refused here.
      if (quota_ && quota_->first + static_cast<int>(media_order_.size()) >= quota_->second) {
        json limit = json::parse(graph_error(9, "Application request limit reached", "OAuthException",
                                             "You reached maximum number of posts that is allowed to be published "
                                             "by Content Publishing API."));
        limit["error"]["error_subcode"] = 2207042;
        limit["error"]["error_user_title"] = "Cannot publish post";
        return reply(400, limit);
      }
      it->second.published = true;
      // Id and permalink code share one counter value, so the increment belongs in the second
      // statement: at 3 the id ends in 30003 and the code in 3.
      const std::string media_id = "179202384220" + std::to_string(30000 + next_media_);
      media_[media_id] = "DAbC12xyz" + std::to_string(next_media_++);
      media_order_.push_back(media_id);
      return reply(200, {{"id", media_id}});
    }
    case Route::publishing_limit: {
      if (node != account_id) {
        return error(400, 100, "Unsupported get request. Object with ID '" + node + "' does not exist.",
                     "GraphMethodException");
      }
      // With 3 used at the start and two media published here, the usage reads 5. The total of 50
      // is only reported when no quota is set, not enforced.
      const int used = (quota_ ? quota_->first : 0) + static_cast<int>(media_order_.size());
      const int total = quota_ ? quota_->second : 50;
      return reply(200, {{"data", json::array({{{"quota_usage", used},
                                                {"config", {{"quota_total", total}, {"quota_duration", 86400}}}}})}});
    }
    case Route::permalink: {
      const auto it = media_.find(node);
      if (it == media_.end()) {
        return error(400, 100,
                     "Unsupported get request. Object with ID '" + node +
                         "' does not exist, cannot be loaded due "
                         "to missing permissions, or does not support this operation.",
                     "GraphMethodException");
      }
      return reply(200, {{"permalink", "https://www.instagram.com/p/" + it->second + "/"}, {"id", node}});
    }
  }
}

}  // namespace vtrv::test
