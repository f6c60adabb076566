/*
 * Sends HTTP requests through one libcurl handle that each client creates on first use and keeps
 * until it is closed or destroyed. A call clears the handle's options, sets them anew from the
 * request, and lets libcurl feed the body and header callbacks, which fill a Transfer on the
 * caller's stack. Afterwards the outcome is either a thrown NetworkError with a failure kind or
 * the collected response, whatever its HTTP status. Since handle and options are shared between
 * calls, calls on one client must not overlap.
 */
#include "app/http_client.hpp"

#include "app/security.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace vtrv::http {
namespace {

void global_init() {
  static std::once_flag once;
  // libcurl's global set-up has to finish before the first easy handle is made; call_once also
  // makes threads that arrive together wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which bytes above 127 can
           // be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// The state both callbacks write to during one request. `too_large` records why the body callback
// stopped, which libcurl's own result code can't tell.
struct Transfer {
  Response response;
  std::size_t max_body = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the stored body never passes the limit: with a limit of 10 and 8
  // bytes held, a piece of 4 is refused whole and the body stays at 8.
  if (t->response.body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (a redirect hop or an interim 100): only the last one counts.
    t->response.headers.clear();
    return n;
  }
  // The blank line that ends a header block has no colon and is skipped here. The split is at the
  // first colon, so a value may contain more of them.
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  // libcurl takes a count other than the one it passed in as an error, so ignored lines are also
  // reported as consumed.
  return n;
}

// Groups libcurl's codes into the few kinds callers tell apart; a code not listed, such as a
// malformed address, becomes `other`.
Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return Failure::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return Failure::tls;
    default:
      return Failure::other;
  }
}

}  // namespace

// Owns one easy handle, and with it the open connection. Copying is disabled because two owners
// would both clean up the same handle.
struct Client::Handle {
  CURL* curl = nullptr;
  Handle() {
    global_init();
    curl = curl_easy_init();
    if (curl == nullptr) {
      throw NetworkError(Failure::other, "curl_easy_init failed");
    }
  }
  ~Handle() { curl_easy_cleanup(curl); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::optional<std::string> Response::header(std::string_view name) const {
  // Searched from the back so that the last of several equal names wins.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (same_name(it->name, name)) {
      return it->value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> Response::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (same_name(h.name, name)) {
      out.push_back(h.value);
    }
  }
  return out;
}

Client::Client() = default;
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Destroying the handle closes its connection; the default headers stay, and `perform` makes a new
// handle when next called.
void Client::close() { handle_.reset(); }

Response Client::perform(const Request& request) {
  if (!handle_) {
    handle_ = std::make_unique<Handle>();
  }
  CURL* curl = handle_->curl;
  // A reset keeps the open connection and the TLS session for the next call.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.max_body = request.max_body;
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add_header = [&](const Header& h) {
    const std::string line = h.name + ": " + h.value;
    // The append copies the line and returns the list's head, so the temporary string may go and
    // ownership passes out of the pointer and back in.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& h : defaults_) {
    add_header(h);
  }
  for (const auto& h : request.headers) {
    add_header(h);
  }
  // libcurl adds "Expect: 100-continue" to large posts; the services never need it.
  add_header({"Expect", ""});

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // No signals: the client runs on worker threads, where SIGALRM-based
  // name-lookup time-outs are unsafe.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get their own protocol list, so a followed Location header can't lead to another
  // scheme such as file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // This limits the whole transfer, from name lookup to the last body byte, not only the
  // connecting; zero would mean no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  // The handle keeps bare pointers to `transfer`, the header list and the form. These locals must
  // live through the perform call; the reset at the start of the next call drops the stale
  // pointers before they could be used.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  std::unique_ptr<curl_mime, MimeFree> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(curl));
    for (const auto& part : request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, part.name.c_str());
      // The explicit length lets a part carry binary data with zero bytes, such as an image.
      curl_mime_data(field, part.value.data(), part.value.size());
      if (!part.filename.empty()) {
        curl_mime_filename(field, part.filename.c_str());
      }
      if (!part.content_type.empty()) {
        curl_mime_type(field, part.content_type.c_str());
      }
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    // MIMEPOST already implies POST; for another method only the verb is replaced and the form is
    // still sent.
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // A HEAD answer has no body even when it states a length; without this option libcurl would
    // wait for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; without it
    // the copy would end at the first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  // Checked before the result code: the refused piece makes libcurl return a write error, which
  // `classify` would turn into `other`.
  if (transfer.too_large) {
    throw NetworkError(Failure::too_large, "response body too large");
  }
  if (code != CURLE_OK) {
    throw NetworkError(classify(code), security::redact(curl_easy_strerror(code)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    // The text belongs to the handle and is gone after its clean-up, so it is copied into the
    // response.
    transfer.response.effective_url = effective;
  }
  return std::move(transfer.response);
}

std::string url_encode(std::string_view value) { return security::percent_encode(value, false); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The '=' is added even for an empty field, so only the first pair finds `out` empty: an empty
    // pair followed by b and 2 gives "=&b=2".
    if (!out.empty()) {
      out += '&';
    }
    out += security::percent_encode(name, true);
    out += '=';
    out += security::percent_encode(value, true);
  }
  return out;
}

}  // namespace vtrv::http
