// The settings screen driven through the real main window: the form's round
// trip to settings.json and the vault, the whole-number clamping, both
// connection tests against loopback fakes through the real task runner, the
// readiness panel that follows them, and the session reset.
#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/logging/security.hpp"
#include "app/ui/settings_controls.hpp"
#include "app/ui/settings_view.hpp"
#include "app/ui/theme.hpp"

#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_publisher.hpp"
#include "tests/support/fake_seller_api.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/ui/settings_fixture.hpp"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace vtrv::ui {
namespace {

const std::string DATA = VITROVA_TEST_DATA;
const QString SELLER = QStringLiteral("612345");
const QString KEY = QStringLiteral("ty-api-key-0001");
const QString SECRET = QStringLiteral("ty-api-secret-0002");
constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
const std::string GRAPH_TOKEN =
    "EAAOcZBx7kZC4sBOZCqlv8ZB9ZAxq" + std::string("0123456789abcdefghijKLMNOPQRST") + "uvwxyz_-";
const std::string VERSION{config::DEFAULT_GRAPH_API_VERSION};

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

class SettingsViewTest : public SettingsFixture {
 protected:
  void TearDown() override {
    theme::apply("light");
    security::clear_secrets();
  }
  static QLabel* label(const AppWindow& window, const char* name) { return find<QLabel>(window, name); }
  static void click(const AppWindow& window, const char* name) { find<QPushButton>(window, name)->click(); }
  static QString readiness_instagram(const AppWindow& window) {
    return window.readiness_text().section(QLatin1Char('\n'), 1);
  }
};

TEST_F(SettingsViewTest, WholeNumbersAreClampedOrFallBackToTheirDefault) {
  struct Case {
    const char* entry;
    const char* typed;
    int stored;
    int config::Settings::*field;
  };
  const std::vector<Case> cases = {
      {"trendyol_page_size", "abc", 50, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "500", 200, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "0", 1, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "  25  ", 25, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "-5", 1, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "+7", 7, &config::Settings::trendyol_page_size},
      {"trendyol_page_size", "99999999999999999999", 200, &config::Settings::trendyol_page_size},
      {"max_carousel_images", "", 5, &config::Settings::max_carousel_images},
      {"max_carousel_images", "12", 10, &config::Settings::max_carousel_images},
      {"auto_hashtag_count", "", 8, &config::Settings::auto_hashtag_count},
      {"auto_hashtag_count", "40", 30, &config::Settings::auto_hashtag_count},
      {"auto_hashtag_count", "-1", 0, &config::Settings::auto_hashtag_count},
      {"batch_delay_seconds", "1.5", 60, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "5000", 3600, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "-10", 0, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "٣", 60, &config::Settings::batch_delay_seconds},
      // Numbers as a Turkish seller types them.
      {"batch_delay_seconds", "3.600", 3600, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "1 200", 1200, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "1,5", 60, &config::Settings::batch_delay_seconds},
      {"batch_delay_seconds", "90,0", 90, &config::Settings::batch_delay_seconds},
      {"trendyol_page_size", "1.000", 200, &config::Settings::trendyol_page_size},
  };
  auto window = make();
  for (const auto& c : cases) {
    entry(*window, c.entry)->setText(QString::fromUtf8(c.typed));
    window->settings_view()->apply_to_settings();
    EXPECT_EQ(window->settings().*c.field, c.stored) << c.entry << " '" << c.typed << "'";
    EXPECT_EQ(entry(*window, c.entry)->text(), QString::number(c.stored)) << "the entry shows what was kept";
  }
  EXPECT_FALSE(std::filesystem::exists(paths.settings_file)) << "applying writes nothing to disk";
}

TEST_F(SettingsViewTest, TheFormRoundTripsThroughSettingsJsonAndTheVault) {
  // A base address and a back-end that the form does not know.
  vtrv::test::write_text(paths.settings_file,
                         R"({"trendyol_base_url": "https://elsewhere.example/api", "instagram_backend": "Graph"})");
  {
    auto window = make();
    EXPECT_EQ(find<QComboBox>(*window, "trendyol_base_url")->currentText(), QStringLiteral("apigw (yeni)"));
    EXPECT_TRUE(find<QPushButton>(*window, "instagram_backend_0")->isChecked());
    EXPECT_FALSE(find(*window, "private_panel")->isHidden());
    EXPECT_TRUE(find(*window, "graph_panel")->isHidden());

    entry(*window, "trendyol_seller_id")->setText(QStringLiteral("  612345 "));
    entry(*window, "trendyol_api_key")->setText(KEY);
    entry(*window, "trendyol_api_secret")->setText(SECRET);
    find<QComboBox>(*window, "trendyol_base_url")->setCurrentText(QStringLiteral("sapigw (eski)"));
    find<QPushButton>(*window, "instagram_backend_1")->click();
    EXPECT_FALSE(find(*window, "graph_panel")->isHidden());
    EXPECT_TRUE(find(*window, "private_panel")->isHidden());
    entry(*window, "instagram_username")->setText(QStringLiteral("magaza"));
    entry(*window, "instagram_password")->setText(QStringLiteral("sifre-1234"));
    entry(*window, "graph_ig_user_id")->setText(QStringLiteral("17841400000000001"));
    // Pasted inside quotes and broken over lines.
    entry(*window, "graph_access_token")
        ->setText(QStringLiteral(" \"") + q(GRAPH_TOKEN.substr(0, 30)) + QStringLiteral("\n  ") +
                  q(GRAPH_TOKEN.substr(30)) + QStringLiteral("\"\n"));
    entry(*window, "graph_api_version")->setText(QString());
    find<QComboBox>(*window, "image_host")->setCurrentText(QStringLiteral("imgbb"));
    entry(*window, "imgbb_api_key")->setText(QStringLiteral("imgbb-key-5678"));
    find<QPushButton>(*window, "default_aspect_0")->click();
    find<QAbstractButton>(*window, "use_template")->click();
    entry(*window, "brand_color")->setText(QString());
    entry(*window, "watermark_text")->setText(QStringLiteral("@magazaadi"));
    find<QPlainTextEdit>(*window, "caption_template")
        ->setPlainText(QString::fromUtf8("\n{title}\nFiyat: {price}\n\n  \n\n"));
    {
      // Beside the caption template, named by its label.
      QLineEdit* alt = entry(*window, "alt_text_template");
      EXPECT_EQ(alt->text(), QStringLiteral("{brand} {title}, {price}")) << "the default of an old settings file";
      EXPECT_EQ(alt->accessibleName(), QString::fromUtf8("Görsel açıklaması (alt metin)"));
      alt->setText(QString::fromUtf8("  {title} — {category}  "));
    }
    entry(*window, "fixed_hashtags")->setText(QString::fromUtf8(" #moda #alışveriş "));
    find<QComboBox>(*window, "appearance")->setCurrentText(QStringLiteral("dark"));
    find<QAbstractButton>(*window, "confirm_before_publish")->click();
    find<QAbstractButton>(*window, "check_prices_before_publish")->click();
    find<QAbstractButton>(*window, "batch_skip_posted")->click();

    click(*window, "settings_save");
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(label(*window, "settings_footer")->text(), QStringLiteral("Ayarlar kaydedildi."));
    EXPECT_EQ(theme::tone_of(label(*window, "settings_footer")), Tone::success);
    EXPECT_EQ(entry(*window, "graph_access_token")->text(), q(GRAPH_TOKEN)) << "the entry shows the cleaned token";
  }

  const std::string json = vtrv::test::read_text(paths.settings_file);
  for (const char* secret : {"ty-api-key-0001", "ty-api-secret-0002", "sifre-1234", "imgbb-key-5678"}) {
    EXPECT_EQ(json.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(json.find(GRAPH_TOKEN), std::string::npos);
  EXPECT_EQ(vault->entries.at("graph_access_token"), GRAPH_TOKEN);
  EXPECT_EQ(vault->entries.at("trendyol_api_secret"), SECRET.toStdString());

  store = std::make_unique<SecureStore>(vault);
  auto window = make();
  const auto& s = window->settings();
  EXPECT_EQ(s.trendyol_seller_id, "612345");
  EXPECT_EQ(s.trendyol_base_url, "https://api.trendyol.com/sapigw");
  EXPECT_EQ(s.instagram_backend, "graph");
  EXPECT_EQ(s.graph_api_version, VERSION);
  EXPECT_EQ(s.image_host, "imgbb");
  EXPECT_EQ(s.default_aspect, "1:1");
  EXPECT_FALSE(s.use_template);
  EXPECT_EQ(s.brand_color, "#F27A1A");
  EXPECT_EQ(s.caption_template, "\n{title}\nFiyat: {price}") << "trailing blank lines go, the leading one stays";
  EXPECT_EQ(s.alt_text_template, "{title} — {category}");
  EXPECT_EQ(s.fixed_hashtags, "#moda #alışveriş");
  EXPECT_EQ(s.appearance, "dark");
  EXPECT_FALSE(s.confirm_before_publish);
  EXPECT_FALSE(s.check_prices_before_publish);
  EXPECT_FALSE(s.batch_skip_posted);
  // And the new form shows it all again.
  EXPECT_EQ(entry(*window, "trendyol_api_key")->text(), KEY);
  EXPECT_EQ(entry(*window, "instagram_password")->text(), QStringLiteral("sifre-1234"));
  EXPECT_EQ(entry(*window, "graph_access_token")->text(), q(GRAPH_TOKEN));
  EXPECT_EQ(find<QComboBox>(*window, "trendyol_base_url")->currentText(), QStringLiteral("sapigw (eski)"));
  EXPECT_TRUE(find<QPushButton>(*window, "instagram_backend_1")->isChecked());
  EXPECT_FALSE(find(*window, "graph_panel")->isHidden());
  EXPECT_EQ(find<QPlainTextEdit>(*window, "caption_template")->toPlainText(),
            QStringLiteral("\n{title}\nFiyat: {price}"));
  EXPECT_EQ(entry(*window, "alt_text_template")->text(), QString::fromUtf8("{title} — {category}"));
  EXPECT_EQ(entry(*window, "instagram_code")->text(), QString()) << "the two-step code is never kept";
}

TEST_F(SettingsViewTest, ValuesOutsideTheChoicesSurviveASave) {
  vtrv::test::write_text(paths.settings_file,
                         R"({"image_host": "postimg", "default_aspect": "3:4", "instagram_backend": "Graph"})");
  auto window = make();
  EXPECT_EQ(find<QComboBox>(*window, "image_host")->currentText(), QStringLiteral("postimg"));
  for (const char* segment : {"default_aspect_0", "default_aspect_1", "default_aspect_2"}) {
    EXPECT_FALSE(find<QPushButton>(*window, segment)->isChecked()) << segment;
  }
  window->settings_view()->apply_to_settings();
  EXPECT_EQ(window->settings().image_host, "postimg");
  EXPECT_EQ(window->settings().default_aspect, "3:4");
  EXPECT_EQ(window->settings().instagram_backend, "private") << "an unknown back-end is stored as the private one";
}

// A screen reader presses or toggles a segment through its accessible
// actions, without a click: the choice and the panel follow all the same.
TEST_F(SettingsViewTest, TheSegmentedChoicesFollowAScreenReadersActions) {
  auto window = make();
  auto* graph = find<QPushButton>(*window, "instagram_backend_1");
  auto* mobile = find<QPushButton>(*window, "instagram_backend_0");
  const auto act = [](QWidget* widget, const QString& action) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    if (action == QAccessibleActionInterface::toggleAction()) {
      ASSERT_TRUE(iface->actionInterface()->actionNames().contains(action));
    }
    iface->actionInterface()->doAction(action);
  };
  ASSERT_FALSE(find(*window, "private_panel")->isHidden());

  act(graph, QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(graph->isChecked());
  EXPECT_FALSE(find(*window, "graph_panel")->isHidden());
  EXPECT_TRUE(find(*window, "private_panel")->isHidden());

  act(mobile, QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(mobile->isChecked());
  EXPECT_FALSE(graph->isChecked());
  EXPECT_FALSE(find(*window, "private_panel")->isHidden());
  EXPECT_TRUE(find(*window, "graph_panel")->isHidden());

  // The press action clicks (after the button's short press animation).
  auto* square = find<QPushButton>(*window, "default_aspect_0");
  act(square, QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return square->isChecked(); }, 5000));
  window->settings_view()->apply_to_settings();
  EXPECT_EQ(window->settings().default_aspect, "1:1");
  EXPECT_EQ(window->settings().instagram_backend, "private");
}

TEST_F(SettingsViewTest, AVaultThatCannotBeUsedIsReportedTwice) {
  vault->up = false;
  auto window = make();
  EXPECT_EQ(label(*window, "vault_message")->text(),
            QString::fromUtf8("⚠ Anahtar kasası kullanılamıyor. Sırlar yalnızca bu oturumda bellekte tutulur; programı "
                              "yeniden açtığınızda bilgileri tekrar girmeniz gerekebilir."));
  EXPECT_EQ(theme::tone_of(label(*window, "vault_message")), Tone::warning);
  entry(*window, "trendyol_api_key")->setText(KEY);
  click(*window, "settings_save");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(label(*window, "settings_footer")->text(),
            QString::fromUtf8("Ayarlar kaydedildi. Kasa kullanılamıyor; sırlar yalnızca bu oturumda tutuluyor."));
  EXPECT_EQ(theme::tone_of(label(*window, "settings_footer")), Tone::warning);
}

TEST_F(SettingsViewTest, AFailedSaveIsReportedInTheFooter) {
  auto window = make();
  EXPECT_EQ(theme::tone_of(label(*window, "vault_message")), Tone::muted);
#if defined(Q_OS_LINUX)
  // Only the vault of the system the program runs on is named.
  EXPECT_EQ(
      label(*window, "vault_message")->text(),
      QString::fromUtf8("Şifre ve API anahtarları işletim sistemi anahtar kasasında saklanıyor (Secret Service)."));
#endif
  // A folder where settings.json belongs cannot be replaced by a file.
  std::filesystem::create_directories(paths.settings_file / "blocked");
  entry(*window, "trendyol_api_key")->setText(KEY);
  click(*window, "settings_save");
  ASSERT_TRUE(settle(*window));
  QLabel* footer = label(*window, "settings_footer");
  EXPECT_TRUE(footer->text().startsWith(QString::fromUtf8("Ayarlar kaydedilemedi"))) << footer->text().toStdString();
  EXPECT_EQ(theme::tone_of(footer), Tone::error);
  EXPECT_EQ(vault->entries.count("trendyol_api_key"), 0u) << "the secrets are not saved either";
  EXPECT_EQ(window->settings().secret("trendyol_api_key"), KEY.toStdString()) << "but they are in effect";
  EXPECT_TRUE(find<QPushButton>(*window, "settings_save")->isEnabled());
}

TEST_F(SettingsViewTest, TheTrendyolTestUsesTheTypedValuesWithoutApplyingThem) {
  vtrv::test::FakeSellerApi api{AUTHORIZATION};
  api.v1_products = vtrv::test::make_v1_products(DATA, 3);
  api.start();
  auto window = make([&](AppEnvironment& environment) { environment.origins.seller_api_gateway = api.origin(); });
  QLabel* status = label(*window, "trendyol_status");

  // Nothing typed: the client refuses before sending anything.
  click(*window, "trendyol_test");
  EXPECT_EQ(status->text(), QString::fromUtf8("Bağlanılıyor…"));
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(status->text(), QString::fromUtf8("Trendyol bilgileri eksik. Satıcı ID, API Key ve API Secret gerekli."));
  EXPECT_EQ(theme::tone_of(status), Tone::error);
  EXPECT_TRUE(api.requests().empty());

  entry(*window, "trendyol_seller_id")->setText(SELLER);
  entry(*window, "trendyol_api_key")->setText(KEY);
  entry(*window, "trendyol_api_secret")->setText(QStringLiteral("wrong-secret"));
  click(*window, "trendyol_test");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(status->text(), QString::fromUtf8("Yetkisiz (401). API Key/Secret veya Satıcı ID hatalı."));
  EXPECT_EQ(theme::tone_of(status), Tone::error);

  entry(*window, "trendyol_api_secret")->setText(QStringLiteral(" ") + SECRET + QStringLiteral(" "));
  click(*window, "trendyol_test");
  EXPECT_FALSE(find<QPushButton>(*window, "trendyol_test")->isEnabled());
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(status->text(), QString::fromUtf8("Bağlantı başarılı. Hesapta 3 ürün görünüyor."));
  EXPECT_EQ(theme::tone_of(status), Tone::success);
  EXPECT_TRUE(find<QPushButton>(*window, "trendyol_test")->isEnabled());
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);  // refused once, then the two lists' totals
  EXPECT_EQ(requests[1].path, "/integration/product/sellers/612345/products/approved");
  EXPECT_EQ(requests.back().path, "/integration/product/sellers/612345/products/unapproved");
  EXPECT_EQ(requests.back().param("size"), "1");
  EXPECT_EQ(window->settings().trendyol_seller_id, "") << "the test applies nothing";
  EXPECT_EQ(window->settings().secret("trendyol_api_key"), "");
}

TEST_F(SettingsViewTest, TheInstagramTestDrivesTheReadinessPanel) {
  vtrv::test::FakeGraph graph{GRAPH_TOKEN, VERSION};
  graph.start();
  auto window = make([&](AppEnvironment& environment) { environment.origins.graph_facebook = graph.origin(); });
  QLabel* status = label(*window, "instagram_status");
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✖ Instagram (Mobil API) — Bilgiler eksik"));

  find<QPushButton>(*window, "instagram_backend_1")->click();
  entry(*window, "graph_ig_user_id")->setText(q(graph.account_id));
  entry(*window, "graph_access_token")->setText(QStringLiteral("'") + q(GRAPH_TOKEN) + QStringLiteral("'"));
  click(*window, "instagram_test");
  EXPECT_EQ(status->text(), QString::fromUtf8("Bağlanılıyor…"));
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(status->text(), QString::fromUtf8("@linora.official bağlandı (212 gönderi, 1843 takipçi)."));
  EXPECT_EQ(theme::tone_of(status), Tone::success);
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✔ Instagram (Graph API) — Doğrulandı"));
  EXPECT_EQ(window->settings().secret("graph_access_token"), GRAPH_TOKEN) << "the test applied the form";
  EXPECT_FALSE(std::filesystem::exists(paths.settings_file)) << "but saved nothing";

  // A save that changes none of the credentials keeps the verification.
  click(*window, "settings_save");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✔ Instagram (Graph API) — Doğrulandı"));

  // Other credentials in the form are untested once applied...
  entry(*window, "graph_ig_user_id")->setText(QStringLiteral("17841400000000099"));
  window->settings_view()->apply_to_settings();
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("○ Instagram (Graph API) — Test edilmedi"));

  // ...and a token Meta refuses is a connection error.
  entry(*window, "graph_access_token")->setText(q("EAA" + std::string(60, 'z')));
  click(*window, "instagram_test");
  ASSERT_TRUE(settle(*window));
  // Turkish first: the explanation's summary and what to do, not Meta's English.
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("Erişim jeton"))) << status->text().toStdString();
  EXPECT_FALSE(status->text().contains(QStringLiteral("OAuth"))) << status->text().toStdString();
  EXPECT_EQ(theme::tone_of(status), Tone::error);
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✖ Instagram (Graph API) — Bağlantı hatası"));
}

// What a save does to a tested connection, by what changed in the form.
TEST_F(SettingsViewTest, ASaveKeepsATestedConnectionUnlessWhatItRestsOnChanged) {
  struct Case {
    const char* changed;
    std::function<void(const AppWindow&)> edit;
    bool verified_after;  // else untested
    bool publisher_dropped;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const AppWindow&) {}, true, false},
      {"a setting the connection does not use",
       [](const AppWindow& w) { entry(w, "watermark_text")->setText(QStringLiteral("@magaza")); }, true, false},
      {"the image host's key (same account, new publisher)",
       [](const AppWindow& w) { entry(w, "imgbb_api_key")->setText(QStringLiteral("imgbb-key-2")); }, true, true},
      {"the token",
       [](const AppWindow& w) { entry(w, "graph_access_token")->setText(q("EAA" + std::string(60, 'y'))); }, false,
       true},
      {"the account id",
       [](const AppWindow& w) { entry(w, "graph_ig_user_id")->setText(QStringLiteral("17841400000000099")); }, false,
       true},
      {"the API version", [](const AppWindow& w) { entry(w, "graph_api_version")->setText(QStringLiteral("v19.0")); },
       false, true},
      {"the back-end", [](const AppWindow& w) { find<QPushButton>(w, "instagram_backend_0")->click(); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed);
    auto fake = vtrv::test::FakeInstagram::make();
    auto window = make([&](AppEnvironment& environment) { environment.service.build_publisher = fake->builder(); });
    find<QPushButton>(*window, "instagram_backend_1")->click();
    entry(*window, "graph_ig_user_id")->setText(QStringLiteral("17841400000000001"));
    entry(*window, "graph_access_token")->setText(q(GRAPH_TOKEN));
    entry(*window, "instagram_username")->setText(QStringLiteral("magaza"));
    entry(*window, "instagram_password")->setText(QStringLiteral("sifre-1234"));
    click(*window, "instagram_test");
    ASSERT_TRUE(settle(*window));
    ASSERT_EQ(readiness_instagram(*window), QString::fromUtf8("✔ Instagram (Graph API) — Doğrulandı"));

    c.edit(*window);
    click(*window, "settings_save");
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(label(*window, "settings_footer")->text(), QString::fromUtf8("Ayarlar kaydedildi."));
    const QString backend =
        window->settings().instagram_backend == "graph" ? QStringLiteral("Graph API") : QStringLiteral("Mobil API");
    EXPECT_EQ(readiness_instagram(*window), c.verified_after
                                                ? QString::fromUtf8("✔ Instagram (%1) — Doğrulandı").arg(backend)
                                                : QString::fromUtf8("○ Instagram (%1) — Test edilmedi").arg(backend));
    const auto record = fake->record();
    EXPECT_EQ(record.connects, 1);
    EXPECT_EQ(record.closed, c.publisher_dropped ? std::vector<int>{1} : std::vector<int>{})
        << "the tested connection is closed only when it no longer fits the settings";
  }
}

TEST_F(SettingsViewTest, SaveResetAndTestWaitForARunningInstagramTest) {
  auto fake = vtrv::test::FakeInstagram::make();
  std::atomic<bool> release{false};
  fake->on_connect = [&](const std::string&) {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::string("@magaza hesabına giriş yapıldı.");
  };
  auto window = make([&](AppEnvironment& environment) { environment.service.build_publisher = fake->builder(); });
  // Whatever happens below, the job ends before the window goes.
  struct Release {
    std::atomic<bool>& flag;
    AppWindow& window;
    ~Release() {
      flag = true;
      EXPECT_TRUE(QTest::qWaitFor([this] { return !window.runner().busy(); }, 15000));
    }
  } guard{release, *window};
  entry(*window, "instagram_username")->setText(QStringLiteral("magaza"));
  entry(*window, "instagram_password")->setText(QStringLiteral("sifre-1234"));

  click(*window, "instagram_test");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake->record().connects == 1; }, 15000));
  for (const char* name : {"settings_save", "reset_session", "instagram_test"}) {
    EXPECT_FALSE(find<QPushButton>(*window, name)->isEnabled()) << name;
  }
  EXPECT_TRUE(find<QPushButton>(*window, "trendyol_test")->isEnabled()) << "the seller API test shares nothing";
  // Reached by another way (the keyboard shortcut), they still do nothing.
  window->settings_view()->save();
  window->settings_view()->reset_session();
  window->settings_view()->test_instagram();
  EXPECT_TRUE(fake->record().closed.empty()) << "nothing closed the service under the running test";

  release = true;
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(label(*window, "instagram_status")->text(), QString::fromUtf8("@magaza hesabına giriş yapıldı."));
  for (const char* name : {"settings_save", "reset_session", "instagram_test"}) {
    EXPECT_TRUE(find<QPushButton>(*window, name)->isEnabled()) << name;
  }
  const auto record = fake->record();
  EXPECT_EQ(record.connects, 1);
  EXPECT_FALSE(record.misuse);
  EXPECT_FALSE(std::filesystem::exists(paths.settings_file));
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✔ Instagram (Mobil API) — Doğrulandı"));
}

TEST_F(SettingsViewTest, ATwoStepCodeIsAskedForWhenInstagramWantsOne) {
  auto fake = vtrv::test::FakeInstagram::make();
  fake->on_connect = [](const std::string& code) -> std::string {
    if (code.empty()) {
      throw instagram::TwoFactorRequired("İki adımlı doğrulama gerekli. 6 haneli kodu girip tekrar deneyin.");
    }
    return "@magaza hesabına giriş yapıldı.";
  };
  auto window = make([&](AppEnvironment& environment) { environment.service.build_publisher = fake->builder(); });
  entry(*window, "instagram_username")->setText(QStringLiteral("magaza"));
  entry(*window, "instagram_password")->setText(QStringLiteral("sifre-1234"));
  QLabel* status = label(*window, "instagram_status");

  // Cancelled: the error stays.
  prompts->text_answers = {std::nullopt};
  click(*window, "instagram_test");
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompts->asked.size() == 1; }, 15000));
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(prompts->asked[0], QString::fromUtf8("İki adımlı doğrulama"));
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("İki adımlı doğrulama gerekli.")));
  EXPECT_EQ(theme::tone_of(status), Tone::error);

  // Answered: the test runs again with the code, which the entry then shows.
  prompts->text_answers = {QStringLiteral(" 123456 ")};
  click(*window, "instagram_test");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake->record().connects == 3; }, 15000));
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(fake->record().codes, (std::vector<std::string>{"", "", "123456"}));
  EXPECT_EQ(entry(*window, "instagram_code")->text(), QStringLiteral("123456"));
  EXPECT_EQ(status->text(), QString::fromUtf8("@magaza hesabına giriş yapıldı."));
  EXPECT_EQ(prompts->asked.size(), 2u);
}

TEST_F(SettingsViewTest, ResettingTheSessionDeletesItEverywhereAndClosesTheService) {
  auto fake = vtrv::test::FakeInstagram::make();
  auto window = make([&](AppEnvironment& environment) { environment.service.build_publisher = fake->builder(); });
  vault->entries[std::string(SESSION_ENTRY)] = R"({"_username": "magaza"})";
  vtrv::test::write_text(paths.session_legacy, R"({"_username": "magaza"})");
  entry(*window, "instagram_username")->setText(QStringLiteral("magaza"));
  entry(*window, "instagram_password")->setText(QStringLiteral("sifre-1234"));
  click(*window, "instagram_test");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("✔ Instagram (Mobil API) — Doğrulandı"));

  click(*window, "reset_session");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(label(*window, "settings_footer")->text(),
            QString::fromUtf8("Instagram oturumu silindi. Sonraki paylaşımda tekrar giriş yapılacak."));
  EXPECT_EQ(theme::tone_of(label(*window, "settings_footer")), Tone::muted);
  EXPECT_EQ(vault->entries.count(std::string(SESSION_ENTRY)), 0u);
  EXPECT_FALSE(std::filesystem::exists(paths.session_legacy));
  EXPECT_EQ(fake->record().closed, std::vector<int>{1});
  EXPECT_EQ(readiness_instagram(*window), QString::fromUtf8("○ Instagram (Mobil API) — Test edilmedi"));
  EXPECT_EQ(window->settings().secret("instagram_password"), "sifre-1234") << "the password is kept";

  // A second reset, with no session left, is no error.
  click(*window, "reset_session");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(theme::tone_of(label(*window, "settings_footer")), Tone::muted);
}

TEST_F(SettingsViewTest, TheAppearanceChangesAtOnceButIsKeptOnlyWhenApplied) {
  auto window = make();
  auto* menu = find<QComboBox>(*window, "appearance");
  menu->setCurrentText(QStringLiteral("dark"));
  EXPECT_TRUE(theme::is_dark());
  menu->setCurrentText(QStringLiteral("light"));
  EXPECT_FALSE(theme::is_dark());
  EXPECT_EQ(window->settings().appearance, "system");
  window->settings_view()->apply_to_settings();
  EXPECT_EQ(window->settings().appearance, "light");
}

TEST_F(SettingsViewTest, TheFixedTextsOfTheForm) {
  auto window = make();
  EXPECT_EQ(label(*window, "aspect_kinds_hint")->text(),
            QString::fromUtf8("1:1 ve 4:5 akışa gider; 9:16 hikâye olarak paylaşılır."));
  EXPECT_EQ(label(*window, "placeholder_hint")->text(),
            QStringLiteral("Kullanılabilir yer tutucular: {title}  {brand}  {category}  {price}  {list_price}  "
                           "{discount}  {discount_line}  {url}  {barcode}  {stock}  {description}  {hashtags}"));
  EXPECT_EQ(label(*window, "graph_help")->text(),
            QString::fromUtf8("Instagram hesabı İşletme/Creator olmalı. Instagram Login için "
                              "instagram_business_content_publish, Facebook Login için instagram_content_publish izni "
                              "gerekir. İki jeton tipi de desteklenir:\n• EAA… — Facebook Login for Business. Hesap "
                              "bir Facebook Sayfası'na bağlı olmalı. Hesap ID'si: Graph API Explorer → /me/accounts → "
                              "instagram_business_account.id\n• IGAA… — Instagram API with Instagram Login. Facebook "
                              "Sayfası gerekmez. Hesap ID'si: graph.instagram.com/me?fields=user_id"));
  EXPECT_EQ(find<QPushButton>(*window, "instagram_backend_0")->text(),
            QString::fromUtf8("Kullanıcı adı + şifre (Mobil API)"));
  EXPECT_EQ(label(*window, "data_dir")->text(),
            QString::fromUtf8("Veri klasörü: ") + QString::fromStdString(paths.dir.string()));
  click(*window, "open_data_dir");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].endsWith(QString::fromStdString(paths.dir.string())));
  // Every interactive widget can be found by its visible name.
  for (auto* button : window->settings_view()->findChildren<QAbstractButton*>()) {
    EXPECT_FALSE(button->objectName().isEmpty()) << button->text().toStdString();
    if (!button->text().isEmpty()) {
      EXPECT_EQ(button->accessibleName(), button->text()) << button->objectName().toStdString();
    }
  }
}

// The real Secret Service of the private keyring session that ./test starts.
TEST_F(SettingsViewTest, SecretsSavedThroughTheFormComeBackFromThePlatformVault) {
  const char* flag = std::getenv("VITROVA_IN_KEYRING_SESSION");
  if (flag == nullptr || std::string(flag) != "1") {
    GTEST_SKIP() << "runs only inside scripts/with-keyring, never against the user's own keyring";
  }
  store = std::make_unique<SecureStore>(make_platform_vault());
  ASSERT_TRUE(store->vault_available());
  {
    auto window = make();
    EXPECT_EQ(theme::tone_of(label(*window, "vault_message")), Tone::muted);
    entry(*window, "trendyol_api_key")->setText(KEY);
    entry(*window, "trendyol_api_secret")->setText(SECRET);
    entry(*window, "instagram_password")->setText(QStringLiteral("kasa-sifre-77"));
    entry(*window, "graph_access_token")->setText(q(GRAPH_TOKEN));
    click(*window, "settings_save");
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(label(*window, "settings_footer")->text(), QStringLiteral("Ayarlar kaydedildi."));
  }
  const std::string json = vtrv::test::read_text(paths.settings_file);
  EXPECT_EQ(json.find("kasa-sifre-77"), std::string::npos);

  store = std::make_unique<SecureStore>(make_platform_vault());
  auto window = make();
  EXPECT_EQ(entry(*window, "trendyol_api_key")->text(), KEY);
  EXPECT_EQ(entry(*window, "trendyol_api_secret")->text(), SECRET);
  EXPECT_EQ(entry(*window, "instagram_password")->text(), QStringLiteral("kasa-sifre-77"));
  EXPECT_EQ(entry(*window, "graph_access_token")->text(), q(GRAPH_TOKEN));
  EXPECT_FALSE(store->memory_only());

  // Leave the keyring as it was found.
  for (const char* name : {"trendyol_api_key", "trendyol_api_secret", "instagram_password", "graph_access_token"}) {
    entry(*window, name)->clear();
  }
  click(*window, "settings_save");
  ASSERT_TRUE(settle(*window));
  EXPECT_EQ(store->vault().get("graph_access_token"), std::nullopt);
}

}  // namespace
}  // namespace vtrv::ui
