#include "app/net/safe_http.hpp"

#include "app/logging/security.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vtrv::safe_http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const ServiceOrigins& origins_or_default(const ServiceOrigins* origins) {
  return origins != nullptr ? *origins : production_origins();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Address classification

struct Block {
  std::array<std::uint8_t, 16> prefix;
  int bits;
};

bool in_block(const std::array<std::uint8_t, 16>& bytes, const Block& block) {
  int bits = block.bits;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((bytes[i] & mask) != (block.prefix[i] & mask)) {
      return false;
    }
  }
  return true;
}

constexpr Block v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int bits) {
  return Block{{a, b, c, d}, bits};
}

// IANA IPv4 Special-Purpose Address Registry, every block whose "Globally
// Reachable" is false, plus the shared address space (RFC 6598), the retired
// 6to4 relay anycast block and multicast (never a TCP peer).
constexpr Block V4_NOT_GLOBAL[] = {
    v4(0, 0, 0, 0, 8),        // "this network"
    v4(10, 0, 0, 0, 8),       // private
    v4(100, 64, 0, 0, 10),    // shared address space (carrier-grade NAT)
    v4(127, 0, 0, 0, 8),      // loopback
    v4(169, 254, 0, 0, 16),   // link local
    v4(172, 16, 0, 0, 12),    // private
    v4(192, 0, 0, 0, 24),     // IETF protocol assignments (exceptions below)
    v4(192, 0, 2, 0, 24),     // documentation TEST-NET-1
    v4(192, 88, 99, 0, 24),   // deprecated 6to4 relay anycast
    v4(192, 168, 0, 0, 16),   // private
    v4(198, 18, 0, 0, 15),    // benchmarking
    v4(198, 51, 100, 0, 24),  // documentation TEST-NET-2
    v4(203, 0, 113, 0, 24),   // documentation TEST-NET-3
    v4(224, 0, 0, 0, 4),      // multicast
    v4(240, 0, 0, 0, 4),      // reserved, including the limited broadcast address
};
// Inside 192.0.0.0/24 the registry marks these two anycast addresses global.
constexpr Block V4_GLOBAL_EXCEPTIONS[] = {
    v4(192, 0, 0, 9, 32),   // Port Control Protocol anycast
    v4(192, 0, 0, 10, 32),  // TURN anycast
};

constexpr Block v6(std::initializer_list<std::uint16_t> groups, int bits) {
  Block block{{}, bits};
  std::size_t i = 0;
  for (const std::uint16_t g : groups) {
    block.prefix[i++] = static_cast<std::uint8_t>(g >> 8);
    block.prefix[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return block;
}

constexpr Block V6_GLOBAL_UNICAST = v6({0x2000}, 3);
constexpr Block V6_NAT64_WELL_KNOWN = v6({0x0064, 0xff9b, 0, 0, 0, 0}, 96);
constexpr Block V6_6TO4 = v6({0x2002}, 16);
// Blocks inside 2000::/3 that the IANA IPv6 Special-Purpose Address Registry
// marks as not globally reachable. Everything outside 2000::/3 (loopback,
// unspecified, IPv4-mapped, discard, local-use NAT64, unique local, link local,
// multicast, SRv6 SIDs, unassigned space) is refused before these are looked at.
constexpr Block V6_NOT_GLOBAL[] = {
    v6({0x2001}, 23),          // IETF protocol assignments (exceptions below), Teredo, benchmarking, ORCHID
    v6({0x2001, 0x0db8}, 32),  // documentation
    v6({0x3fff}, 20),          // documentation
};
constexpr Block V6_GLOBAL_EXCEPTIONS[] = {
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0001}, 128),  // port control anycast
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0002}, 128),  // TURN anycast
    v6({0x2001, 0x0001, 0, 0, 0, 0, 0, 0x0003}, 128),  // DNS-SD service registration anycast
    v6({0x2001, 0x0003}, 32),                          // AMT
    v6({0x2001, 0x0004, 0x0112}, 48),                  // AS112-v6
    v6({0x2001, 0x0020}, 28),                          // ORCHIDv2
    v6({0x2001, 0x0030}, 28),                          // drone remote ID
};

template <std::size_t N>
bool in_any(const std::array<std::uint8_t, 16>& bytes, const Block (&blocks)[N]) {
  return std::any_of(std::begin(blocks), std::end(blocks), [&](const Block& b) { return in_block(bytes, b); });
}

bool is_global_v4(const std::array<std::uint8_t, 16>& bytes) {
  if (in_any(bytes, V4_GLOBAL_EXCEPTIONS)) {
    return true;
  }
  return !in_any(bytes, V4_NOT_GLOBAL);
}

IpAddress embedded_v4(const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
  return IpAddress::v4(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

bool is_loopback(const IpAddress& address) {
  if (!address.v6) {
    return address.bytes[0] == 127;
  }
  static const IpAddress one = *IpAddress::parse("::1");
  return address == one;
}

// ---------------------------------------------------------------------------
// URL parsing on libcurl's URL parser, the same one the transfer uses

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

UrlHandle new_url() {
  UrlHandle h(curl_url());
  if (!h) {
    throw std::bad_alloc();
  }
  return h;
}

std::optional<std::string> url_part(CURLU* h, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, 0) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

// The host without IPv6 brackets, as a resolver wants it.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool is_under(std::string_view host, std::string_view domain) {
  if (domain.empty()) {
    return false;
  }
  if (host == domain) {
    return true;
  }
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_short_link_host(std::string_view host, const ServiceOrigins& origins) {
  return std::any_of(origins.short_link_domains.begin(), origins.short_link_domains.end(),
                     [&](const std::string& d) { return host == d; });
}

// The addresses a host stands for: the literal itself, or the resolver's answer.
std::optional<std::vector<IpAddress>> addresses_of(const std::string& host, const Resolver& resolve) {
  const std::string bare = bare_host(host);
  if (auto literal = IpAddress::parse(bare)) {
    return std::vector<IpAddress>{*literal};
  }
  return resolve ? resolve(bare, 443) : system_resolve(bare, 443);
}

bool all_global(const std::vector<IpAddress>& addresses) {
  return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), is_global);
}

// ---------------------------------------------------------------------------
// The streaming libcurl response

enum class DialPolicy { vetted_public, loopback_only };

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void slist_append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  list.release();
  list.reset(grown);
}

// State the libcurl callbacks write into; it lives on the heap so that its
// address stays fixed while the transfer runs.
struct TransferState {
  CURL* easy = nullptr;
  DialPolicy policy = DialPolicy::vetted_public;
  std::vector<IpAddress> allowed;  // vetted addresses (vetted_public)
  int refused = 0;                 // dial attempts the guard turned down

  std::vector<http::Header> headers;
  bool headers_done = false;

  std::string buffer;
  std::size_t offset = 0;  // bytes of `buffer` already handed out
  std::size_t received = 0;
  std::size_t max_bytes = 0;
  bool over_limit = false;

  bool done = false;
  CURLcode result = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {};

  std::size_t available() const { return buffer.size() - offset; }
};

std::optional<IpAddress> address_of(const sockaddr* sa) {
  IpAddress ip;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The connection guard: libcurl asks for every socket it is about to connect,
// with the peer address it will dial. A refusal makes libcurl try the next
// address and, when none is left, fail with "couldn't connect".
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* state = static_cast<TransferState*>(user);
  const auto ip = address_of(&address->addr);
  bool ok = purpose == CURLSOCKTYPE_IPCXN && ip.has_value();
  if (ok && state->policy == DialPolicy::vetted_public) {
    ok = is_global(*ip) && std::find(state->allowed.begin(), state->allowed.end(), *ip) != state->allowed.end();
  } else if (ok) {
    ok = is_loopback(*ip);
  }
  if (!ok) {
    ++state->refused;
    return CURL_SOCKET_BAD;
  }
  int type = address->socktype;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;
#endif
  return ::socket(address->family, type, address->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  const std::string_view raw(data, n);
  const std::string_view line = trim_ascii(raw);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim 1xx): only the final one counts.
    state->headers.clear();
    state->headers_done = false;
    return n;
  }
  if (state->headers_done) {
    return n;  // trailers after a chunked body
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      state->headers_done = true;
    }
    return n;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    state->headers.push_back(
        {std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
  }
  return n;
}

// Bodies arrive decoded (gzip, deflate, brotli, zstd), so the bound applies to
// the decoded bytes. One byte past the bound is kept so that the reader sees
// the excess; then the transfer is stopped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  state->headers_done = true;
  if (state->max_bytes > 0 && state->received + n > state->max_bytes) {
    const std::size_t keep = state->max_bytes + 1 - state->received;
    state->buffer.append(data, keep);
    state->received += keep;
    state->over_limit = true;
    return 0;  // aborts the transfer
  }
  if (state->offset > 0 && state->offset >= state->buffer.size() / 2) {
    state->buffer.erase(0, state->offset);
    state->offset = 0;
  }
  state->buffer.append(data, n);
  state->received += n;
  return n;
}

// The cause and its text come from the one table every client shares; only
// the connection guard's refusal has a message of its own.
[[noreturn]] void throw_transfer_failure(const TransferState& state) {
  const CURLcode code = state.result;
  std::string detail = state.error[0] != '\0' ? std::string(state.error) : std::string(curl_easy_strerror(code));
  detail = security::redact(detail);
  const http::Failure kind = http::failure_of_curl_code(code);
  const bool refused = kind == http::Failure::connect && state.refused > 0;
  throw NetworkError(kind, std::string(refused ? MSG_PRIVATE_ADDRESS : http::failure_text(kind)), detail);
}

class CurlResponse final : public Response {
public:
  CurlResponse(const std::string& url, const GetOptions& options, DialPolicy policy,
               std::vector<IpAddress> allowed, const std::string& pin) {
    global_init();
    state_ = std::make_unique<TransferState>();
    state_->policy = policy;
    state_->allowed = std::move(allowed);
    state_->max_bytes = options.max_bytes;

    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) {
      throw NetworkError(http::Failure::other, "İndirme başlatılamadı.", "curl init failed");
    }
    CURL* easy = easy_.get();
    state_->easy = easy;

    for (const auto& h : options.headers) {
      slist_append(headers_, h.name + ": " + h.value);
    }
    if (!pin.empty()) {
      slist_append(pins_, pin);
    }
    const char* protocols = policy == DialPolicy::vetted_public ? "https" : "http,https";
    const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, options.timeout.count()));

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // No signals: downloads run on worker threads, where SIGALRM-based
    // name-lookup time-outs are unsafe.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Nothing from the environment: an empty proxy turns off the *_proxy
    // variables, and neither .netrc nor a cookie engine is ever used.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, pins_.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, state_.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state_.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state_->error);

    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      throw NetworkError(http::Failure::other, "İndirme başlatılamadı.", "curl_multi_add_handle failed");
    }
    added_ = true;
    pump([this] { return state_->headers_done; });
    if (!state_->headers_done) {
      close();
      throw_transfer_failure(*state_);
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_);
  }

  ~CurlResponse() override { close(); }
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  int status() const override { return static_cast<int>(status_); }

  std::optional<std::string> header(std::string_view name) const override {
    const auto& headers = state_->headers;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
      if (same_name(it->name, name)) {
        return it->value;
      }
    }
    return std::nullopt;
  }

  std::string read(std::size_t size) override {
    if (closed_) {
      throw std::logic_error("read after close");
    }
    if (size == 0) {
      size = CHUNK_SIZE;
    }
    pump([&] { return state_->available() >= size; });
    TransferState& s = *state_;
    if (s.available() == 0) {
      if (s.over_limit) {
        throw ValueError(std::string(MSG_TOO_LARGE));
      }
      if (s.done && s.result != CURLE_OK) {
        throw_transfer_failure(s);
      }
      return {};
    }
    const std::size_t n = std::min(size, s.available());
    std::string chunk = s.buffer.substr(s.offset, n);
    s.offset += n;
    if (s.offset == s.buffer.size()) {
      s.buffer.clear();
      s.offset = 0;
    }
    return chunk;
  }

  void close() override {
    if (added_) {
      curl_multi_remove_handle(multi_.get(), easy_.get());
      added_ = false;
    }
    easy_.reset();
    multi_.reset();
    headers_.reset();
    pins_.reset();
    closed_ = true;
  }

private:
  // Runs the transfer until `enough` holds or it has ended.
  template <typename Enough>
  void pump(Enough enough) {
    TransferState& s = *state_;
    while (!s.done && !enough()) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK) {
        s.done = true;
        s.result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          s.done = true;
          s.result = msg->data.result;
        }
      }
      if (s.done || enough()) {
        break;
      }
      // Wakes up for socket activity or libcurl's own timers (time-outs).
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
  }

  std::unique_ptr<TransferState> state_;
  std::unique_ptr<CURLM, MultiFree> multi_;
  std::unique_ptr<CURL, EasyFree> easy_;
  Slist headers_;
  Slist pins_;
  bool added_ = false;
  bool closed_ = false;
  long status_ = 0;
};

std::string pin_entry(const std::string& host, const std::vector<IpAddress>& addresses) {
  std::string entry = host + ":443:";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) {
      entry += ',';
    }
    if (addresses[i].v6) {
      entry += '[';
      entry += addresses[i].to_string();
      entry += ']';
    } else {
      entry += addresses[i].to_string();
    }
  }
  return entry;
}

}  // namespace

// ---------------------------------------------------------------------------

HTTPStatusError::HTTPStatusError(int status)
    : DownloadError("Sunucu hata döndürdü (HTTP " + std::to_string(status) + ")."), status_(status) {}

NetworkError::NetworkError(http::Failure kind, const std::string& message, std::string detail)
    : DownloadError(message), kind_(kind), detail_(std::move(detail)) {}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

bool is_global(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) {
    return is_global_v4(b);
  }
  // Translated addresses stand for an IPv4 peer: judge that peer.
  if (in_block(b, V6_NAT64_WELL_KNOWN)) {
    return is_global(embedded_v4(b, 12));
  }
  if (!in_block(b, V6_GLOBAL_UNICAST)) {
    return false;
  }
  if (in_block(b, V6_6TO4)) {
    return is_global(embedded_v4(b, 2));
  }
  if (in_any(b, V6_GLOBAL_EXCEPTIONS)) {
    return true;
  }
  return !in_any(b, V6_NOT_GLOBAL);
}

std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  std::vector<IpAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) {
      continue;
    }
    if (const auto ip = address_of(ai->ai_addr); ip && std::find(out.begin(), out.end(), *ip) == out.end()) {
      out.push_back(*ip);
    }
  }
  freeaddrinfo(found);
  return out;
}

void Response::raise_for_status() const {
  const int code = status();
  if (code >= 400 && code <= 599) {
    throw HTTPStatusError(code);
  }
}

namespace detail {

ParsedUrl parse_url(const std::string& url) {
  global_init();
  const auto invalid = [] { return ValueError(std::string(MSG_INVALID_URL)); };
  UrlHandle h = new_url();
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw invalid();
  }
  ParsedUrl p;
  p.scheme = url_part(h.get(), CURLUPART_SCHEME).value_or("");
  std::string host = url_part(h.get(), CURLUPART_HOST).value_or("");
  std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
  if (!host.empty() && host.back() == '.') {
    while (!host.empty() && host.back() == '.') {
      host.pop_back();
    }
    // The parser reads a numeric address in any of its forms ("0177.0.0.1",
    // "127.1", "0x7f.1", "2130706433") as the address it stands for, but a
    // trailing dot hides it from that reading. Read the host again without
    // the dot, so that the checks see the address and not a name.
    if (!host.empty()) {
      UrlHandle again = new_url();
      if (curl_url_set(again.get(), CURLUPART_URL, ("https://" + host + "/").c_str(), 0) == CURLUE_OK) {
        host = url_part(again.get(), CURLUPART_HOST).value_or(host);
      }
    }
  }
  p.host = host;
  p.has_userinfo = url_part(h.get(), CURLUPART_USER).has_value() || url_part(h.get(), CURLUPART_PASSWORD).has_value();
  p.has_zone = url_part(h.get(), CURLUPART_ZONEID).has_value();
  if (const auto port = url_part(h.get(), CURLUPART_PORT)) {
    try {
      p.port = std::stoi(*port);
    } catch (const std::exception&) {
      throw invalid();
    }
  }
  if (!host.empty() && curl_url_set(h.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) {
    throw invalid();
  }
  p.url = url_part(h.get(), CURLUPART_URL).value_or(url);
  return p;
}

std::optional<std::string> resolve_reference(const std::string& base, const std::string& location) {
  global_init();
  UrlHandle h = new_url();
  if (curl_url_set(h.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(h.get(), CURLUPART_URL);
}

std::unique_ptr<Response> guarded_get(const std::string& url, const GetOptions& options,
                                      const std::optional<std::vector<IpAddress>>& dial_override) {
  const ParsedUrl p = parse_url(url);
  if (p.scheme != "https" || p.host.empty() || p.has_userinfo || p.has_zone || (p.port && *p.port != 443)) {
    throw ValueError(std::string(MSG_INVALID_URL));
  }
  // The guard's own lookup, right before the connection; libcurl is then
  // pinned to exactly these addresses and the socket hook checks each dial.
  const auto vetted = addresses_of(p.host, options.resolve);
  if (!vetted) {
    throw NetworkError(http::Failure::resolve, std::string(MSG_UNRESOLVED), "name lookup failed: " + p.host);
  }
  if (!all_global(*vetted)) {
    throw NetworkError(http::Failure::connect, std::string(MSG_PRIVATE_ADDRESS), "refused peer for " + p.host);
  }
  const bool literal = IpAddress::parse(bare_host(p.host)).has_value();
  const std::vector<IpAddress>& dial = dial_override ? *dial_override : *vetted;
  const std::string pin = literal ? std::string() : pin_entry(p.host, dial);
  return std::make_unique<CurlResponse>(p.url, options, DialPolicy::vetted_public, *vetted, pin);
}

std::unique_ptr<Response> loopback_get(const std::string& url, const GetOptions& options) {
  return std::make_unique<CurlResponse>(url, options, DialPolicy::loopback_only, std::vector<IpAddress>{},
                                        std::string());
}

}  // namespace detail

void validate_url(const std::string& url, const ValidateOptions& options) {
  const detail::ParsedUrl p = detail::parse_url(url);
  if (p.scheme != "https" || p.host.empty() || p.has_userinfo || p.has_zone || (p.port && *p.port != 443)) {
    throw ValueError(std::string(MSG_INVALID_URL));
  }
  if (options.trendyol) {
    const ServiceOrigins& origins = origins_or_default(options.origins);
    const bool marketplace = is_under(p.host, origins.web_domain);
    const bool short_link = options.allow_short_link && is_short_link_host(p.host, origins);
    if (!marketplace && !short_link) {
      throw ValueError(std::string(MSG_NOT_MARKETPLACE));
    }
  }
  const auto addresses = addresses_of(p.host, options.resolve);
  if (!addresses) {
    throw ValueError(std::string(MSG_UNRESOLVED));
  }
  if (!all_global(*addresses)) {
    throw ValueError(std::string(MSG_PRIVATE_ADDRESS));
  }
}

std::unique_ptr<Response> public_get(const std::string& url, const GetOptions& options) {
  return detail::guarded_get(url, options, std::nullopt);
}

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Closes the response on every way out of a hop.
struct CloseOnExit {
  Response& response;
  ~CloseOnExit() {
    try {
      response.close();
    } catch (...) {
      // A failing close must not hide the hop's own outcome.
    }
  }
};

// "Content-Length" as a plain decimal number above the bound. Anything else
// (missing, signed, not a number) is ignored: the streaming bound still holds.
bool declared_too_large(const std::optional<std::string>& length, std::size_t max_bytes) {
  if (!length || length->empty() ||
      !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const std::string_view digits = std::string_view(*length).substr(
      std::min(length->find_first_not_of('0'), length->size()));
  const std::string limit = std::to_string(max_bytes);
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

}  // namespace

std::string download(const std::string& url, const DownloadOptions& options) {
  return download_with_address(url, options).body;
}

Downloaded download_with_address(const std::string& url, const DownloadOptions& options) {
  if (options.max_bytes == 0) {
    throw std::invalid_argument("download: max_bytes is required");
  }
  if (options.timeout.count() <= 0) {
    throw std::invalid_argument("download: timeout is required");
  }
  const ServiceOrigins& origins = origins_or_default(options.origins);
  const GetFunction& get = options.get ? options.get : GetFunction(public_get);
  const GetOptions get_options{
      .timeout = options.timeout, .headers = options.headers, .max_bytes = options.max_bytes,
      .resolve = options.resolve};

  std::string current = url;
  for (int hop = 0; hop < MAX_REQUESTS; ++hop) {
    const bool first = hop == 0;
    validate_url(current, {.trendyol = options.trendyol,
                           .allow_short_link = options.trendyol && first,
                           .origins = &origins,
                           .resolve = options.resolve});
    std::unique_ptr<Response> response = get(current, get_options);
    if (!response) {
      throw std::logic_error("download: the GET function returned no response");
    }
    CloseOnExit closer{*response};

    const int status = response->status();
    if (is_redirect(status)) {
      const auto location = response->header("Location");
      const std::string_view target = location ? trim_ascii(*location) : std::string_view();
      if (target.empty()) {
        throw ValueError(std::string(MSG_BAD_REDIRECT));
      }
      auto next = detail::resolve_reference(current, std::string(target));
      if (!next) {
        throw ValueError(std::string(MSG_BAD_REDIRECT));
      }
      current = std::move(*next);
      continue;
    }
    response->raise_for_status();

    // A short link is only a way in: its own answer is not a marketplace page.
    if (options.trendyol && first) {
      const std::string host = detail::parse_url(current).host;
      if (!is_under(host, origins.web_domain)) {
        throw ValueError(std::string(MSG_NOT_MARKETPLACE));
      }
    }

    if (declared_too_large(response->header("Content-Length"), options.max_bytes)) {
      throw ValueError(std::string(MSG_TOO_LARGE));
    }
    std::string body;
    for (;;) {
      std::string chunk = response->read(CHUNK_SIZE);
      if (chunk.empty()) {
        break;
      }
      if (body.size() + chunk.size() > options.max_bytes) {
        throw ValueError(std::string(MSG_TOO_LARGE));
      }
      body += chunk;
    }
    return {std::move(body), current};
  }
  throw ValueError(std::string(MSG_TOO_MANY_REDIRECTS));
}

}  // namespace vtrv::safe_http
