#pragma once
// Prices and stock read again just before a post goes out. A catalogue loaded
// in the morning may carry a price the seller changed at noon; a post at five
// must not show the old one. The product's current selling price, list price
// and stock are read again for its barcode from the seller API (one request
// for an approved product), or, for a product added from a link, from its
// page. A read that fails never stops a post: it comes back as "could not be
// verified" with the cause, and the post goes out with the prices at hand.

#include "app/base/models.hpp"
#include "app/config/config.hpp"
#include "app/net/origins.hpp"
#include "app/services/catalogue_store.hpp"
#include "app/trendyol/scraper.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::services {

// A check waits at most this long for the seller API or the page: the user
// is waiting for the post, and a slow answer only costs the check.
inline constexpr std::chrono::milliseconds FRESHNESS_TIMEOUT{15'000};

// What a post whose prices could not be read again is marked with.
inline constexpr std::string_view PRICE_UNVERIFIED = "fiyat doğrulanamadı";
// The reason a batch gives for a product without stock.
inline constexpr std::string_view OUT_OF_STOCK_SKIPPED = "Stokta yok; atlandı.";

// The outside world of a check; production values by default.
struct FreshnessOptions {
  // The seller API's origins and the marketplace's image host and web domain.
  ServiceOrigins origins = production_origins();
  // Product pages; empty: the guarded download in marketplace-only mode.
  trendyol::PageDownloader page_download;
  std::chrono::milliseconds timeout = FRESHNESS_TIMEOUT;
  // The kept catalogue: a seller API product whose price or stock changed is
  // updated there too. Null: nowhere.
  std::shared_ptr<const CatalogueStore> store;
};

enum class FreshnessStatus {
  not_checked,  // the check is switched off in the settings
  verified,     // the prices (and the stock, where the source tells it) were read now
  unverified,   // the read failed; `cause` says why
};

struct Freshness {
  FreshnessStatus status = FreshnessStatus::not_checked;
  // The product as it was handed in.
  models::Product before;
  // The same product with the prices and stock read now; equal to `before`
  // unless verified.
  models::Product product;
  // Whether `product.quantity` was read now: the seller API tells the stock,
  // a product page does not.
  bool stock_known = false;
  // Unverified: one Turkish sentence naming the cause (for the log).
  std::string cause;

  bool verified() const { return status == FreshnessStatus::verified; }
  bool sale_price_changed() const;
  bool list_price_changed() const;
  bool price_changed() const { return sale_price_changed() || list_price_changed(); }
  // Verified with a stock of 0 (or less).
  bool out_of_stock() const;
  // The log lines of a change: "Fiyat güncellendi: 749,90 TL → 699,90 TL"
  // for the selling price, "Liste fiyatı güncellendi: …" for the list price.
  std::vector<std::string> change_lines() const;
};

// Reads the product's prices and stock again, when the settings ask for it
// (`check_prices_before_publish`; off: no request at all). A seller API
// product is looked up by barcode with the settings' Trendyol credentials
// and base address; a product from a link has its page read again. Never
// throws: every failure (no credentials, no barcode, network, an error
// status, a product no list has, an unreadable page) comes back unverified
// with its cause, which is also logged. Blocks on the network; any thread
// but the interface thread.
Freshness check_freshness(const models::Product& product, const config::Settings& settings,
                          const FreshnessOptions& options = {});

// A check as the batch and the compose screen call it.
using FreshnessCheck = std::function<Freshness(const models::Product&, const config::Settings&)>;
FreshnessCheck freshness_check(FreshnessOptions options = {});

// The draft with the prices and stock of a verified check. Its images are
// rendered from the draft's product when it is published, so they show the
// new prices. The caption is rebuilt with `caption` when it still is what
// `caption` gave for the old product (trailing white space aside); a caption
// the user edited is kept. Any other check leaves the draft as it is.
models::PostDraft freshen_draft(const models::PostDraft& draft, const Freshness& fresh,
                                const std::function<std::string(const models::Product&)>& caption);

}  // namespace vtrv::services
