// The price and stock check before a post, through the real main window with
// the seller API on loopback: the compose screen shows a changed price and
// asks before posting it, asks about a product out of stock, and posts
// anyway when the price cannot be read; the batch skips a product out of
// stock; the settings screen switches the check off.
#include "app/ui/batch_view.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/products_view.hpp"

#include "tests/support/fake_seller_api.hpp"
#include "tests/ui/publishing_support.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vtrv::ui {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";

json record(const std::string& barcode, double sale, double list, int quantity) {
  return {{"barcode", barcode},     {"title", "Keten Gömlek " + barcode},
          {"brand", "Linora"},      {"categoryName", "Gömlek"},
          {"approved", true},       {"salePrice", sale},
          {"listPrice", list},      {"quantity", quantity},
          {"images", json::array()}};
}

class PriceCheckTest : public ::testing::Test {
 protected:
  PriceCheckTest() {
    api.v1_products = {record("B-1", 749.9, 999.9, 12), record("B-2", 450, 0, 3)};
    api.start();
    world.settings.check_prices_before_publish = true;
    world.settings.trendyol_seller_id = "612345";
    world.settings.secrets["trendyol_api_key"] = "ty-api-key-0001";
    world.settings.secrets["trendyol_api_secret"] = "ty-api-secret-0002";
    world.settings.trendyol_base_url = api.gateway_base();
    world.customise = [this](AppEnvironment& environment) {
      environment.origins.seller_api_gateway = api.origin();
      environment.origins.seller_api_legacy = api.origin();
    };
  }
  ~PriceCheckTest() override {
    if (world.window) {
      test::wait_until([&] { return !world.window->runner().busy(); });
    }
  }

  ComposeView& compose() { return *world.window->compose_view(); }
  template <class T>
  T* find(const QString& name, QWidget* in = nullptr) {
    T* widget = (in != nullptr ? in : static_cast<QWidget*>(world.window.get()))->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  QString caption_box() { return find<QPlainTextEdit>(QStringLiteral("caption"))->toPlainText(); }
  QString subheader() { return find<QLabel>(QStringLiteral("compose_subheader"))->text(); }
  std::string compose_log() { return compose().log()->toPlainText().toStdString(); }

  // The product as the morning's load gave it, with photos of its own.
  models::Product loaded(const std::string& barcode) {
    for (const auto& r : api.v1_products) {
      if (r["barcode"] == barcode) {
        models::Product p = models::from_api(r);
        p.images = {world.photo(barcode + ".jpg")};
        return p;
      }
    }
    return {};
  }
  void change(const std::string& barcode, double sale, double list, int quantity) {
    api.replace_v1_record(barcode, record(barcode, sale, list, quantity));
  }
  bool idle() {
    return test::wait_until([&] { return !compose().busy() && !world.window->runner().busy(); });
  }

  test::FakeSellerApi api{AUTHORIZATION};
  test::PublishingWindow world;
};

TEST_F(PriceCheckTest, ComposeShowsTheNewPriceAndAsksBeforePostingIt) {
  world.settings.confirm_before_publish = false;
  world.open();
  const models::Product morning = loaded("B-1");
  world.window->open_composer(morning);
  ASSERT_THAT(caption_box().toStdString(), HasSubstr("749,90 TL"));
  change("B-1", 699.9, 999.9, 12);

  // What the screen shows at the moment it asks.
  QString shown_caption;
  QString shown_subheader;
  int renders_before = 0;
  world.prompts->on_question = [&](const QString&) {
    shown_caption = caption_box();
    shown_subheader = subheader();
  };
  test::pump(100);
  renders_before = compose().preview_renders();
  find<QPushButton>(QStringLiteral("publish"))->click();
  EXPECT_TRUE(compose().busy()) << "the check runs as a job";
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Fiyat ve stok kontrol ediliyor…"));
  ASSERT_TRUE(test::wait_until([&] { return !world.prompts->questions.empty(); }));

  // Asked although confirmation is off: the price changed.
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("Paylaşımı onayla|Keten Gömlek B-1\n\n1 görsel (tek görsel) Instagram'da paylaşılacak.\n\n"
                        "Fiyat güncellendi: 749,90 TL → 699,90 TL\nGönderi yeni fiyatla paylaşılacak."));
  EXPECT_THAT(shown_caption.toStdString(), HasSubstr("699,90 TL"));
  EXPECT_THAT(shown_caption.toStdString(), Not(HasSubstr("749,90 TL")));
  EXPECT_THAT(shown_subheader.toStdString(), HasSubstr("699,90 TL"));
  EXPECT_THAT(compose_log(), HasSubstr("Fiyat güncellendi: 749,90 TL → 699,90 TL"));
  ASSERT_TRUE(idle());

  EXPECT_DOUBLE_EQ(compose().product()->sale_price, 699.9);
  EXPECT_GT(compose().preview_renders(), renders_before) << "the preview is drawn again with the new price";
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Gönderi paylaşıldı."));
  const auto published = world.instagram->record();
  ASSERT_EQ(published.captions.size(), 1U);
  EXPECT_THAT(published.captions[0], HasSubstr("699,90 TL"));
  // The kept catalogue has the new price for the next start.
  world.window->products_view()->store().save_load({morning}, {});
  change("B-1", 649.9, 999.9, 12);
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(test::wait_until([&] { return world.prompts->questions.size() == 2; }));
  ASSERT_TRUE(idle());
  const auto kept = world.window->products_view()->store().read();
  ASSERT_EQ(kept.products.size(), 1U);
  EXPECT_DOUBLE_EQ(kept.products[0].sale_price, 649.9);
}

TEST_F(PriceCheckTest, ACaptionTheUserEditedStaysOnScreenAndInThePost) {
  world.open();
  world.window->open_composer(loaded("B-1"));
  find<QPlainTextEdit>(QStringLiteral("caption"))->setPlainText(QString::fromUtf8("Kendi yazdığım açıklama"));
  change("B-1", 699.9, 999.9, 12);
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(test::wait_until([&] { return !world.prompts->questions.empty(); }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(caption_box(), QString::fromUtf8("Kendi yazdığım açıklama"));
  EXPECT_EQ(world.instagram->record().captions.at(0), "Kendi yazdığım açıklama");
}

TEST_F(PriceCheckTest, OutOfStockAsksAndNoStopsThePost) {
  world.settings.confirm_before_publish = false;
  world.open();
  world.window->open_composer(loaded("B-2"));
  change("B-2", 450, 0, 0);
  world.prompts->answers = {false};
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(test::wait_until([&] { return !world.prompts->questions.empty(); }));
  ASSERT_TRUE(idle());
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("⚠ Bu ürün şu an stokta yok; yine de paylaşılabilir.\n\nDevam edilsin mi?"));
  EXPECT_EQ(world.instagram->record().publishes, 0);
  EXPECT_EQ(world.window->history().count(), 0);
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Ürün stokta yok."));
  EXPECT_THAT(compose_log(), HasSubstr("⚠ Ürün stokta yok."));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("publish"))->isEnabled());

  // "Evet" posts it all the same.
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(test::wait_until([&] { return world.prompts->questions.size() == 2; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(world.instagram->record().publishes, 1);
}

TEST_F(PriceCheckTest, APriceThatCannotBeReadNeverStopsThePost) {
  world.settings.confirm_before_publish = false;
  api.hook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
    return true;
  };
  world.open();
  world.window->open_composer(loaded("B-1"));
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(test::wait_until([&] { return world.instagram->record().publishes == 1; }));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(world.prompts->questions.empty()) << "nothing changed that needs a question";
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Gönderi paylaşıldı (fiyat doğrulanamadı)."));
  EXPECT_THAT(compose_log(), HasSubstr("⚠ Fiyat doğrulanamadı: Trendyol şu an yanıt vermiyor (HTTP 503)"));
  EXPECT_THAT(compose_log(), Not(HasSubstr("<html>")));
}

TEST_F(PriceCheckTest, SwitchedOffComposeAsksNothingOfTheSellerApi) {
  world.settings.check_prices_before_publish = false;
  world.settings.confirm_before_publish = false;
  world.open();
  world.window->open_composer(loaded("B-1"));
  change("B-1", 699.9, 999.9, 0);
  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(world.prompts->questions.empty());
  EXPECT_THAT(world.instagram->record().captions.at(0), HasSubstr("749,90 TL"));
}

TEST_F(PriceCheckTest, TheBatchSkipsAProductOutOfStock) {
  world.settings.batch_delay_seconds = 0;
  world.open();
  world.window->open_batch({loaded("B-2"), loaded("B-1")});
  change("B-2", 450, 0, 0);
  world.window->batch_view()->start();
  // The account's quota is read before the question.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->starting(); }));
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->is_running(); }));
  auto* first = find<QFrame>(QStringLiteral("batch_row_1"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("status"), first)->text(), QString::fromUtf8("atlandı"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("detail"), first)->text(), QString::fromUtf8("Stokta yok; atlandı."));
  auto* second = find<QFrame>(QStringLiteral("batch_row_2"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("status"), second)->text(), QString::fromUtf8("paylaşıldı"));
  EXPECT_EQ(world.instagram->record().publishes, 1);
  EXPECT_EQ(world.status().message(), QString::fromUtf8("1 paylaşıldı, 1 atlandı."));
}

TEST_F(PriceCheckTest, TheSettingsScreenSwitchesTheCheck) {
  world.open();
  world.window->show_view("settings");
  auto* box = find<QAbstractButton>(QStringLiteral("check_prices_before_publish"));
  const QString label = QString::fromUtf8("Paylaşmadan önce fiyatı ve stoğu yeniden kontrol et");
  EXPECT_EQ(box->text(), label);
  EXPECT_EQ(box->accessibleName(), label);
  EXPECT_TRUE(box->isChecked());
}

}  // namespace
}  // namespace vtrv::ui
