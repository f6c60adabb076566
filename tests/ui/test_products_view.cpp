// The products screen driven as a user drives it, against the fake catalogue:
// the seller API, the storefront's product pages and the image CDN on loopback.
#include "app/ui/app_window.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/product_filter.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/thumbnails.hpp"
#include "app/ui/widgets.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_publisher.hpp"
#include "tests/support/fake_seller_api.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/quiet_prompter.hpp"
#include "tests/support/temp_dir.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vtrv::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";

QString u(const char* text) {
  return QString::fromUtf8(text);
}

class ProductsViewTest : public ::testing::Test {
 protected:
  explicit ProductsViewTest(test::CatalogueOptions options = {}) : catalogue(std::move(options)) {
    api.v1_products = catalogue.records();
    api.start();
    cdn.start();
    storefront.start();
  }

  void open_window(bool trendyol = true, bool instagram = false) {
    AppEnvironment environment{.paths = config::AppPaths::in(dir.path()),
                               .store = &store,
                               .prompter = std::make_unique<test::QuietPrompter>()};
    environment.origins.image_cdn = catalogue.cdn_origin();
    environment.fetch_image = cdn.fetch();
    environment.page_download = storefront.page_download();
    environment.service.build_publisher = instagram_fake->builder();
    window = std::make_unique<AppWindow>(std::move(environment));
    auto& settings = window->settings();
    if (trendyol) {
      settings.trendyol_seller_id = "612345";
      settings.set_secret("trendyol_api_key", "ty-api-key-0001");
      settings.set_secret("trendyol_api_secret", "ty-api-secret-0002");
      settings.trendyol_base_url = api.gateway_base();
    }
    if (instagram) {
      settings.instagram_backend = "graph";
      settings.graph_ig_user_id = "17841400000000000";
      settings.set_secret("graph_access_token", "EAAtoken");
    }
    window->settings_changed();
    window->show();
    view = window->products_view();
    view->set_retry_wait([](std::chrono::milliseconds) {});
  }

  template <class T = QWidget>
  T* find(const char* name) const {
    auto* widget = view->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  QString page_label() const { return text("page_label"); }
  // The lines of the shared log entry, which the compose screen's log panel
  // shows.
  std::vector<std::string> shared_log() const {
    std::vector<std::string> out;
    for (const QString& line : window->compose_view()->log()->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
      out.push_back(line.toStdString());
    }
    return out;
  }

  // Presses the load button and waits for the list.
  void load() {
    find<QPushButton>("load_products")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->status().busy(); }, 20000));
  }
  void add_link(const std::string& url) {
    window->show_view("products");
    find<QLineEdit>("link_entry")->setText(QString::fromStdString(url));
    find<QPushButton>("add_from_link")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->status().busy(); }, 20000));
  }
  void apply(const std::function<void(ProductFilterPanel&)>& set) {
    set(*view->filter_panel());
    view->filter_panel()->apply_button()->click();
  }
  std::vector<ProductRow*> shown_rows() const {
    std::vector<ProductRow*> out;
    for (ProductRow* row : view->row_pool()) {
      if (!row->isHidden()) {
        out.push_back(row);
      }
    }
    return out;
  }
  std::size_t with_brand(const std::string& brand) const {
    const auto products = catalogue.products(true);
    return static_cast<std::size_t>(
        std::count_if(products.begin(), products.end(), [&](const auto& p) { return p.brand == brand; }));
  }

  test::TempDir dir;
  SecureStore store{std::make_shared<test::MemoryVault>()};
  test::FakeCatalogue catalogue;
  test::FakeSellerApi api{AUTHORIZATION};
  test::FakeImageCdn cdn{catalogue};
  test::FakeStorefront storefront{catalogue};
  std::shared_ptr<test::FakeInstagram> instagram_fake = test::FakeInstagram::make();
  std::unique_ptr<AppWindow> window;
  ProductsView* view = nullptr;
};

TEST_F(ProductsViewTest, AnEmptyListSaysWhatToDo) {
  open_window();
  EXPECT_EQ(text("source_label"), u("Liste boş."));
  EXPECT_TRUE(text("empty_label").startsWith(u("Henüz ürün yok.\n\n")));
  EXPECT_TRUE(find<QLabel>("empty_label")->isVisibleTo(view));
  EXPECT_EQ(page_label(), u("—"));
  EXPECT_FALSE(find<QPushButton>("previous_page")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("next_page")->isEnabled());
  EXPECT_EQ(view->filter_panel()->count_label()->text(), QString());
  EXPECT_EQ(text("selection_label"), u("Toplu paylaşım için ürün seçin."));
  EXPECT_FALSE(find<QPushButton>("publish_selected")->isEnabled());
  EXPECT_TRUE(view->row_pool().empty());
}

TEST_F(ProductsViewTest, ALoadShowsProgressAsPagesArriveAndPagesThroughTheList) {
  open_window();
  // A page every 250 ms: slower than the screen's progress interval, so each
  // count shows.
  api.hook = [](const httplib::Request&, httplib::Response&) {
    std::this_thread::sleep_for(250ms);
    return false;
  };
  std::set<QString> seen;
  find<QPushButton>("load_products")->click();
  EXPECT_EQ(window->status().message(), u("Trendyol'dan ürünler alınıyor…"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        seen.insert(window->status().message());
        return !window->status().busy();
      },
      20000));
  EXPECT_TRUE(seen.count(u("Trendyol'dan ürünler alınıyor… 100 / 475")) > 0);
  EXPECT_TRUE(seen.count(u("Trendyol'dan ürünler alınıyor… 300 / 475")) > 0);
  // One product in twenty awaits approval and is left out.
  EXPECT_EQ(window->status().message(), u("475 ürün yüklendi."));
  EXPECT_EQ(window->status().tone(), Tone::success);
  EXPECT_EQ(shared_log(), std::vector<std::string>{"Trendyol: 475 ürün alındı."});

  // The newer approved list at its largest page size.
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 5U);
  EXPECT_EQ(requests[0].path, "/integration/product/sellers/612345/products/approved");
  EXPECT_EQ(requests[0].param("size"), "100");
  EXPECT_FALSE(find<QPushButton>("cancel_load")->isVisibleTo(view));

  EXPECT_TRUE(
      text("source_label")
          .contains(QRegularExpression(
              u("^475 ürün yüklendi \\(\\d\\d:\\d\\d\\)\\. Filtreler bu liste üzerinde çalışır; Trendyol'a yeniden "
                "gidilmez\\.$"))))
      << text("source_label").toStdString();
  EXPECT_EQ(view->load_time().size(), 5);
  EXPECT_EQ(view->filter_panel()->count_label()->text(), u("475 / 475 ürün"));
  EXPECT_EQ(page_label(), u("Sayfa 1 / 24"));
  EXPECT_FALSE(find<QLabel>("empty_label")->isVisibleTo(view));
  const auto products = catalogue.products(true);
  EXPECT_EQ(view->products(), products);
  ASSERT_EQ(shown_rows().size(), 20U);
  EXPECT_EQ(shown_rows()[0]->title()->text(), QString::fromStdString(products[0].title));
  EXPECT_FALSE(find<QPushButton>("previous_page")->isEnabled());

  // Paging to the end and back creates no row once the pool has grown.
  const auto pool = view->row_pool();
  const auto rows = view->findChildren<ProductRow*>().size();
  for (int i = 0; i < 25; ++i) {  // one click more than there are pages
    find<QPushButton>("next_page")->click();
  }
  EXPECT_EQ(page_label(), u("Sayfa 24 / 24"));
  EXPECT_FALSE(find<QPushButton>("next_page")->isEnabled());
  ASSERT_EQ(shown_rows().size(), 15U);
  EXPECT_EQ(shown_rows()[14]->title()->text(), QString::fromStdString(products[474].title));
  for (int i = 0; i < 23; ++i) {
    find<QPushButton>("previous_page")->click();
  }
  EXPECT_EQ(page_label(), u("Sayfa 1 / 24"));
  EXPECT_EQ(view->row_pool(), pool);
  EXPECT_EQ(view->findChildren<ProductRow*>().size(), rows);

  // A larger page grows the pool once; a smaller one hides rows.
  find<QComboBox>("page_size")->setCurrentText(u("30"));
  EXPECT_EQ(page_label(), u("Sayfa 1 / 16"));
  EXPECT_EQ(view->row_pool().size(), 30U);
  find<QComboBox>("page_size")->setCurrentText(u("10"));
  EXPECT_EQ(view->row_pool().size(), 30U);
  EXPECT_EQ(shown_rows().size(), 10U);
  EXPECT_EQ(page_label(), u("Sayfa 1 / 48"));
}

TEST_F(ProductsViewTest, LoadingWithoutTrendyolCredentialsOpensTheSettings) {
  open_window(false);
  find<QPushButton>("load_products")->click();
  EXPECT_EQ(window->status().message(), u("Trendyol bilgileri eksik. Ayarlar > Trendyol sekmesini doldurun."));
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(window->current_view(), "settings");
  QTest::qWait(3 * TaskRunner::POLL_MS);
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(window->runner().busy());
}

TEST_F(ProductsViewTest, WithoutOnlyApprovedTheRequestCarriesNoApprovalAtAll) {
  open_window();
  find<QCheckBox>("approved_only")->setChecked(false);
  load();
  ASSERT_FALSE(api.requests().empty());
  for (const auto& request : api.requests()) {
    EXPECT_FALSE(request.has("approved"));
  }
  EXPECT_EQ(view->products().size(), 500U);  // the products awaiting approval too
}

TEST_F(ProductsViewTest, AFailedLoadKeepsTheListAndSaysWhy) {
  open_window();
  load();
  const auto before = view->products();
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_content(R"({"message":"too.many.requests"})", test::JSON);
    return true;
  };
  window->compose_view()->log()->clear();
  load();
  const QString message = u("İstek limiti aşıldı (429). Bir süre bekleyip tekrar deneyin.");
  EXPECT_EQ(window->status().message(), message);
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(shared_log(), std::vector<std::string>{"HATA: " + message.toStdString()});
  EXPECT_EQ(view->products(), before);
}

TEST_F(ProductsViewTest, TheReadinessPanelShowsAFailedLoadUntilALoadSucceeds) {
  open_window();
  const auto trendyol_line = [&] { return window->readiness_text().section(QLatin1Char('\n'), 0, 0); };
  EXPECT_EQ(trendyol_line(), u("✔ Trendyol bağlantısı"));
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"message":"unauthorized"})", test::JSON);
    return true;
  };
  load();
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(trendyol_line(), u("✖ Trendyol bağlantısı — Bağlantı hatası"));
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("readiness"))->text().section(QLatin1Char('\n'), 0, 0),
            u("✖ Trendyol bağlantısı — Bağlantı hatası"));

  // Other credentials have not failed yet.
  window->settings().set_secret("trendyol_api_key", "ty-api-key-0009");
  window->settings_changed();
  EXPECT_EQ(trendyol_line(), u("✔ Trendyol bağlantısı"));
  window->settings().set_secret("trendyol_api_key", "ty-api-key-0001");
  window->settings_changed();
  EXPECT_EQ(trendyol_line(), u("✖ Trendyol bağlantısı — Bağlantı hatası"));

  api.hook = nullptr;
  load();
  EXPECT_EQ(window->status().tone(), Tone::success);
  EXPECT_EQ(trendyol_line(), u("✔ Trendyol bağlantısı"));
}

TEST_F(ProductsViewTest, ALoadErrorGivesWayWhenTheSellerMovesToAnotherScreen) {
  open_window();
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_content(R"({"message":"too.many.requests"})", test::JSON);
    return true;
  };
  load();
  QCoreApplication::processEvents();  // the seller's next click is an event of its own
  EXPECT_EQ(window->status().tone(), Tone::error);
  window->show_view("products");  // the same screen: nothing changes
  EXPECT_EQ(window->status().tone(), Tone::error);
  window->show_view("history");
  EXPECT_EQ(window->status().message(), u("Hazır"));
  EXPECT_EQ(window->status().tone(), Tone::normal);
}

TEST_F(ProductsViewTest, CancellingALoadKeepsWhatArrived) {
  open_window();
  // The third page waits until the user has pressed "İptal".
  std::atomic<bool> pressed{false};
  std::atomic<bool> asked{false};
  api.hook = [&pressed, &asked](const httplib::Request& req, httplib::Response&) {
    if (req.get_param_value("page") == "2") {
      asked = true;
      for (int i = 0; i < 500 && !pressed; ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }
    return false;
  };
  find<QPushButton>("load_products")->click();
  auto* cancel = find<QPushButton>("cancel_load");
  EXPECT_TRUE(cancel->isVisibleTo(view));
  EXPECT_EQ(cancel->accessibleName(), u("İptal"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 20000));
  cancel->click();
  pressed = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->status().busy(); }, 20000));
  EXPECT_EQ(window->status().message(), u("Yükleme iptal edildi; 300 ürün alındı, liste eksik."));
  EXPECT_EQ(window->status().tone(), Tone::warning);
  EXPECT_EQ(view->products().size(), 300U);
  EXPECT_EQ(view->filter_panel()->count_label()->text(), u("300 / 300 ürün"));
  EXPECT_EQ(api.requests().size(), 3U);
  EXPECT_FALSE(cancel->isVisibleTo(view));
}

TEST_F(ProductsViewTest, APageThatKeepsFailingLeavesAnIncompleteListThatSaysSo) {
  open_window();
  api.hook = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") != "3") {
      return false;
    }
    res.status = 503;
    res.set_content("<html>Service Unavailable</html>", "text/html");
    return true;
  };
  load();
  const std::string message =
      "300 ürün alındı; liste eksik: Trendyol sunucusu birkaç denemede de hata verdi (HTTP 503), biraz sonra "
      "ürünleri yeniden yükleyin.";
  EXPECT_EQ(window->status().message().toStdString(), message);
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(shared_log(), std::vector<std::string>{"HATA: " + message});
  EXPECT_EQ(view->products().size(), 300U);
  EXPECT_EQ(api.requests().size(), 3U + 4U);  // the failing page asked four times
}

TEST_F(ProductsViewTest, TheKeptListShowsAtStartBeforeAnyNetworkCallAndLoadsAndLinksAreKept) {
  auto kept = catalogue.products(true);
  kept.resize(120);
  const QDateTime loaded(QDate(2026, 12, 17), QTime(14, 2));
  services::CatalogueStore(dir / "catalogue.db")
      .save_load(
          kept,
          {.loaded_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(loaded.toMSecsSinceEpoch()))});
  open_window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->products().size() == 120; }, 20000));
  EXPECT_EQ(view->products(), kept);
  EXPECT_TRUE(view->showing_kept());
  EXPECT_EQ(text("source_label"),
            u("120 ürün kayıtlı listeden gösteriliyor (Son yükleme: 17.12.2026 14:02). Değişenleri almak için "
              "“Yenile”ye, bütün liste için “Trendyol'dan Ürünleri Yükle”ye basın."));
  EXPECT_TRUE(view->can_refresh());
  EXPECT_EQ(page_label(), u("Sayfa 1 / 6"));
  EXPECT_TRUE(api.requests().empty());

  // A load replaces the kept copy; a link is kept in front of it.
  load();
  EXPECT_FALSE(view->showing_kept());
  EXPECT_EQ(view->store().read().products, catalogue.products(true));
  add_link(catalogue.page_url(3));
  const auto after = view->store().read().products;
  ASSERT_EQ(after.size(), 476U);
  EXPECT_EQ(after.front().source, "link");
}

TEST_F(ProductsViewTest, TheFilterAppliesOnlyWhenAskedAndSummarisesWhatIsInForce) {
  open_window();
  load();
  auto& panel = *view->filter_panel();
  EXPECT_EQ(panel.summary_label()->text(), u("Filtre yok."));
  EXPECT_FALSE(panel.clear_button()->isEnabled());
  EXPECT_EQ(panel.toggle_button()->text(), u("Filtreler ▾"));
  EXPECT_FALSE(panel.search()->isVisibleTo(&panel));
  view->toggle_filters();
  EXPECT_EQ(panel.toggle_button()->text(), u("Filtreler ▴"));
  EXPECT_TRUE(panel.search()->isVisibleTo(&panel));

  // Typing changes nothing until the filter is applied.
  panel.search()->setText(u("kadin suet"));
  panel.brand_menu()->setCurrentText(u("Lale"));
  panel.status_menu()->setCurrentText(u("Paylaşılmamış"));
  panel.min_price()->setText(u("1.234,50"));
  panel.discounted()->setChecked(true);
  EXPECT_EQ(panel.summary_label()->text(), u("Filtre yok."));
  EXPECT_EQ(view->matched_count(), 475U);

  QTest::keyClick(panel.search(), Qt::Key_Return);
  EXPECT_EQ(panel.summary_label()->text(), u("“kadin suet”  •  Lale  •  Paylaşılmamış  •  1234–… TL  •  indirimli"));
  EXPECT_TRUE(panel.clear_button()->isEnabled());
  const catalog::ProductFilter expected = view->applied_filter();
  EXPECT_EQ(view->matched_count(), expected.apply(catalogue.products(true)).size());
  EXPECT_EQ(panel.count_label()->text(), QString::fromUtf8("%1 / 475 ürün").arg(view->matched_count()));

  // Escape and "✕" empty the box without applying.
  QTest::keyClick(panel.search(), Qt::Key_Escape);
  EXPECT_EQ(panel.search()->text(), QString());
  panel.search()->setText(u("gömlek"));
  panel.findChild<QPushButton*>(QStringLiteral("filter_search_clear"))->click();
  EXPECT_EQ(panel.search()->text(), QString());
  EXPECT_EQ(view->applied_filter(), expected);

  // "Temizle" resets every control and shows the whole list from page one.
  find<QPushButton>("next_page")->click();
  panel.clear_button()->click();
  EXPECT_EQ(panel.summary_label()->text(), u("Filtre yok."));
  EXPECT_FALSE(panel.clear_button()->isEnabled());
  EXPECT_EQ(panel.brand_menu()->currentText(), u("(hepsi)"));
  EXPECT_EQ(panel.status_menu()->currentText(), u("Tümü"));
  EXPECT_EQ(panel.min_price()->text(), QString());
  EXPECT_FALSE(panel.discounted()->isChecked());
  EXPECT_EQ(view->matched_count(), 475U);
  EXPECT_EQ(page_label(), u("Sayfa 1 / 24"));
}

TEST(ProductFilterSummary, NamesTheSetPartsInOrder) {
  struct Case {
    catalog::ProductFilter filter;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {{}, "Filtre yok."},
      {{.query = "   "}, "Filtre yok."},
      {{.max_price = 500.0}, "…–500 TL"},
      {{.min_price = 0.0}, "0–… TL"},
      {{.min_price = 12.5, .max_price = 13.5}, "12–14 TL"},
      {{.sort = std::string(catalog::SORT_DISCOUNT)}, "İndirim oranı"},
      {{.category = "Bot", .status = std::string(catalog::POSTED), .only_in_stock = true, .only_with_images = true},
       "Bot  •  Paylaşılmış  •  stokta  •  görselli"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applied_summary(c.filter), u(c.summary)) << c.summary;
  }
}

TEST_F(ProductsViewTest, PriceBoundsAndSortFromTheControls) {
  open_window();
  load();
  auto& panel = *view->filter_panel();
  apply([](ProductFilterPanel& p) { p.max_price()->setText(u("500")); });
  EXPECT_EQ(panel.summary_label()->text(), u("…–500 TL"));
  // Thousands as a Turkish seller writes them.
  apply([](ProductFilterPanel& p) { p.max_price()->setText(u("1.500")); });
  EXPECT_EQ(panel.summary_label()->text(), u("…–1500 TL"));
  EXPECT_EQ(view->applied_filter().max_price, 1500.0);
  apply([](ProductFilterPanel& p) {
    p.max_price()->clear();
    p.min_price()->setText(u("-5"));
  });
  EXPECT_EQ(panel.summary_label()->text(), u("Filtre yok."));
  EXPECT_FALSE(panel.clear_button()->isEnabled());
  apply([](ProductFilterPanel& p) { p.sort_menu()->setCurrentText(u("Fiyat (azalan)")); });
  EXPECT_EQ(panel.summary_label()->text(), u("Fiyat (azalan)"));
  EXPECT_TRUE(panel.clear_button()->isEnabled());
  const auto rows = shown_rows();
  ASSERT_GE(rows.size(), 2U);
  EXPECT_GE(rows[0]->product()->sale_price, rows[1]->product()->sale_price);
}

TEST_F(ProductsViewTest, SelectingEverythingThatMatchesReachesBeyondThePage) {
  open_window();
  load();
  apply([](ProductFilterPanel& p) { p.brand_menu()->setCurrentText(u("Linora")); });
  const std::size_t matching = with_brand("Linora");
  ASSERT_GT(matching, 20U);
  EXPECT_EQ(view->matched_count(), matching);
  find<QPushButton>("select_visible")->click();
  EXPECT_EQ(find<QPushButton>("publish_selected")->text(), QString::fromUtf8("Seçilenleri Paylaş (%1)").arg(matching));
  EXPECT_TRUE(find<QPushButton>("publish_selected")->isEnabled());
  EXPECT_EQ(text("selection_label"), QString::fromUtf8("%1 ürün seçili").arg(matching));
  for (ProductRow* row : shown_rows()) {
    EXPECT_TRUE(row->check()->isChecked());
  }
  // The ticks survive another filter and come back with the first one.
  apply([](ProductFilterPanel& p) { p.brand_menu()->setCurrentIndex(0); });
  EXPECT_EQ(view->selected_keys().size(), matching);
  const auto selected = view->selected_products();
  ASSERT_EQ(selected.size(), matching);
  const auto products = catalogue.products(true);
  auto it = products.begin();
  for (const auto& product : selected) {  // in list order
    it = std::find(it, products.end(), product);
    ASSERT_NE(it, products.end());
    EXPECT_EQ(product.brand, "Linora");
  }

  // Unticking a row counts at once; "Seçimi Temizle" empties the selection.
  apply([](ProductFilterPanel& p) { p.brand_menu()->setCurrentText(u("Linora")); });
  shown_rows()[0]->check()->click();
  EXPECT_EQ(view->selected_keys().size(), matching - 1);
  EXPECT_EQ(text("selection_label"), QString::fromUtf8("%1 ürün seçili").arg(matching - 1));
  find<QPushButton>("clear_selection")->click();
  EXPECT_TRUE(view->selected_keys().empty());
  EXPECT_EQ(find<QPushButton>("publish_selected")->text(), u("Seçilenleri Paylaş"));
  EXPECT_FALSE(find<QPushButton>("publish_selected")->isEnabled());
}

TEST_F(ProductsViewTest, AReloadKeepsTheSelectionsThatStillExist) {
  open_window();
  load();
  const auto products = catalogue.products(true);
  for (int i : {0, 1, 2}) {
    shown_rows()[static_cast<std::size_t>(i)]->check()->click();
  }
  // Two products from links go in front; a reload drops them again.
  add_link(catalogue.page_url(40));
  add_link(catalogue.page_url(41));
  EXPECT_EQ(view->products().size(), 477U);
  EXPECT_EQ(view->products()[0].source, "link");
  window->show_view("products");
  shown_rows()[0]->check()->click();  // the second link product
  EXPECT_EQ(view->selected_keys().size(), 4U);

  // The catalogue without its second product.
  auto records = catalogue.records();
  records.erase(records.begin() + 1);
  api.replace_v1_products(records);
  load();
  EXPECT_EQ(view->products().size(), 474U);
  EXPECT_EQ(view->selected_keys(), (std::unordered_set<std::string>{products[0].key(), products[2].key()}));
  EXPECT_EQ(text("selection_label"), u("2 ürün seçili"));
  EXPECT_TRUE(shown_rows()[0]->check()->isChecked());
  EXPECT_TRUE(shown_rows()[1]->check()->isChecked());
  EXPECT_FALSE(shown_rows()[2]->check()->isChecked());
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(ProductsViewTest, RefreshTakesOnlyTheChangesAndKeepsTheSelectionWhileAFullLoadDropsRemovedProducts) {
  open_window();
  load();
  const auto products = catalogue.products(true);
  auto* refresh = find<QPushButton>("refresh_products");
  EXPECT_EQ(refresh->accessibleName(), u("Yenile"));
  EXPECT_TRUE(refresh->isEnabled());
  shown_rows()[2]->check()->click();

  // Since the load: the third product is cheaper, the second is gone.
  auto records = catalogue.records();
  const auto third =
      std::find_if(records.begin(), records.end(), [&](const auto& r) { return r["barcode"] == products[2].barcode; });
  ASSERT_NE(third, records.end());
  (*third)["salePrice"] = 12.5;
  (*third)["lastUpdateDate"] = now_ms();
  records.erase(
      std::find_if(records.begin(), records.end(), [&](const auto& r) { return r["barcode"] == products[1].barcode; }));
  api.replace_v1_products(records);
  const std::size_t before = api.requests().size();
  refresh->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->status().busy(); }, 20000));

  const auto requests = api.requests();
  ASSERT_GT(requests.size(), before);
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].has("dateQueryType")) << "a refresh never walks the whole list";
  }
  EXPECT_EQ(window->status().message(), u("1 ürün güncellendi (son yüklemeden bu yana değişenler)."));
  ASSERT_EQ(view->products().size(), products.size()) << "only a full load removes products";
  EXPECT_DOUBLE_EQ(view->products()[2].sale_price, 12.5);
  EXPECT_EQ(view->selected_keys(), (std::unordered_set<std::string>{products[2].key()}));
  EXPECT_DOUBLE_EQ(view->store().read().products[2].sale_price, 12.5);

  load();
  EXPECT_EQ(view->products().size(), products.size() - 1);
  EXPECT_DOUBLE_EQ(view->products()[1].sale_price, 12.5);
}

TEST_F(ProductsViewTest, RefreshLoadsTheWholeListWhereTheDateFilterIsRefused) {
  open_window();
  const auto products = catalogue.products(true);
  EXPECT_FALSE(find<QPushButton>("refresh_products")->isEnabled()) << "nothing loaded yet to refresh";
  load();
  auto records = catalogue.records();
  records.erase(
      std::find_if(records.begin(), records.end(), [&](const auto& r) { return r["barcode"] == products[0].barcode; }));
  api.replace_v1_products(records);
  api.date_filter_status = 400;
  find<QPushButton>("refresh_products")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->status().busy(); }, 20000));
  EXPECT_EQ(view->products().size(), products.size() - 1);
  EXPECT_EQ(view->products().front().key(), products[1].key());
  EXPECT_TRUE(view->can_refresh());
}

TEST_F(ProductsViewTest, AListThatCannotBeKeptIsShownAndTheStatusSaysItWasNotKept) {
  std::filesystem::create_directories(dir / "catalogue.db");  // nothing can be written there
  open_window();
  load();
  EXPECT_EQ(view->products().size(), catalogue.products(true).size());
  EXPECT_EQ(window->status().tone(), Tone::warning);
  EXPECT_TRUE(window->status().message().endsWith(u("Kayıtlı ürün listesine erişilemedi; liste bu kez kaydedilmedi.")))
      << window->status().message().toStdString();
}

TEST_F(ProductsViewTest, ABrandMissingAfterAReloadFallsBackInTheMenuButNotInTheFilter) {
  open_window();
  load();
  apply([](ProductFilterPanel& p) { p.brand_menu()->setCurrentText(u("Zamanda")); });
  ASSERT_GT(view->matched_count(), 0U);
  std::vector<nlohmann::json> records;
  for (const auto& r : catalogue.records()) {
    if (r["brand"] != "Zamanda") {
      records.push_back(r);
    }
  }
  api.replace_v1_products(records);
  load();
  auto& panel = *view->filter_panel();
  EXPECT_EQ(panel.brand_menu()->currentText(), u("(hepsi)"));
  EXPECT_EQ(panel.brand_menu()->findText(u("Zamanda")), -1);
  EXPECT_EQ(view->applied_filter().brand, "Zamanda");
  EXPECT_EQ(view->matched_count(), 0U);
  EXPECT_EQ(text("empty_label"), u("Filtrelere uyan ürün yok.\n\n“Temizle”yi deneyin."));
  EXPECT_EQ(page_label(), u("—"));
  EXPECT_FALSE(find<QPushButton>("previous_page")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("next_page")->isEnabled());
}

TEST_F(ProductsViewTest, AProductFromALinkGoesInFrontAndOpensTheComposeScreen) {
  open_window(false);  // no seller API credentials needed
  add_link(catalogue.page_url(7) + "?merchantId=612345&v=2");
  EXPECT_EQ(window->current_view(), "compose");
  ASSERT_EQ(view->products().size(), 1U);
  const models::Product& product = view->products()[0];
  EXPECT_EQ(product.source, "link");
  EXPECT_EQ(product.url, catalogue.page_url(7));
  EXPECT_EQ(window->status().message(), u("Eklendi: ") + truncate(QString::fromStdString(product.title), 60));
  EXPECT_EQ(find<QLineEdit>("link_entry")->text(), QString());
  EXPECT_EQ(text("source_label"),
            u("1 ürün yüklendi. Filtreler bu liste üzerinde çalışır; Trendyol'a yeniden gidilmez."));
  const QString details = shown_rows()[0]->details()->text();
  EXPECT_TRUE(details.endsWith(u(" • link ile eklendi"))) << details.toStdString();
  EXPECT_FALSE(details.contains(u("Stok:")));
  EXPECT_EQ(view->filter_panel()->brand_menu()->count(), 2);  // "(hepsi)" and the brand

  // The same link twice gives two entries.
  add_link(catalogue.page_url(7));
  EXPECT_EQ(view->products().size(), 2U);
}

TEST_F(ProductsViewTest, ALinkThatCannotBeReadLeavesTheListAlone) {
  open_window(false);
  add_link("https://example.com/urun-p-1");
  const QString message = u("Sayfa alınamadı: Bu bir Trendyol linki değil.");
  EXPECT_EQ(window->status().message(), message);
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(shared_log(), std::vector<std::string>{"HATA: " + message.toStdString()});
  EXPECT_TRUE(view->products().empty());
  EXPECT_EQ(window->current_view(), "products");
  EXPECT_EQ(storefront.requests(), 0U);
}

TEST(ProductRowTexts, FollowTheListsRules) {
  models::Product api_product{.title = "Kadın Süet Bot",
                              .images = {"a", "b"},
                              .brand = "Lale",
                              .category = "Bot",
                              .barcode = "1",
                              .stock_code = "LL-1",
                              .sale_price = 1299.9,
                              .list_price = 1733.2,
                              .quantity = 7};
  models::Product bare{.title = std::string(90, 'x')};
  models::Product linked{.title = "T", .images = {"a"}, .url = "https://www.trendyol.com/a-p-1", .source = "link"};
  EXPECT_EQ(row_details(api_product), u("Lale • Bot • Stok: 7 • 2 görsel • LL-1"));
  EXPECT_EQ(row_price(api_product), u("1.299,90 TL   (%25 indirim)"));
  EXPECT_EQ(row_details(bare), u("Stok: 0 • görsel yok"));
  EXPECT_EQ(row_price(bare), u("—"));
  EXPECT_EQ(row_title(bare).size(), 80);
  EXPECT_TRUE(row_title(bare).endsWith(u("…")));
  EXPECT_EQ(row_details(linked), u("1 görsel • link ile eklendi"));
}

TEST_F(ProductsViewTest, ThumbnailsComeFromTheSmallVariantAndNeverLandOnAReusedRow) {
  open_window();
  load();
  // Page one asked for its pictures; turn the page before they arrive, so
  // the same rows show other products when they do.
  find<QPushButton>("next_page")->click();
  auto all_shown = [&] {
    for (ProductRow* row : shown_rows()) {
      if (!row->product()->images.empty() && row->thumb()->pixmap().isNull()) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor(all_shown, 30000));
  // Let page one's deliveries finish too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cdn.counts().requests >= 40; }, 30000));
  QTest::qWait(3 * TaskRunner::POLL_MS);
  for (ProductRow* row : shown_rows()) {
    const auto& product = *row->product();
    if (product.images.empty()) {
      EXPECT_EQ(row->thumb()->text(), u("görsel\nyok"));
      EXPECT_TRUE(row->thumb()->pixmap().isNull());
      continue;
    }
    const auto expected = view->thumbnails().cached(product.images.front());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(row->thumb()->pixmap().cacheKey(), expected->cacheKey()) << product.title;
  }
  for (const auto& target : cdn.requested()) {
    EXPECT_EQ(target.rfind("/mnresize/120/160/", 0), 0U) << target;
  }
  EXPECT_EQ(cdn.counts().full_requests, 0U);

  // Back on page one every picture comes from memory, without a request.
  cdn.reset_counts();
  find<QPushButton>("previous_page")->click();
  EXPECT_TRUE(all_shown());
  QTest::qWait(3 * TaskRunner::POLL_MS);
  EXPECT_EQ(cdn.counts().requests, 0U);
}

TEST_F(ProductsViewTest, PostedProductsAreMarkedAndTheSelectionCountsThem) {
  open_window();
  load();
  const auto products = catalogue.products(true);
  ProductRow* first = shown_rows()[0];
  EXPECT_EQ(first->action()->text(), u("Gönderi Hazırla"));
  first->check()->click();
  shown_rows()[1]->check()->click();
  // A screen reader reads the count too.
  auto* publish = find<QPushButton>("publish_selected");
  EXPECT_EQ(publish->text(), u("Seçilenleri Paylaş (2)"));
  EXPECT_EQ(publish->accessibleName(), publish->text());

  window->history().record(products[0], "graph", "ok", 1, "caption", "1789", "https://www.instagram.com/p/x/");
  window->refresh_history();
  EXPECT_EQ(first->action()->text(), u("Tekrar Paylaş"));
  EXPECT_EQ(first->action()->property("role").toString(), u("secondary"));
  EXPECT_EQ(shown_rows()[1]->action()->text(), u("Gönderi Hazırla"));
  EXPECT_TRUE(view->is_posted(products[0]));
  EXPECT_EQ(text("selection_label"), u("2 ürün seçili  •  1 tanesi daha önce paylaşılmış"));

  apply([](ProductFilterPanel& p) { p.status_menu()->setCurrentText(u("Paylaşılmış")); });
  EXPECT_EQ(view->matched_count(), 1U);
}

TEST_F(ProductsViewTest, TheRowButtonOpensTheProductForAPost) {
  open_window();
  load();
  shown_rows()[3]->action()->click();
  EXPECT_EQ(window->current_view(), "compose");
}

TEST_F(ProductsViewTest, PublishingTheSelectionNeedsInstagramThenHandsItToTheBatch) {
  open_window();
  load();
  find<QPushButton>("publish_selected")->click();  // nothing selected: nothing happens
  EXPECT_EQ(window->current_view(), "products");
  shown_rows()[0]->check()->click();
  find<QPushButton>("publish_selected")->click();
  EXPECT_EQ(window->status().message(), u("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."));
  EXPECT_EQ(window->status().tone(), Tone::error);
  EXPECT_EQ(window->current_view(), "settings");

  auto& settings = window->settings();
  settings.instagram_backend = "graph";
  settings.graph_ig_user_id = "17841400000000000";
  settings.set_secret("graph_access_token", "EAAtoken");
  window->settings_changed();
  window->show_view("products");
  find<QPushButton>("publish_selected")->click();
  EXPECT_EQ(window->current_view(), "batch");
}

// 45 products for the page arithmetic of the list.
class SmallCatalogueTest : public ProductsViewTest {
 protected:
  SmallCatalogueTest() : ProductsViewTest({.count = 45, .unapproved_every = 0}) {}
};

TEST_F(SmallCatalogueTest, FortyFiveProductsMakeThreePagesOfTwentyOrTwoOfThirty) {
  open_window();
  load();
  EXPECT_EQ(page_label(), u("Sayfa 1 / 3"));
  find<QPushButton>("next_page")->click();
  EXPECT_EQ(page_label(), u("Sayfa 2 / 3"));
  EXPECT_TRUE(find<QPushButton>("previous_page")->isEnabled());
  find<QPushButton>("next_page")->click();
  EXPECT_EQ(page_label(), u("Sayfa 3 / 3"));
  EXPECT_FALSE(find<QPushButton>("next_page")->isEnabled());
  EXPECT_EQ(shown_rows().size(), 5U);
  find<QComboBox>("page_size")->setCurrentText(u("30"));
  EXPECT_EQ(page_label(), u("Sayfa 1 / 2"));
  find<QPushButton>("select_visible")->click();
  EXPECT_EQ(find<QPushButton>("publish_selected")->text(), u("Seçilenleri Paylaş (45)"));
}

}  // namespace
}  // namespace vtrv::ui
