// Prices and stock read again before a post, against the loopback seller API
// and storefront: a changed price reaches the post's images and caption, a
// product without stock is skipped by the batch, a failed read never stops a
// post, the switch in the settings stops every request, and a product from a
// link has its page read again.
#include "app/content/render.hpp"
#include "app/services/batch.hpp"
#include "app/services/catalogue_store.hpp"
#include "app/services/freshness.hpp"
#include "app/trendyol/api_client.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_publisher.hpp"
#include "tests/support/fake_seller_api.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;
using models::PostDraft;
using models::Product;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";

std::string photo() {
  return (fs::path(VITROVA_TEST_DATA) / "images" / "photo.jpg").string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A flat seller API record as the marketplace sends it.
json record(const std::string& barcode, double sale, double list, int quantity) {
  return {{"barcode", barcode},
          {"title", "Keten Gömlek " + barcode},
          {"brand", "Linora"},
          {"categoryName", "Gömlek"},
          {"approved", true},
          {"salePrice", sale},
          {"listPrice", list},
          {"quantity", quantity},
          {"images", json::array({{{"url", "https://cdn.dsmcdn.com/ty1/" + barcode + ".jpg"}}})}};
}

class FreshnessTest : public ::testing::Test {
 protected:
  FreshnessTest() {
    api.v1_products = {record("B-1", 749.9, 999.9, 12), record("B-2", 450, 0, 3), record("B-3", 120, 150, 7)};
    api.start();
    settings.trendyol_seller_id = "612345";
    settings.secrets["trendyol_api_key"] = "ty-api-key-0001";
    settings.secrets["trendyol_api_secret"] = "ty-api-secret-0002";
    settings.trendyol_base_url = api.gateway_base();
    settings.instagram_backend = "private";
    settings.instagram_username = "magaza";
    settings.secrets["instagram_password"] = "parola-1234";
    settings.default_aspect = "1:1";
    settings.caption_template = "{title}\nFiyat: {price}";
    settings.fixed_hashtags = "";
    settings.auto_hashtag_count = 0;
    service.update_settings(settings);
    options.origins.seller_api_gateway = api.origin();
    options.origins.seller_api_legacy = api.origin();
  }

  // The product as the morning's load gave it, with a local photo.
  Product loaded(const std::string& barcode) {
    for (const auto& r : api.v1_products) {
      if (r["barcode"] == barcode) {
        Product p = models::from_api(r);
        p.images = {photo()};
        return p;
      }
    }
    return {};
  }

  // The seller changes a record in the seller panel.
  void change(const std::string& barcode, double sale, double list, int quantity) {
    api.replace_v1_record(barcode, record(barcode, sale, list, quantity));
  }

  BatchSummary run_batch(const std::vector<Product>& products) {
    BatchPublisher batch{service,
                         {.wait = [](const CancelSignal&, std::chrono::seconds) { return false; },
                          .freshness = freshness_check(options)}};
    return batch.run(products, {.delay_seconds = 0, .skip_posted = false, .on_log = [this](std::string_view line) {
                                  lines.emplace_back(line);
                                }});
  }

  test::TempDir dir;
  test::FakeSellerApi api{AUTHORIZATION};
  config::Settings settings;
  FreshnessOptions options{.timeout = 5s};
  History history{dir / "history.db"};
  std::shared_ptr<test::FakeInstagram> world = test::FakeInstagram::make();
  PublishService service{
      settings,
      history,
      {.images = {.cache_dir = dir / "cache"}, .output_dir = dir / "output", .build_publisher = world->builder()}};
  std::vector<std::string> lines;
};

// ------------------------------------------------------------- single checks

TEST_F(FreshnessTest, AChangedPriceGoesIntoTheImagesAndTheUntouchedCaption) {
  const Product morning = loaded("B-1");
  const PostDraft draft = service.make_draft(morning);
  ASSERT_THAT(draft.caption, HasSubstr("749,90 TL"));
  change("B-1", 699.9, 999.9, 12);

  test::LogCapture log("services.freshness");
  const Freshness fresh = check_freshness(morning, settings, options);
  ASSERT_TRUE(fresh.verified()) << fresh.cause;
  EXPECT_TRUE(fresh.sale_price_changed());
  EXPECT_FALSE(fresh.list_price_changed());
  EXPECT_DOUBLE_EQ(fresh.product.sale_price, 699.9);
  EXPECT_EQ(fresh.product.quantity, 12);
  EXPECT_THAT(fresh.change_lines(), ElementsAre("Fiyat güncellendi: 749,90 TL → 699,90 TL"));
  EXPECT_THAT(log.lines(), Contains("Fiyat güncellendi: 749,90 TL → 699,90 TL"));
  // One request, to the newer approved list, filtered by the barcode.
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].path, "/integration/product/sellers/612345/products/approved");
  EXPECT_EQ(requests[0].param("barcode"), "B-1");

  const PostDraft updated = freshen_draft(draft, fresh, [this](const Product& p) { return service.build_caption(p); });
  EXPECT_EQ(updated.caption, service.build_caption(fresh.product));
  EXPECT_THAT(updated.caption, HasSubstr("699,90 TL"));
  EXPECT_DOUBLE_EQ(updated.product.sale_price, 699.9);
  EXPECT_EQ(updated.image_paths, draft.image_paths);

  ASSERT_TRUE(service.publish(updated).ok);
  const auto published = world->record();
  ASSERT_EQ(published.paths.size(), 1U);
  EXPECT_THAT(published.captions[0], HasSubstr("699,90 TL"));
  // The post's image is the one drawn with the new price, not the old.
  const content::ImageStore store{.cache_dir = dir / "cache"};
  const content::RenderOptions render{.aspect = "1:1", .use_template = true};
  const std::string posted = read_file(published.paths[0][0]);
  EXPECT_EQ(posted, content::render_post_jpeg(photo(), updated.product, store, render));
  EXPECT_NE(posted, content::render_post_jpeg(photo(), morning, store, render));
}

TEST_F(FreshnessTest, ACaptionTheUserEditedIsKeptWithTheNewPrice) {
  const Product morning = loaded("B-1");
  PostDraft draft = service.make_draft(morning);
  draft.caption = "Yazın en rahat gömleği, 749,90 TL";
  change("B-1", 699.9, 899.9, 12);
  const Freshness fresh = check_freshness(morning, settings, options);
  EXPECT_THAT(fresh.change_lines(), ElementsAre("Fiyat güncellendi: 749,90 TL → 699,90 TL",
                                                "Liste fiyatı güncellendi: 999,90 TL → 899,90 TL"));
  const PostDraft updated = freshen_draft(draft, fresh, [this](const Product& p) { return service.build_caption(p); });
  EXPECT_EQ(updated.caption, draft.caption);
  EXPECT_DOUBLE_EQ(updated.product.sale_price, 699.9);
  EXPECT_DOUBLE_EQ(updated.product.list_price, 899.9);
}

TEST_F(FreshnessTest, FailedReadsComeBackUnverifiedWithTheirCause) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string barcode;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"server error",
       [this] {
         api.hook = [](const httplib::Request&, httplib::Response& res) {
           res.status = 500;
           res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
           return true;
         };
       },
       "B-1", "Trendyol şu an yanıt vermiyor (HTTP 500)"},
      {"unknown barcode", [] {}, "B-404", "Ürün Trendyol'da bulunamadı (barkod B-404)."},
      {"no credentials", [this] { settings.secrets["trendyol_api_key"] = ""; }, "B-1", "Trendyol bilgileri eksik"},
      {"no barcode", [] {}, "", "Ürünün barkodu yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.hook = nullptr;
    settings.secrets["trendyol_api_key"] = "ty-api-key-0001";
    c.arrange();
    Product product = loaded("B-1");
    product.barcode = c.barcode;
    const Freshness fresh = check_freshness(product, settings, options);
    EXPECT_EQ(fresh.status, FreshnessStatus::unverified);
    EXPECT_THAT(fresh.cause, HasSubstr(c.cause));
    EXPECT_EQ(fresh.product, product);
    EXPECT_FALSE(fresh.price_changed());
    EXPECT_FALSE(fresh.out_of_stock());
    EXPECT_TRUE(fresh.change_lines().empty());
  }
}

TEST_F(FreshnessTest, AnUnapprovedProductIsFoundInTheSecondListAndTheFlatListServesWhereTheNewerAreGone) {
  api.stop();
  test::FakeSellerApi older{AUTHORIZATION};
  json waiting = record("B-9", 300, 400, 5);
  waiting["approved"] = false;
  older.v1_products = {record("B-1", 749.9, 999.9, 12), waiting};
  older.start();
  settings.trendyol_base_url = older.gateway_base();
  Product product = loaded("B-1");
  product.barcode = "B-9";
  Freshness fresh = check_freshness(product, settings, options);
  ASSERT_TRUE(fresh.verified()) << fresh.cause;
  EXPECT_DOUBLE_EQ(fresh.product.sale_price, 300);
  auto requests = older.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_THAT(requests[1].path, HasSubstr("/products/unapproved"));

  older.stop();
  test::FakeSellerApi retired{AUTHORIZATION};
  retired.v1_products = older.v1_products;
  retired.v2_status = 404;
  retired.start();
  settings.trendyol_base_url = retired.gateway_base();
  fresh = check_freshness(product, settings, options);
  ASSERT_TRUE(fresh.verified()) << fresh.cause;
  EXPECT_EQ(fresh.product.quantity, 5);
  requests = retired.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].path, "/integration/product/sellers/612345/products");
  EXPECT_EQ(requests[1].param("barcode"), "B-9");
}

TEST_F(FreshnessTest, TheKeptCatalogueTakesTheNewPriceAndStock) {
  auto store = std::make_shared<const CatalogueStore>(dir / "catalogue.db");
  const Product morning = loaded("B-1");
  store->save_load({morning, loaded("B-2")}, {.loaded_at = std::chrono::system_clock::now()});
  options.store = store;
  change("B-1", 699.9, 999.9, 4);
  ASSERT_TRUE(check_freshness(morning, settings, options).verified());
  const KeptCatalogue kept = store->read();
  ASSERT_EQ(kept.products.size(), 2U);
  EXPECT_EQ(kept.products[0].barcode, "B-1");
  EXPECT_DOUBLE_EQ(kept.products[0].sale_price, 699.9);
  EXPECT_EQ(kept.products[0].quantity, 4);
  EXPECT_DOUBLE_EQ(kept.products[1].sale_price, 450);
}

TEST_F(FreshnessTest, AProductFromALinkHasItsPageReadAgain) {
  test::FakeCatalogue catalogue{{.count = 3, .imageless_every = 0, .unapproved_every = 0}};
  test::FakeStorefront storefront{catalogue};
  storefront.start();
  options.page_download = storefront.page_download();
  const std::string link = catalogue.page_url(1);
  const Product morning = trendyol::fetch_product_from_url(
      link, {.download = storefront.page_download(), .image_cdn = catalogue.cdn_origin()});
  ASSERT_EQ(morning.source, "link");
  storefront.set_price(link, 199.9);

  const Freshness fresh = check_freshness(morning, settings, options);
  ASSERT_TRUE(fresh.verified()) << fresh.cause;
  EXPECT_EQ(storefront.requests(), 2U);
  EXPECT_TRUE(api.requests().empty()) << "a link product is not looked up in the seller API";
  EXPECT_DOUBLE_EQ(fresh.product.sale_price, 199.9);
  EXPECT_EQ(fresh.change_lines(),
            std::vector<std::string>{"Fiyat güncellendi: " + morning.price_text() + " → 199,90 TL"});
  // A page does not tell the stock: no stock, no skipping.
  EXPECT_FALSE(fresh.stock_known);
  EXPECT_FALSE(fresh.out_of_stock());

  Product gone = morning;
  gone.url = "https://www.trendyol.com/yok/urun-p-1";
  const Freshness missing = check_freshness(gone, settings, options);
  EXPECT_EQ(missing.status, FreshnessStatus::unverified);
  EXPECT_THAT(missing.cause, HasSubstr("Sayfa alınamadı"));
}

TEST_F(FreshnessTest, SwitchedOffNothingIsAskedAndNothingChanges) {
  settings.check_prices_before_publish = false;
  service.update_settings(settings);
  const Product morning = loaded("B-1");
  const Product other = loaded("B-2");
  change("B-1", 699.9, 999.9, 0);
  const Freshness fresh = check_freshness(morning, settings, options);
  EXPECT_EQ(fresh.status, FreshnessStatus::not_checked);
  EXPECT_EQ(fresh.product, morning);

  const BatchSummary summary = run_batch({morning, other});
  EXPECT_EQ(summary.published(), 2U);
  EXPECT_TRUE(api.requests().empty());
  EXPECT_THAT(world->record().captions[0], HasSubstr("749,90 TL"));
}

// ------------------------------------------------------------------- batch

TEST_F(FreshnessTest, TheBatchSkipsAProductOutOfStockAndPostsTheRestWithTheirNewPrices) {
  const std::vector<Product> morning = {loaded("B-2"), loaded("B-1"), loaded("B-3")};
  change("B-2", 450, 0, 0);
  change("B-1", 699.9, 999.9, 12);
  const BatchSummary summary = run_batch(morning);

  ASSERT_EQ(summary.items.size(), 3U);
  EXPECT_EQ(summary.items[0].status, batch_state::SKIPPED);
  EXPECT_EQ(summary.items[0].message, "Stokta yok; atlandı.");
  EXPECT_EQ(summary.items[1].status, batch_state::OK);
  EXPECT_EQ(summary.items[1].message, instagram::PUBLISHED_MESSAGE);
  EXPECT_DOUBLE_EQ(summary.items[1].product.sale_price, 699.9);
  EXPECT_EQ(summary.items[2].status, batch_state::OK);
  EXPECT_EQ(summary.text(), "2 paylaşıldı, 1 atlandı.");

  const auto published = world->record();
  ASSERT_EQ(published.captions.size(), 2U);
  EXPECT_THAT(published.captions[0], HasSubstr("699,90 TL"));
  EXPECT_THAT(published.captions[1], HasSubstr("120,00 TL"));
  EXPECT_THAT(lines, Contains("   ⏭ Stokta yok; atlandı."));
  EXPECT_THAT(lines, Contains("   Fiyat güncellendi: 749,90 TL → 699,90 TL"));
  // The skipped product left nothing in the history; the others did.
  EXPECT_FALSE(history.already_posted(loaded("B-2")).has_value());
  EXPECT_TRUE(history.already_posted(loaded("B-1")).has_value());
}

TEST_F(FreshnessTest, TheBatchPostsAnywayWhenAPriceCannotBeVerified) {
  // B-404 is in no list; then the seller API fails for everything.
  Product unknown = loaded("B-3");
  unknown.barcode = "B-404";
  BatchSummary summary = run_batch({unknown, loaded("B-1")});
  ASSERT_EQ(summary.published(), 2U);
  EXPECT_EQ(summary.items[0].message, "Gönderi paylaşıldı (fiyat doğrulanamadı).");
  EXPECT_EQ(summary.items[1].message, instagram::PUBLISHED_MESSAGE);
  EXPECT_THAT(lines, Contains("   ⚠ Fiyat doğrulanamadı: Ürün Trendyol'da bulunamadı (barkod B-404)."));

  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"exception":"TrendyolSystemException","errors":[]})", test::JSON);
    return true;
  };
  summary = run_batch({loaded("B-1"), loaded("B-2")});
  EXPECT_EQ(summary.published(), 2U);
  for (const auto& item : summary.items) {
    EXPECT_THAT(item.message, HasSubstr("(fiyat doğrulanamadı)"));
  }
  EXPECT_EQ(world->record().publishes, 4);
}

}  // namespace
}  // namespace vtrv::services
