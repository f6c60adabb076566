#pragma once
// A plain HTTPS client on libcurl for the fixed, trusted origins (seller API,
// Graph API, image host uploads, the mobile API). One Client keeps one
// connection open across its requests. Addresses that come from outside go
// through the guarded download instead.

#include "app/error.hpp"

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

enum class Failure { timeout, connect, tls, too_large, other };

// The request did not produce a response. The message is libcurl's
// description; callers turn the kind into their own Turkish text.
class NetworkError : public Error {
public:
  NetworkError(Failure kind, const std::string& message) : Error(message), kind_(kind) {}
  Failure kind() const { return kind_; }

private:
  Failure kind_;
};

// Used by one thread at a time.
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
