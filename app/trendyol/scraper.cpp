// The product page reader's entry points: downloading a product page and
// reading it through the tiers in turn (embedded state, JSON-LD, meta tags).
#include "app/trendyol/scraper.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/net/safe_http.hpp"
#include "app/trendyol/scraper_internal.hpp"

#include <algorithm>

namespace vtrv::trendyol {
namespace {

using models::Product;

auto log() {
  return logging::get_logger("trendyol.scraper");
}

// A link on one of the app's short-link hosts; only a way to the product page.
bool is_short_link(const std::string& link) {
  // An exception from the parse counts as "not a short link", so fetch_product_from_url then keeps
  // the link as entered.
  try {
    const std::string host = safe_http::detail::parse_url(link).host;
    const auto& hosts = production_origins().short_link_domains;
    // The whole host has to equal a listed one; a longer name that merely ends in it does not
    // match.
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

PageRequest page_request(std::chrono::milliseconds timeout) {
  PageRequest request;
  request.timeout = timeout;
  // Only the timeout and headers are set here; max_bytes and trendyol keep their defaults, 12 MiB
  // and true.
  request.headers = {
      {"User-Agent", std::string(PAGE_USER_AGENT)},
      {"Accept-Language", std::string(PAGE_ACCEPT_LANGUAGE)},
      {"Accept", std::string(PAGE_ACCEPT)},
  };
  return request;
}

Product parse_product_page(std::string_view html, std::string_view page_url, std::string_view image_cdn) {
  // Owns the repaired bytes that the tiers view, so it has to outlive the loop. Repairing once
  // here gives every tier the valid UTF-8 it expects.
  const std::string page = scraping::repaired(html);
  struct Tier {
    const char* name;
    std::optional<Product> (*read)(std::string_view, std::string_view);
  };
  static constexpr Tier TIERS[] = {
      {"gömülü durum", &detail::read_initial_state},
      {"gömülü durum (envoy)", &detail::read_envoy_state},
      {"JSON-LD", &detail::read_json_ld},
      {"meta etiketleri", &detail::read_meta_tags},
  };
  std::optional<Product> product;
  // Array order is priority. An empty result moves on to the next tier, but a ScrapeError thrown
  // by a tier leaves the function at once, so later tiers are not tried.
  for (const Tier& tier : TIERS) {
    product = tier.read(page, image_cdn);
    if (product) {
      log()->info("Ürün sayfası okundu ({}).", tier.name);
      break;
    }
  }
  if (!product) {
    log()->warn("Ürün sayfasında ürün bilgisi bulunamadı ({} bayt).", html.size());
    throw ScrapeError(std::string(PRODUCT_NOT_FOUND));
  }
  std::string link = text::trim(text::repair_utf8(page_url));
  // Without a "?" find gives npos, which erase would reject by throwing; capping it at the size
  // makes the erase a no-op. "a/p-1?b=2" has its "?" at 5 and becomes "a/p-1".
  link.erase(std::min(link.find('?'), link.size()));
  product->url = std::move(link);
  product->source = "link";
  // Checked after the loop, so a product without images still ends the search and fails the page.
  if (product->images.empty()) {
    throw ScrapeError(std::string(NO_IMAGES));
  }
  return std::move(*product);
}

PageDownloader guarded_page_download(const ServiceOrigins* origins) {
  // The pointer is captured, not the origins themselves: a non-null `origins` has to outlive the
  // returned function.
  return [origins](const std::string& url, const PageRequest& request) {
    safe_http::Downloaded got = safe_http::download_with_address(url, {.max_bytes = request.max_bytes,
                                                                       .timeout = request.timeout,
                                                                       .headers = request.headers,
                                                                       .trendyol = request.trendyol,
                                                                       .origins = origins});
    return Page(std::move(got.body), std::move(got.url));
  };
}

Product fetch_product_from_url(std::string_view url, const FetchOptions& options) {
  const PageDownloader download = options.download ? options.download : guarded_page_download();
  const std::string link = text::trim(text::repair_utf8(url));
  Page page;
  // Only the download is inside the try. A ScrapeError from parsing therefore reaches the caller
  // without the PAGE_UNAVAILABLE prefix.
  try {
    page = download(link, page_request(options.timeout));
  } catch (const std::exception& e) {
    throw ScrapeError(std::string(PAGE_UNAVAILABLE) + security::redact(e.what()));
  } catch (...) {
    throw ScrapeError(std::string(PAGE_UNAVAILABLE) + "bilinmeyen hata.");
  }
  // A downloader that returns only bytes leaves page.url empty; the entered link is then used even
  // when it is a short one.
  return parse_product_page(page.body, is_short_link(link) && !page.url.empty() ? page.url : link, options.image_cdn);
}

}  // namespace vtrv::trendyol
