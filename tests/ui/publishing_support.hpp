#pragma once
// What the publishing screen tests share: the real main window in a temporary
// data folder with a scripted Instagram back-end, a prompter that answers from
// a script and records every question, an opener that records links and
// folders, and a wait that keeps the event loop turning.
#include "app/content/images.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/widgets.hpp"

#include "tests/support/fake_publisher.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/synthetic_photo.hpp"
#include "tests/support/temp_dir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vtrv::test {

// Answers yes/no questions from a script (yes when the script is empty) and
// records every question and message as "title|text".
class RecordingPrompter final : public ui::Prompter {
 public:
  struct Log {
    std::vector<QString> questions;
    std::vector<QString> errors;
    std::vector<QString> warnings;
    std::vector<QString> infos;
    std::deque<bool> answers;
    // Called with each question before it is answered (optional).
    std::function<void(const QString&)> on_question;
  };
  explicit RecordingPrompter(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    log_->questions.push_back(title + QStringLiteral("|") + text);
    if (log_->on_question) {
      log_->on_question(title);
    }
    if (log_->answers.empty()) {
      return true;
    }
    const bool answer = log_->answers.front();
    log_->answers.pop_front();
    return answer;
  }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    log_->errors.push_back(title + QStringLiteral("|") + text);
  }
  void show_info(QWidget*, const QString& title, const QString& text) override {
    log_->infos.push_back(title + QStringLiteral("|") + text);
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    log_->warnings.push_back(title + QStringLiteral("|") + text);
  }

 private:
  std::shared_ptr<Log> log_;
};

// Links and folders the window asked the desktop to open.
struct OpenedLog {
  std::vector<QString> links;
  std::vector<QString> folders;
};

// Turns the event loop until `done` holds or `ms` have passed; returns `done`.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Turns the event loop for `ms`.
inline void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// Holds worker threads (a scripted publish, a fetch) until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  int waiting = 0;
  // Worker side: waits until opened (30 seconds at most).
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    changed.notify_all();
  }
  // A worker is waiting (or has waited).
  bool holding() {
    std::lock_guard lock(mutex);
    return waiting > 0;
  }
};

// Every button under `root` has an object name, and one with a visible text
// has that text as its accessible name.
inline void expect_buttons_named_by_text(const QWidget& root) {
  for (const auto* button : root.findChildren<QAbstractButton*>()) {
    EXPECT_FALSE(button->objectName().isEmpty()) << button->text().toStdString();
    if (!button->text().isEmpty()) {
      EXPECT_EQ(button->accessibleName(), button->text()) << button->objectName().toStdString();
    }
  }
}

// A discounted bag of a made-up brand, without pictures: the product the
// publishing tests post.
inline models::Product sample_product(const std::string& title, const std::string& barcode) {
  return models::Product{.title = title,
                         .brand = "Lale Moda",
                         .category = "Çanta",
                         .barcode = barcode,
                         .sale_price = 899.9,
                         .list_price = 1199.9,
                         .url = "https://www.trendyol.com/lale/urun-p-" + barcode};
}

// The real main window in a temporary data folder, publishing through a
// scripted back-end. Change `settings` or the environment hooks before
// `open()`.
class PublishingWindow {
 public:
  PublishingWindow() {
    settings.instagram_backend = "graph";
    settings.graph_ig_user_id = "17841400000000001";
    settings.secrets["graph_access_token"] = "EAAOc" + std::string(60, 'x') + "ZDZD";
    settings.confirm_before_publish = true;
    settings.caption_template = "{title}\n\nFiyat: {price}\n{hashtags}";
    settings.fixed_hashtags = "#trendyol";
    settings.auto_hashtag_count = 2;
    // No seller API stands behind these products; the price check's own
    // tests switch it on with a fake one.
    settings.check_prices_before_publish = false;
  }

  ui::AppWindow& open() {
    settings.save(paths, store);
    ui::AppEnvironment environment{
        .paths = paths, .store = &store, .prompter = std::make_unique<RecordingPrompter>(prompts)};
    environment.service.build_publisher = instagram->builder();
    environment.opener = {.start =
                              [log = opened](const QString&, const QStringList& arguments) {
                                log->folders.push_back(arguments.value(0));
                                return true;
                              },
                          .browse =
                              [log = opened](const QUrl& url) {
                                log->links.push_back(url.toString());
                                return true;
                              }};
    environment.batch_pause = pause;
    environment.shutdown_poll_ms = shutdown_poll_ms;
    if (customise) {
      customise(environment);
    }
    window = std::make_unique<ui::AppWindow>(std::move(environment));
    window->show();
    return *window;
  }

  // A local photo file in the data folder (image sources may be paths).
  std::string photo(const std::string& name, int width = 120, int height = 160, int seed = 1) {
    const auto path = dir.path() / "photos" / name;
    std::filesystem::create_directories(path.parent_path());
    write_text(path, photo_jpeg(width, height, seed));
    return path.string();
  }

  models::Product product(const std::string& title, const std::string& barcode, int images = 1) {
    models::Product p = sample_product(title, barcode);
    for (int i = 0; i < images; ++i) {
      p.images.push_back(photo(barcode + "-" + std::to_string(i + 1) + ".jpg", 120, 160, i + 1));
    }
    return p;
  }

  ui::StatusBar& status() { return window->status(); }

  TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path() / "Vitrova");
  SecureStore store{std::make_shared<MemoryVault>()};
  config::Settings settings;
  std::shared_ptr<FakeInstagram> instagram = FakeInstagram::make();
  std::shared_ptr<RecordingPrompter::Log> prompts = std::make_shared<RecordingPrompter::Log>();
  std::shared_ptr<OpenedLog> opened = std::make_shared<OpenedLog>();
  // Instant pauses unless a test holds them.
  services::PauseWait pause = [](const services::CancelSignal& cancel, std::chrono::seconds) {
    return cancel.is_set();
  };
  int shutdown_poll_ms = ui::SHUTDOWN_POLL_MS;
  std::function<void(ui::AppEnvironment&)> customise;
  std::unique_ptr<ui::AppWindow> window;
};

}  // namespace vtrv::test
