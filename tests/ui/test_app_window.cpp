#include "app/ui/app_window.hpp"

#include "app/ui/widgets.hpp"

#include "tests/support/fake_publisher.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>

#include <atomic>

namespace vtrv::ui {
namespace {

class ScriptedPrompter final : public Prompter {
public:
  explicit ScriptedPrompter(bool answer, std::vector<QString>* asked) : answer_(answer), asked_(asked) {}
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    asked_->push_back(title + QStringLiteral("|") + text);
    return answer_;
  }
  void show_error(QWidget*, const QString&, const QString&) override {}
  void show_info(QWidget*, const QString&, const QString&) override {}

private:
  bool answer_;
  std::vector<QString>* asked_;
};

class AppWindowTest : public ::testing::Test {
protected:
  std::unique_ptr<AppWindow> make(bool answer) {
    AppEnvironment environment{.paths = paths, .store = &store,
                               .prompter = std::make_unique<ScriptedPrompter>(answer, &asked)};
    environment.service.build_publisher = fake->builder();
    return std::make_unique<AppWindow>(std::move(environment));
  }
  std::shared_ptr<test::FakeInstagram> fake = test::FakeInstagram::make();
  test::TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path());
  SecureStore store{std::make_shared<test::MemoryVault>()};
  std::vector<QString> asked;
};

TEST_F(AppWindowTest, TitleAndSizes) {
  auto window = make(true);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vitrova Paylaşım Aracı"));
  EXPECT_EQ(window->size(), QSize(1180, 800));
  EXPECT_EQ(window->minimumSize(), QSize(1020, 700));
}

// Accessibility tools and tests find a button by the name a person reads on
// it; an arrow or a cross says what it does in its description instead.
TEST_F(AppWindowTest, EveryButtonOfEveryScreenHasAnObjectNameAndIsNamedByItsText) {
  auto window = make(true);
  for (const auto* button : window->findChildren<QAbstractButton*>()) {
    EXPECT_FALSE(button->objectName().isEmpty()) << button->text().toStdString();
    if (!button->text().isEmpty()) {
      // The sidebar's buttons pad their text with spaces, which nobody sees.
      EXPECT_EQ(button->accessibleName(), button->text().trimmed()) << button->objectName().toStdString();
    }
  }
  // Entries, menus, number boxes and text boxes show no text of their own to
  // be named by: each is named by what it is for.
  int entries = 0;
  for (const auto* widget : window->findChildren<QWidget*>()) {
    if (qobject_cast<const QLineEdit*>(widget) == nullptr && qobject_cast<const QComboBox*>(widget) == nullptr &&
        qobject_cast<const QAbstractSpinBox*>(widget) == nullptr &&
        qobject_cast<const QPlainTextEdit*>(widget) == nullptr && qobject_cast<const QTextEdit*>(widget) == nullptr) {
      continue;
    }
    if (qobject_cast<const QLineEdit*>(widget) != nullptr &&
        qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) != nullptr) {
      continue;  // the number box's own entry, named with the box
    }
    if (qobject_cast<const QLineEdit*>(widget) != nullptr &&
        qobject_cast<const QComboBox*>(widget->parentWidget()) != nullptr) {
      continue;  // an editable menu's own entry, named with the menu
    }
    ++entries;
    EXPECT_FALSE(widget->objectName().isEmpty()) << widget->metaObject()->className();
    EXPECT_FALSE(widget->accessibleName().isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
  EXPECT_GT(entries, 10);  // the settings alone have more
}

TEST_F(AppWindowTest, TheNavigationRaisesAScreenAndHighlightsItsButton) {
  auto window = make(true);
  auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("screens"));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->count(), 5);
  EXPECT_EQ(window->current_view(), "products");
  const std::vector<std::pair<std::string, QString>> expected = {
      {"products", QString::fromUtf8("  Ürünler")},        {"compose", QString::fromUtf8("  Gönderi Hazırla")},
      {"batch", QString::fromUtf8("  Toplu Paylaşım")},    {"history", QString::fromUtf8("  Geçmiş")},
      {"settings", QString::fromUtf8("  Ayarlar")},
  };
  for (const auto& [key, label] : expected) {
    QPushButton* button = window->nav_button(key);
    ASSERT_NE(button, nullptr) << key;
    EXPECT_EQ(button->text(), label);
    EXPECT_EQ(button->accessibleName(), label.trimmed());
    button->click();
    EXPECT_EQ(window->current_view(), key);
    for (const auto& [other, unused] : expected) {
      EXPECT_EQ(window->nav_button(other)->property("current").toBool(), other == key) << key << " " << other;
    }
  }
  // The same button again changes nothing; an unknown key does nothing.
  window->nav_button("settings")->click();
  EXPECT_EQ(window->current_view(), "settings");
  window->show_view("nowhere");
  EXPECT_EQ(window->current_view(), "settings");
}

TEST_F(AppWindowTest, TheReadinessPanelFollowsTheCredentialsAndTheLastConnection) {
  auto window = make(true);
  auto* panel = window->findChild<QLabel*>(QStringLiteral("readiness"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), QString::fromUtf8("✖ Trendyol bağlantısı\n✖ Instagram (Mobil API) — Bilgiler eksik"));

  auto& settings = window->settings();
  settings.trendyol_seller_id = "12345";
  settings.set_secret("trendyol_api_key", "anahtar");
  settings.set_secret("trendyol_api_secret", "gizli");
  settings.instagram_backend = "graph";
  settings.graph_ig_user_id = "17841400000000000";
  settings.set_secret("graph_access_token", "EAAtoken-1");
  window->settings_changed();
  EXPECT_EQ(panel->text(), QString::fromUtf8("✔ Trendyol bağlantısı\n○ Instagram (Graph API) — Test edilmedi"));

  ASSERT_NO_THROW(window->service().connect());
  window->refresh_readiness();
  EXPECT_EQ(panel->text(), QString::fromUtf8("✔ Trendyol bağlantısı\n✔ Instagram (Graph API) — Doğrulandı"));

  // New credentials are untested, whatever the old ones were.
  settings.set_secret("graph_access_token", "EAAtoken-2");
  window->settings_changed();
  EXPECT_EQ(panel->text(), QString::fromUtf8("✔ Trendyol bağlantısı\n○ Instagram (Graph API) — Test edilmedi"));

  fake->on_connect = [](const std::string&) -> std::string { throw instagram::InstagramError("reddedildi"); };
  EXPECT_THROW(window->service().connect(), instagram::InstagramError);
  window->refresh_readiness();
  EXPECT_EQ(panel->text(), QString::fromUtf8("✔ Trendyol bağlantısı\n✖ Instagram (Graph API) — Bağlantı hatası"));
}

TEST_F(AppWindowTest, JobsSeeTheSettingsOnlyWhenTheyAreApplied) {
  auto window = make(true);
  window->settings().watermark_text = "@yeni";
  EXPECT_EQ(window->service().settings().watermark_text, "");
  window->settings_changed();
  EXPECT_EQ(window->service().settings().watermark_text, "@yeni");
}

TEST_F(AppWindowTest, ClosingWhileNothingRunsSavesWithoutAQuestion) {
  auto window = make(false);
  window->show();
  window->settings().watermark_text = "@magaza";
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(asked.empty());
  EXPECT_NE(test::read_text(paths.settings_file).find("\"watermark_text\": \"@magaza\""), std::string::npos);
}

TEST_F(AppWindowTest, ClosingWhileAJobRunsAsksAndNoKeepsTheWindowOpen) {
  std::atomic<bool> release{false};
  auto window = make(false);
  window->show();
  window->runner().run([&] {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_FALSE(window->close());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("Süren işlem var|Devam eden bir işlem var (paylaşım veya görsel hazırlama).\n\n"
                                     "Yine de kapatılsın mı?"));
  EXPECT_FALSE(std::filesystem::exists(paths.settings_file));
  release = true;
  QElapsedTimer timer;
  timer.start();
  while (window->runner().busy() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(window->close()) << "the job finished normally; now it closes";
}

TEST_F(AppWindowTest, ASaveFailureIsLoggedAndTheWindowStillCloses) {
  auto window = make(true);
  std::filesystem::create_directories(paths.settings_file / "blocked");
  window->show();
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace vtrv::ui
