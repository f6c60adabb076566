/*
 * Reads a seller's products from Trendyol over HTTP and turns the JSON pages into models::Product
 * values. Requests go through TrendyolClient::get, which turns bad statuses and unreadable bodies
 * into TrendyolAPIError, and map_records brings both record shapes to models::from_api.
 * load_catalogue starts with the newer lists and falls back to the flat one on 404 or 410, retries
 * failing pages, and returns what it has when a later page fails. ProductSequence goes the other
 * way, from flat to newer lists, without retries, and remembers the switch in the client's
 * use_v2_. It holds a pointer to its client, which must outlive it.
 */
#include "app/trendyol/api_client.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/net/body_excerpt.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_set>

namespace vtrv::trendyol {

// The message passes through redact before the base class stores it, so what() and the load's
// failure text carry the redacted form.
TrendyolAPIError::TrendyolAPIError(const std::string& message, std::optional<int> status,
                                   std::optional<std::chrono::seconds> retry_after)
    : Error(security::redact(message)), status_(status), retry_after_(retry_after) {}

namespace {

using json = nlohmann::json;

constexpr std::string_view MSG_MISSING_CREDENTIALS =
    "Trendyol bilgileri eksik. Satıcı ID, API Key ve API Secret gerekli.";
constexpr std::string_view MSG_BAD_CHARACTERS = "Trendyol bilgilerinde geçersiz karakter var. Değerleri kontrol edin.";
constexpr std::string_view MSG_401 = "Yetkisiz (401). API Key/Secret veya Satıcı ID hatalı.";
constexpr std::string_view MSG_403 = "Erişim reddedildi (403). Entegrasyon yetkilerini kontrol edin.";
constexpr std::string_view MSG_429 = "İstek limiti aşıldı (429). Bir süre bekleyip tekrar deneyin.";
// failure_cause compares a load's failure text with this constant to tell an unreadable answer
// from a lost connection, because neither carries a status. Throw sites must keep using the
// constant itself.
constexpr std::string_view MSG_UNEXPECTED = "Trendyol beklenmeyen bir yanıt döndü.";
// The first wait before a failing page is asked for again, doubled each time.
constexpr std::chrono::seconds FIRST_BACKOFF{1};
// A Retry-After longer than this is cut to it: the user is watching.
constexpr std::chrono::seconds LONGEST_WAIT{60};

// The sentence for an error status that has no fixed text of its own.
std::string status_message(int status) {
  // get handles 401, 403 and 429 before it comes here, so this sees the other statuses from 400
  // up: 503 takes the first sentence, 404 the second, 400 the last.
  const std::string code = std::string("(HTTP ").append(std::to_string(status)).append(")");
  if (status >= 500) {
    return "Trendyol şu an yanıt vermiyor " + code + ". Biraz sonra tekrar deneyin.";
  }
  if (status == 404 || status == 410) {
    return "Trendyol ürün listesi bulunamadı " + code +
           ". Ayarlar > Trendyol bölümündeki API adresini ve Satıcı ID'yi kontrol edin.";
  }
  return "Trendyol isteği kabul etmedi " + code + ". Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar deneyin.";
}

std::shared_ptr<spdlog::logger> logger() { return logging::get_logger("trendyol.api"); }

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes begun: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to unsigned char comes first because plain char may be signed; a byte above 0x7f
    // would then be sign-extended and spoil the bits of its neighbours. "Man" becomes 0x4D616E and
    // is written as "TWFu".
    const auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  // One or two bytes are left over. One byte gives two characters and "==", two give three
  // characters and "=", so "M" becomes "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Without this cast the bytes of a non-ASCII letter could be negative, compare below 0x20 and
    // be taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A whole number from the envelope: absent or null is 0, numbers and decimal
// texts are read, anything else means the answer is not what the API sends.
long long whole_number(const json& envelope, const char* key) {
  const auto it = envelope.find(key);
  if (it == envelope.end() || it->is_null()) {
    return 0;
  }
  if (it->is_number_integer()) {
    return it->get<long long>();
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The bound lies just under 2^63 (about 9.22e18), since converting a double outside the range
    // of long long is undefined. The fraction is dropped: 12.9 reads as 12.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
      return static_cast<long long>(std::trunc(d));
    }
  } else if (it->is_string()) {
    const std::string s = text::trim(it->get<std::string>());
    // At most 18 digits, which fit a long long, so stoll cannot go out of range. A sign or a
    // decimal point is refused: "-5" and "1.5" both end in the throw below.
    if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoll(s);
    }
  }
  throw TrendyolAPIError(std::string(MSG_UNEXPECTED));
}

// The records of a page; absent or null is an empty page.
const json& page_content(const json& envelope) {
  // Static because the function returns a reference, which must outlive the call. In the normal
  // case the reference points into the envelope, so callers have to keep the envelope alive while
  // they read the records.
  static const json empty = json::array();
  const auto it = envelope.find("content");
  if (it == envelope.end() || it->is_null()) {
    return empty;
  }
  if (!it->is_array()) {
    throw TrendyolAPIError(std::string(MSG_UNEXPECTED));
  }
  return *it;
}

// One variant of a newer-list record in the shape of a flat record, so that the
// one mapping (`from_api`) reads both: what is sold (barcode, stock code,
// prices, stock, link) comes from the variant, what describes it from the
// content. Values of the wrong type are passed on for `from_api` to refuse.
json flat_record(const json& content, const json& variant) {
  // The ModelError is caught per variant in map_records, so a malformed variant costs that variant
  // and not its siblings.
  if (!content.is_object() || !variant.is_object()) {
    throw models::ModelError("Ürün kaydı bir JSON nesnesi değil.");
  }
  json record = json::object();
  const auto copy = [&record](const json& from, const char* key, const char* as) {
    // An absent key stays absent in the flat record, while a null is copied as null; from_api sees
    // the difference.
    if (const auto it = from.find(key); it != from.end()) {
      record[as] = *it;
    }
  };
  const auto named = [&record](const json& from, const char* key, const char* as) {
    if (const auto it = from.find(key); it != from.end()) {
      // An object such as {"id": 1, "name": "X"} is reduced to "X", a plain value is taken as it
      // is, and an object without a name becomes null.
      record[as] = it->is_object() ? it->value("name", json()) : *it;
    }
  };
  copy(content, "title", "title");
  named(content, "brand", "brand");
  named(content, "category", "categoryName");
  copy(content, "description", "description");
  copy(content, "images", "images");
  copy(content, "productMainId", "productMainId");
  copy(variant, "barcode", "barcode");
  copy(variant, "stockCode", "stockCode");
  copy(variant, "productUrl", "productUrl");
  // Prices and stock sit one level deeper in a variant than in a flat record. When the nested
  // object is missing, its keys are left out rather than set to zero.
  if (const auto price = variant.find("price"); price != variant.end() && price->is_object()) {
    copy(*price, "salePrice", "salePrice");
    copy(*price, "listPrice", "listPrice");
  }
  if (const auto stock = variant.find("stock"); stock != variant.end() && stock->is_object()) {
    copy(*stock, "quantity", "quantity");
  }
  return record;
}

// The first parameter is introduced by '?', later ones by '&': page 0 and size 1 give
// "?page=0&size=1". No parameters give an empty string. The address it is appended to must not
// have a query of its own.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    out += out.empty() ? '?' : '&';
    out += http::url_encode(name);
    out += '=';
    out += http::url_encode(value);
  }
  return out;
}

// Turns the records of one page into products, appended to `out`; a record
// that fails to map is logged and skipped.
void map_records(const json& content, bool v1, const std::string& cdn, std::deque<models::Product>& out) {
  // A flat record gives at most one product, a newer record one per variant that maps, so the
  // number of products added can be smaller or larger than the number of records. Errors other
  // than ModelError are not caught and end the page.
  for (const json& record : content) {
    try {
      if (v1) {
        out.push_back(models::from_api(record, cdn));
        continue;
      }
      const auto variants = record.is_object() ? record.find("variants") : record.end();
      if (!record.is_object() || variants == record.end() || !variants->is_array()) {
        throw models::ModelError("Ürün kaydında \"variants\" listesi yok.");
      }
      for (const json& variant : *variants) {
        // The inner try keeps the other variants of a record when one fails; the outer one deals
        // with a record that has no variant list at all.
        try {
          out.push_back(models::from_api(flat_record(record, variant), cdn));
        } catch (const models::ModelError& e) {
          logger()->warn("Ürün kaydı çözümlenemedi: {}", e.what());
        }
      }
    } catch (const models::ModelError& e) {
      logger()->warn("Ürün kaydı çözümlenemedi: {}", e.what());
    }
  }
}

std::string page_token(const json& envelope) {
  // A missing token and one that is not a string both come back empty, which the walks read as
  // having no token to continue with.
  const auto token = envelope.find("nextPageToken");
  return token != envelope.end() && token->is_string() ? token->get<std::string>() : std::string();
}

// A Retry-After header in seconds; a date or anything else is not used.
std::optional<std::chrono::seconds> retry_after(const http::Response& response) {
  const auto value = response.header("Retry-After");
  if (!value) {
    return std::nullopt;
  }
  const std::string s = text::trim(*value);
  // Six digits at most keep stol far from overflow. The value is not shortened here: "120" is
  // returned as 120 seconds, and load_catalogue cuts it to LONGEST_WAIT.
  if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::chrono::seconds(std::stol(s));
}

// Failures worth asking again for: no answer, a garbled answer, the rate
// limit and the server's own troubles.
bool retryable(const TrendyolAPIError& error) {
  // An error without a status comes from get when the connection failed or the body was not a JSON
  // object; both may pass, so they are retried. A 401 or 404 would give the same answer again and
  // is not.
  const auto status = error.status();
  return !status || *status == 408 || *status == 429 || (*status >= 500 && *status <= 599);
}

// Why a load stopped early, as the middle of the summary sentence.
std::string failure_cause(const CatalogueLoad& load) {
  const auto status = load.failure_status;
  // This test has to precede the general one for a missing status, which would otherwise report an
  // unreadable answer as no answer.
  if (!status && load.failure == MSG_UNEXPECTED) {
    return "Trendyol listenin devamını okunabilir biçimde vermedi";
  }
  if (!status) {
    // A time-out or a lost connection; the detail is in the log.
    return "Trendyol'dan birkaç denemede de yanıt alınamadı";
  }
  if (*status == 429) {
    return "Trendyol istek limiti birkaç denemede de aşıldı";
  }
  if (*status >= 500) {
    return std::string("Trendyol sunucusu birkaç denemede de hata verdi (HTTP ").append(std::to_string(*status)) + ")";
  }
  return std::string("Trendyol bir sayfayı reddetti (HTTP ").append(std::to_string(*status)) + ")";
}

}  // namespace

std::string count_text(long long n) {
  const bool negative = n < 0;
  std::string digits = std::to_string(negative ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in wherever the digits still to come are a multiple of three: 1234567 becomes
    // "1.234.567". The test for i > 0 prevents a leading dot in "123".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += '.';
    }
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string CatalogueLoad::summary() const {
  // Counts the products kept, which can differ from the records read and from the total the
  // service announced.
  const std::string count = count_text(static_cast<long long>(progress.products));
  if (changes_only) {
    switch (end) {
      case LoadEnd::complete:
        return progress.products == 0
                   ? std::string("Ürünler güncel; son yüklemeden bu yana değişen ürün yok.")
                   : std::string(count).append(" ürün güncellendi (son yüklemeden bu yana değişenler).");
      case LoadEnd::cancelled:
        return std::string("Yenileme iptal edildi; ")
            .append(count)
            .append(" değişen ürün alındı, kalanlar için yeniden yenileyin.");
      // Both cases leave the switch and share the sentence below, which picks its cause by the end
      // state.
      case LoadEnd::capped:
      case LoadEnd::failed:
        break;
    }
    return std::string(count)
        .append(" değişen ürün alındı; yenileme yarıda kaldı: ")
        .append(end == LoadEnd::failed ? failure_cause(*this) : std::string("liste çok uzun"))
        .append(", biraz sonra yeniden yenileyin.");
  }
  switch (end) {
    case LoadEnd::complete:
      return count + " ürün yüklendi.";
    case LoadEnd::cancelled:
      return std::string("Yükleme iptal edildi; ").append(count).append(" ürün alındı, liste eksik.");
    case LoadEnd::capped:
      return std::string("İlk ")
          .append(count)
          .append(" ürün yüklendi; liste burada kesildi")
          .append(progress.total > 0
                      ? std::string(", Trendyol ").append(count_text(progress.total)).append(" ürün bildiriyor.")
                      : std::string("."));
    case LoadEnd::failed:
      break;
  }
  return std::string(count)
      .append(" ürün alındı; liste eksik: ")
      .append(failure_cause(*this))
      .append(", biraz sonra ürünleri yeniden yükleyin.");
}

std::vector<BaseUrl> base_urls(const ServiceOrigins& origins) {
  // The order matters: the constructor takes the first entry when no base address is given. The
  // "/integration/" in it is what products_url and v2_url look for to recognise the gateway.
  return {{"apigw (yeni)", origins.seller_api_gateway + "/integration/product"},
          {"sapigw (eski)", origins.seller_api_legacy + "/sapigw"}};
}

// ---------------------------------------------------------------------------

TrendyolClient::TrendyolClient(std::string_view seller_id, std::string_view api_key, std::string_view api_secret,
                               ClientOptions options)
    : seller_id_(text::trim(seller_id)),
      timeout_(options.timeout),
      origins_(options.origins != nullptr ? *options.origins : production_origins()) {
  const std::string key = text::trim(api_key);
  const std::string secret = text::trim(api_secret);
  // Checked after trimming, so a value of blanks counts as missing.
  if (seller_id_.empty() || key.empty() || secret.empty()) {
    throw TrendyolAPIError(std::string(MSG_MISSING_CREDENTIALS));
  }
  // The seller id goes into a header and a path: a line break would add headers.
  if (has_control(seller_id_)) {
    // Key and secret need no such check, because they enter the header as Base64, whose alphabet
    // has no line break.
    throw TrendyolAPIError(std::string(MSG_BAD_CHARACTERS));
  }
  std::string base = text::trim(options.base_url);
  if (base.empty()) {
    base = base_urls(origins_).front().url;
  }
  // The paths appended later begin with a slash, so trailing ones are removed to avoid a double
  // slash.
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  base_url_ = std::move(base);

  // Basic authentication sends the Base64 of "key:secret". The token can be decoded back into
  // both, which is why it is registered as a secret next to them, before any request is made.
  const std::string token = base64(key + ":" + secret);
  // The settings screen tests values that are not saved (and so not registered) yet.
  security::register_session_secrets({key, secret, token});
  http_.set_default_headers({{"Authorization", "Basic " + token},
                             {"User-Agent", seller_id_ + " - SelfIntegration"},
                             {"Accept", "application/json"}});
}

TrendyolClient::~TrendyolClient() = default;

void TrendyolClient::close() {
  http_.close();
}

std::string TrendyolClient::products_url() const {
  // The gateway addresses a seller under "/sellers/", the older service under "/suppliers/". The
  // id is encoded so that a slash in it cannot add a path segment.
  const bool gateway = base_url_.find("/integration/") != std::string::npos;
  return base_url_ + (gateway ? "/sellers/" : "/suppliers/") + http::url_encode(seller_id_) + "/products";
}

std::string TrendyolClient::v2_url(bool approved) const {
  // The newer lists exist on the gateway only; an older base address shares
  // the seller's credentials with it.
  const std::string base = base_url_.find("/integration/") != std::string::npos
                               ? base_url_
                               : origins_.seller_api_gateway + "/integration/product";
  return base + "/sellers/" + http::url_encode(seller_id_) + "/products/" + (approved ? "approved" : "unapproved");
}

bool TrendyolClient::switch_to_v2(const TrendyolAPIError& error) {
  // An error without a status compares unequal to both numbers and so returns false.
  if (error.status() != 404 && error.status() != 410) {
    return false;
  }
  // The flag belongs to the client, so sequences created later begin with the newer lists at once.
  // The check also limits the log line to the first switch; the result is true either way.
  if (!use_v2_) {
    use_v2_ = true;
    logger()->info("Trendyol V1 ürün listesi yanıt vermiyor (HTTP {}); yeni (V2) ürün listeleri kullanılıyor.",
                   *error.status());
  }
  return true;
}

// Sends one GET and returns the JSON object in its body. It does not retry; load_catalogue does
// that around it, while the other callers let the first failure count.
json TrendyolClient::get(const std::string& url, const Params& params) {
  http::Response response;
  try {
    response = http_.perform({.url = url + query_string(params), .timeout = timeout_, .follow_redirects = true});
  } catch (const http::NetworkError& e) {
    logger()->warn("GET {} yanıtsız kaldı: {}", url, e.detail());
    throw TrendyolAPIError(http::service_failure(e, "Trendyol", "Trendyol'a"));
  }
  const int status = static_cast<int>(response.status);
  switch (status) {
    case 401:
      throw TrendyolAPIError(std::string(MSG_401), 401);
    case 403:
      throw TrendyolAPIError(std::string(MSG_403), 403);
    case 429:
      throw TrendyolAPIError(std::string(MSG_429), 429, retry_after(response));
    default:
      break;
  }
  // The 4xx and 5xx statuses without a case above end here. A Retry-After is passed on for them
  // too, so a 503 can set the waiting time just as a 429 does.
  if (status >= 400) {
    // The answer's body (a gateway's HTML page, a JSON envelope) is for the
    // log; the user gets a sentence that names the cause.
    // A retired list answers 404 or 410, which the walk handles by switching
    // lists: no warning for that.
    const auto level = status == 404 || status == 410 ? spdlog::level::info : spdlog::level::warn;
    logger()->log(level, "GET {} HTTP {}: {}", url, status, http::body_excerpt(response.body));
    throw TrendyolAPIError(status_message(status), status, retry_after(response));
  }
  // With the last argument false, the parser reports bad input as a discarded value instead of
  // throwing its own exception type. Arrays and plain values are refused as well, since the
  // callers look up keys in the result.
  json data = json::parse(response.body, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    throw TrendyolAPIError(std::string(MSG_UNEXPECTED));
  }
  return data;
}

long long TrendyolClient::v2_total(bool approved) {
  // One record is the smallest page that can be asked for here; the count is read from the
  // envelope and the record is ignored.
  return whole_number(get(v2_url(approved), {{"page", "0"}, {"size", "1"}}), "totalElements");
}

std::string TrendyolClient::test_connection() {
  // The list's own count, never a walk over its pages: a large catalogue is
  // counted in two small calls, the way a load announces it.
  long long total = 0;
  bool counted = false;
  try {
    // Both counts must arrive. If the second request answers 404, the exception leaves total at 0
    // and the flat list is asked instead of showing half a count.
    total = v2_total(true) + v2_total(false);
    counted = true;
  } catch (const TrendyolAPIError& e) {
    if (e.status() != 404 && e.status() != 410) {
      throw;
    }
    logger()->info("Trendyol yeni (V2) ürün listeleri yanıt vermiyor (HTTP {}); V1 ürün listesi soruluyor.",
                   *e.status());
  }
  // Asked outside the try block, so a failure of the flat list reaches the caller as it is.
  if (!counted) {
    total = whole_number(get(products_url(), {{"page", "0"}, {"size", "1"}}), "totalElements");
  }
  return "Bağlantı başarılı. Hesapta " + count_text(total) + " ürün görünüyor.";
}

CatalogueLoad TrendyolClient::load_catalogue(CatalogueQuery query) {
  using namespace std::chrono_literals;
  CatalogueLoad load;
  // Without a callback the load cannot be cancelled.
  const auto cancelled = [&query] { return query.cancelled && query.cancelled(); };
  const auto sleep = [&](std::chrono::milliseconds wait) {
    if (query.sleep) {
      query.sleep(wait);
      return;
    }
    // Waits in slices of at most 100 ms, so a cancel during a long wait is noticed quickly. The
    // steady clock keeps the wait correct when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!cancelled()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        break;
      }
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 100ms));
    }
  };
  // One page, asked again after a failure that may pass; nothing when the
  // load was cancelled while waiting.
  const auto get_page = [&](const std::string& url, const Params& params) -> std::optional<json> {
    for (int attempt = 0;; ++attempt) {
      try {
        return get(url, params);
      } catch (const TrendyolAPIError& e) {
        // The first request is attempt 0, so retries = 3 allows four requests in all before the
        // error is passed on.
        if (!retryable(e) || attempt >= query.retries) {
          throw;
        }
        // Without a Retry-After the waits are 1, 2, 4, 8, 16 and 32 seconds and stay at 32,
        // because the shift stops at 5. A Retry-After replaces that step, and LONGEST_WAIT cuts
        // either one: 120 becomes 60.
        const std::chrono::seconds wait =
            std::min(e.retry_after().value_or(FIRST_BACKOFF * (1 << std::min(attempt, 5))), LONGEST_WAIT);
        logger()->warn("Trendyol sayfası alınamadı ({}); {} sn sonra yeniden denenecek ({}/{}).", e.what(),
                       wait.count(), attempt + 1, query.retries);
        sleep(wait);
        if (cancelled()) {
          return std::nullopt;
        }
      }
    }
  };

  struct List {
    // The filled-in address of the list, without its query.
    std::string url;
    bool v1;
    Params filter;  // a refresh's date filter
  };
  load.changes_only = query.changed_since.has_value();
  std::string since;
  // Milliseconds since the clock's epoch, as text for startDate. An empty text means a full load
  // in the code below.
  if (query.changed_since) {
    since = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(query.changed_since->time_since_epoch()).count());
  }
  // A refresh walks each newer list once per kind of change.
  const auto v2_lists = [&](bool approved) {
    std::vector<List> out;
    if (since.empty()) {
      out.push_back({v2_url(approved), false, {}});
    } else {
      // With no approval filter a refresh therefore walks four lists: approved and unapproved, by
      // content change and by variant change.
      for (const char* kind : {"CONTENT_MODIFIED_DATE", "VARIANT_MODIFIED_DATE"}) {
        out.push_back({v2_url(approved), false, {{"dateQueryType", kind}, {"startDate", since}}});
      }
    }
    return out;
  };
  std::vector<List> lists;
  if (!query.approved.has_value() || *query.approved) {
    std::ranges::move(v2_lists(true), std::back_inserter(lists));
  }
  if (!query.approved.has_value() || !*query.approved) {
    std::ranges::move(v2_lists(false), std::back_inserter(lists));
  }
  // The keys already taken, so that a product changed in both ways (or on
  // two lists) arrives once in a refresh.
  std::unordered_set<std::string> seen;
  const std::string& cdn = origins_.image_cdn;
  // Pages received over all lists. While it is 0, a failure may still lead to the flat list or be
  // thrown; afterwards it ends the load with the products already taken.
  std::size_t pages_read = 0;
  std::deque<models::Product> arrived;

  // Only records how the load ended. The caller must still break out of the page loop; the outer
  // loop then stops because end is no longer complete.
  const auto stop = [&](LoadEnd end, const TrendyolAPIError* error) {
    load.end = end;
    if (error != nullptr) {
      load.failure = error->what();
      load.failure_status = error->status();
      logger()->warn("Trendyol ürün listesi yarıda kaldı: {}", error->what());
    }
  };

  for (std::size_t l = 0; l < lists.size() && load.end == LoadEnd::complete; ++l) {
    // A copy, because the fallback below replaces the whole vector while this entry is in use.
    const List list = lists[l];
    const int size = list.v1 ? std::max(1, query.v1_page_size) : V2_MAX_PAGE_SIZE;
    std::string token;
    long long list_total = 0;
    long long list_records = 0;
    for (int page = 0;; ++page) {
      if (cancelled()) {
        stop(LoadEnd::cancelled, nullptr);
        break;
      }
      Params params;
      // Numbered pages are used while the whole page lies inside the window. With a size of 100
      // and a window of 10000, pages 0 to 99 go by number and page 100 needs a token. The cast
      // keeps the product out of int range trouble.
      if (!list.v1 && static_cast<long long>(page + 1) * size > query.v2_window) {
        if (token.empty()) {
          // Without a token the rest of the list cannot be asked for; when
          // the list announced more, the load is incomplete and says so.
          if (list_records < list_total) {
            logger()->warn("Trendyol sayfa anahtarı (nextPageToken) vermedi; {} / {} kayıt alındı.", list_records,
                           list_total);
            const TrendyolAPIError missing{std::string(MSG_UNEXPECTED)};
            stop(LoadEnd::failed, &missing);
          }
          break;
        }
        // The token came with the page before, so pages past the window can only be read in
        // sequence.
        params = {{"size", std::to_string(size)}, {"nextPageToken", token}};
      } else {
        params = {{"page", std::to_string(page)}, {"size", std::to_string(size)}};
      }
      // The newer lists have the approval state in their address; the flat list takes it as a
      // parameter.
      if (list.v1 && query.approved.has_value()) {
        params.emplace_back("approved", *query.approved ? "true" : "false");
      }
      params.insert(params.end(), list.filter.begin(), list.filter.end());

      std::optional<json> data;
      try {
        data = get_page(list.url, params);
      } catch (const TrendyolAPIError& e) {
        // A 404 or 410 counts as a missing list only before the first page. Later, or from the
        // flat list itself, it is an ordinary failure.
        if (pages_read == 0 && !list.v1 && (e.status() == 404 || e.status() == 410)) {
          // The newer lists are not offered here: the flat list, filtered by
          // approval as the user asked.
          logger()->info("Trendyol yeni (V2) ürün listeleri yanıt vermiyor (HTTP {}); V1 ürün listesi okunuyor.",
                         *e.status());
          // Replaces all planned lists, since the flat one covers both approval states unless the
          // parameter narrows it.
          lists = {{products_url(), true, {}}};
          if (!since.empty()) {
            lists.front().filter = {{"dateQueryType", "LAST_MODIFIED_DATE"}, {"startDate", since}};
          }
          // The loop's ++l wraps this largest unsigned value round to 0, which is defined for
          // unsigned types.
          l = static_cast<std::size_t>(-1);  // the outer loop starts over with the flat list
          load.used_v1 = true;
          break;
        }
        if (pages_read == 0) {
          throw;  // nothing arrived: the load failed as a whole
        }
        stop(LoadEnd::failed, &e);
        break;
      }
      // get_page returns nothing in one case: the load was cancelled during a wait between
      // attempts.
      if (!data) {
        stop(LoadEnd::cancelled, nullptr);
        break;
      }
      ++pages_read;
      const json& content = page_content(*data);
      // The total is taken from the first page of a list, so it is added once per list. In a
      // refresh a product can be announced by several lists, and the sum may exceed the products
      // that arrive.
      if (page == 0) {
        list_total = whole_number(*data, "totalElements");
        load.progress.total += list_total;
      }
      if (!list.v1) {
        // Kept from numbered pages too, because the last of them supplies the token for the first
        // page past the window.
        token = page_token(*data);
      }
      arrived.clear();
      map_records(content, list.v1, cdn, arrived);
      if (load.changes_only) {
        // insert reports false for a key already present, so the later copy is dropped, also
        // within one page. A full load does not filter this way.
        std::erase_if(arrived, [&seen](const models::Product& p) { return !seen.insert(p.key()).second; });
      }
      load.progress.records += content.size();
      list_records += static_cast<long long>(content.size());
      // The inner min keeps the unsigned subtraction from wrapping. With a limit of 50 and 48
      // products held, room is 2 and the rest of the page is left behind.
      const std::size_t room = query.max_products - std::min(query.max_products, load.products.size());
      const std::size_t taken = std::min(room, arrived.size());
      std::move(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(taken),
                std::back_inserter(load.products));
      load.progress.products = load.products.size();
      if (query.on_progress) {
        query.on_progress(load.progress);
      }
      const long long total_pages = whole_number(*data, "totalPages");
      // A totalPages of 0 or none means the count is unknown, and the list then ends at its first
      // empty page. With totalPages 3, page index 2 is the last.
      const bool list_ended = content.empty() || (total_pages != 0 && page + 1 >= total_pages);
      // Reaching the limit counts as capped only if something was left out: products of this page,
      // further pages or further lists. Exactly 50 products with a limit of 50 on the last page
      // still end as complete.
      if (load.products.size() >= query.max_products &&
          (taken < arrived.size() || !list_ended || l + 1 < lists.size())) {
        stop(LoadEnd::capped, nullptr);
        break;
      }
      if (list_ended) {
        break;
      }
    }
  }
  logger()->info("Trendyol'dan {} ürün alındı ({} / {} kayıt).", load.products.size(), load.progress.records,
                 load.progress.total);
  return load;
}

std::optional<models::Product> TrendyolClient::find_by_barcode(std::string_view barcode) {
  const std::string wanted = text::trim(barcode);
  // An empty barcode would send a request that filters nothing, so it returns before any call.
  if (wanted.empty()) {
    return std::nullopt;
  }
  // A barcode names one variant; a small page holds its content whole.
  const Params params = {{"page", "0"}, {"size", "10"}, {"barcode", wanted}};
  const auto match = [&](const json& data, bool v1) -> std::optional<models::Product> {
    std::deque<models::Product> products;
    map_records(page_content(data), v1, origins_.image_cdn, products);
    for (auto& product : products) {
      // A newer record brings all its variants, so the one with exactly this barcode is picked
      // from them.
      if (product.barcode == wanted) {
        return std::move(product);
      }
    }
    return std::nullopt;
  };
  try {
    // The unapproved list is asked only when the approved one has no match, so a barcode found in
    // the first costs one request.
    if (auto found = match(get(v2_url(true), params), false)) {
      return found;
    }
    return match(get(v2_url(false), params), false);
  } catch (const TrendyolAPIError& e) {
    // Only a missing list leads on to the flat one; other errors, such as a 401, go to the caller.
    if (e.status() != 404 && e.status() != 410) {
      throw;
    }
    logger()->info("Trendyol yeni (V2) ürün listeleri yanıt vermiyor (HTTP {}); barkod V1 ürün listesinde aranıyor.",
                   *e.status());
  }
  return match(get(products_url(), params), true);
}

ProductSequence TrendyolClient::iter_products(ProductQuery query) {
  // No request is made here; the first call of next() on the sequence makes it.
  return ProductSequence(*this, std::move(query));
}

std::vector<models::Product> TrendyolClient::fetch_products(FetchQuery query) {
  std::vector<models::Product> out;
  std::function<void(std::size_t)> on_page;
  if (query.on_progress) {
    // The walk reports the size of each page, while the caller wants a running total, so the
    // lambda carries the sum. It is cut to the limit: pages of 40 with a limit of 50 report 40,
    // then 50.
    on_page = [received = std::size_t{0}, limit = query.limit, report = query.on_progress](std::size_t n) mutable {
      received += n;
      report(std::min(received, limit));
    };
  }
  ProductSequence walk = iter_products({.approved = query.approved,
                                        .page_size = query.page_size,
                                        .barcode = std::move(query.barcode),
                                        .on_page = std::move(on_page)});
  // A limit of 0 makes no request. An error thrown by next() also loses the products collected so
  // far, unlike in load_catalogue.
  while (out.size() < query.limit) {
    auto product = walk.next();
    if (!product) {
      break;
    }
    out.push_back(std::move(*product));
  }
  logger()->info("Trendyol'dan {} ürün alındı.", out.size());
  return out;
}

// ---------------------------------------------------------------------------

ProductSequence::ProductSequence(TrendyolClient& client, ProductQuery query)
    : client_(&client), query_(std::move(query)) {
  // At least 1, because start_v2 divides by the page size derived from it.
  query_.page_size = std::max(1, query_.page_size);
  list_ = List::v1;
  page_size_ = query_.page_size;
  max_pages_ = query_.max_pages;
  if (client_->use_v2_) {
    start_v2();
  }
}

void ProductSequence::start_v2() {
  // Which newer lists the approval filter covers, in order.
  std::vector<List> lists;
  if (!query_.approved.has_value() || *query_.approved) {
    lists.push_back(List::v2_approved);
  }
  if (!query_.approved.has_value() || !*query_.approved) {
    lists.push_back(List::v2_unapproved);
  }
  // The vector holds at least one list: both without a filter, otherwise the one the filter names.
  // So front() is valid.
  list_ = lists.front();
  later_lists_.assign(lists.begin() + 1, lists.end());
  // Smaller pages, more of them: the walk still covers as many products.
  page_size_ = std::min(query_.page_size, V2_MAX_PAGE_SIZE);
  // The page limit is converted by rounding up: 5 pages of 250 cover 1250 products, which takes 13
  // pages if the size is cut to 100. The result applies to each list separately, because the page
  // number restarts with every list.
  const long long covered = static_cast<long long>(query_.page_size) * std::max(0, query_.max_pages);
  max_pages_ = static_cast<int>((covered + page_size_ - 1) / page_size_);
  page_ = 0;
  next_page_token_.clear();
  list_done_ = false;
}

std::optional<models::Product> ProductSequence::next() {
  // A loop, not a single fetch: a page whose records all failed to map leaves the queue empty
  // although the list goes on.
  while (pending_.empty()) {
    // Reached only with an empty queue, so the last page of a list is handed out before the next
    // list begins. After the last list this state stays, and further calls return nothing again.
    if (list_done_) {
      if (later_lists_.empty()) {
        return std::nullopt;
      }
      list_ = later_lists_.front();
      later_lists_.erase(later_lists_.begin());
      page_ = 0;
      next_page_token_.clear();
      list_done_ = false;
    }
    if (!fetch_page()) {
      list_done_ = true;
    }
  }
  models::Product product = std::move(pending_.front());
  pending_.pop_front();
  yielded_any_ = true;
  return product;
}

// Requests the current page and queues its products. False when the list has
// ended (page limit reached, empty page).
bool ProductSequence::fetch_page() {
  // Also ends the list at once when max_pages_ is 0.
  if (page_ >= max_pages_) {
    return false;
  }
  TrendyolClient& client = *client_;
  const bool v1 = list_ == List::v1;
  TrendyolClient::Params params;
  if (!v1 && static_cast<long long>(page_) * page_size_ >= V2_PAGE_WINDOW) {
    if (next_page_token_.empty()) {
      return false;
    }
    params = {{"size", std::to_string(page_size_)}, {"nextPageToken", next_page_token_}};
  } else {
    params = {{"page", std::to_string(page_)}, {"size", std::to_string(page_size_)}};
  }
  if (v1 && query_.approved.has_value()) {
    params.emplace_back("approved", *query_.approved ? "true" : "false");
  }
  if (!query_.barcode.empty()) {
    params.emplace_back("barcode", query_.barcode);
  }

  json data;
  try {
    data = client.get(v1 ? client.products_url() : client.v2_url(list_ == List::v2_approved), params);
  } catch (const TrendyolAPIError& e) {
    // A retired list answers the very first call; later failures are real ones.
    if (v1 && page_ == 0 && !yielded_any_ && client.switch_to_v2(e)) {
      // start_v2 moves list_ to a newer list, so the repeated call no longer meets the condition
      // above and the recursion goes one level deep.
      start_v2();
      return fetch_page();
    }
    throw;
  }

  const json& content = page_content(data);
  if (content.empty()) {
    return false;
  }
  // Read before the records are queued, so an unreadable page count throws without leaving
  // products of this page in the queue.
  const long long total_pages = whole_number(data, "totalPages");
  if (!v1) {
    next_page_token_ = page_token(data);
  }
  const std::size_t before = pending_.size();
  map_records(content, v1, client.origins_.image_cdn, pending_);
  if (query_.on_page) {
    // Reports the products mapped from this page, not its records; skipped records are not
    // counted.
    query_.on_page(pending_.size() - before);
  }
  ++page_;
  // False on the last page even though its products were just queued; next() hands them out before
  // it acts on the flag. An unknown page count keeps the list going until an empty page or the
  // page limit.
  return !(total_pages != 0 && page_ >= total_pages);
}

}  // namespace vtrv::trendyol
