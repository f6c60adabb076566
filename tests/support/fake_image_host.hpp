#pragma once
// Loopback stand-ins for the two public image hosts: catbox's upload endpoint
// (plain-text URL answers) and imgbb's (JSON answers, key required), plus the
// file server that delivers what was uploaded. Deliveries can be scripted per
// upload (a 404 for a deleted file, a PNG, an HTML page), and every request is
// recorded. `LoopbackDownload` stands in for the guarded download, which only
// reaches public HTTPS hosts.
#include "app/instagram/uploader.hpp"

#include "tests/support/fake_server.hpp"
#include "tests/support/request_log.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::test {

class FakeImageHost {
 public:
  struct Upload {
    std::string service;   // "catbox" or "imgbb"
    std::string name;      // the file name on the host
    std::string url;       // what the host answered
    std::string filename;  // of the uploaded file part
    std::string content_type;
    std::string bytes;
  };
  // An answer in place of the normal one.
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
  };

  explicit FakeImageHost(std::string imgbb_key = "imgbb-test-key-0123456789");
  ~FakeImageHost() { stop(); }
  FakeImageHost(const FakeImageHost&) = delete;
  FakeImageHost& operator=(const FakeImageHost&) = delete;

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  std::string origin() const { return server_.origin(); }
  int port() const { return server_.port(); }
  std::string catbox_api() const { return origin() + "/user/api.php"; }
  std::string imgbb_api() const { return origin() + "/1/upload"; }

  // The next upload to that service answers with `reply`.
  void script_catbox(Reply reply);
  void script_imgbb(Reply reply);
  // The file of the `index`-th upload (0-based, both services counted) is
  // delivered as `reply` instead of its bytes.
  void script_delivery(std::size_t index, Reply reply);
  // Every delivery answers with `reply`.
  void script_all_deliveries(Reply reply);

  std::vector<Upload> uploads() const;
  RequestLog& uploads_log() { return upload_log_; }
  RequestLog& deliveries_log() { return delivery_log_; }

 private:
  void upload(const std::string& service, const httplib::Request& req, httplib::Response& res);
  void deliver(const httplib::Request& req, httplib::Response& res);

  FakeServer server_;
  RequestLog upload_log_;
  RequestLog delivery_log_;
  const std::string imgbb_key_;
  mutable std::mutex mutex_;
  std::vector<Upload> uploads_;
  std::map<std::string, std::vector<Reply>> upload_scripts_;
  std::map<std::size_t, Reply> delivery_scripts_;
  std::optional<Reply> all_deliveries_;
};

// The verification download for tests: one plain GET on loopback, with the
// guarded download's contract (DownloadStatusError for 400 to 599, the size
// cap, the time-out, the headers). Records every call.
class LoopbackDownload {
 public:
  struct Call {
    std::string url;
    std::size_t max_bytes = 0;
    std::chrono::seconds timeout{0};
    std::vector<http::Header> headers;
  };
  instagram::uploader::DownloadFunction function();
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace vtrv::test
