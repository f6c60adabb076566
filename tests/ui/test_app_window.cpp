#include "app/ui/app_window.hpp"

#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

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
    return std::make_unique<AppWindow>(paths, store, std::make_unique<ScriptedPrompter>(answer, &asked));
  }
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
