// A whole-catalogue load: every page of the newer lists (by number inside the
// page window, by token beyond it), retries of a failing page, cancelling
// between pages, a safety limit that says where it cut, and the connection
// test's total.
#include "app/logging/security.hpp"
#include "app/trendyol/api_client.hpp"

#include "tests/support/fake_seller_api.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace vtrv::trendyol {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
constexpr const char* APPROVED_PATH = "/integration/product/sellers/612345/products/approved";
constexpr const char* V1_PATH = "/integration/product/sellers/612345/products";

class CatalogueLoadTest : public ::testing::Test {
 protected:
  void TearDown() override { security::clear_secrets(); }

  TrendyolClient client() {
    return TrendyolClient("612345", "ty-api-key-0001", "ty-api-secret-0002",
                          {.base_url = api.gateway_base(), .timeout = 5s});
  }
  // The query every test starts from: waits recorded, never slept.
  CatalogueQuery query() {
    return {.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); }};
  }
  // The requests that reached the approved list, in order.
  std::vector<test::SellerApiRequest> approved_requests() const {
    std::vector<test::SellerApiRequest> out;
    for (auto& r : api.requests()) {
      if (r.path == APPROVED_PATH) {
        out.push_back(r);
      }
    }
    return out;
  }

  test::FakeSellerApi api{AUTHORIZATION};
  std::vector<std::chrono::milliseconds> waits;
};

// Fails the approved list's numbered page `page` with `status` the first
// `times` times it is asked for (every time for -1).
std::function<bool(const httplib::Request&, httplib::Response&)> fail_page(int page, int status, int times,
                                                                           std::string retry_after = {}) {
  auto left = std::make_shared<std::atomic<int>>(times);
  return [=](const httplib::Request& req, httplib::Response& res) {
    if (req.path != APPROVED_PATH || req.get_param_value("page") != std::to_string(page)) {
      return false;
    }
    if (times >= 0 && left->fetch_sub(1) <= 0) {
      return false;
    }
    res.status = status;
    if (!retry_after.empty()) {
      res.set_header("Retry-After", retry_after);
    }
    res.set_content(status == 429 ? R"({"message":"too.many.requests"})" : "<html>Bad Gateway</html>",
                    status == 429 ? "application/json" : "text/html");
    return true;
  };
}

TEST_F(CatalogueLoadTest, EveryProductArrivesByPageNumberThenByToken) {
  // 3,480 products through a page window of 1,000: ten pages by number, the
  // rest by the token the last numbered page handed out.
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 3480);
  api.v2_window = 1000;
  api.start();
  TrendyolClient c = client();
  std::vector<LoadProgress> seen;
  CatalogueQuery q = query();
  q.v2_window = 1000;
  q.on_progress = [&](const LoadProgress& p) { seen.push_back(p); };
  const CatalogueLoad load = c.load_catalogue(q);

  EXPECT_EQ(load.end, LoadEnd::complete);
  ASSERT_EQ(load.products.size(), 3480u);
  std::set<std::string> barcodes;
  for (const auto& p : load.products) {
    barcodes.insert(p.barcode);
  }
  EXPECT_EQ(barcodes.size(), 3480u);  // nothing twice, nothing missing
  EXPECT_EQ(load.products.back().barcode, "8690000003479");
  EXPECT_EQ(load.summary(), "3.480 ürün yüklendi.");
  EXPECT_FALSE(load.used_v1);

  const auto requests = approved_requests();
  ASSERT_EQ(requests.size(), 35u);
  EXPECT_EQ(api.requests().size(), 35u);  // the flat list is never asked
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].param("size"), "100");
    if (i < 10) {
      EXPECT_EQ(requests[i].param("page"), std::to_string(i)) << i;
      EXPECT_FALSE(requests[i].has("nextPageToken"));
    } else {
      EXPECT_FALSE(requests[i].has("page")) << i;
      EXPECT_TRUE(requests[i].has("nextPageToken")) << i;
    }
  }
  ASSERT_EQ(seen.size(), 35u);
  EXPECT_EQ(seen.front().products, 100u);
  EXPECT_EQ(seen.front().total, 3480);
  EXPECT_EQ(seen[11].products, 1200u);
  EXPECT_EQ(seen.back().products, 3480u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(CatalogueLoadTest, TheServicesOwnWindowIsCrossedByToken) {
  // Past 10,000 records with the window the service really has; small records
  // keep the pages light.
  std::vector<json> contents;
  for (int i = 0; i < 10'050; ++i) {
    contents.push_back({{"title", "Ürün"},
                        {"variants", json::array({{{"barcode", std::to_string(8690000000000LL + i)},
                                                   {"price", {{"salePrice", 10}}}}})}});
  }
  api.v2_approved = contents;
  api.v2_unapproved = {};
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(query());
  EXPECT_EQ(load.end, LoadEnd::complete);
  EXPECT_EQ(load.products.size(), 10'050u);
  const auto requests = approved_requests();
  ASSERT_EQ(requests.size(), 101u);
  EXPECT_EQ(requests[99].param("page"), "99");
  EXPECT_TRUE(requests[100].has("nextPageToken"));
}

TEST_F(CatalogueLoadTest, AFailingPageIsAskedForAgainWithTheWaitTheServerAsks) {
  struct Case {
    const char* name;
    int status;
    std::string retry_after;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::vector<Case> cases = {
      {"rate limit with Retry-After", 429, "7", {7s, 7s}},
      {"gateway failure, growing back-off", 502, "", {1s, 2s}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::FakeSellerApi fake{AUTHORIZATION};
    fake.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 250);
    fake.hook = fail_page(1, k.status, 2, k.retry_after);
    fake.start();
    TrendyolClient c("612345", "ty-api-key-0001", "ty-api-secret-0002", {.base_url = fake.gateway_base()});
    waits.clear();
    const CatalogueLoad load = c.load_catalogue(query());
    EXPECT_EQ(load.end, LoadEnd::complete);
    EXPECT_EQ(load.products.size(), 250u);
    EXPECT_EQ(waits, k.waits);
    EXPECT_EQ(fake.requests().size(), 5u);  // pages 0, 1 (three times), 2
  }
}

TEST_F(CatalogueLoadTest, APageThatKeepsFailingKeepsWhatArrivedAndSaysTheListIsIncomplete) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 450);
  api.hook = fail_page(2, 503, -1);
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(query());
  EXPECT_EQ(load.end, LoadEnd::failed);
  EXPECT_EQ(load.products.size(), 200u);
  EXPECT_EQ(load.failure_status, 503);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
  EXPECT_EQ(approved_requests().size(), 2u + 4u);  // three retries after the first try
  EXPECT_EQ(load.summary(),
            "200 ürün alındı; liste eksik: Trendyol sunucusu birkaç denemede de hata verdi (HTTP 503), biraz sonra "
            "ürünleri yeniden yükleyin.");
}

TEST_F(CatalogueLoadTest, FailuresThatRetryingCannotMendAreNotRetried) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 250);
  api.hook = fail_page(1, 400, -1);
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(query());
  EXPECT_EQ(load.end, LoadEnd::failed);
  EXPECT_EQ(load.products.size(), 100u);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(approved_requests().size(), 2u);
  EXPECT_EQ(load.summary(),
            "100 ürün alındı; liste eksik: Trendyol bir sayfayı reddetti (HTTP 400), biraz sonra ürünleri yeniden "
            "yükleyin.");
}

TEST_F(CatalogueLoadTest, AFirstPageThatFailsFailsTheWholeLoad) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 50);
  api.hook = fail_page(0, 401, -1);
  api.start();
  TrendyolClient c = client();
  try {
    c.load_catalogue(query());
    FAIL() << "no error";
  } catch (const TrendyolAPIError& e) {
    EXPECT_EQ(e.status(), 401);
  }
}

TEST_F(CatalogueLoadTest, CancellingBetweenPagesKeepsWhatArrived) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 1000);
  api.start();
  TrendyolClient c = client();
  std::atomic<bool> cancel{false};
  CatalogueQuery q = query();
  q.cancelled = [&] { return cancel.load(); };
  q.on_progress = [&](const LoadProgress& p) {
    if (p.products >= 300) {
      cancel = true;
    }
  };
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_EQ(load.end, LoadEnd::cancelled);
  EXPECT_EQ(load.products.size(), 300u);
  EXPECT_EQ(approved_requests().size(), 3u);
  EXPECT_EQ(load.summary(), "Yükleme iptal edildi; 300 ürün alındı, liste eksik.");
}

TEST_F(CatalogueLoadTest, CancellingDuringARetryWaitStopsThere) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 300);
  api.hook = fail_page(1, 429, -1);
  api.start();
  TrendyolClient c = client();
  bool cancel = false;
  CatalogueQuery q = query();
  q.cancelled = [&] { return cancel; };
  q.sleep = [&](std::chrono::milliseconds) { cancel = true; };
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_EQ(load.end, LoadEnd::cancelled);
  EXPECT_EQ(load.products.size(), 100u);
  EXPECT_EQ(approved_requests().size(), 2u);
}

TEST_F(CatalogueLoadTest, TheSafetyLimitSaysWhereItCut) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 1234);
  api.start();
  TrendyolClient c = client();
  CatalogueQuery q = query();
  q.max_products = 250;
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_EQ(load.end, LoadEnd::capped);
  EXPECT_EQ(load.products.size(), 250u);
  EXPECT_EQ(approved_requests().size(), 3u);
  EXPECT_EQ(load.summary(), "İlk 250 ürün yüklendi; liste burada kesildi, Trendyol 1.234 ürün bildiriyor.");

  // A limit the catalogue just fills is no cut.
  q.max_products = 1234;
  EXPECT_EQ(c.load_catalogue(q).end, LoadEnd::complete);
}

TEST_F(CatalogueLoadTest, WithoutTheApprovalFilterBothNewerListsAreWalked) {
  auto records = test::make_v1_products(VITROVA_TEST_DATA, 230);
  for (int i = 0; i < 30; ++i) {
    records[static_cast<std::size_t>(i) * 7]["approved"] = false;
  }
  api.v1_products = records;
  api.start();
  TrendyolClient c = client();
  CatalogueQuery q = query();
  q.approved = std::nullopt;
  std::vector<long long> totals;
  q.on_progress = [&](const LoadProgress& p) { totals.push_back(p.total); };
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_EQ(load.products.size(), 230u);
  EXPECT_EQ(totals, (std::vector<long long>{200, 200, 230}));
  // The connection test reports the total this load announced.
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 230 ürün görünüyor.");
  q.approved = true;
  EXPECT_EQ(c.load_catalogue(q).products.size(), 200u);
}

TEST_F(CatalogueLoadTest, WhereTheNewerListsAreNotOfferedTheFlatListIsWalkedWhole) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 2100);
  api.v2_status = 404;
  api.start();
  TrendyolClient c = client();
  CatalogueQuery q = query();
  q.v1_page_size = 50;
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_TRUE(load.used_v1);
  EXPECT_EQ(load.end, LoadEnd::complete);
  EXPECT_EQ(load.products.size(), 2100u);  // past the 40 pages a plain walk stops at
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u + 42u);
  EXPECT_EQ(requests[1].path, V1_PATH);
  EXPECT_EQ(requests[1].param("approved"), "true");
}

TEST_F(CatalogueLoadTest, AListThatStopsHandingOutTokensIsReportedIncomplete) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 500);
  api.v2_window = 200;
  api.hook = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") != "1") {
      return false;
    }
    res.set_content(R"({"totalElements":500,"totalPages":5,"content":[{"title":"x","variants":[]}]})",
                    "application/json");
    return true;
  };
  api.start();
  TrendyolClient c = client();
  CatalogueQuery q = query();
  q.v2_window = 200;
  const CatalogueLoad load = c.load_catalogue(q);
  EXPECT_EQ(load.end, LoadEnd::failed);
  EXPECT_EQ(load.progress.records, 101u);
  EXPECT_NE(load.summary().find("liste eksik"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The connection test

TEST_F(CatalogueLoadTest, ConnectionTestReadsTheListsOwnTotalsWithoutWalking) {
  // Far past the 40 pages a counting walk used to stop at; the records are
  // tiny, as only the totals are asked for.
  api.v2_approved.assign(16'880, json{{"title", "x"}});
  api.v2_unapproved.assign(120, json{{"title", "y"}});
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 17.000 ürün görünüyor.");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, APPROVED_PATH);
  EXPECT_EQ(requests[1].path, std::string(V1_PATH) + "/unapproved");
  for (const auto& r : requests) {
    EXPECT_EQ(r.param("page"), "0");
    EXPECT_EQ(r.param("size"), "1");
  }
}

// A refresh: 300 products last changed at `OLD`; some changed since, in
// their content, their variant or both.
class CatalogueRefreshTest : public CatalogueLoadTest {
 protected:
  static constexpr long long OLD = 1'765'000'000'000;
  static constexpr long long SINCE = 1'766'000'000'000;
  std::chrono::system_clock::time_point since() const {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(SINCE));
  }
  std::vector<json> records() {
    auto out = test::make_v1_products(VITROVA_TEST_DATA, 300);
    for (auto& r : out) {
      r["lastUpdateDate"] = OLD;
    }
    out[5]["lastUpdateDate"] = SINCE + 1;  // content and price
    out[120]["lastUpdateDate"] = SINCE + 60'000;  // price only
    out[120]["contentModifiedDate"] = OLD;
    out[250]["lastUpdateDate"] = SINCE;  // title only, at the very moment
    out[250]["variantModifiedDate"] = OLD;
    return out;
  }
  CatalogueQuery refresh() {
    CatalogueQuery q = query();
    q.changed_since = since();
    return q;
  }
};

TEST_F(CatalogueRefreshTest, ARefreshAsksEachNewerListForBothKindsOfChangeAndGetsEachProductOnce) {
  api.v1_products = records();
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(refresh());
  ASSERT_TRUE(load.complete());
  EXPECT_TRUE(load.changes_only);
  std::vector<std::string> barcodes;
  for (const auto& p : load.products) {
    barcodes.push_back(p.barcode);
  }
  // Content changes first, then variant changes not seen yet.
  EXPECT_EQ(barcodes, (std::vector<std::string>{"8690000000005", "8690000000250", "8690000000120"}));
  EXPECT_EQ(load.summary(), "3 ürün güncellendi (son yüklemeden bu yana değişenler).");
  const auto requests = approved_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].param("dateQueryType"), "CONTENT_MODIFIED_DATE");
  EXPECT_EQ(requests[1].param("dateQueryType"), "VARIANT_MODIFIED_DATE");
  for (const auto& r : requests) {
    EXPECT_EQ(r.param("startDate"), std::to_string(SINCE));
    EXPECT_EQ(r.param("size"), "100");
  }
}

TEST_F(CatalogueRefreshTest, WithNothingChangedTheRefreshSaysTheListIsCurrent) {
  auto unchanged = test::make_v1_products(VITROVA_TEST_DATA, 300);
  for (auto& r : unchanged) {
    r["lastUpdateDate"] = OLD;
  }
  api.v1_products = unchanged;
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(refresh());
  EXPECT_TRUE(load.complete());
  EXPECT_TRUE(load.products.empty());
  EXPECT_EQ(load.summary(), "Ürünler güncel; son yüklemeden bu yana değişen ürün yok.");
}

TEST_F(CatalogueRefreshTest, WhereOnlyTheFlatListAnswersTheRefreshUsesItsLastChangeDate) {
  api.v1_products = records();
  api.v2_status = 404;
  api.start();
  TrendyolClient c = client();
  const CatalogueLoad load = c.load_catalogue(refresh());
  ASSERT_TRUE(load.complete());
  EXPECT_TRUE(load.used_v1);
  EXPECT_EQ(load.products.size(), 3u);
  const auto requests = api.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, V1_PATH);
  EXPECT_EQ(requests.back().param("dateQueryType"), "LAST_MODIFIED_DATE");
  EXPECT_EQ(requests.back().param("startDate"), std::to_string(SINCE));
}

TEST_F(CatalogueRefreshTest, AListThatRefusesTheDateFilterFailsTheRefreshWithItsStatus) {
  // The caller turns this into a full load.
  api.v1_products = records();
  api.date_filter_status = 400;
  api.start();
  TrendyolClient c = client();
  try {
    c.load_catalogue(refresh());
    FAIL() << "a refused filter must not pass for an empty change set";
  } catch (const TrendyolAPIError& e) {
    EXPECT_EQ(e.status(), 400);
  }
}

TEST(CountText, GroupsThousandsWithDots) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(999), "999");
  EXPECT_EQ(count_text(1000), "1.000");
  EXPECT_EQ(count_text(3480), "3.480");
  EXPECT_EQ(count_text(100'000), "100.000");
  EXPECT_EQ(count_text(1'234'567), "1.234.567");
}

}  // namespace
}  // namespace vtrv::trendyol
