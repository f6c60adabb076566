#include "tests/support/request_log.hpp"

#include <algorithm>
#include <cctype>

namespace vtrv::test {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool RecordedRequest::has_param(const std::string& name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& p) { return p.first == name; });
}

std::string RecordedRequest::param(const std::string& name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

const FormField* RecordedRequest::field(const std::string& name) const {
  for (const auto& f : form) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

RecordedRequest RequestLog::record(const httplib::Request& req) {
  RecordedRequest r = parse(req);
  std::lock_guard lock(mutex_);
  requests_.push_back(r);
  return r;
}

RecordedRequest RequestLog::parse(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = req.path;
  if (const auto q = req.target.find('?'); q != std::string::npos) {
    std::string rest = req.target.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
      const std::size_t amp = std::min(rest.find('&', start), rest.size());
      const std::string pair = rest.substr(start, amp - start);
      if (!pair.empty()) {
        const std::size_t eq = pair.find('=');
        r.query.emplace_back(url_decode(pair.substr(0, eq)),
                             eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1)));
      }
      start = amp + 1;
    }
  }
  for (const auto& [k, v] : req.headers) {
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  for (const auto& [name, f] : req.files) {
    r.form.push_back({f.name, f.content, f.filename, f.content_type});
  }
  r.remote_port = req.remote_port;
  return r;
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t RequestLog::size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace vtrv::test
