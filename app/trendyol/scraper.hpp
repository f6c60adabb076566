#pragma once
// One product from a pasted marketplace product page link, for users without
// seller API credentials. The page is downloaded in marketplace-only mode and
// read in tiers, most complete first: the legacy embedded application state,
// the current embedded state ("__envoy__SHARED_PROPS"), the JSON-LD Product
// node, and the Open Graph / Twitter meta tags. The first tier that yields a
// product wins, even when a later tier would have given more.
//
// Everything here is stateless: any thread may call any function. Only
// `fetch_product_from_url` blocks (on the injected download).

#include "app/base/error.hpp"
#include "app/base/models.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtrv::trendyol {

// The one error kind of the page reader; its message is shown to the user.
class ScrapeError : public Error {
public:
  using Error::Error;
};

// The texts of ScrapeError. A download failure is PAGE_UNAVAILABLE followed by
// the redacted failure text.
inline constexpr std::string_view PAGE_UNAVAILABLE = "Sayfa alınamadı: ";
inline constexpr std::string_view PRODUCT_NOT_FOUND =
    "Ürün bilgisi okunamadı. Trendyol sayfa yapısını değiştirmiş olabilir; Satıcı API'sini kullanmayı deneyin.";
inline constexpr std::string_view NO_IMAGES = "Üründe görsel bulunamadı.";

// What the page download asks for.
inline constexpr std::size_t MAX_PAGE_BYTES = 12'582'912;  // 12 MiB
inline constexpr std::chrono::milliseconds DEFAULT_PAGE_TIMEOUT{25'000};
inline constexpr std::string_view PAGE_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
    "Safari/537.36";
inline constexpr std::string_view PAGE_ACCEPT_LANGUAGE = "tr-TR,tr;q=0.9";
inline constexpr std::string_view PAGE_ACCEPT = "text/html,application/xhtml+xml";

// The parameters of one page download, as handed to the download function.
struct PageRequest {
  std::size_t max_bytes = MAX_PAGE_BYTES;
  std::chrono::milliseconds timeout = DEFAULT_PAGE_TIMEOUT;
  // Sent on every hop: "User-Agent", "Accept-Language", "Accept".
  std::vector<http::Header> headers;
  // Only https addresses on the marketplace's web domain (every redirect hop too).
  bool trendyol = true;
};

// The request made for a product page: the byte limit, the given timeout, the
// browser-like headers and marketplace-only mode.
PageRequest page_request(std::chrono::milliseconds timeout = DEFAULT_PAGE_TIMEOUT);

// A downloaded page: its bytes and the address they came from after any
// redirects (empty: the address asked for).
struct Page {
  // Implicit, so that a downloader may hand back the bytes alone.
  Page(std::string body_bytes = {}, std::string final_url = {})
      : body(std::move(body_bytes)), url(std::move(final_url)) {}
  std::string body;
  std::string url;
};

// Downloads `url` with the guards `request` describes and returns the page;
// any failure is thrown (its what() becomes part of the user's message). The
// program plugs in the guarded public download here.
using PageDownloader = std::function<Page(const std::string& url, const PageRequest& request)>;

// The guarded public download in marketplace-only mode (`origins` null: the
// production ones).
PageDownloader guarded_page_download(const ServiceOrigins* origins = nullptr);

struct FetchOptions {
  std::chrono::milliseconds timeout = DEFAULT_PAGE_TIMEOUT;
  // Empty: the guarded public download.
  PageDownloader download;
  std::string image_cdn = production_origins().image_cdn;
};

// Downloads the product page at `url` and reads one product from it. The
// product's `url` is the trimmed link up to its first "?": the link as
// entered, not the address reached after redirects, except for the app's
// short links (ty.gl and the like), which give way to the marketplace address
// they lead to, so that one product is one address however it was shared. Its
// `source` is "link".
// Throws ScrapeError. Blocks on the download; call it off the interface thread.
models::Product fetch_product_from_url(std::string_view url, const FetchOptions& options);

// Reads one product from a page's bytes (invalid UTF-8 is replaced, never
// refused). `page_url` becomes the product's link as above. Throws ScrapeError
// with PRODUCT_NOT_FOUND when no tier finds a product, with NO_IMAGES when the
// product has no image, and with a message naming the field when a product
// node holds a value of an unexpected type (never a half-read product).
models::Product parse_product_page(std::string_view html, std::string_view page_url,
                                   std::string_view image_cdn = production_origins().image_cdn);

namespace detail {

// Deeper JSON than this is treated like invalid JSON.
inline constexpr int MAX_JSON_DEPTH = 256;

// Each tier alone, over a page already repaired to valid UTF-8. Nothing when
// the tier finds no product; ScrapeError when the product node has a member
// of an unexpected type. `url` and `source` are left at their defaults.
std::optional<models::Product> read_initial_state(std::string_view page, std::string_view image_cdn);
std::optional<models::Product> read_envoy_state(std::string_view page, std::string_view image_cdn);
std::optional<models::Product> read_json_ld(std::string_view page, std::string_view image_cdn);
std::optional<models::Product> read_meta_tags(std::string_view page, std::string_view image_cdn);

// A price node as a number: null or missing gives 0; an object gives its
// "value", or its "amount" when "value" is missing or zero-like; text is read
// as a decimal number with "," taken as the decimal point ("1299,90" gives
// 1299.9, "1.299,90" gives 0). Throws ScrapeError naming `field` for a
// boolean, a list, or an object whose value is neither number nor text.
double price_value(const nlohmann::json* node, std::string_view field = "price");

// HTML character references decoded: every HTML5 name (with the legacy
// semicolon-less forms), decimal and hexadecimal numbers. With `in_attribute`,
// a semicolon-less name followed by "=" or a letter or digit is left alone, as
// in attribute values ("?a=1&copy=2" keeps its "&copy").
std::string decode_character_references(std::string_view text, bool in_attribute = false);

// Display text from markup: references decoded, every tag ("<", one or more
// characters other than ">", ">") replaced by a space, white space runs
// collapsed to one space, both ends trimmed.
std::string clean(std::string_view text);

}  // namespace detail

}  // namespace vtrv::trendyol
