// Closing the main window while a real batch runs: the post in flight is
// never cut off. The scripted back-end holds the post; the close protocol's
// checks run on a short real interval while it counts 0.2 s per check, so the
// 90-second question comes without waiting 90 seconds.
#include "app/ui/batch_view.hpp"

#include "tests/ui/publishing_support.hpp"

#include <QComboBox>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;

class ClosingDuringABatch : public ::testing::Test {
 protected:
  ClosingDuringABatch() {
    world.instagram->on_publish = [gate = gate](int, const std::vector<std::string>&, const std::string&) {
      std::unique_lock lock(gate->mutex);
      ++gate->holding;
      gate->changed.notify_all();
      gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->released; });
      return test::FakeInstagram::published(1);
    };
    // Stored as 60; each batch here runs with 0 chosen on the screen, which
    // reaches settings.json only with the save at closing.
    world.settings.batch_delay_seconds = 60;
  }
  ~ClosingDuringABatch() override {
    // A job the user chose to abandon must end before the window it uses is
    // destroyed (in the program the process ends instead).
    release();
    if (world.window) {
      test::wait_until([&] { return !world.window->runner().busy(); });
    }
  }

  // Opens the window and starts a batch of three whose first post is held.
  void start_batch() {
    world.open();
    std::vector<models::Product> products;
    for (int i = 1; i <= 3; ++i) {
      products.push_back(world.product("Ürün " + std::to_string(i), "869600000000" + std::to_string(i)));
    }
    world.window->open_batch(products);
    world.window->findChild<QComboBox*>(QStringLiteral("batch_delay"))->setCurrentText(QStringLiteral("0"));
    world.window->findChild<QPushButton*>(QStringLiteral("batch_start"))->click();
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard lock(gate->mutex);
      return gate->holding > 0;
    }));
  }
  void release() {
    {
      std::lock_guard lock(gate->mutex);
      gate->released = true;
    }
    gate->changed.notify_all();
  }
  std::vector<QString> titles() {
    std::vector<QString> out;
    for (const auto& q : world.prompts->questions) {
      out.push_back(q.section(QLatin1Char('|'), 0, 0));
    }
    return out;
  }

  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool released = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  test::PublishingWindow world;
};

TEST_F(ClosingDuringABatch, NoKeepsTheWindowAndTheBatchGoingOn) {
  world.prompts->answers = {true, false};  // start the batch; do not close
  start_batch();
  EXPECT_FALSE(world.window->close());
  EXPECT_EQ(titles(), (std::vector<QString>{QString::fromUtf8("Toplu paylaşımı onayla"),
                                            QString::fromUtf8("Toplu paylaşım sürüyor")}));
  // The first of three is being posted: two will not be.
  EXPECT_EQ(world.prompts->questions.at(1),
            QString::fromUtf8("Toplu paylaşım sürüyor|Kuyrukta 3 üründen 0 tanesi tamamlandı.\n\nUygulama "
                              "kapatılırsa süren gönderinin bitmesi beklenecek, kalan 2 ürün paylaşılmayacak.\n\n"
                              "Kapatılsın mı?"));
  EXPECT_FALSE(world.window->closing());
  EXPECT_TRUE(world.window->isVisible());
  release();
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->is_running(); }));
  EXPECT_EQ(world.status().message(), QString::fromUtf8("3 paylaşıldı."));
  EXPECT_TRUE(world.window->isVisible());
}

TEST_F(ClosingDuringABatch, YesWaitsForThePostThenClosesByItselfWithTheSettingsSaved) {
  start_batch();
  EXPECT_FALSE(world.window->close());
  EXPECT_TRUE(world.window->closing());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Kapatılıyor… süren gönderi bekleniyor."));
  EXPECT_TRUE(world.status().busy());
  // A second close while waiting is ignored.
  EXPECT_FALSE(world.window->close());
  world.window->settings().watermark_text = "@magaza";
  test::pump(700);  // a few checks of the wait
  EXPECT_TRUE(world.window->isVisible());
  EXPECT_THAT(test::read_text(world.paths.settings_file), ::testing::Not(HasSubstr("@magaza"))) << "not saved yet";

  release();
  ASSERT_TRUE(test::wait_until([&] { return !world.window->isVisible(); }));
  // The post in flight finished and was recorded; the rest was cancelled.
  ASSERT_EQ(world.window->history().count(), 1);
  EXPECT_EQ(world.window->history().page().at(0).status, "ok");
  EXPECT_EQ(world.instagram->record().publishes, 1);
  const auto* third = world.window->batch_view()->item("8696000000003");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->status, "cancelled");
  // The settings were saved, with the batch's chosen wait.
  const std::string saved = test::read_text(world.paths.settings_file);
  EXPECT_THAT(saved, HasSubstr("\"watermark_text\": \"@magaza\""));
  EXPECT_THAT(saved, HasSubstr("\"batch_delay_seconds\": 0"));
  EXPECT_EQ(world.prompts->questions.size(), 2u) << "no 90-second question";
}

TEST_F(ClosingDuringABatch, InThePauseBetweenPostsNothingIsWaitedForAndEveryWaitingProductIsCounted) {
  release();  // posts go through at once
  auto paused = std::make_shared<std::atomic<bool>>(false);
  // The pause lasts until the batch is cancelled.
  world.pause = [paused](const services::CancelSignal& cancel, std::chrono::seconds) {
    paused->store(true);
    return cancel.wait_for(std::chrono::seconds(60));
  };
  world.open();
  std::vector<models::Product> products;
  for (int i = 1; i <= 3; ++i) {
    products.push_back(world.product("Ürün " + std::to_string(i), "869600000000" + std::to_string(i)));
  }
  world.window->open_batch(products);
  world.window->findChild<QComboBox*>(QStringLiteral("batch_delay"))->setCurrentText(QStringLiteral("30"));
  world.window->findChild<QPushButton*>(QStringLiteral("batch_start"))->click();
  // The first product is posted and its report has arrived; the batch waits.
  ASSERT_TRUE(test::wait_until([&] {
    const auto* first = world.window->batch_view()->item("8696000000001");
    return paused->load() && first != nullptr && first->status == "ok";
  }));
  EXPECT_FALSE(world.window->batch_view()->post_in_progress());

  EXPECT_FALSE(world.window->close());
  ASSERT_EQ(world.prompts->questions.size(), 2u);
  const QString question = world.prompts->questions[1];
  EXPECT_THAT(question.toStdString(), HasSubstr("Kuyrukta 3 üründen 1 tanesi tamamlandı."));
  EXPECT_THAT(question.toStdString(), HasSubstr("kalan 2 ürün paylaşılmayacak."));
  EXPECT_THAT(question.toStdString(), ::testing::Not(HasSubstr("süren gönderinin bitmesi")));
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Kapatılıyor… toplu paylaşım durduruluyor."));

  // The cancel ends the pause at once; the window closes when the job has ended.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->isVisible(); }));
  EXPECT_EQ(world.instagram->record().publishes, 1);
  for (const char* key : {"8696000000002", "8696000000003"}) {
    const auto* item = world.window->batch_view()->item(key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->status, "cancelled") << key;
  }
  EXPECT_EQ(world.prompts->questions.size(), 2u) << "no 90-second question";
}

TEST_F(ClosingDuringABatch, After90CountedSecondsItAsksAgainUntilTheAnswerIsYes) {
  world.shutdown_poll_ms = 1;
  std::vector<QString> status_at_question;
  world.prompts->on_question = [&](const QString& title) {
    if (title == QString::fromUtf8("Gönderi hâlâ sürüyor")) {
      status_at_question.push_back(world.status().message());
    }
  };
  // Start; close; not yet; now.
  world.prompts->answers = {true, true, false, true};
  start_batch();
  EXPECT_FALSE(world.window->close());
  ASSERT_TRUE(test::wait_until([&] { return !world.window->isVisible(); }, 60000));
  EXPECT_EQ(titles(), (std::vector<QString>{
                          QString::fromUtf8("Toplu paylaşımı onayla"), QString::fromUtf8("Toplu paylaşım sürüyor"),
                          QString::fromUtf8("Gönderi hâlâ sürüyor"), QString::fromUtf8("Gönderi hâlâ sürüyor")}));
  EXPECT_EQ(world.prompts->questions[2],
            QString::fromUtf8("Gönderi hâlâ sürüyor|Süren gönderi 90 saniyedir bitmedi.\n\nŞimdi kapatırsanız bu "
                              "gönderi yarıda kalabilir: Instagram'da yayınlanmış ama geçmişe yazılmamış olabilir.\n\n"
                              "Yine de kapatılsın mı?"));
  EXPECT_EQ(world.prompts->questions[3], world.prompts->questions[2]) << "the count started again at 0";
  EXPECT_EQ(status_at_question, std::vector<QString>(2, QString::fromUtf8("Kapatılıyor… süren gönderi bekleniyor.")));
  EXPECT_TRUE(world.window->batch_view()->is_running()) << "closed while the post was still held";
  EXPECT_THAT(test::read_text(world.paths.settings_file), HasSubstr("\"batch_delay_seconds\": 0"));
  EXPECT_EQ(world.window->history().count(), 0);
}

}  // namespace
}  // namespace vtrv::ui
