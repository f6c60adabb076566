#pragma once
// Downloads of resources whose address comes from outside (product images,
// pasted product page links, image host links). Only https on port 443, only
// hosts whose every address is globally reachable, redirects followed here one
// hop at a time with the same checks, the body bounded while it streams, and a
// time-out on every request. The libcurl GET behind `public_get` repeats the
// address test at connect time on the address actually dialled.
//
// Every function here blocks (name lookups, network) and may be called from
// any thread; nothing is shared between two calls.

#include "app/base/error.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::safe_http {

inline constexpr std::size_t CHUNK_SIZE = 65'536;
inline constexpr int MAX_REQUESTS = 6;  // the first request and up to five redirects

// The program's own refusal texts.
inline constexpr std::string_view MSG_INVALID_URL = "Yalnızca geçerli, genel erişimli https:// adresleri kullanılabilir.";
inline constexpr std::string_view MSG_NOT_MARKETPLACE = "Bu bir Trendyol linki değil.";
inline constexpr std::string_view MSG_UNRESOLVED = "Sunucu adresi çözülemedi.";
inline constexpr std::string_view MSG_PRIVATE_ADDRESS = "Yerel ve özel ağ adreslerine bağlantı engellendi.";
inline constexpr std::string_view MSG_BAD_REDIRECT = "Sunucu geçersiz yönlendirme döndürdü.";
inline constexpr std::string_view MSG_TOO_MANY_REDIRECTS = "Çok fazla yönlendirme alındı.";
inline constexpr std::string_view MSG_TOO_LARGE = "İndirilecek dosya güvenli boyut sınırını aşıyor.";
inline constexpr std::string_view MSG_CONNECT_FAILED = "Sunucuya bağlanılamadı.";

// Any failure of a guarded download. Callers that treat every failure alike
// catch this; the three kinds below tell them apart.
class DownloadError : public Error {
public:
  using Error::Error;
};

// The address, a redirect or the size was refused by the program's own rules.
class ValueError : public DownloadError {
public:
  using DownloadError::DownloadError;
};

// The server answered with a status from 400 to 599.
class HTTPStatusError : public DownloadError {
public:
  explicit HTTPStatusError(int status);
  int status() const { return status_; }

private:
  int status_;
};

// No usable response: time-out, connection failure (also the connect-time
// address guard), TLS failure, a broken transfer. `detail` keeps libcurl's own
// description for the log; the message is for the user.
class NetworkError : public DownloadError {
public:
  NetworkError(http::Failure kind, const std::string& message, std::string detail = {});
  http::Failure kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

private:
  http::Failure kind_;
  std::string detail_;
};

// One numeric IPv4 or IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  // A numeric address ("203.0.113.7", "2001:db8::1"); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
};

// Whether the address may be reached: not in any block that the IANA IPv4 or
// IPv6 special-purpose registry marks as not globally reachable, not in the
// shared address space 100.64.0.0/10, not multicast, and for IPv6 inside the
// global unicast range 2000::/3. Addresses that carry an IPv4 address (NAT64
// well-known prefix, 6to4) are judged by that IPv4 address.
bool is_global(const IpAddress& address);

// A name lookup for TCP on the given port, every address family. Nothing when
// the lookup fails; possibly an empty list.
using Resolver = std::function<std::optional<std::vector<IpAddress>>(const std::string& host, int port)>;
// getaddrinfo.
std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, int port);

struct ValidateOptions {
  bool trendyol = false;           // only the marketplace's web domain and its subdomains
  bool allow_short_link = false;   // with `trendyol`: also the app's short-link hosts (first hop only)
  const ServiceOrigins* origins = nullptr;  // null: production
  Resolver resolve;                // empty: system_resolve
};

// Returns when `url` may be requested; otherwise throws ValueError with one of
// the messages above. Resolves the host, so it blocks for a name lookup.
void validate_url(const std::string& url, const ValidateOptions& options = {});

using Headers = std::vector<http::Header>;

// What `download` passes to a GET function. The body is always streamed and
// redirects are never followed by the GET function itself.
struct GetOptions {
  std::chrono::milliseconds timeout{0};
  Headers headers;
  // The most decoded body bytes the caller will accept; a GET function may stop
  // receiving once more than this has arrived (0: no bound).
  std::size_t max_bytes = 0;
  Resolver resolve;  // the lookup the connection guard uses (empty: system)
};

// One response of a GET function. Reading happens on the calling thread.
class Response {
public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // The last header of that name (any letter case).
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The next piece of the decoded body, at most `size` bytes; empty once the
  // body has ended. Throws NetworkError when the transfer breaks off.
  virtual std::string read(std::size_t size) = 0;
  // Ends the transfer and frees everything; safe to call more than once.
  virtual void close() = 0;

  // Throws HTTPStatusError for statuses 400 to 599.
  void raise_for_status() const;
};

using GetFunction = std::function<std::unique_ptr<Response>(const std::string& url, const GetOptions& options)>;

// One HTTPS GET through its own libcurl handle and connection cache: no proxy,
// no .netrc, no cookies, nothing from the environment, redirects not followed.
// The host is resolved and every address vetted; libcurl is pinned to the
// vetted addresses, and the socket-open hook refuses any dialled address that
// is not one of them or not globally reachable. Throws NetworkError (or
// ValueError for an address it cannot parse) and closes everything on failure.
std::unique_ptr<Response> public_get(const std::string& url, const GetOptions& options);

struct DownloadOptions {
  GetFunction get;                        // empty: public_get
  std::size_t max_bytes = 0;              // required
  std::chrono::milliseconds timeout{0};   // required, per request
  Headers headers;                        // sent on every hop
  bool trendyol = false;                  // marketplace-only mode
  const ServiceOrigins* origins = nullptr;  // null: production
  Resolver resolve;                       // empty: system_resolve
};

// The body of the final response. Throws ValueError, HTTPStatusError or
// NetworkError; never returns a partial body. Throws std::invalid_argument when
// `max_bytes` or `timeout` is not given.
std::string download(const std::string& url, const DownloadOptions& options);

struct Downloaded {
  std::string body;
  std::string url;  // the address that gave the body, after any redirects
};
// `download`, telling also where the body came from.
Downloaded download_with_address(const std::string& url, const DownloadOptions& options);

namespace detail {

// The host part as the checks see it: lower case, trailing dots removed, IPv6
// brackets kept. Throws ValueError for an address that does not parse.
struct ParsedUrl {
  std::string scheme;
  std::string host;      // normalised as above
  std::string url;       // the address rebuilt with the normalised host
  bool has_userinfo = false;
  std::optional<int> port;
  bool has_zone = false;
};
ParsedUrl parse_url(const std::string& url);

// Resolves `location` against `base` (relative paths, "//host/path", absolute
// addresses of any scheme). Nothing when it cannot be resolved.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& location);

// `public_get` with the address list handed to libcurl replaced, so that a test
// can make the dialled address differ from the vetted one.
std::unique_ptr<Response> guarded_get(const std::string& url, const GetOptions& options,
                                      const std::optional<std::vector<IpAddress>>& dial_override);

// The same streaming libcurl response over http or https for tests that serve
// from loopback: the guard is inverted and dials loopback addresses only, so
// it can reach nothing else. Never used by the program.
std::unique_ptr<Response> loopback_get(const std::string& url, const GetOptions& options);

}  // namespace detail

}  // namespace vtrv::safe_http
