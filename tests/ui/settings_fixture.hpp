#pragma once
// The real main window in a temporary data folder, shown on the settings
// screen, for the settings and guide tests: questions are answered from a
// script and links or folders are only recorded.
#include "app/secrets/secure_store.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/settings_view.hpp"

#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vtrv::ui {

// Answers text questions from a queue (nothing once it is empty) and keeps
// every question asked.
class AnsweringPrompter final : public Prompter {
 public:
  struct Shared {
    std::deque<std::optional<QString>> text_answers;
    std::vector<QString> asked;
  };
  explicit AnsweringPrompter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool ask_yes_no(QWidget*, const QString& title, const QString&) override {
    shared_->asked.push_back(title);
    return true;
  }
  void show_error(QWidget*, const QString&, const QString&) override {}
  void show_info(QWidget*, const QString&, const QString&) override {}
  std::optional<QString> ask_text(QWidget*, const QString& title, const QString&) override {
    shared_->asked.push_back(title);
    if (shared_->text_answers.empty()) {
      return std::nullopt;
    }
    auto answer = shared_->text_answers.front();
    shared_->text_answers.pop_front();
    return answer;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class SettingsFixture : public ::testing::Test {
 protected:
  // A window on the settings screen; `prepare` points its outside world at
  // fakes.
  std::unique_ptr<AppWindow> make(const std::function<void(AppEnvironment&)>& prepare = {}) {
    AppEnvironment environment{
        .paths = paths, .store = store.get(), .prompter = std::make_unique<AnsweringPrompter>(prompts)};
    environment.opener = {.start =
                              [this](const QString& program, const QStringList& arguments) {
                                started.push_back(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
                                return true;
                              },
                          .browse =
                              [this](const QUrl& url) {
                                browsed.push_back(url.toString());
                                return true;
                              }};
    // A desktop's screen, whatever screen the tests run on.
    environment.available_geometry = [] { return QRect(0, 0, 1920, 1040); };
    if (prepare) {
      prepare(environment);
    }
    auto window = std::make_unique<AppWindow>(std::move(environment));
    window->show_view("settings");
    window->show();
    return window;
  }

  template <class W = QWidget>
  static W* find(const AppWindow& window, const char* name) {
    auto* widget = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QLineEdit* entry(const AppWindow& window, const char* name) { return find<QLineEdit>(window, name); }

  // Runs the event loop until the screen has no job under way.
  static bool settle(const AppWindow& window) {
    SettingsView* view = window.settings_view();
    return QTest::qWaitFor([&] { return !view->busy() && !view->trendyol_test_running(); }, 15000);
  }

  vtrv::test::TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path());
  std::shared_ptr<vtrv::test::MemoryVault> vault = std::make_shared<vtrv::test::MemoryVault>();
  std::unique_ptr<SecureStore> store = std::make_unique<SecureStore>(vault);
  std::shared_ptr<AnsweringPrompter::Shared> prompts = std::make_shared<AnsweringPrompter::Shared>();
  std::vector<QString> started;
  std::vector<QString> browsed;
};

}  // namespace vtrv::ui
