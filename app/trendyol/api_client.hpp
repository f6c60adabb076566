#pragma once
// The seller's catalogue from the Trendyol seller (integration) API: HTTP Basic
// authentication with the API key and secret, the paged product list walked
// page by page, every record turned into a Product. When the marketplace
// answers the product list with 404 or 410 (the list that returns flat records
// is being retired), the client reads the newer approved/unapproved lists
// instead and maps each variant to one Product.
//
// A whole-catalogue load (`load_catalogue`) goes the other way round: it reads
// the newer lists first, since the flat list is being switched off and every
// load would otherwise start with a failing call, and turns to the flat list
// only where the newer ones are not offered. It retries a failing page, can be
// cancelled between pages and keeps what arrived when it stops early.

#include "app/base/error.hpp"
#include "app/base/models.hpp"
#include "app/net/http_client.hpp"
#include "app/net/origins.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtrv::trendyol {

// Every failure that reaches a caller. The message is shown to the user as it
// is; `status` is the HTTP status for the status-specific failures.
class TrendyolAPIError : public Error {
 public:
  // The message is redacted here, so a server's error page that echoes a
  // credential never reaches the screen or the log.
  explicit TrendyolAPIError(const std::string& message, std::optional<int> status = std::nullopt,
                            std::optional<std::chrono::seconds> retry_after = std::nullopt);
  std::optional<int> status() const { return status_; }
  // The wait a 429 or 503 answer asked for in its Retry-After header.
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

 private:
  std::optional<int> status_;
  std::optional<std::chrono::seconds> retry_after_;
};

struct BaseUrl {
  std::string label;
  std::string url;
};

// The two base addresses in the order of the settings screen's choice list;
// the first is the default.
std::vector<BaseUrl> base_urls(const ServiceOrigins& origins = production_origins());
inline const std::vector<BaseUrl> BASE_URLS = base_urls();

inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{30};
// The newer product lists accept at most this page size.
inline constexpr int V2_MAX_PAGE_SIZE = 100;

struct ClientOptions {
  std::string base_url;  // empty: the first of BASE_URLS for `origins`
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
  const ServiceOrigins* origins = nullptr;  // null: production
};

struct ProductQuery {
  std::optional<bool> approved = true;  // absent: approved and unapproved
  int page_size = 50;
  int max_pages = 40;
  std::string barcode;
  // Called on the walking thread each time a page has arrived, with the
  // number of products it gave (records that failed to map not counted).
  std::function<void(std::size_t products)> on_page;
};

struct FetchQuery {
  std::optional<bool> approved = true;
  int page_size = 50;
  std::size_t limit = 500;
  std::string barcode;
  // Called on the calling thread each time a page has arrived, with the
  // number of products received so far (at most `limit`), so that a long
  // load can show how far it is.
  std::function<void(std::size_t received)> on_progress;
};

// A load stops here (and says so) rather than fill the memory without end.
inline constexpr std::size_t MAX_CATALOGUE_PRODUCTS = 100'000;
// A failing page is asked for again this many times before the load gives up.
inline constexpr int PAGE_RETRIES = 3;
// The newer lists refuse page × size above this; beyond it they page by token.
inline constexpr long long V2_PAGE_WINDOW = 10'000;

struct LoadProgress {
  std::size_t products = 0;  // products received so far
  std::size_t records = 0;   // list records received so far (a newer-list record holds its variants)
  long long total = 0;       // records the lists announced (`totalElements`); 0 while unknown
};

enum class LoadEnd {
  complete,   // every list walked to its end
  cancelled,  // stopped between pages on request
  failed,     // a page kept failing after its retries
  capped,     // stopped at `max_products`
};

struct CatalogueQuery {
  std::optional<bool> approved = true;  // absent: approved and unapproved
  // The flat list's page size, where the load has to use it.
  int v1_page_size = 50;
  std::size_t max_products = MAX_CATALOGUE_PRODUCTS;
  int retries = PAGE_RETRIES;
  long long v2_window = V2_PAGE_WINDOW;
  // Waits between attempts; empty: the thread sleeps, waking early on cancel.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Asked before every page and every retry; true stops the load there.
  std::function<bool()> cancelled;
  // Called on the loading thread after every page.
  std::function<void(const LoadProgress&)> on_progress;
  // Set: only the products changed since then (a refresh). The newer lists
  // are asked twice, for content changes (title, pictures) and for variant
  // changes (price, stock); the flat list once, by its last-change date. A
  // product changed both ways arrives once. Removed products are not
  // reported: only a full load drops them.
  std::optional<std::chrono::system_clock::time_point> changed_since;
};

struct CatalogueLoad {
  std::vector<models::Product> products;  // in list order
  LoadEnd end = LoadEnd::complete;
  LoadProgress progress;
  bool used_v1 = false;  // the newer lists were not offered; the flat list was read
  bool changes_only = false;  // a refresh: `products` are the changed ones
  // Why a failed load stopped: the last error's message and status.
  std::string failure;
  std::optional<int> failure_status;
  bool failure_timeout = false;

  bool complete() const { return end == LoadEnd::complete; }
  // One Turkish sentence for the status bar: how many products arrived
  // (`progress.products`, so it holds after `products` was handed on) and,
  // for a load that stopped early, why and what to do.
  std::string summary() const;
};

// A count in Turkish notation, a dot between thousands ("3.480").
std::string count_text(long long n);

class TrendyolClient;

// A lazy walk over the product list: a page is requested only when the
// consumer has used up the previous one. Borrows the client, which must
// outlive it. Used on the client's thread only.
class ProductSequence {
 public:
  // The next product; nothing once the walk has ended. Throws TrendyolAPIError
  // when a call fails; products already returned stay with the caller.
  std::optional<models::Product> next();

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = models::Product;
    using difference_type = std::ptrdiff_t;
    using pointer = const models::Product*;
    using reference = const models::Product&;

    iterator() = default;
    const models::Product& operator*() const { return *current_; }
    const models::Product* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    friend class ProductSequence;
    explicit iterator(ProductSequence* owner) : owner_(owner), current_(owner->next()) {}
    ProductSequence* owner_ = nullptr;
    std::optional<models::Product> current_;
  };
  // Begins the walk (requests the first page); call once.
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class TrendyolClient;
  ProductSequence(TrendyolClient& client, ProductQuery query);

  enum class List { v1, v2_approved, v2_unapproved };
  bool fetch_page();
  // Moves the walk to the newer lists that the approval filter covers.
  void start_v2();

  TrendyolClient* client_;
  ProductQuery query_;
  List list_ = List::v1;
  std::vector<List> later_lists_;  // newer lists still to walk after the current one
  int page_ = 0;
  int page_size_ = 0;
  int max_pages_ = 0;
  std::string next_page_token_;
  bool list_done_ = false;
  bool yielded_any_ = false;
  std::deque<models::Product> pending_;
};

// One seller's API access. Created, used and closed by one thread for one
// operation; never shared between threads.
class TrendyolClient {
 public:
  // Throws TrendyolAPIError "Trendyol bilgileri eksik. ..." when a credential
  // is empty after trimming. Sends nothing.
  TrendyolClient(std::string_view seller_id, std::string_view api_key, std::string_view api_secret,
                 ClientOptions options = {});
  ~TrendyolClient();
  TrendyolClient(const TrendyolClient&) = delete;
  TrendyolClient& operator=(const TrendyolClient&) = delete;

  // "Bağlantı başarılı. Hesapta {total} ürün görünüyor.", the total being
  // the one a load without approval filter announces: the newer lists'
  // `totalElements` (both lists, one small call each), or the flat list's
  // where the newer lists are not offered.
  std::string test_connection();
  // The whole catalogue, page by page, with retries; see CatalogueQuery.
  // Throws TrendyolAPIError only when nothing could be read at all (the
  // first call fails); later failures end the load with what arrived.
  CatalogueLoad load_catalogue(CatalogueQuery query = {});
  ProductSequence iter_products(ProductQuery query = {});
  // The product with this barcode as the seller API lists it now: the newer
  // approved list filtered by the barcode first, then the unapproved one,
  // and the flat list where the newer lists are not offered. The answer's
  // records are matched by barcode (a record holds every variant of its
  // content). One request for an approved product; nothing when no list
  // has it. No retries: the caller decides what a failure means. Throws
  // TrendyolAPIError.
  std::optional<models::Product> find_by_barcode(std::string_view barcode);
  // At most `limit` products in API order; no page beyond the one that
  // completes the limit is requested.
  std::vector<models::Product> fetch_products(FetchQuery query = {});
  // Releases the connection. A later call opens a new one.
  void close();

  const std::string& seller_id() const { return seller_id_; }
  const std::string& base_url() const { return base_url_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // The V1 product list path for this seller and base address.
  std::string products_url() const;

 private:
  friend class ProductSequence;
  using Params = std::vector<std::pair<std::string, std::string>>;

  // One API call: the decoded JSON object, or TrendyolAPIError.
  nlohmann::json get(const std::string& url, const Params& params);
  // The newer lists' addresses (always on the gateway).
  std::string v2_url(bool approved) const;
  // True when a V1 status means the list has been retired; logs the switch once.
  bool switch_to_v2(const TrendyolAPIError& error);
  // The `totalElements` of page 0 (size 1) of a newer list.
  long long v2_total(bool approved);

  std::string seller_id_;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
  ServiceOrigins origins_;
  http::Client http_;
  bool use_v2_ = false;
};

}  // namespace vtrv::trendyol
