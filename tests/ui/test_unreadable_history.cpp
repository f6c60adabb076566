// A history that cannot be read (its file locked by another program, or not a
// database at all) never passes for an empty one: every screen that leans on
// it says so, publishing from the compose screen asks first, and a batch that
// would skip products already posted does not start.
#include "app/ui/batch_view.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/theme.hpp"

#include "tests/support/history_lock.hpp"
#include "tests/ui/publishing_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Breakage {
  const char* name;
  // Makes the history file unreadable; what it returns keeps it so.
  std::function<std::shared_ptr<void>(const std::filesystem::path&)> apply;
  const char* cause;  // the few words the compose screen gives as the reason
};

const Breakage BREAKAGES[] = {
    {"locked by another program",
     [](const std::filesystem::path& db) { return std::make_shared<test::HeldHistoryLock>(db); },
     "dosya başka bir program tarafından kilitli tutuluyor"},
    {"not a database",
     [](const std::filesystem::path& db) {
       test::write_text(db, "bu bir veritabanı değil\n" + std::string(3000, 'x'));
       return std::shared_ptr<void>();
     },
     "dosya bozuk ya da bir veritabanı değil"},
};

class UnreadableHistoryTest : public ::testing::TestWithParam<Breakage> {
 protected:
  UnreadableHistoryTest() {
    // A lock is waited for briefly, not the program's ten seconds.
    world.customise = [](AppEnvironment& environment) {
      environment.history.busy_timeout = std::chrono::milliseconds(50);
    };
  }
  ~UnreadableHistoryTest() override {
    // Should a post or a batch start after all, it ends before the window
    // goes, so that the failure is reported rather than a crash.
    if (world.window) {
      world.window->batch_view()->cancel();
      test::wait_until([&] { return !world.window->runner().busy(); });
    }
  }
  template <class T>
  T* find(const char* name) {
    T* widget = world.window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Opens the window with one product posted before, then breaks the file.
  void open_and_break() {
    world.open();
    world.window->history().record(world.product("Önceden", "8690000000900"), "graph", "ok", 1, "açıklama");
    hold = GetParam().apply(world.paths.history_db);
  }
  test::PublishingWindow world;
  std::shared_ptr<void> hold;
};

TEST_P(UnreadableHistoryTest, TheComposeScreenSaysSoAndAsksBeforePublishing) {
  world.settings.confirm_before_publish = false;
  open_and_break();
  world.window->open_composer(world.product("Bilinmeyen", "8690000000901"));
  const std::string subheader = find<QLabel>("compose_subheader")->text().toStdString();
  EXPECT_THAT(subheader, HasSubstr(std::string("⚠ Paylaşım geçmişi okunamadı (") + GetParam().cause +
                                   "); daha önce paylaşılıp paylaşılmadığı bilinmiyor"));

  // Confirmation is off, yet the seller is asked, and "no" posts nothing.
  world.prompts->answers = {false};
  find<QPushButton>("publish")->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr(std::string("Paylaşımı onayla|Bilinmeyen\n\n1 görsel (tek görsel) Instagram'da "
                                    "paylaşılacak.\n\nPaylaşım geçmişi okunamadı (") +
                        GetParam().cause + "); bu ürünün daha önce paylaşılıp paylaşılmadığı bilinmiyor."));
  EXPECT_FALSE(world.window->compose_view()->busy());
  EXPECT_EQ(world.instagram->record().publishes, 0);
}

TEST_P(UnreadableHistoryTest, TheProductsAndHistoryScreensShowTheErrorNotAnEmptyHistory) {
  open_and_break();
  world.window->refresh_history();

  auto* warning = find<QLabel>("history_warning");
  EXPECT_FALSE(warning->isHidden());
  EXPECT_THAT(warning->text().toStdString(),
              HasSubstr("⚠ Paylaşım geçmişi okunamadı; “paylaşıldı” işaretleri güncel olmayabilir."));
  EXPECT_THAT(warning->text().toStdString(), HasSubstr(world.paths.history_db.string()));

  world.window->show_view("history");
  auto* list_text = find<QLabel>("history_empty");
  EXPECT_FALSE(list_text->isHidden());
  EXPECT_THAT(list_text->text().toStdString(), HasSubstr("Paylaşım geçmişi okunamadı."));
  EXPECT_THAT(list_text->text().toStdString(), Not(HasSubstr("Henüz paylaşım yapılmadı.")));
  EXPECT_EQ(theme::tone_of(list_text), Tone::error);

  // Readable again: the warnings go and the list is what the file holds.
  hold.reset();
  if (std::string(GetParam().name) == "not a database") {
    std::filesystem::remove(world.paths.history_db);
  }
  world.window->refresh_history();
  EXPECT_TRUE(warning->isHidden());
  world.window->show_view("history");
  const std::int64_t rows = world.window->history().count();
  EXPECT_EQ(world.window->history_view()->total(), rows);
  if (rows == 0) {
    EXPECT_EQ(list_text->text(), QString::fromUtf8("Henüz paylaşım yapılmadı."));
    EXPECT_EQ(theme::tone_of(list_text), Tone::muted);
  } else {
    EXPECT_TRUE(list_text->isHidden());
  }
}

TEST_P(UnreadableHistoryTest, ABatchThatWouldSkipPostedProductsDoesNotStart) {
  open_and_break();
  world.window->open_batch({world.product("Bir", "8690000000902"), world.product("İki", "8690000000903")});
  auto* skip = find<QCheckBox>("batch_skip");
  ASSERT_TRUE(skip->isChecked());
  find<QPushButton>("batch_start")->click();
  EXPECT_FALSE(world.window->batch_view()->is_running());
  EXPECT_TRUE(world.prompts->questions.empty()) << "refused before the confirmation";
  ASSERT_EQ(world.prompts->warnings.size(), 1u);
  EXPECT_THAT(world.prompts->warnings[0].toStdString(),
              HasSubstr("Toplu paylaşım başlatılamadı|Paylaşım geçmişi okunamadı"));
  EXPECT_THAT(world.prompts->warnings[0].toStdString(), HasSubstr(world.paths.history_db.string()));
  EXPECT_EQ(world.status().tone(), Tone::error);

  // Without skipping it may start: the question comes.
  skip->click();
  world.prompts->answers = {false};
  find<QPushButton>("batch_start")->click();
  // After the read of the account's quota.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->starting(); }));
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(), HasSubstr("Toplu paylaşımı onayla|2 ürün"));
  EXPECT_EQ(world.instagram->record().publishes, 0);
}

INSTANTIATE_TEST_SUITE_P(Breakages, UnreadableHistoryTest, ::testing::ValuesIn(BREAKAGES),
                         [](const ::testing::TestParamInfo<Breakage>& param) {
                           return std::string(param.param.name) == "not a database" ? "NotADatabase" : "Locked";
                         });

}  // namespace
}  // namespace vtrv::ui
