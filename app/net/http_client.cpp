/*
 * Performs HTTP requests on a libcurl easy handle that the client keeps between calls.
 * Client::perform clears the options of the previous call, sets those of this one and lets on_body
 * and on_header fill a Transfer on its stack. A failed transfer becomes a NetworkError whose
 * Failure kind selects the wording for the user, while libcurl's own text is kept as redacted
 * detail. An HTTP error status is no failure here: it comes back as an ordinary Response.
 */
#include "app/net/http_client.hpp"

#include "app/logging/security.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace vtrv::http {
namespace {

// libcurl's global setup must come before any handle is made. call_once lets the first client on
// any thread do it while the others wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// State of one transfer, handed to both callbacks as their user pointer; it must stay alive until
// curl_easy_perform returns.
struct Transfer {
  Response response;
  std::size_t max_body = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly max_body bytes still passes. With a limit of 10 and 8 bytes held, a chunk of
  // 3 is refused whole.
  if (t->response.body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// libcurl calls this for each header line, including the status line and the closing blank one.
// Returning anything but n would abort the transfer, so lines without a colon are just passed
// over.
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
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

// Requests that only read may share a connection: should libcurl send one
// again after a reused connection died, nothing happens twice.
bool may_reuse_connection(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

// The write error that on_body's abort causes would land in `other`; perform therefore checks
// too_large before it asks here.
Failure failure_of_curl_code(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::resolve;
    case CURLE_COULDNT_CONNECT:
      return Failure::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return Failure::tls;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::too_large;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Failure::cut;
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure::encoding;
    default:
      return Failure::other;
  }
}

std::string_view failure_text(Failure kind) {
  switch (kind) {
    case Failure::timeout:
      return "Sunucu zamanında yanıt vermedi (zaman aşımı).";
    case Failure::resolve:
      return "Sunucu adresi çözülemedi.";
    case Failure::connect:
      return "Sunucuya bağlanılamadı.";
    case Failure::tls:
      return "Güvenli bağlantı kurulamadı (TLS veya sertifika hatası).";
    case Failure::too_large:
      return "Sunucunun yanıtı güvenli boyut sınırını aşıyor.";
    case Failure::cut:
      return "Sunucuyla bağlantı yarıda kesildi.";
    case Failure::encoding:
      return "Sunucu bozuk sıkıştırılmış veri gönderdi.";
    case Failure::other:
      break;
  }
  return "Sunucuyla iletişim kurulamadı.";
}

// Turkish inflects the name, so the caller supplies both forms: "Sunucu" as subject gives "Sunucu
// yanıt vermedi (zaman aşımı).", and "Sunucuya" gives "Sunucuya bağlanılamadı.".
std::string service_failure(const NetworkError& error, std::string_view name, std::string_view to_name) {
  const std::string n(name);
  const std::string to(to_name);
  switch (error.kind()) {
    case Failure::timeout:
      return n + " yanıt vermedi (zaman aşımı).";
    case Failure::resolve:
      return to + " bağlanılamadı: sunucu adresi çözülemedi.";
    case Failure::tls:
      return to + " güvenli bağlantı kurulamadı (TLS veya sertifika hatası).";
    case Failure::too_large:
      return n + " beklenenden büyük bir yanıt gönderdi.";
    case Failure::cut:
      return n + " ile bağlantı yarıda kesildi; yanıt alınamadı.";
    case Failure::encoding:
      return n + " bozuk sıkıştırılmış veri gönderdi.";
    case Failure::connect:
    case Failure::other:
      break;
  }
  return to + " bağlanılamadı.";
}

// The base message is the fixed sentence for the kind. The detail is redacted because libcurl's
// text can quote parts of the request.
NetworkError::NetworkError(Failure kind, std::string detail, bool request_sent)
    : Error(std::string(failure_text(kind))),
      kind_(kind),
      detail_(security::redact(detail)),
      request_sent_(request_sent) {}

// Sole owner of the easy handle; a copy would clean up the same handle twice.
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
  // Searched from the back, so the last of several equal names wins.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (same_name(it->name, name)) {
      return it->value;
    }
  }
  return std::nullopt;
}

// Keeps each match in order of arrival, for fields such as Set-Cookie that may be repeated and
// cannot be joined.
std::vector<std::string> Response::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (same_name(h.name, name)) {
      out.push_back(h.value);
    }
  }
  return out;
}

// Defaulted here, after Handle's definition, because destroying the handle needs the complete
// type.
Client::Client() = default;
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Also closes the connections the handle kept open. The next perform starts with a new handle.
void Client::close() { handle_.reset(); }

// Not for two threads at once on the same client, since an easy handle must not be shared during a
// transfer.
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
    // Appending returns the list's head, hence the release and reset. libcurl copies the line, but
    // not the list, which must live until the transfer ends.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  // Defaults and request headers are not merged by name: one present in both is added twice. A
  // header with an empty value is left out of the request by libcurl.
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
  // Both lists are needed: the first covers the request's own URL, the second the targets of
  // redirects.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // libcurl sends a request again, on a new connection, when a reused one
  // turns out to be closed; for a request that changes something the first
  // copy may already have been acted on. A fresh connection is never retried.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, may_reuse_connection(request.method) ? 0L : 1L);
  // A sixth redirect ends the transfer with an error, which is reported as `other`.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Limits the whole transfer, redirects included, not the idle time. libcurl takes 0 as no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  // The handle only refers to the form, so it must outlive curl_easy_perform. When there are
  // parts, request.body is not sent.
  std::unique_ptr<curl_mime, MimeFree> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(curl));
    for (const auto& part : request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, part.name.c_str());
      // The explicit size lets binary data with zero bytes through; libcurl makes its own copy.
      curl_mime_data(field, part.value.data(), part.value.size());
      if (!part.filename.empty()) {
        curl_mime_filename(field, part.filename.c_str());
      }
      if (!part.content_type.empty()) {
        curl_mime_type(field, part.content_type.c_str());
      }
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    // A form is sent as POST by default; for other methods only the method word is replaced.
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Besides sending HEAD, this tells libcurl not to wait for a body.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // The size must be set before the copy below: libcurl then takes exactly that many bytes
    // instead of stopping at the first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  // The buffer lives on this stack frame while the handle lives on, so the option is cleared after
  // the transfer on both the error and the success path.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.too_large || code != CURLE_OK) {
    // Tells the caller whether the server may have seen the request. A failed name lookup leaves
    // 0, so request_sent is false; a time-out while waiting for the answer leaves a positive size.
    long request_size = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (transfer.too_large) {
      throw NetworkError(Failure::too_large, "response body above " + std::to_string(request.max_body) + " bytes",
                         true);
    }
    // The buffer can stay empty on failure; the general text for the code then stands in.
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    throw NetworkError(failure_of_curl_code(code), detail, request_size > 0);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // After redirects, this is the status of the last response.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // The string belongs to the handle, so it is copied into the response.
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    transfer.response.effective_url = effective;
  }
  return std::move(transfer.response);
}

// For a single URL component, not a whole URL: "a b/c" becomes "a%20b%2Fc".
std::string url_encode(std::string_view value) { return security::percent_encode(value, false); }

// Order and repeated names are kept: q = "a b" and n = "1&2" give "q=a+b&n=1%262". No fields give
// an empty string.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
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
