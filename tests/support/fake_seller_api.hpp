#pragma once
// A loopback stand-in for the Trendyol seller API: the flat (V1) product list
// on the gateway and the older host, the newer approved/unapproved lists, Basic
// authentication and User-Agent checks as the real service does them, paging
// by page/size (the newer lists only inside their page × size window, beyond
// it by `nextPageToken`), the barcode filter of every list, and a hook for
// scripted failures.
#include "tests/support/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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

// A flat record in the newer lists' shape: one content with one variant.
inline nlohmann::json v2_content_of(const nlohmann::json& flat) {
  using nlohmann::json;
  json content = json::object();
  json variant = json::object();
  const auto copy = [&flat](json& to, const char* key, const char* as) {
    if (const auto it = flat.find(key); it != flat.end()) {
      to[as] = *it;
    }
  };
  const auto named = [&flat](json& to, const char* key, const char* as) {
    if (const auto it = flat.find(key); it != flat.end()) {
      to[as] = json{{"name", *it}};
    }
  };
  if (!flat.is_object()) {
    return flat;
  }
  copy(content, "productContentId", "contentId");
  copy(content, "productMainId", "productMainId");
  copy(content, "title", "title");
  copy(content, "description", "description");
  copy(content, "images", "images");
  copy(content, "attributes", "attributes");
  named(content, "brand", "brand");
  named(content, "categoryName", "category");
  copy(variant, "barcode", "barcode");
  copy(variant, "stockCode", "stockCode");
  copy(variant, "productUrl", "productUrl");
  copy(variant, "onSale", "onSale");
  json price = json::object();
  copy(price, "salePrice", "salePrice");
  copy(price, "listPrice", "listPrice");
  variant["price"] = price;
  json stock = json::object();
  copy(stock, "quantity", "quantity");
  variant["stock"] = stock;
  content["variants"] = json::array({variant});
  return content;
}

class FakeSellerApi {
 public:
  // The Authorization value the fake accepts; anything else gets 401.
  explicit FakeSellerApi(std::string authorization) : authorization_(std::move(authorization)) {}

  // Set before `start` (afterwards through `replace_v1_products`).
  std::vector<nlohmann::json> v1_products;  // the flat list, filtered by "approved" and "barcode"
  // Content records of the newer lists. When both are left empty, they show
  // the flat list's records (approved ones in the first), as one account's
  // catalogue is seen through either list.
  std::vector<nlohmann::json> v2_approved;
  std::vector<nlohmann::json> v2_unapproved;
  bool send_total_pages = true;
  // The newer lists answer page/size only while (page + 1) × size stays
  // within this; beyond it they answer 400 and page by token.
  long long v2_window = 10'000;
  int v2_status = 0;  // when set, the newer lists answer with it (404: not offered)
  int v1_status = 0;  // when set, the flat list answers with it (404/410: retired)
  // When set, every list answers a request with a date filter with it (400:
  // the filter is not offered).
  int date_filter_status = 0;
  // Takes over a request when it returns true (scripted failures).
  std::function<bool(const httplib::Request&, httplib::Response&)> hook;

  void start() {
    v1_ = store(v1_products);
    derived_v2_ = v2_approved.empty() && v2_unapproved.empty();
    if (derived_v2_) {
      derive_v2(v1_products);
    } else {
      v2a_ = store(v2_approved);
      v2u_ = store(v2_unapproved);
    }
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
    if (derived_v2_) {
      derive_v2(items);
    }
  }

  // The seller edits one product in the seller panel: the flat record with
  // this barcode is replaced, and the lists serve it from now on.
  void replace_v1_record(const std::string& barcode, const nlohmann::json& record) {
    for (auto& r : v1_products) {
      if (r.is_object() && r.value("barcode", std::string()) == barcode) {
        r = record;
      }
    }
    replace_v1_products(v1_products);
  }

  // How many page tokens the newer lists have handed out.
  std::size_t tokens_issued() const {
    std::lock_guard lock(mutex_);
    return tokens_.size();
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
    // Epoch milliseconds of the last change, for the date filters: the flat
    // record's `lastUpdateDate`, unless `contentModifiedDate` or
    // `variantModifiedDate` (fields of this fake alone) say otherwise.
    long long content_modified = 0;
    long long variant_modified = 0;
    std::vector<std::string> variant_barcodes;  // a newer-list content's
  };

  // `dates` (the flat records a newer-list record was made from) give the
  // change times; by default the items themselves.
  static std::vector<Stored> store(const std::vector<nlohmann::json>& items,
                                   const std::vector<nlohmann::json>* dates = nullptr) {
    std::vector<Stored> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      Stored s{item.dump(), std::nullopt, {}};
      if (item.is_object()) {
        if (const auto it = item.find("approved"); it != item.end() && it->is_boolean()) {
          s.approved = it->get<bool>();
        }
        if (const auto it = item.find("barcode"); it != item.end() && it->is_string()) {
          s.barcode = it->get<std::string>();
        }
        if (const auto it = item.find("variants"); it != item.end() && it->is_array()) {
          for (const auto& variant : *it) {
            if (variant.is_object() && variant.contains("barcode") && variant["barcode"].is_string()) {
              s.variant_barcodes.push_back(variant["barcode"].get<std::string>());
            }
          }
        }
      }
      const auto& dated = dates != nullptr ? (*dates)[i] : item;
      if (dated.is_object()) {
        const auto date = [&dated](const char* key, long long fallback) {
          const auto it = dated.find(key);
          return it != dated.end() && it->is_number_integer() ? it->get<long long>() : fallback;
        };
        const long long updated = date("lastUpdateDate", 0);
        s.content_modified = date("contentModifiedDate", updated);
        s.variant_modified = date("variantModifiedDate", updated);
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  // Whether a record passes the request's date filter; `refused` is set when
  // the request has to be answered with an error instead.
  bool dated(const httplib::Request& req, const Stored& item, bool v1, bool& refused) const {
    if (!req.has_param("dateQueryType")) {
      return true;
    }
    const std::string kind = req.get_param_value("dateQueryType");
    const bool known =
        v1 ? kind == "LAST_MODIFIED_DATE" : kind == "CONTENT_MODIFIED_DATE" || kind == "VARIANT_MODIFIED_DATE";
    if (date_filter_status != 0 || !known || !req.has_param("startDate")) {
      refused = true;
      return false;
    }
    const long long since = std::stoll(req.get_param_value("startDate"));
    const long long changed = kind == "CONTENT_MODIFIED_DATE" ? item.content_modified
                              : kind == "VARIANT_MODIFIED_DATE"
                                  ? item.variant_modified
                                  : std::max(item.content_modified, item.variant_modified);
    return changed >= since;
  }

  void refuse_date_filter(httplib::Response& res) const {
    res.status = date_filter_status != 0 ? date_filter_status : 400;
    res.set_content(R"({"errors":[{"key":"dateQueryType","message":"Geçersiz tarih sorgu tipi."}]})", JSON);
  }

  void derive_v2(const std::vector<nlohmann::json>& flat) {
    std::vector<nlohmann::json> approved;
    std::vector<nlohmann::json> unapproved;
    std::vector<nlohmann::json> approved_flat;
    std::vector<nlohmann::json> unapproved_flat;
    for (const auto& record : flat) {
      const bool refused = record.is_object() && record.value("approved", true) == false;
      (refused ? unapproved : approved).push_back(v2_content_of(record));
      (refused ? unapproved_flat : approved_flat).push_back(record);
    }
    v2a_ = store(approved, &approved_flat);
    v2u_ = store(unapproved, &unapproved_flat);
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

  // One page of `items` from `first` on; a token for the rest when asked.
  void page_of(const httplib::Request& req, httplib::Response& res, const std::vector<const Stored*>& items,
               std::optional<int> first = std::nullopt, bool with_token = false) {
    const int size = std::max(1, number(req, "size", 50));
    const int page = first ? *first / size : number(req, "page", 0);
    const int from = first ? *first : page * size;
    const auto total = static_cast<int>(items.size());
    std::string body = "{\"totalElements\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
                       ",\"size\":" + std::to_string(size);
    if (send_total_pages) {
      body += ",\"totalPages\":" + std::to_string((total + size - 1) / size);
    }
    const int to = std::min(total, from + size);
    if (with_token && to < total) {
      std::lock_guard lock(mutex_);
      // Opaque to the client, as the service's are.
      std::string token = "eyJzZWFyY2hBZnRlciI6" + std::to_string(tokens_.size() * 7919 + 104729);
      tokens_[token] = to;
      body += ",\"nextPageToken\":\"" + token + "\"";
    }
    body += ",\"content\":[";
    for (int i = from; i < to; ++i) {
      if (i > from) {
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
    bool refused = false;
    for (const auto& p : v1_) {
      if (!dated(req, p, true, refused)) {
        if (refused) {
          refuse_date_filter(res);
          return;
        }
        continue;
      }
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
    if (v2_status != 0) {
      res.status = v2_status;
      res.set_content(R"({"errors":[{"key":"not.found","message":"Kaynak bulunamadı."}]})", JSON);
      return;
    }
    const int size = number(req, "size", 50);
    if (size > 100) {
      res.status = 400;
      res.set_content(R"({"errors":[{"key":"size","message":"size en fazla 100 olabilir."}]})", JSON);
      return;
    }
    std::optional<int> first;
    if (req.has_param("nextPageToken")) {
      std::lock_guard lock(mutex_);
      const auto it = tokens_.find(req.get_param_value("nextPageToken"));
      if (it == tokens_.end() || req.has_param("page")) {
        res.status = 400;
        res.set_content(R"({"errors":[{"key":"nextPageToken","message":"Geçersiz nextPageToken."}]})", JSON);
        return;
      }
      first = it->second;
    } else if ((static_cast<long long>(number(req, "page", 0)) + 1) * std::max(1, size) > v2_window) {
      res.status = 400;
      res.set_content(
          R"({"errors":[{"key":"page","message":"page ve size çarpımı 10000'i geçemez; nextPageToken kullanın."}]})",
          JSON);
      return;
    }
    std::vector<const Stored*> all;
    {
      std::lock_guard lock(mutex_);
      bool refused = false;
      for (const auto& p : items) {
        if (!dated(req, p, false, refused)) {
          if (refused) {
            refuse_date_filter(res);
            return;
          }
          continue;
        }
        // The barcode filter keeps the contents that have a variant of it.
        if (req.has_param("barcode") && std::find(p.variant_barcodes.begin(), p.variant_barcodes.end(),
                                                  req.get_param_value("barcode")) == p.variant_barcodes.end()) {
          continue;
        }
        all.push_back(&p);
      }
    }
    page_of(req, res, all, first, true);
  }

  std::string authorization_;
  std::vector<Stored> v1_, v2a_, v2u_;
  bool derived_v2_ = false;
  std::map<std::string, int> tokens_;  // token -> first item it serves
  mutable std::mutex mutex_;
  std::vector<SellerApiRequest> requests_;
  FakeServer fake_;  // last: stopped before the rest goes away
};

}  // namespace vtrv::test
