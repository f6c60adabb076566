#include "app/base/text.hpp"
#include "app/config/config.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/trendyol/api_client.hpp"

#include "tests/support/fake_seller_api.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <set>

namespace vtrv::trendyol {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string DATA = VITROVA_TEST_DATA;
constexpr const char* SELLER = "612345";
constexpr const char* KEY = "ty-api-key-0001";
constexpr const char* SECRET = "ty-api-secret-0002";
constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
constexpr const char* V1_PATH = "/integration/product/sellers/612345/products";

// Collects what the seller API logger writes.
class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines_;
};

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = logging::get_logger("trendyol.api");
    sink_ = std::make_shared<CollectingSink>();
    logger_->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    security::clear_secrets();
  }

  TrendyolClient client(std::chrono::milliseconds timeout = 5s) {
    return TrendyolClient(SELLER, KEY, SECRET, {.base_url = api.gateway_base(), .timeout = timeout});
  }
  std::vector<test::SellerApiRequest> requests() const { return api.requests(); }
  std::vector<std::string> log_lines(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (const auto& [l, text] : sink_->lines()) {
      if (l == level) {
        out.push_back(text);
      }
    }
    return out;
  }

  test::FakeSellerApi api{AUTHORIZATION};

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CollectingSink> sink_;
};

template <typename F>
TrendyolAPIError error_of(F&& f) {
  try {
    f();
  } catch (const TrendyolAPIError& e) {
    return e;
  }
  ADD_FAILURE() << "no TrendyolAPIError";
  return TrendyolAPIError("no error");
}

// ---------------------------------------------------------------------------
// Construction, addresses and headers

TEST(TrendyolClientSetup, MissingCredentialsFailBeforeAnyTraffic) {
  const std::array<std::array<const char*, 3>, 5> cases = {
      {{"", KEY, SECRET}, {SELLER, "", SECRET}, {SELLER, KEY, ""}, {"  ", KEY, SECRET}, {SELLER, KEY, " \t"}}};
  for (const auto& [seller, key, secret] : cases) {
    const TrendyolAPIError e = error_of([&] { TrendyolClient c(seller, key, secret); });
    EXPECT_STREQ(e.what(), "Trendyol bilgileri eksik. Satıcı ID, API Key ve API Secret gerekli.");
    EXPECT_FALSE(e.status().has_value());
  }
  // A line break in the seller id would smuggle a header into every request.
  const TrendyolAPIError e = error_of([] { TrendyolClient c("612345\r\nX-Injected: 1", KEY, SECRET); });
  EXPECT_FALSE(e.status().has_value());
  EXPECT_NE(std::string(e.what()).find("geçersiz karakter"), std::string::npos);
}

TEST(TrendyolClientSetup, BaseAddressesAndProductPaths) {
  ASSERT_EQ(BASE_URLS.size(), 2u);
  EXPECT_EQ(BASE_URLS[0].label, "apigw (yeni)");
  EXPECT_EQ(BASE_URLS[0].url, "https://apigw.trendyol.com/integration/product");
  EXPECT_EQ(BASE_URLS[1].label, "sapigw (eski)");
  EXPECT_EQ(BASE_URLS[1].url, "https://api.trendyol.com/sapigw");
  // The settings default is the first base address.
  EXPECT_EQ(BASE_URLS[0].url, config::DEFAULT_TRENDYOL_BASE_URL);

  const TrendyolClient by_default(" 12345 ", KEY, SECRET);
  EXPECT_EQ(by_default.seller_id(), "12345");
  EXPECT_EQ(by_default.base_url(), BASE_URLS[0].url);
  EXPECT_EQ(by_default.timeout(), DEFAULT_TIMEOUT);
  EXPECT_EQ(by_default.products_url(), "https://apigw.trendyol.com/integration/product/sellers/12345/products");
  const TrendyolClient slash("12345", KEY, SECRET, {.base_url = BASE_URLS[0].url + "/"});
  EXPECT_EQ(slash.products_url(), by_default.products_url());
  const TrendyolClient legacy("12345", KEY, SECRET, {.base_url = BASE_URLS[1].url});
  EXPECT_EQ(legacy.products_url(), "https://api.trendyol.com/sapigw/suppliers/12345/products");
}

TEST_F(ApiClientTest, EveryCallCarriesBasicAuthenticationAndTheSellerUserAgent) {
  api.v1_products = test::read_json(DATA + "/seller_api/v1_page.json")["content"].get<std::vector<json>>();
  api.start();
  TrendyolClient c(std::string(" ") + SELLER + " ", std::string(" ") + KEY, std::string(SECRET) + "\n",
                   {.base_url = api.gateway_base()});
  c.fetch_products();
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, V1_PATH);
  EXPECT_EQ(seen[0].authorization, AUTHORIZATION);
  EXPECT_EQ(seen[0].user_agent, "612345 - SelfIntegration");
  EXPECT_EQ(seen[0].accept, "application/json");
  // The credentials never reach a log line or a message in the clear.
  EXPECT_EQ(security::redact(std::string("k=") + KEY + " s=" + SECRET), "k=*** s=***");
  EXPECT_EQ(security::redact("dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg=="), "***");
}

TEST_F(ApiClientTest, OlderHostUsesTheSuppliersPath) {
  api.v1_products = test::make_v1_products(DATA, 3);
  api.start();
  TrendyolClient c(SELLER, KEY, SECRET, {.base_url = api.origin() + "/sapigw/"});
  EXPECT_EQ(c.fetch_products().size(), 3u);
  EXPECT_EQ(requests().at(0).path, "/sapigw/suppliers/612345/products");
}

// ---------------------------------------------------------------------------
// Records

TEST_F(ApiClientTest, RealisticPageMapsEveryRecord) {
  api.v1_products = test::read_json(DATA + "/seller_api/v1_page.json")["content"].get<std::vector<json>>();
  api.start();
  TrendyolClient c = client();
  const auto products = c.fetch_products();
  ASSERT_EQ(products.size(), 2u);
  const models::Product& p = products[0];
  EXPECT_EQ(p.title, "Kadın Keten Karışımlı Oversize Gömlek Bej");
  EXPECT_EQ(p.brand, "Linora");
  EXPECT_EQ(p.category, "Gömlek");
  EXPECT_EQ(p.barcode, "8684512033712");
  EXPECT_EQ(p.stock_code, "LNR-GML-BEJ-M");
  EXPECT_EQ(p.product_main_id, "LNR-GML-2025");
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);
  EXPECT_DOUBLE_EQ(p.list_price, 1299.9);
  EXPECT_EQ(p.quantity, 37);
  EXPECT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.url.rfind("https://www.trendyol.com/linora/", 0), 0u);
  EXPECT_EQ(p.source, "api");
  EXPECT_TRUE(products[1].images.empty());
  EXPECT_TRUE(products[1].url.empty());
  EXPECT_EQ(products[1].quantity, 0);
}

TEST_F(ApiClientTest, AMalformedRecordIsSkippedAndLogged) {
  api.v1_products = test::make_v1_products(DATA, 3);
  api.v1_products.insert(api.v1_products.begin() + 1, json{{"title", 42}, {"barcode", "bad"}});
  api.v1_products.push_back("not a record");
  api.start();
  TrendyolClient c = client();
  const auto products = c.fetch_products();
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0].barcode, "8690000000000");
  EXPECT_EQ(products[1].barcode, "8690000000001");
  EXPECT_EQ(products[2].barcode, "8690000000002");
  const auto warnings = log_lines(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& w : warnings) {
    EXPECT_EQ(w.rfind("Ürün kaydı çözümlenemedi: ", 0), 0u) << w;
  }
  EXPECT_EQ(log_lines(spdlog::level::info).back(), "Trendyol'dan 3 ürün alındı.");
}

// ---------------------------------------------------------------------------
// Paging

TEST_F(ApiClientTest, FetchStopsAtTheLimitWithoutAnotherPage) {
  api.v1_products = test::make_v1_products(DATA, 1000);
  api.start();
  TrendyolClient c = client();
  const auto products = c.fetch_products({.page_size = 200, .limit = 500});
  ASSERT_EQ(products.size(), 500u);
  EXPECT_EQ(products.front().barcode, "8690000000000");
  EXPECT_EQ(products[400].barcode, "8690000000400");  // the last 100 come from the third page
  EXPECT_EQ(products.back().barcode, "8690000000499");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].param("page"), std::to_string(i));
    EXPECT_EQ(seen[i].param("size"), "200");
    EXPECT_EQ(seen[i].param("approved"), "true");
    EXPECT_FALSE(seen[i].has("barcode"));
  }
  EXPECT_EQ(log_lines(spdlog::level::info).back(), "Trendyol'dan 500 ürün alındı.");
}

TEST_F(ApiClientTest, TotalPagesEndsTheWalk) {
  api.v1_products = test::make_v1_products(DATA, 6);
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.fetch_products({.page_size = 2}).size(), 6u);
  EXPECT_EQ(requests().size(), 3u);  // pages 0, 1, 2; no empty page 3
}

TEST_F(ApiClientTest, WithoutTotalPagesTheWalkEndsAtAnEmptyPageOrAfterFortyPages) {
  api.send_total_pages = false;
  api.v1_products = test::make_v1_products(DATA, 6);
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.fetch_products({.page_size = 2}).size(), 6u);
  EXPECT_EQ(requests().size(), 4u);

  api.replace_v1_products(test::make_v1_products(DATA, 100));
  const std::size_t before = requests().size();
  EXPECT_EQ(c.fetch_products({.page_size = 1}).size(), 40u);
  EXPECT_EQ(requests().size() - before, 40u);
}

TEST_F(ApiClientTest, ApprovalFilterAndBarcodeParameters) {
  api.v1_products = test::make_v1_products(DATA, 4);
  api.v1_products[1]["approved"] = false;
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.fetch_products({.approved = std::nullopt}).size(), 4u);
  EXPECT_EQ(c.fetch_products({.approved = false}).size(), 1u);
  EXPECT_EQ(c.fetch_products({.approved = true, .barcode = "8690000000002"}).size(), 1u);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has("approved"));
  EXPECT_EQ(seen[1].param("approved"), "false");
  EXPECT_EQ(seen[2].param("approved"), "true");
  EXPECT_EQ(seen[2].param("barcode"), "8690000000002");
}

TEST_F(ApiClientTest, IterProductsFetchesPageByPageAsTheConsumerAdvances) {
  api.v1_products = test::make_v1_products(DATA, 5);
  api.start();
  TrendyolClient c = client();
  ProductSequence walk = c.iter_products({.page_size = 2});
  EXPECT_TRUE(requests().empty());
  auto it = walk.begin();
  EXPECT_EQ(it->barcode, "8690000000000");
  EXPECT_EQ(requests().size(), 1u);
  ++it;
  EXPECT_EQ(requests().size(), 1u);
  ++it;
  EXPECT_EQ(it->barcode, "8690000000002");
  EXPECT_EQ(requests().size(), 2u);
  std::vector<std::string> rest;
  for (; it != walk.end(); ++it) {
    rest.push_back(it->barcode);
  }
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(ApiClientTest, AFailureEndsTheWalkAndKeepsWhatWasYielded) {
  api.v1_products = test::make_v1_products(DATA, 6);
  api.hook = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") != "1") {
      return false;
    }
    res.status = 429;
    res.set_content(R"({"message":"too.many.requests"})", "application/json");
    return true;
  };
  api.start();
  TrendyolClient c = client();
  std::vector<std::string> got;
  const TrendyolAPIError e = error_of([&] {
    for (const auto& p : c.iter_products({.page_size = 2})) {
      got.push_back(p.barcode);
    }
  });
  EXPECT_EQ(e.status(), 429);
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(ApiClientTest, OneConnectionServesEveryPage) {
  api.v1_products = test::make_v1_products(DATA, 500);
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.fetch_products().size(), 500u);
  std::set<int> ports;
  for (const auto& r : requests()) {
    ports.insert(r.remote_port);
  }
  EXPECT_EQ(requests().size(), 10u);
  EXPECT_EQ(ports.size(), 1u);
  c.close();
  c.fetch_products({.limit = 1});
  EXPECT_NE(requests().back().remote_port, *ports.begin());  // closed means a new connection
}

// ---------------------------------------------------------------------------
// Failures

struct FailureCase {
  const char* name;
  int status;
  std::string body;
  const char* content_type;
  std::string message;
  std::optional<int> expected_status;
};

TEST_F(ApiClientTest, StatusAndBodyFailuresGiveTheirMessages) {
  const std::string html = test::read_text(DATA + "/seller_api/error_502.html");
  const std::string body500 = test::read_text(DATA + "/seller_api/error_500.json");
  const std::vector<FailureCase> cases = {
      {"401", 401, test::read_text(DATA + "/seller_api/error_401.json"), "application/json",
       "Yetkisiz (401). API Key/Secret veya Satıcı ID hatalı.", 401},
      {"403", 403, "", "text/html", "Erişim reddedildi (403). Entegrasyon yetkilerini kontrol edin.", 403},
      {"429", 429, test::read_text(DATA + "/seller_api/error_429.json"), "application/json",
       "İstek limiti aşıldı (429). Bir süre bekleyip tekrar deneyin.", 429},
      {"500", 500, body500, "application/json", "Trendyol şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin.",
       500},
      {"502 page", 502, html, "text/html", "Trendyol şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin.",
       502},
      {"400", 400, R"({"errors":[{"key":"size","message":"Geçersiz"}]})", "application/json",
       "Trendyol isteği kabul etmedi (HTTP 400). Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar "
       "deneyin.",
       400},
      {"405 plain text", 405, "Method Not Allowed", "text/plain",
       "Trendyol isteği kabul etmedi (HTTP 405). Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar "
       "deneyin.",
       405},
      {"not JSON", 200, "<html><body>Bakım çalışması</body></html>", "text/html",
       "Trendyol beklenmeyen bir yanıt döndü.", std::nullopt},
      {"JSON list", 200, "[1,2,3]", "application/json", "Trendyol beklenmeyen bir yanıt döndü.", std::nullopt},
      {"content of the wrong type", 200, R"({"content":"none","totalPages":1})", "application/json",
       "Trendyol beklenmeyen bir yanıt döndü.", std::nullopt},
      {"totalPages of the wrong type", 200, R"({"content":[{"title":"a"}],"totalPages":{"n":1}})", "application/json",
       "Trendyol beklenmeyen bir yanıt döndü.", std::nullopt},
  };
  const FailureCase* current = nullptr;
  api.hook = [&current](const httplib::Request&, httplib::Response& res) {
    res.status = current->status;
    res.set_content(current->body, current->content_type);
    return true;
  };
  api.start();
  for (const auto& fc : cases) {
    current = &fc;
    TrendyolClient c = client();
    const TrendyolAPIError e = error_of([&] { c.fetch_products(); });
    EXPECT_EQ(std::string(e.what()), fc.message) << fc.name;
    EXPECT_EQ(e.status(), fc.expected_status) << fc.name;
    if (fc.status != 200) {
      const TrendyolAPIError t = error_of([&] { c.test_connection(); });
      EXPECT_EQ(std::string(t.what()), fc.message) << fc.name;
    }
  }
}

TEST_F(ApiClientTest, AnErrorPageGoesToTheLogShortenedAndWithoutMarkup) {
  const std::string html = test::read_text(DATA + "/seller_api/error_502.html");
  api.hook = [&html](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content(html + "<p>" + KEY + "</p>", "text/html");
    return true;
  };
  api.start();
  TrendyolClient c = client();
  const TrendyolAPIError e = error_of([&] { c.fetch_products(); });
  EXPECT_THAT(e.what(), Not(HasSubstr("<")));
  const auto warnings = log_lines(spdlog::level::warn);
  ASSERT_FALSE(warnings.empty());
  const std::string& line = warnings.back();
  EXPECT_THAT(line, HasSubstr("HTTP 502: 502 Bad Gateway 502 Bad Gateway Sunucu şu anda isteğinizi işleyemiyor."));
  EXPECT_THAT(line, Not(AnyOf(HasSubstr("<"), HasSubstr("font-family"), HasSubstr("\n"), HasSubstr(KEY))));
  EXPECT_LT(text::length(line), 400u);
}

TEST_F(ApiClientTest, WrongCredentialsAreRefusedByTheService) {
  api.v1_products = test::make_v1_products(DATA, 2);
  api.start();
  TrendyolClient c(SELLER, KEY, "wrong-secret", {.base_url = api.gateway_base()});
  const TrendyolAPIError e = error_of([&] { c.test_connection(); });
  EXPECT_STREQ(e.what(), "Yetkisiz (401). API Key/Secret veya Satıcı ID hatalı.");
  EXPECT_EQ(e.status(), 401);
}

TEST_F(ApiClientTest, TimeoutAndConnectionFailures) {
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(600ms);
    res.set_content("{}", "application/json");
    return true;
  };
  api.start();
  {
    TrendyolClient c = client(150ms);
    const TrendyolAPIError e = error_of([&] { c.fetch_products(); });
    EXPECT_STREQ(e.what(), "Trendyol yanıt vermedi (zaman aşımı).");
    EXPECT_FALSE(e.status().has_value());
  }
  const std::string base = api.gateway_base();
  api.stop();
  TrendyolClient c(SELLER, KEY, SECRET, {.base_url = base, .timeout = 2s});
  const TrendyolAPIError e = error_of([&] { c.test_connection(); });
  EXPECT_STREQ(e.what(), "Trendyol'a bağlanılamadı.");
  EXPECT_FALSE(e.status().has_value());
}

// ---------------------------------------------------------------------------
// Connection test

TEST_F(ApiClientTest, ConnectionTestReportsTheProductCount) {
  api.v1_products = test::make_v1_products(DATA, 137);
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 137 ürün görünüyor.");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);  // the approved and the unapproved list's totals
  for (const auto& r : seen) {
    EXPECT_EQ(r.param("page"), "0");
    EXPECT_EQ(r.param("size"), "1");
    EXPECT_FALSE(r.has("approved"));
  }
}

TEST_F(ApiClientTest, ConnectionTestWithoutATotalCountsZero) {
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"content":[]})", "application/json");
    return true;
  };
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 0 ürün görünüyor.");
}

// ---------------------------------------------------------------------------
// The retired flat list

class RetiredListTest : public ApiClientTest {
 protected:
  void SetUp() override {
    ApiClientTest::SetUp();
    api.v2_approved = test::read_json(DATA + "/seller_api/v2_approved_page.json")["content"].get<std::vector<json>>();
    api.v2_unapproved =
        test::read_json(DATA + "/seller_api/v2_unapproved_page.json")["content"].get<std::vector<json>>();
  }
  std::vector<std::string> fallback_lines() {
    std::vector<std::string> out;
    for (const auto& line : log_lines(spdlog::level::info)) {
      if (line.find("V1") != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
};

TEST_F(RetiredListTest, VariantsOfTheNewerListsBecomeProducts) {
  api.v1_status = 410;
  api.start();
  TrendyolClient c = client();
  const auto products = c.fetch_products();
  ASSERT_EQ(products.size(), 3u);  // two variants of the first content, one of the second
  const models::Product& p = products[0];
  EXPECT_EQ(p.title, "Kadın Keten Karışımlı Oversize Gömlek");
  EXPECT_EQ(p.brand, "Linora");
  EXPECT_EQ(p.category, "Gömlek");
  EXPECT_EQ(p.product_main_id, "LNR-GML-2025");
  EXPECT_EQ(p.barcode, "8684512033712");
  EXPECT_EQ(p.stock_code, "LNR-GML-BEJ-M");
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);
  EXPECT_DOUBLE_EQ(p.list_price, 1299.9);
  EXPECT_EQ(p.quantity, 37);
  EXPECT_EQ(p.url,
            "https://www.trendyol.com/linora/kadin-keten-karisimli-oversize-gomlek-bej-p-845120337?v=3120045511");
  EXPECT_EQ(p.description, "<p>%55 keten, %45 viskon. Rahat kesim, <b>uzun kollu</b>.</p>");
  ASSERT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.images[0],
            "https://cdn.dsmcdn.com/ty1602/prod/QC/20250701/10/2f8c4e1a-7b3d-3c5e-9a1f-6d2e8b4c0a17/1_org_zoom.jpg");
  EXPECT_EQ(products[1].barcode, "8684512033736");
  EXPECT_EQ(products[1].quantity, 4);
  EXPECT_EQ(products[1].title, p.title);
  EXPECT_EQ(products[2].category, "Etek");
  EXPECT_TRUE(products[2].images.empty());

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, V1_PATH);
  EXPECT_EQ(seen[1].path, std::string(V1_PATH) + "/approved");
  EXPECT_FALSE(seen[1].has("approved"));
  EXPECT_EQ(seen[1].authorization, AUTHORIZATION);
  EXPECT_EQ(fallback_lines().size(), 1u);
}

TEST_F(RetiredListTest, ApprovalFilterChoosesTheLists) {
  api.v1_status = 404;
  api.start();
  TrendyolClient c = client();
  const auto all = c.fetch_products({.approved = std::nullopt, .page_size = 200});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].barcode, "8684512057701");
  EXPECT_EQ(all[3].images.size(), 1u);
  const auto unapproved = c.fetch_products({.approved = false, .barcode = "8684512057701"});
  ASSERT_EQ(unapproved.size(), 1u);

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);  // the flat list is asked once per client
  EXPECT_EQ(seen[0].path, V1_PATH);
  EXPECT_EQ(seen[1].path, std::string(V1_PATH) + "/approved");
  EXPECT_EQ(seen[1].param("size"), "100");  // the newer lists' largest page
  EXPECT_EQ(seen[2].path, std::string(V1_PATH) + "/unapproved");
  EXPECT_EQ(seen[3].path, std::string(V1_PATH) + "/unapproved");
  EXPECT_EQ(seen[3].param("barcode"), "8684512057701");
  EXPECT_EQ(fallback_lines().size(), 1u);
}

TEST_F(RetiredListTest, ConnectionTestCountsWhatTheNewerListsAnnounce) {
  // Three contents with four variants between them: the test reports the
  // lists' own totals (contents), read from one small call per list, and
  // does not ask the flat list at all.
  api.v1_status = 410;
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 3 ürün görünüyor.");
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(c.fetch_products({.approved = std::nullopt}).size(), 4u);
}

TEST_F(RetiredListTest, ConnectionTestAsksTheFlatListWhereTheNewerListsAreNotOffered) {
  api.v1_products = test::make_v1_products(DATA, 7);
  api.v2_status = 404;
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(c.test_connection(), "Bağlantı başarılı. Hesapta 7 ürün görünüyor.");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, V1_PATH);
  EXPECT_FALSE(seen[1].has("approved"));
}

TEST_F(RetiredListTest, OtherStatusesOfTheFlatListAreErrors) {
  api.v1_status = 400;
  api.start();
  TrendyolClient c = client();
  EXPECT_EQ(error_of([&] { c.fetch_products(); }).status(), 400);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(fallback_lines().empty());
}

TEST_F(RetiredListTest, ANotFoundPageInTheMiddleOfAWalkIsAnError) {
  api.v1_products = test::make_v1_products(DATA, 6);
  api.hook = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") != "1") {
      return false;
    }
    res.status = 404;
    res.set_content("{}", "application/json");
    return true;
  };
  api.start();
  TrendyolClient c = client();
  const TrendyolAPIError e = error_of([&] { c.fetch_products({.page_size = 2}); });
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(std::string(e.what()),
            "Trendyol ürün listesi bulunamadı (HTTP 404). Ayarlar > Trendyol bölümündeki API adresini ve Satıcı ID'yi "
            "kontrol edin.");
  EXPECT_TRUE(fallback_lines().empty());
}

TEST_F(RetiredListTest, AMalformedVariantIsSkipped) {
  api.v1_status = 410;
  api.v2_approved[0]["variants"][1]["price"] = {{"salePrice", 10}};
  api.v2_approved[1]["title"] = json::array({"not", "text"});
  api.v2_approved.push_back(json{{"title", "no variants"}});
  api.start();
  TrendyolClient c = client();
  const auto products = c.fetch_products();
  ASSERT_EQ(products.size(), 2u);
  EXPECT_DOUBLE_EQ(products[1].sale_price, 10);
  EXPECT_DOUBLE_EQ(products[1].list_price, 0);
  EXPECT_EQ(log_lines(spdlog::level::warn).size(), 2u);
}

}  // namespace
}  // namespace vtrv::trendyol
