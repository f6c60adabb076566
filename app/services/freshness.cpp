/*
 * Re-reads a product's prices, and its stock where the source tells it, just before publishing,
 * and carries the result into the post's draft. A check starts with two copies of the product: the
 * before copy stays as handed in, while a successful read overwrites price fields in the other, so
 * each change is found by comparing the two. Products from a link go to their page, the others to
 * the seller API, and an exception from either read becomes an unverified result. A verified
 * result is logged, offered to the kept catalogue and returned; freshen_draft then applies it to a
 * draft.
 */
#include "app/services/freshness.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/services/errors.hpp"
#include "app/trendyol/api_client.hpp"

#include <cmath>
#include <exception>
#include <utility>

namespace vtrv::services {
namespace {

auto log() {
  return logging::get_logger("services.freshness");
}

// Prices are compared in whole kuruş, as they are shown.
bool same_price(double a, double b) {
  // Rounding to whole numbers absorbs floating-point noise: 699.9 and 699.904 both become 69990
  // and count as the same price.
  return std::llround(a * 100) == std::llround(b * 100);
}

// Supplies a word where format_price gives empty text, so a change line has something on both
// sides of its arrow.
std::string price_text(double value, std::string_view currency) {
  std::string text = models::format_price(value, currency);
  return text.empty() ? std::string("fiyatsız") : text;
}

std::string without_trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  return std::string(text.substr(0, end));
}

// The current prices and stock of a seller API product, by its barcode.
Freshness from_seller_api(Freshness fresh, const config::Settings& settings, const FreshnessOptions& options) {
  const std::string barcode = text::trim(fresh.before.barcode);
  if (barcode.empty()) {
    fresh.status = FreshnessStatus::unverified;
    fresh.cause = "Ürünün barkodu yok; Trendyol'da aranamadı.";
    return fresh;
  }
  // The client is given a pointer to the origins inside options, which outlive it because the
  // client is local to this call.
  trendyol::TrendyolClient client(
      settings.trendyol_seller_id, settings.secret("trendyol_api_key"), settings.secret("trendyol_api_secret"),
      {.base_url = settings.trendyol_base_url, .timeout = options.timeout, .origins = &options.origins});
  const std::optional<models::Product> current = client.find_by_barcode(barcode);
  client.close();
  if (!current) {
    fresh.status = FreshnessStatus::unverified;
    fresh.cause = std::string("Ürün Trendyol'da bulunamadı (barkod ").append(barcode).append(").");
    return fresh;
  }
  // Just the prices and the quantity are taken over; the title, images and other fields stay as
  // they were handed in.
  fresh.status = FreshnessStatus::verified;
  fresh.product.sale_price = current->sale_price;
  fresh.product.list_price = current->list_price;
  fresh.product.quantity = current->quantity;
  fresh.stock_known = true;
  return fresh;
}

// The current prices of a product added from a link, from its page. A page
// does not tell the stock.
Freshness from_page(Freshness fresh, const FreshnessOptions& options) {
  const std::string url = text::trim(fresh.before.url);
  if (url.empty()) {
    fresh.status = FreshnessStatus::unverified;
    fresh.cause = "Ürünün bağlantısı yok; sayfası yeniden okunamadı.";
    return fresh;
  }
  const trendyol::FetchOptions fetch{
      .timeout = options.timeout,
      .download = options.page_download ? options.page_download : trendyol::guarded_page_download(&options.origins),
      .image_cdn = options.origins.image_cdn};
  const models::Product current = trendyol::fetch_product_from_url(url, fetch);
  if (current.sale_price <= 0) {
    // A page whose price cannot be read says nothing about the price.
    fresh.status = FreshnessStatus::unverified;
    fresh.cause = "Ürün sayfasında fiyat bulunamadı.";
    return fresh;
  }
  // stock_known stays false and the quantity keeps its old value, so an old quantity of 0 does not
  // make out_of_stock() true here.
  fresh.status = FreshnessStatus::verified;
  fresh.product.sale_price = current.sale_price;
  fresh.product.list_price = current.list_price;
  return fresh;
}

// Keeps the new price and stock in the kept catalogue, so that the list shows
// them at the next start. A failure there costs nothing but the copy.
void keep(const Freshness& fresh, const FreshnessOptions& options) {
  // Writes only for a verified seller API product with a real difference. The quantity is compared
  // on its own because price_changed() does not cover it.
  if (!options.store || fresh.before.source != "api" || !fresh.verified() ||
      (!fresh.price_changed() && fresh.product.quantity == fresh.before.quantity)) {
    return;
  }
  // This runs outside the try block of check_freshness, so a store failure has to be caught here
  // or it would reach the caller and lose a good check.
  try {
    options.store->apply_changes({fresh.product});
  } catch (...) {
    logging::log_exception(*log(), spdlog::level::warn, "Güncel fiyat ürün listesine yazılamadı",
                           std::current_exception());
  }
}

}  // namespace

bool Freshness::sale_price_changed() const {
  return verified() && !same_price(before.sale_price, product.sale_price);
}

bool Freshness::list_price_changed() const {
  return verified() && !same_price(before.list_price, product.list_price);
}

bool Freshness::out_of_stock() const {
  return verified() && stock_known && product.quantity <= 0;
}

std::vector<std::string> Freshness::change_lines() const {
  std::vector<std::string> lines;
  if (sale_price_changed()) {
    lines.push_back(std::string("Fiyat güncellendi: ")
                        .append(price_text(before.sale_price, before.currency))
                        .append(" → ")
                        .append(price_text(product.sale_price, product.currency)));
  }
  if (list_price_changed()) {
    lines.push_back(std::string("Liste fiyatı güncellendi: ")
                        .append(price_text(before.list_price, before.currency))
                        .append(" → ")
                        .append(price_text(product.list_price, product.currency)));
  }
  return lines;
}

Freshness check_freshness(const models::Product& product, const config::Settings& settings,
                          const FreshnessOptions& options) {
  Freshness fresh{.before = product, .product = product};
  if (!settings.check_prices_before_publish) {
    return fresh;
  }
  try {
    fresh = product.source == "link" ? from_page(std::move(fresh), options)
                                     : from_seller_api(std::move(fresh), settings, options);
  } catch (...) {
    // Built anew from the argument because fresh was moved into the failed read and its contents
    // can no longer be relied on.
    fresh = Freshness{.status = FreshnessStatus::unverified,
                      .before = product,
                      .product = product,
                      .cause = error_text(std::current_exception())};
  }
  if (fresh.verified()) {
    for (const std::string& line : fresh.change_lines()) {
      log()->info("{}", line);
    }
    keep(fresh, options);
  } else {
    log()->warn("Fiyat doğrulanamadı ({}): {}", product.key(), fresh.cause);
  }
  return fresh;
}

FreshnessCheck freshness_check(FreshnessOptions options) {
  // The options are moved into the function object, so it can outlive the caller's copy and serve
  // many checks.
  return [options = std::move(options)](const models::Product& product, const config::Settings& settings) {
    return check_freshness(product, settings, options);
  };
}

models::PostDraft freshen_draft(const models::PostDraft& draft, const Freshness& fresh,
                                const std::function<std::string(const models::Product&)>& caption) {
  if (!fresh.verified()) {
    return draft;
  }
  models::PostDraft out = draft;
  // Only these three fields are replaced, so whatever else the draft's product holds survives.
  out.product.sale_price = fresh.product.sale_price;
  out.product.list_price = fresh.product.list_price;
  out.product.quantity = fresh.product.quantity;
  // The comparison uses the draft's old product, since a caption built from the new prices would
  // not match. If the draft holds "749,90 TL" plus a line break and the builder gives "749,90 TL"
  // for the old product, the caption counts as unedited and is rebuilt. Without a builder or a
  // price change, the caption stays.
  if (caption && fresh.price_changed() &&
      without_trailing_space(draft.caption) == without_trailing_space(caption(draft.product))) {
    out.caption = caption(out.product);
  }
  return out;
}

}  // namespace vtrv::services
