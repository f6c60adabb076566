#pragma once
// A realistic fake seller catalogue for screens, tests and benchmarks: seller
// API records with Turkish titles, brands, categories, prices, discounts,
// barcodes and several photos each; the photos themselves, drawn on request
// (product_photos.hpp); a loopback image CDN that serves them at full size and
// as "/mnresize/<w>/<h>/" variants, with optional added latency and counts of
// requests and bytes; and a loopback storefront with a product page per
// product for the link reader. The records go to FakeSellerApi unchanged.
//
// Everything is deterministic: the same options give the same catalogue.
#include "app/base/models.hpp"
#include "app/content/images.hpp"
#include "app/trendyol/scraper.hpp"

#include "tests/support/fake_server.hpp"
#include "tests/support/product_photos.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vtrv::test {

// The origin in the catalogue's image addresses: a reserved name that never
// resolves. The fetch function of FakeImageCdn sends its GETs to loopback.
inline constexpr std::string_view FAKE_CDN_ORIGIN = "https://cdn.vitrova.test";
// Product page links are the marketplace's own form; FakeStorefront's page
// download sends their GETs to loopback.
inline constexpr std::string_view STOREFRONT_ORIGIN = "https://www.trendyol.com";

struct CatalogueOptions {
  std::size_t count = 500;
  std::uint32_t seed = 20251103;
  std::string cdn_origin{FAKE_CDN_ORIGIN};
  // Every n-th product comes without photos, as some real records do (0: none).
  std::size_t imageless_every = 57;
  // Every n-th product is still waiting for the marketplace's approval
  // (0: none); with the default 500 products, 475 are approved.
  std::size_t unapproved_every = 20;
};

class FakeCatalogue {
public:
  explicit FakeCatalogue(CatalogueOptions options = {});

  // Seller API V1 records, in catalogue order (colour variants of one model
  // side by side).
  const std::vector<nlohmann::json>& records() const { return records_; }
  // The same records as the seller API client maps them; `approved_only`
  // leaves out those the approval filter of the seller API leaves out.
  std::vector<models::Product> products(bool approved_only = false) const;
  std::size_t size() const { return records_.size(); }
  const std::string& cdn_origin() const { return options_.cdn_origin; }

  // The photo at a path below the CDN origin ("/ty1602/prod/QC/.../1_org_zoom.jpg");
  // null for a path the catalogue does not have.
  const PhotoSpec* photo(std::string_view path) const;
  // The product page link of a record ("https://www.trendyol.com/<marka>/<ürün>-p-<id>").
  std::string page_url(std::size_t index) const;
  // The HTML of the page at a path below the storefront origin (JSON-LD and
  // Open Graph tags, as the marketplace's pages carry them); nothing for an
  // unknown path. `sale_price` replaces the record's price on the page.
  std::optional<std::string> page(std::string_view path, std::optional<double> sale_price = std::nullopt) const;

 private:
  CatalogueOptions options_;
  std::vector<nlohmann::json> records_;
  std::unordered_map<std::string, PhotoSpec> photos_;
  std::unordered_map<std::string, std::size_t> pages_;
};

// What the CDN has served since the last reset. Bytes are body bytes.
struct CdnCounts {
  std::size_t requests = 0;
  std::size_t variant_requests = 0;
  std::size_t full_requests = 0;
  std::size_t failed_requests = 0;  // answered 404
  std::size_t bytes = 0;
  std::size_t variant_bytes = 0;
  std::size_t full_bytes = 0;
};

// The image CDN on loopback. A variant "/mnresize/<w>/<h>/<path>" is the photo
// fitted inside w × h ("-" for either side: any), as the real CDN makes it.
class FakeImageCdn {
public:
  // Borrows the catalogue, which must outlive the server.
  explicit FakeImageCdn(const FakeCatalogue& catalogue);
  ~FakeImageCdn();
  FakeImageCdn(const FakeImageCdn&) = delete;
  FakeImageCdn& operator=(const FakeImageCdn&) = delete;

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  std::string loopback_origin() const { return server_.origin(); }

  // Waited before every answer. Any thread.
  void set_latency(std::chrono::milliseconds latency) { latency_ = latency; }
  // Bodies sent at most this fast, as over a real line (0: as fast as
  // loopback goes). Any thread.
  void set_bandwidth(std::size_t bytes_per_second) { bandwidth_ = bytes_per_second; }
  // Every variant request answers 404 (the full images still work).
  void fail_variants(bool fail) { fail_variants_ = fail; }
  // Requests for this path (full size and variants) answer 404.
  void fail_path(const std::string& path);

  CdnCounts counts() const;
  // Request targets ("/mnresize/120/160/ty1602/..."), in arrival order.
  std::vector<std::string> requested() const;
  void reset_counts();

  // Draws the pictures behind these addresses (full or variant) ahead of the
  // requests, so a measurement sees the network and not the drawing.
  void prepare(const std::vector<std::string>& urls);

  // The guarded download of product images (its limits, time-out and
  // header), with only the GET sent here and the CDN's name resolved to a
  // public address. Any thread may use the function while the server runs.
  content::FetchFunction fetch() const;

private:
  struct Target {
    std::string path;  // below the origin, without the variant part
    std::optional<std::pair<int, int>> variant;  // asked box, 0 for "-"
  };
  static std::optional<Target> parse_target(std::string_view target);
  // The JPEG for a target; nothing for an unknown path.
  std::optional<std::string> picture(const Target& target);
  void serve(const httplib::Request& req, httplib::Response& res);

  const FakeCatalogue& catalogue_;
  std::atomic<std::chrono::milliseconds> latency_{std::chrono::milliseconds(0)};
  std::atomic<std::size_t> bandwidth_{0};
  std::atomic<bool> fail_variants_{false};
  mutable std::mutex mutex_;
  std::set<std::string> failing_;
  std::map<std::string, std::string> drawn_;  // "<path>|<w>x<h>" -> JPEG
  CdnCounts counts_;
  std::vector<std::string> requested_;
  FakeServer server_;  // last: stopped before the rest goes away
};

// The marketplace's product pages on loopback.
class FakeStorefront {
public:
  explicit FakeStorefront(const FakeCatalogue& catalogue);
  ~FakeStorefront();
  FakeStorefront(const FakeStorefront&) = delete;
  FakeStorefront& operator=(const FakeStorefront&) = delete;

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  std::size_t requests() const { return requests_; }
  // From now on the page of this link shows another price, as after the
  // seller changed it. Any thread.
  void set_price(const std::string& page_url, double sale_price);

  // The guarded page download in marketplace-only mode, with only the GET
  // sent here and the marketplace's name resolved to a public address, so a
  // link to another site is refused as in the program.
  trendyol::PageDownloader page_download() const;

private:
  const FakeCatalogue& catalogue_;
  std::atomic<std::size_t> requests_{0};
  mutable std::mutex mutex_;
  std::map<std::string, double> prices_;  // page path -> price shown
  FakeServer server_;
};

}  // namespace vtrv::test
