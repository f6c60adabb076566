/*
 * Accepts image uploads in two service dialects, keeps accepted files in memory and serves them
 * back by name over loopback. Both upload routes end in one handler, which checks for a scripted
 * answer, then validates the request, then stores the file and answers in the service's own
 * format. Delivery looks the file up in that same list, so a file's position there links its name
 * to its scripted delivery. One mutex guards the scripts and stored uploads. The download function
 * is independent of the host object and fetches through a real HTTP client.
 */
#include "tests/support/fake_image_host.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vtrv::test {

using nlohmann::json;

FakeImageHost::FakeImageHost(std::string imgbb_key) : imgbb_key_(std::move(imgbb_key)) {
  auto& s = server_.server();
  s.Post("/user/api.php", [this](const httplib::Request& req, httplib::Response& res) { upload("catbox", req, res); });
  s.Post("/1/upload", [this](const httplib::Request& req, httplib::Response& res) { upload("imgbb", req, res); });
  s.Get(R"(/(files|i)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) { deliver(req, res); });
}

void FakeImageHost::script_catbox(Reply reply) {
  std::lock_guard lock(mutex_);
  upload_scripts_["catbox"].push_back(std::move(reply));
}

void FakeImageHost::script_imgbb(Reply reply) {
  std::lock_guard lock(mutex_);
  upload_scripts_["imgbb"].push_back(std::move(reply));
}

void FakeImageHost::script_delivery(std::size_t index, Reply reply) {
  std::lock_guard lock(mutex_);
  // The index need not exist yet, so a delivery can be scripted before its upload. A second call
  // for the same index replaces the first.
  delivery_scripts_[index] = std::move(reply);
}

void FakeImageHost::script_all_deliveries(Reply reply) {
  std::lock_guard lock(mutex_);
  all_deliveries_ = std::move(reply);
}

std::vector<FakeImageHost::Upload> FakeImageHost::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

void FakeImageHost::upload(const std::string& service, const httplib::Request& req, httplib::Response& res) {
  const RecordedRequest r = upload_log_.record(req);
  std::lock_guard lock(mutex_);
  // A scripted answer is used up by one upload and skips every check below. Nothing is stored for
  // it, so it doesn't advance the index that delivery scripts use.
  if (auto& queue = upload_scripts_[service]; !queue.empty()) {
    const Reply reply = queue.front();
    queue.erase(queue.begin());
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
    return;
  }
  const std::string part = service == "catbox" ? "fileToUpload" : "image";
  const FormField* file = r.field(part);

  if (service == "catbox") {
    const FormField* reqtype = r.field("reqtype");
    if (reqtype == nullptr || reqtype->content.empty()) {
      res.status = 412;
      res.set_content("No request type given?", "text/plain");
      return;
    }
    if (file == nullptr || file->filename.empty()) {
      res.status = 412;
      res.set_content("No files given.", "text/plain");
      return;
    }
  } else {
    // imgbb takes the key from the query string or a form field.
    const FormField* key_field = r.field("key");
    // The form field wins whenever it is present, even if empty; the query string is read only
    // without it.
    const std::string key = key_field != nullptr ? key_field->content : r.param("key");
    if (key != imgbb_key_) {
      res.status = 400;
      res.set_content(
          R"({"status_code":400,"error":{"message":"Invalid API v1 key.","code":100},"status_txt":"Bad Request"})",
          "application/json");
      return;
    }
    if (file == nullptr) {
      res.status = 400;
      res.set_content(
          R"({"status_code":400,"error":{"message":"Empty upload source.","code":130},"status_txt":"Bad Request"})",
          "application/json");
      return;
    }
  }

  Upload u;
  u.service = service;
  // The size before insertion is the upload's index, which keeps names unique: the first file is
  // k3x9q0.jpg, the second k3x9q1.jpg.
  u.name = "k3x9q" + std::to_string(uploads_.size()) + ".jpg";
  u.url = origin() + (service == "catbox" ? "/files/" : "/i/") + u.name;
  u.filename = file->filename;
  u.content_type = file->content_type;
  u.bytes = file->content;
  uploads_.push_back(u);

  if (service == "catbox") {
    res.set_content(u.url + "\n", "text/plain");
    return;
  }
  json data = {{"id", u.name},
               {"url_viewer", origin() + "/v/" + u.name},
               {"url", u.url},
               {"display_url", u.url},
               {"size", std::to_string(u.bytes.size())},
               {"expiration", r.param("expiration").empty() ? "0" : r.param("expiration")}};
  res.set_content(json{{"data", data}, {"success", true}, {"status", 200}}.dump(), "application/json");
}

void FakeImageHost::deliver(const httplib::Request& req, httplib::Response& res) {
  delivery_log_.record(req);
  // Group 1 is the folder, which isn't compared, so a file is found under either /files/ or /i/.
  const std::string name = req.matches[2];
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < uploads_.size(); ++i) {
    if (uploads_[i].name != name) {
      continue;
    }
    // The reply for one index overrides the general one. Both stay in force for repeated requests,
    // unlike upload scripts.
    std::optional<Reply> reply = all_deliveries_;
    if (const auto it = delivery_scripts_.find(i); it != delivery_scripts_.end()) {
      reply = it->second;
    }
    if (reply) {
      res.status = reply->status;
      res.set_content(reply->body, reply->content_type);
    } else {
      res.set_content(uploads_[i].bytes, "image/jpeg");
    }
    return;
  }
  res.status = 404;
  res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
}

instagram::uploader::DownloadFunction LoopbackDownload::function() {
  // The returned function captures this object by pointer, so the object must outlive it.
  return [this](const std::string& url, std::size_t max_bytes, std::chrono::seconds timeout,
                const std::vector<http::Header>& headers) {
    {
      // The call is recorded before the address check, so refused URLs are listed too. The lock
      // ends before the transfer, so parallel downloads don't wait for each other.
      std::lock_guard lock(mutex_);
      calls_.push_back({url, max_bytes, timeout, headers});
    }
    if (url.rfind("http://127.0.0.1:", 0) != 0) {
      throw std::runtime_error("loopback only");
    }
    http::Client client;
    const http::Response response =
        client.perform({.url = url, .headers = headers, .timeout = timeout, .max_body = max_bytes});
    if (response.status >= 400 && response.status <= 599) {
      throw instagram::uploader::DownloadStatusError(response.status);
    }
    return response.body;
  };
}

std::vector<LoopbackDownload::Call> LoopbackDownload::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vtrv::test
