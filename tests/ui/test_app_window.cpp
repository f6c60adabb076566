#include "app/ui/app_window.hpp"
#include "app/ui/widgets.hpp"

#include "tests/support/fake_publisher.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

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
  std::unique_ptr<AppWindow> make(bool answer, std::optional<QRect> available = std::nullopt) {
    AppEnvironment environment{
        .paths = paths, .store = &store, .prompter = std::make_unique<ScriptedPrompter>(answer, &asked)};
    environment.service.build_publisher = fake->builder();
    if (available) {
      environment.available_geometry = [area = *available] { return area; };
    }
    return std::make_unique<AppWindow>(std::move(environment));
  }
  std::shared_ptr<test::FakeInstagram> fake = test::FakeInstagram::make();
  test::TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path());
  SecureStore store{std::make_shared<test::MemoryVault>()};
  std::vector<QString> asked;
};

TEST_F(AppWindowTest, TitleAndSizes) {
  auto window = make(true, QRect(0, 0, 1920, 1040));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vitrova Paylaşım Aracı"));
  EXPECT_EQ(window->size(), QSize(1180, 800));
  EXPECT_EQ(window->minimumSize(), QSize(1020, 700));
}

TEST(WindowPlacement, FitsTheAvailableAreaWithItsFrame) {
  const QSize frame(FRAME_ALLOWANCE_WIDTH, FRAME_ALLOWANCE_HEIGHT);
  const struct {
    QRect available;
    std::optional<WindowState> remembered;
    QRect geometry;
    QSize minimum;
  } cases[] = {
      // A large screen: the default size, centred.
      {QRect(0, 0, 1920, 1040), std::nullopt, QRect(362, 100, 1180, 800), QSize(1020, 700)},
      // A 1366 × 768 laptop under a 40-pixel panel: the height and the
      // minimum give way so that the frame and the status bar stay on it.
      {QRect(0, 0, 1366, 728), std::nullopt, QRect(85, 0, 1180, 688), QSize(1020, 688)},
      // The panel at the top.
      {QRect(0, 40, 1366, 728), std::nullopt, QRect(85, 40, 1180, 688), QSize(1020, 688)},
      // Smaller than the minimum in both directions.
      {QRect(0, 0, 800, 600), std::nullopt, QRect(0, 0, 784, 560), QSize(784, 560)},
      // The size and place the seller left, kept when they fit.
      {QRect(0, 0, 1920, 1040), WindowState{QRect(40, 30, 1300, 900)}, QRect(40, 30, 1300, 900), QSize(1020, 700)},
      // Left on a larger or another screen: shrunk and moved onto this one.
      {QRect(0, 0, 1366, 728), WindowState{QRect(2000, 50, 1600, 1000)}, QRect(0, 0, 1350, 688), QSize(1020, 688)},
      {QRect(0, 0, 1366, 728), WindowState{QRect(-500, -20, 1100, 700)}, QRect(0, 0, 1100, 688), QSize(1020, 688)},
      // Left below the minimum (an older, smaller minimum): raised to it.
      {QRect(0, 0, 1920, 1040), WindowState{QRect(10, 10, 600, 400)}, QRect(10, 10, 1020, 700), QSize(1020, 700)},
  };
  for (const auto& c : cases) {
    const WindowPlacement placement = place_window(c.available, c.remembered);
    EXPECT_EQ(placement.geometry, c.geometry) << c.available.width() << "x" << c.available.height();
    EXPECT_EQ(placement.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
    EXPECT_TRUE(c.available.contains(QRect(placement.geometry.topLeft(), placement.geometry.size() + frame)));
  }
  EXPECT_TRUE(place_window(QRect(0, 0, 1920, 1040), WindowState{QRect(0, 0, 1200, 800), true}).maximized);
}

TEST_F(AppWindowTest, OpensToFitASmallScreenAndRemembersWhereItWasLeft) {
  const QRect laptop(0, 0, 1366, 728);
  const QRect desktop(0, 0, 1920, 1040);
  {
    auto window = make(true, laptop);
    EXPECT_EQ(window->size(), QSize(1180, 688));
    EXPECT_EQ(window->minimumSize(), QSize(1020, 688));
  }
  {
    auto window = make(true, desktop);
    window->show();
    window->resize(1100, 750);
    window->move(20, 10);
    ASSERT_TRUE(window->close());
  }
  const auto state = read_window_state(paths.dir / WINDOW_STATE_FILE);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->geometry.size(), QSize(1100, 750));
  EXPECT_FALSE(state->maximized);
  EXPECT_TRUE(std::filesystem::exists(paths.settings_file)) << "the settings file is written as before";
  {
    auto window = make(true, desktop);
    EXPECT_EQ(window->size(), QSize(1100, 750));
    EXPECT_EQ(window->pos(), state->geometry.topLeft());
  }
  {
    // The same state on the laptop: shrunk to fit it.
    auto window = make(true, laptop);
    EXPECT_EQ(window->size(), QSize(1100, 688));
    EXPECT_EQ(window->pos(), QPoint(20, 0));
  }
  // A damaged file is ignored.
  test::write_text(paths.dir / WINDOW_STATE_FILE, "{\"x\": \"bir\"");
  EXPECT_FALSE(read_window_state(paths.dir / WINDOW_STATE_FILE).has_value());
  EXPECT_EQ(make(true, laptop)->size(), QSize(1180, 688));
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

// A screen reader names a menu by what it is for, not by the value chosen.
// On Linux the toolkit reports a menu's value as its name and names it through
// the label that points at it ("labelled by"): every menu has such a label,
// and its own accessible name says the same.
TEST_F(AppWindowTest, EveryMenuIsNamedByItsLabel) {
  auto window = make(true);
  int menus = 0;
  for (auto* menu : window->findChildren<QComboBox*>()) {
    ++menus;
    const std::string which = menu->objectName().toStdString();
    EXPECT_NE(menu->accessibleName(), menu->currentText()) << which;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(iface, nullptr);
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
      labels << label->text(QAccessible::Name);
    }
    EXPECT_TRUE(labels.contains(menu->accessibleName())) << which << ": " << labels.join(u'|').toStdString();
  }
  EXPECT_GT(menus, 5);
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

// A vault whose writes wait until the test lets them go.
class HeldVault final : public Vault {
 public:
  bool available() override { return true; }
  std::optional<std::string> get(std::string_view entry) override { return inner.get(entry); }
  // The first writer waits while held; a second one meanwhile only notes
  // that two writes overlapped.
  void set(std::string_view entry, std::string_view value) override {
    ++writes;
    if (++active > 1) {
      overlapped = true;
    } else {
      while (held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    inner.set(entry, value);
    --active;
  }
  bool remove(std::string_view entry) override { return inner.remove(entry); }

  test::MemoryVault inner;
  std::atomic<bool> held{false};
  std::atomic<int> writes{0};
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
};

TEST_F(AppWindowTest, ClosingDuringASettingsSaveWaitsForItWithoutAQuestion) {
  auto vault = std::make_shared<HeldVault>();
  SecureStore held_store{vault};
  AppEnvironment environment{
      .paths = paths, .store = &held_store, .prompter = std::make_unique<ScriptedPrompter>(true, &asked)};
  environment.service.build_publisher = fake->builder();
  environment.shutdown_poll_ms = 1;
  auto window = std::make_unique<AppWindow>(std::move(environment));
  window->show();
  window->show_view("settings");
  window->findChild<QLineEdit*>(QStringLiteral("trendyol_api_key"))->setText(QStringLiteral("ty-api-key-0001"));
  vault->held = true;
  window->findChild<QPushButton*>(QStringLiteral("settings_save"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault->writes > 0; }, 5000));

  EXPECT_FALSE(window->close()) << "the window waits for the save";
  EXPECT_TRUE(asked.empty()) << "nothing to ask: the save is short";
  EXPECT_TRUE(window->closing());
  EXPECT_TRUE(window->status().busy());
  EXPECT_FALSE(window->close()) << "a second request while waiting is ignored";
  // The interface goes on while it waits.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_TRUE(window->isVisible());

  vault->held = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(vault->overlapped) << "the closing save ran alongside the running one";
  EXPECT_GT(vault->writes, 1) << "the settings are saved once more at close, after the running save";
  EXPECT_TRUE(std::filesystem::exists(paths.settings_file));
}

TEST_F(AppWindowTest, ASaveFailureIsLoggedAndTheWindowStillCloses) {
  auto window = make(true);
  std::filesystem::create_directories(paths.settings_file / "blocked");
  window->show();
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace vtrv::ui
