#pragma once
// A loopback stand-in for the Trendyol seller API: the flat (V1) product list
// on the gateway and the older host, the newer approved/unapproved lists, Basic
// authentication and User-Agent checks as the real service does them, paging
// by page/size, and a hook for scripted failures.
#include "tests/support/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vtrv::test {

// As the service sends it. (The exact "application/json" would also make the
// fake brotli-compress every page at the slowest setting.)
inline constexpr const char* JSON = "application/json;charset=UTF-8";

struct SellerApiRequest {
  std::string path;
  std::multimap<std::string, std::string> params;
  std::string authorization;
  std::string user_agent;
  std::string accept;
  int remote_port = 0;

  bool has(const std::string& name) const { return params.count(name) > 0; }
  std::string param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
};

inline nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// `count` realistic flat records built from the first record of the sample
// page, with barcodes "8690000000000" + i.
inline std::vector<nlohmann::json> make_v1_products(const std::string& data_dir, int count) {
  const nlohmann::json sample = read_json(data_dir + "/seller_api/v1_page.json")["content"][0];
  std::vector<nlohmann::json> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    nlohmann::json record = sample;
    record["barcode"] = std::to_string(8690000000000LL + i);
    record["stockCode"] = "LNR-" + std::to_string(i);
    record["title"] = sample["title"].get<std::string>() + " " + std::to_string(i);
    record["quantity"] = i % 40;
    out.push_back(std::move(record));
  }
  return out;
}

class FakeSellerApi {
public:
  // The Authorization value the fake accepts; anything else gets 401.
  explicit FakeSellerApi(std::string authorization) : authorization_(std::move(authorization)) {}

  // Set before `start` (afterwards through `replace_v1_products`).
  std::vector<nlohmann::json> v1_products;    // the flat list, filtered by "approved" and "barcode"
  std::vector<nlohmann::json> v2_approved;    // content records of the newer lists
  std::vector<nlohmann::json> v2_unapproved;
  bool send_total_pages = true;
  int v1_status = 0;  // when set, the flat list answers with it (404/410: retired)
  // Takes over a request when it returns true (scripted failures).
  std::function<bool(const httplib::Request&, httplib::Response&)> hook;

  void start() {
    v1_ = store(v1_products);
    v2a_ = store(v2_approved);
    v2u_ = store(v2_unapproved);
    auto& s = fake_.server();
    // A real gateway keeps one connection for many calls, and answers without
    // the delayed-ACK stall that separate header and body writes cause.
    s.set_keep_alive_max_count(1000);
    s.set_tcp_nodelay(true);
    s.Get(R"(/integration/product/sellers/([^/]+)/products)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_v1(req, res); });
    s.Get(R"(/sapigw/suppliers/([^/]+)/products)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_v1(req, res); });
    s.Get(R"(/integration/product/sellers/([^/]+)/products/approved)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_v2(req, res, v2a_); });
    s.Get(R"(/integration/product/sellers/([^/]+)/products/unapproved)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_v2(req, res, v2u_); });
    fake_.start();
  }
  void stop() { fake_.stop(); }
  std::string origin() const { return fake_.origin(); }
  std::string gateway_base() const { return origin() + "/integration/product"; }

  void replace_v1_products(const std::vector<nlohmann::json>& items) {
    auto stored = store(items);
    std::lock_guard lock(mutex_);
    v1_ = std::move(stored);
  }

  std::vector<SellerApiRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  // A record serialised once, with what the filters look at.
  struct Stored {
    std::string text;
    std::optional<bool> approved;
    std::string barcode;
  };

  static std::vector<Stored> store(const std::vector<nlohmann::json>& items) {
    std::vector<Stored> out;
    out.reserve(items.size());
    for (const auto& item : items) {
      Stored s{item.dump(), std::nullopt, {}};
      if (item.is_object()) {
        if (const auto it = item.find("approved"); it != item.end() && it->is_boolean()) {
          s.approved = it->get<bool>();
        }
        if (const auto it = item.find("barcode"); it != item.end() && it->is_string()) {
          s.barcode = it->get<std::string>();
        }
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  static int number(const httplib::Request& req, const char* name, int fallback) {
    return req.has_param(name) ? std::stoi(req.get_param_value(name)) : fallback;
  }

  // Records the request and answers the checks every endpoint shares. False
  // when the request has been answered already.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      SellerApiRequest r;
      r.path = req.path;
      for (const auto& [k, v] : req.params) {
        r.params.emplace(k, v);
      }
      r.authorization = req.get_header_value("Authorization");
      r.user_agent = req.get_header_value("User-Agent");
      r.accept = req.get_header_value("Accept");
      r.remote_port = req.remote_port;
      requests_.push_back(std::move(r));
    }
    if (hook && hook(req, res)) {
      return false;
    }
    if (req.get_header_value("Authorization") != authorization_) {
      res.status = 401;
      res.set_content(
          R"({"timestamp":1761127200000,"status":401,"exception":"ClientApiAuthenticationException","errors":[]})",
          JSON);
      return false;
    }
    if (req.get_header_value("User-Agent").empty()) {
      res.status = 403;
      return false;
    }
    return true;
  }

  void page_of(const httplib::Request& req, httplib::Response& res, const std::vector<const Stored*>& items) {
    const int page = number(req, "page", 0);
    const int size = std::max(1, number(req, "size", 50));
    const auto total = static_cast<int>(items.size());
    std::string body = "{\"totalElements\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
                       ",\"size\":" + std::to_string(size);
    if (send_total_pages) {
      body += ",\"totalPages\":" + std::to_string((total + size - 1) / size);
    }
    body += ",\"content\":[";
    for (int i = page * size; i < std::min(total, (page + 1) * size); ++i) {
      if (i > page * size) {
        body += ',';
      }
      body += items[static_cast<std::size_t>(i)]->text;
    }
    body += "]}";
    res.set_content(body, JSON);
  }

  void serve_v1(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) {
      return;
    }
    if (v1_status != 0) {
      res.status = v1_status;
      res.set_content(R"({"errors":[{"key":"product.v1.retired","message":"Bu servis kullanımdan kaldırıldı."}]})",
                      JSON);
      return;
    }
    std::lock_guard lock(mutex_);
    std::vector<const Stored*> selected;
    selected.reserve(v1_.size());
    for (const auto& p : v1_) {
      if (req.has_param("approved") && p.approved && *p.approved != (req.get_param_value("approved") == "true")) {
        continue;
      }
      if (req.has_param("barcode") && p.barcode != req.get_param_value("barcode")) {
        continue;
      }
      selected.push_back(&p);
    }
    page_of(req, res, selected);
  }

  void serve_v2(const httplib::Request& req, httplib::Response& res, const std::vector<Stored>& items) {
    if (!admit(req, res)) {
      return;
    }
    if (number(req, "size", 50) > 100) {
      res.status = 400;
      res.set_content(R"({"errors":[{"key":"size","message":"size en fazla 100 olabilir."}]})", JSON);
      return;
    }
    std::vector<const Stored*> all;
    for (const auto& p : items) {
      all.push_back(&p);
    }
    page_of(req, res, all);
  }

  std::string authorization_;
  std::vector<Stored> v1_, v2a_, v2u_;
  mutable std::mutex mutex_;
  std::vector<SellerApiRequest> requests_;
  FakeServer fake_;  // last: stopped before the rest goes away
};

}  // namespace vtrv::test
