#pragma once
// A plain HTTPS client on libcurl for the fixed, trusted origins (seller API,
// Graph API, image host uploads, the mobile API). One Client keeps one
// connection open across its GET requests. Addresses that come from outside go
// through the guarded download instead.

#include "app/base/error.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtrv::http {

struct Header {
  std::string name;
  std::string value;
};

// One field of a multipart form; a file when `filename` is set.
struct FormPart {
  std::string name;
  std::string value;
  std::string filename;
  std::string content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;                   // sent as is (POST and others)
  std::vector<FormPart> multipart;    // replaces `body` when not empty
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_body = 64 * 1024 * 1024;
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, in order
  std::string body;             // content encoding already removed
  std::string effective_url;

  // The last header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order (Set-Cookie may come several times).
  std::vector<std::string> headers_named(std::string_view name) const;
};

// Why a request produced no response.
enum class Failure {
  timeout,    // no answer in time
  resolve,    // the host name could not be resolved
  connect,    // no connection could be opened
  tls,        // the secure connection could not be set up (certificate, handshake)
  too_large,  // the answer was bigger than the caller accepts
  cut,        // the connection broke off before the whole answer had come
  encoding,   // the answer's compression could not be undone
  other,
};

// The cause as a libcurl result code says it.
Failure failure_of_curl_code(int code);

// The user's Turkish sentence for a cause, about "the server". Every client
// takes its texts from here or from `service_failure`.
std::string_view failure_text(Failure kind);

// No response arrived. The message is the Turkish sentence of the cause;
// `detail` keeps libcurl's own description for the log. `request_sent` is
// true when the request (or a part of it) had already gone out when the
// failure came: the other side may have acted on it.
class NetworkError : public Error {
public:
  NetworkError(Failure kind, std::string detail, bool request_sent = false);
  Failure kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  bool request_sent() const { return request_sent_; }

private:
  Failure kind_;
  std::string detail_;
  bool request_sent_;
};

// The same failure told about a named service: "{name} yanıt vermedi (zaman
// aşımı)." for a time-out, "{to_name} bağlanılamadı." when no connection
// came about, and so on. `to_name` is the name with its dative ending
// ("Instagram'a", "Trendyol'a").
std::string service_failure(const NetworkError& error, std::string_view name, std::string_view to_name);

// Used by one thread at a time. GET and HEAD requests share one open
// connection; every other request (they change something on the other side)
// goes out on a connection of its own, so that libcurl never sends it a second
// time when a reused connection turns out to have been closed by the server.
class Client {
public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Headers sent with every request before the request's own.
  void set_default_headers(std::vector<Header> headers) { defaults_ = std::move(headers); }

  // Throws NetworkError when no response arrived; any HTTP status is a response.
  // A request other than GET or HEAD is sent at most once.
  Response perform(const Request& request);

  // Closes the connection; the next request opens a new one.
  void close();

private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<Header> defaults_;
};

// Percent-encoding of a query or form value (unreserved characters kept).
std::string url_encode(std::string_view value);
// "a=1&b=2" with both sides encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vtrv::http
