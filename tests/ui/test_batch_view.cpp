// The batch screen in the real main window: the options, the queue, the
// confirmation with its estimate, a real run on one job with its reports,
// cancelling, the end tones and the close request.
#include "app/instagram/base.hpp"
#include "app/ui/batch_view.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/settings_view.hpp"

#include "tests/ui/publishing_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;

// Drives the batch screen through the real window held by `world`. Settings, the pause and the
// fake Instagram's answers are set on `world` first, then open() creates the window; batch(),
// find() and row() all go through that window, so they come after open(). A test then loads a
// queue with open_batch(), presses the button with start() and waits with run_to_end().
class BatchViewTest : public ::testing::Test {
 protected:
  AppWindow& open() { return world.open(); }
  BatchView& batch() { return *world.window->batch_view(); }
  template <class T>
  T* find(const QString& name, QWidget* in = nullptr) {
    // Without `in` the whole window is searched. Rows must pass their own frame, because every row
    // uses the same object names ("title", "status", "detail", "open") and a search of the window
    // could return another row's widget.
    T* widget = (in != nullptr ? in : static_cast<QWidget*>(world.window.get()))->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // Rows are numbered from 1 in queue order, so row(1) is the first product loaded.
  QFrame* row(int n) { return find<QFrame>(QStringLiteral("batch_row_%1").arg(n)); }
  QString row_label(int n, const char* name) { return find<QLabel>(QString::fromLatin1(name), row(n))->text(); }
  // Products without images fail at once without rendering anything.
  models::Product bare(int n) {
    // The number keeps barcodes apart within a queue: bare(1) gets 8690000000911 and bare(2) gets
    // 8690000000912. The history and the "skip posted" choice depend on telling products apart.
    return {.title = "Görselsiz ürün " + std::to_string(n), .barcode = "86900000009" + std::to_string(10 + n)};
  }
  void run_to_end() {
    // A fatal check inside a helper leaves only the helper, so a timeout here marks the test as
    // failed while the test's own lines still go on.
    ASSERT_TRUE(test::wait_until([&] { return !batch().is_running(); }));
  }
  // "Paylaşımı Başlat", and the read of the account's quota that comes
  // before the question on the Graph back-end.
  void start() {
    // When this returns, the question has been asked and answered, or the start was refused. A run
    // may be going on by then, or may already have ended, so tests that look at the running state
    // hold the first post with a gate.
    find<QPushButton>(QStringLiteral("batch_start"))->click();
    ASSERT_TRUE(test::wait_until([&] { return !batch().starting(); }));
  }

  test::PublishingWindow world;
};

TEST_F(BatchViewTest, TheWaitMenuOffersTheChoicesAndTheStoredWait) {
  struct Case {
    int stored;
    const char* choices;
  };
  // A stored wait outside the five standard ones is put in its numeric place: 45 lands between 30
  // and 60, 900 at the end. 60 is already offered and must not appear twice.
  const Case cases[] = {
      {60, "0 30 60 120 300"},
      {45, "0 30 45 60 120 300"},
      {900, "0 30 60 120 300 900"},
  };
  open();
  for (const auto& c : cases) {
    world.window->settings().batch_delay_seconds = c.stored;
    // Gives true, false, true over the three cases, so the check box has to change both ways and
    // cannot pass by keeping its first state.
    world.window->settings().batch_skip_posted = c.stored != 45;
    // The window is opened once, before the loop, so the controls must take their values from the
    // settings each time a queue is loaded, not only when the screen is built.
    world.window->open_batch({bare(1)});
    EXPECT_EQ(batch().delay_choices().join(QLatin1Char(' ')), QString::fromLatin1(c.choices));
    EXPECT_EQ(find<QComboBox>(QStringLiteral("batch_delay"))->currentText(), QString::number(c.stored));
    EXPECT_EQ(find<QCheckBox>(QStringLiteral("batch_skip"))->isChecked(), c.stored != 45);
  }
  EXPECT_EQ(world.window->current_view(), "batch");
}

TEST_F(BatchViewTest, TheEstimateCountsTwentySecondsAPostPlusTheWaits) {
  struct Case {
    int posts, wait;
    const char* text;
  };
  // The sum is posts × 20 + (posts − 1) × wait, since there is no wait after the last post. For 10
  // posts and 300 seconds that is 200 + 2700 = 2900 seconds, or 48 minutes 20. A single post
  // ignores the wait, and whole minutes drop the seconds, as in "~3 dk".
  const Case cases[] = {
      {1, 300, "~20 sn"}, {2, 30, "~1 dk 10 sn"}, {3, 60, "~3 dk"}, {5, 0, "~1 dk 40 sn"}, {10, 300, "~48 dk 20 sn"}};
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(c.posts, c.wait), QString::fromUtf8(c.text)) << c.posts << " " << c.wait;
  }
}

TEST_F(BatchViewTest, ABeforeLoadAndAnEmptyQueueStartNothing) {
  open();
  EXPECT_EQ(find<QLabel>(QStringLiteral("batch_subtitle"))->text(),
            QString::fromUtf8("Ürünler sekmesinden ürün seçip “Seçilenleri Paylaş”a basın."));
  world.window->open_batch({});
  EXPECT_EQ(find<QLabel>(QStringLiteral("batch_subtitle"))->text(),
            QString::fromUtf8("0 ürün sırada. Paylaşım sırayla, aralarında bekleyerek yapılır."));
  // An empty queue shows no progress at all rather than "0 / 0".
  EXPECT_EQ(batch().progress_text(), QString());
  // With nothing queued the start ends before the question, and the cancel button stays disabled
  // because no run began.
  start();
  EXPECT_TRUE(world.prompts->questions.empty());
  EXPECT_FALSE(batch().is_running());
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("batch_cancel"))->isEnabled());
}

TEST_F(BatchViewTest, OnlyFortyRowsAreBuiltButEveryProductCounts) {
  world.settings.batch_skip_posted = true;
  world.settings.batch_delay_seconds = 0;
  open();
  std::vector<models::Product> products;
  for (int i = 1; i <= 41; ++i) {
    // Product 41 gets the barcode 8691000001041, which is how it is found further down, as it has
    // no row of its own.
    models::Product p{.title = "Ürün " + std::to_string(i), .barcode = "869100000" + std::to_string(1000 + i)};
    if (i < 41) {
      // Already published: skipped without rendering anything.
      world.window->history().record(p, "graph", "ok", 1, "");
    } else {
      p.images = {world.photo("son.jpg")};
    }
    products.push_back(p);
  }
  world.window->open_batch(products);
  // The cap is on widgets only. The progress text and the run itself work on all 41 products.
  EXPECT_EQ(batch().row_count(), 40u);
  EXPECT_EQ(find<QLabel>(QStringLiteral("batch_hidden_note"))->text(),
            QString::fromUtf8("… ve 1 ürün daha. Hepsi paylaşılacak; liste hızlı kalsın diye yalnızca ilk 40 tanesi "
                              "gösteriliyor."));
  EXPECT_EQ(batch().progress_text(), QString::fromUtf8("0 / 41 tamamlandı"));
  EXPECT_EQ(row_label(40, "title"), QString::fromUtf8("Ürün 40"));
  EXPECT_EQ(row_label(40, "status"), QString::fromUtf8("•"));
  EXPECT_EQ(row_label(40, "detail"), QString::fromUtf8("bekliyor"));
  // The tab order must run from the cancel button through the rows' "open" buttons to the log.
  // Checking the first and the last row shows that the whole list sits between the two.
  EXPECT_EQ(find<QWidget>(QStringLiteral("batch_cancel"))->nextInFocusChain(),
            find<QPushButton>(QStringLiteral("open"), row(1)));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("open"), row(40))->nextInFocusChain(),
            find<QWidget>(QStringLiteral("batch_log")));

  start();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  // The question counts what will really be posted: 40 of the 41 are in the history and skipping
  // is on, so one product is left and the estimate is that of a single post.
  EXPECT_EQ(world.prompts->questions[0],
            QString::fromUtf8("Toplu paylaşımı onayla|1 ürün Instagram'da paylaşılacak.\n\nGönderiler arası bekleme: "
                              "0 sn\nTahmini süre: ~20 sn\n\nPaylaşım sırasında uygulamayı kapatmayın.\n\nDevam "
                              "edilsin mi?"));
  // Skipped products count as completed, so the progress reaches 40 before the one real post is
  // done and 41 after it.
  ASSERT_TRUE(test::wait_until([&] { return batch().progress_text() == QString::fromUtf8("40 / 41 tamamlandı"); }));
  run_to_end();
  EXPECT_EQ(batch().progress_text(), QString::fromUtf8("41 / 41 tamamlandı"));
  // The product beyond the last row can only be checked through the queue's item, looked up by
  // barcode.
  ASSERT_NE(batch().item("8691000001041"), nullptr);
  EXPECT_EQ(batch().item("8691000001041")->status, "ok");
  EXPECT_EQ(row_label(40, "status"), QString::fromUtf8("atlandı"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("status"), row(40))), Tone::warning);
  EXPECT_THAT(row_label(40, "detail").toStdString(), ::testing::StartsWith("Daha önce paylaşılmış ("));
  EXPECT_EQ(world.status().message(), QString::fromUtf8("1 paylaşıldı, 40 atlandı."));
  EXPECT_EQ(world.status().tone(), Tone::success);
}

TEST_F(BatchViewTest, TheQuestionSaysWhatTheDailyLimitAllowsAndTheRestWait) {
  world.settings.batch_delay_seconds = 0;
  world.settings.batch_skip_posted = false;
  // 50 − 48 leaves room for two posts. Of the five products queued, two are posted and three wait,
  // and the estimate covers only the two: 2 × 20 = 40 seconds.
  world.instagram->on_limit = [] { return instagram::PublishingLimit{.used = 48, .total = 50}; };
  open();
  std::vector<models::Product> products;
  for (int i = 1; i <= 5; ++i) {
    products.push_back(world.product("Ürün " + std::to_string(i), "869700000000" + std::to_string(i)));
  }
  world.window->open_batch(products);
  // Clicked directly instead of through start(), which would wait past the moment looked at here:
  // the quota is being read, the button is already disabled and no question has been asked.
  find<QPushButton>(QStringLiteral("batch_start"))->click();
  EXPECT_TRUE(batch().starting()) << "the quota is read on a job, not on the interface thread";
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("batch_start"))->isEnabled());
  EXPECT_TRUE(world.prompts->questions.empty());
  ASSERT_TRUE(test::wait_until([&] { return !batch().starting(); }));
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_EQ(world.prompts->questions[0],
            QString::fromUtf8("Toplu paylaşımı onayla|2 ürün Instagram'da paylaşılacak.\n\nBu hesap son 24 saatte 48 "
                              "gönderi paylaştı; 2 gönderi daha paylaşılabilir. 3 ürün günlük sınır nedeniyle "
                              "bekleyecek.\n\nGönderiler arası bekleme: 0 sn\nTahmini süre: ~40 sn\n\nPaylaşım "
                              "sırasında uygulamayı kapatmayın.\n\nDevam edilsin mi?"));
  run_to_end();
  EXPECT_EQ(world.instagram->record().publishes, 2);
  EXPECT_EQ(world.status().message(),
            QString::fromUtf8("2 paylaşıldı, 3 bekliyor. Günlük paylaşım sınırı doldu; 24 saat içinde yeniden "
                              "deneyin."));
  // Two posts went out and none failed, yet the tone is a warning, because products left waiting
  // mean the queue is not finished.
  EXPECT_EQ(world.status().tone(), Tone::warning);
  for (int n = 3; n <= 5; ++n) {
    EXPECT_EQ(row_label(n, "status"), QString::fromUtf8("bekliyor")) << n;
    EXPECT_EQ(row_label(n, "detail"),
              QString::fromUtf8("Günlük paylaşım sınırı doldu; 24 saat içinde yeniden deneyin."))
        << n;
  }
  // Waiting products do not count as completed, unlike skipped or cancelled ones, which do.
  EXPECT_EQ(batch().progress_text(), QString::fromUtf8("2 / 5 tamamlandı"));
  EXPECT_TRUE(world.prompts->warnings.empty()) << "not an early stop for an error";

  // Nothing left: no question, the reason on the status bar.
  world.instagram->on_limit = [] { return instagram::PublishingLimit{.used = 50, .total = 50}; };
  start();
  // Still the one question of the first start. With 50 of 50 used the second start stops after
  // reading the quota.
  EXPECT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_EQ(world.status().message(),
            QString::fromUtf8("Günlük paylaşım sınırı doldu; 24 saat içinde yeniden deneyin."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  EXPECT_FALSE(batch().is_running());
  EXPECT_EQ(world.instagram->record().publishes, 2);
}

TEST_F(BatchViewTest, AQuotaRunningOutMidwayAndAQuotaThatCannotBeRead) {
  world.settings.batch_delay_seconds = 0;
  world.settings.batch_skip_posted = false;
  // A quota that cannot be read must not block the batch. The question then names the general
  // limit instead of a remaining number, and all four products are attempted until Instagram
  // refuses one.
  world.instagram->on_limit = []() -> std::optional<instagram::PublishingLimit> {
    throw instagram::InstagramError("Instagram hatası (10): (#10) Application does not have permission");
  };
  // Instagram refuses the second post with its daily-limit error.
  world.instagram->on_publish = [](int, const std::vector<std::string>&, const std::string&) {
    // Static, so the count belongs to the callback's code and not to one copy of it: the first
    // post succeeds and the second gets the daily-limit error.
    static std::atomic<int> calls{0};
    if (++calls == 2) {
      return models::PublishResult{
          .ok = false,
          .message =
              "Instagram hatası (9): Application request limit reached — You reached maximum number of "
              "posts that is allowed to be published by Content Publishing API."};
    }
    return test::FakeInstagram::published(calls);
  };
  open();
  std::vector<models::Product> products;
  for (int i = 1; i <= 4; ++i) {
    products.push_back(world.product("Ürün " + std::to_string(i), "869800000000" + std::to_string(i)));
  }
  world.window->open_batch(products);
  start();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("4 ürün Instagram'da paylaşılacak.\n\nGünlük paylaşım sınırı okunamadı; Instagram 24 saatte "
                        "en fazla 50 gönderiye izin verir. Sınır dolarsa kalan ürünler bekler.\n\nGönderiler arası"));
  run_to_end();
  // The refused product goes back to waiting instead of counting as failed, so the three waiting
  // are the refused one and the two never tried.
  EXPECT_EQ(world.status().message(),
            QString::fromUtf8("1 paylaşıldı, 3 bekliyor. Günlük paylaşım sınırı doldu; 24 saat içinde yeniden "
                              "deneyin."));
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(row_label(n, "status"), QString::fromUtf8("bekliyor")) << n;
  }
  EXPECT_TRUE(world.prompts->warnings.empty());
  // Read as a property, so the test needs to know only the log's object name and not which text
  // widget class it is.
  EXPECT_THAT(find<QWidget>(QStringLiteral("batch_log"))->property("plainText").toString().toStdString(),
              HasSubstr("Günlük paylaşım sınırı okunamadı;"));
}

TEST_F(BatchViewTest, NothingStartsWhenItCannotOrShouldNot) {
  open();
  const models::Product posted = bare(1);
  // The same product is recorded and then queued, so with skipping on nothing is left to post.
  world.window->history().record(posted, "graph", "ok", 1, "");
  world.window->open_batch({posted});

  // Skip on and everything published: a warning and no question.
  start();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Paylaşılacak yeni ürün yok."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  EXPECT_TRUE(world.prompts->questions.empty());

  // "No" to the question.
  find<QCheckBox>(QStringLiteral("batch_skip"))->setChecked(false);
  // The steps of this test share one list of questions. This "no" adds the first and only one, and
  // the refusals that follow must leave the count at 1.
  world.prompts->answers = {false};
  start();
  EXPECT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_FALSE(batch().is_running());
  EXPECT_FALSE(world.window->runner().busy());

  // A 9:16 aspect: refused with the reason, nothing asked.
  config::Settings tall = world.window->settings();
  // Changed on a copy and put back whole. settings_changed() is then needed, because the jobs see
  // edited settings only once they are applied.
  tall.default_aspect = "9:16";
  world.window->settings() = tall;
  world.window->settings_changed();
  start();
  EXPECT_EQ(world.prompts->questions.size(), 1u);
  ASSERT_EQ(world.prompts->warnings.size(), 1u);
  EXPECT_THAT(world.prompts->warnings[0].toStdString(),
              ::testing::StartsWith("Toplu paylaşım başlatılamadı|9:16 oranı Instagram akışında paylaşılamaz: "
                                    "Instagram akışı yalnızca 4:5 (dikey) ile 1,91:1 (yatay) arasındaki oranları"));
  // The images-only button is not on this screen: the text says where it is.
  EXPECT_THAT(world.prompts->warnings[0].toStdString(),
              ::testing::HasSubstr("9:16 görseller “Gönderi Hazırla” ekranındaki “Yalnızca Görselleri Oluştur” "
                                   "düğmesiyle hazırlanabilir."));
  EXPECT_EQ(world.status().tone(), Tone::error);
  EXPECT_FALSE(batch().is_running());

  // Incomplete Instagram settings: the settings screen.
  world.window->settings().secrets["graph_access_token"].clear();
  // Only the quota's reader of the start answered "no" was built so far.
  const int builds = world.instagram->record().builds;
  EXPECT_EQ(builds, 1);
  start();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."));
  EXPECT_EQ(world.window->current_view(), "settings");
  // Missing credentials are noticed before the quota is read, so the number of publishers built is
  // the same as before the click.
  EXPECT_EQ(world.instagram->record().builds, builds) << "nothing built, not even to read the quota";
}

TEST_F(BatchViewTest, TheEndToneWeighsPublishedAgainstFailed) {
  struct Case {
    std::vector<std::string_view> statuses;
    Tone tone;
  };
  namespace state = services::batch_state;
  // Skipped and cancelled items do not weigh in. At least one post and no error is a success,
  // errors without a post are an error, and both together are a warning. With neither, as when
  // everything was skipped, the result is a warning too, since nothing was published.
  const Case cases[] = {
      {{state::OK, state::OK, state::OK}, Tone::success},
      {{state::OK, state::SKIPPED, state::CANCELLED}, Tone::success},
      {{state::ERROR, state::ERROR}, Tone::error},
      {{state::OK, state::OK, state::ERROR}, Tone::warning},
      {{state::SKIPPED, state::SKIPPED}, Tone::warning},
      {{state::CANCELLED}, Tone::warning},
  };
  for (const auto& c : cases) {
    services::BatchSummary summary;
    for (auto status : c.statuses) {
      summary.items.push_back({.status = std::string(status)});
    }
    EXPECT_EQ(end_tone(summary), c.tone) << summary.text();
  }
}

TEST_F(BatchViewTest, ARunReportsEveryItemAndEndsInItsTone) {
  struct Case {
    int ok, failed;
    QString text;
    Tone tone;
  };
  const Case cases[] = {
      {3, 0, QString::fromUtf8("3 paylaşıldı."), Tone::success},
      {0, 2, QString::fromUtf8("0 paylaşıldı, 2 hata."), Tone::error},
      {2, 1, QString::fromUtf8("2 paylaşıldı, 1 hata."), Tone::warning},
  };
  world.settings.batch_delay_seconds = 0;
  open();
  // Counts on across the runs (1 to 3, then 4 and 5, then 6 to 8), so no product of a later run is
  // already in the history and at risk of being skipped.
  int serial = 0;
  for (const auto& c : cases) {
    std::vector<models::Product> products;
    for (int i = 0; i < c.ok; ++i) {
      ++serial;
      products.push_back(world.product("Paylaşılan " + std::to_string(serial), "8692" + std::to_string(serial)));
    }
    for (int i = 0; i < c.failed; ++i) {
      products.push_back(bare(++serial));
    }
    world.window->open_batch(products);
    // The first post is held while the running state is looked at.
    auto gate = std::make_shared<test::Gate>();
    // Each run gets its own closed gate, because the previous one has been opened. The callback
    // holds a shared pointer, so the gate lives as long as the callback may use it.
    world.instagram->on_publish = [gate](int, const std::vector<std::string>&, const std::string&) {
      gate->wait();
      return test::FakeInstagram::published(1);
    };
    start();
    // A run of products without images never reaches the gate and may be over by now, so its
    // running state cannot be checked.
    if (c.ok > 0) {
      EXPECT_TRUE(batch().is_running());
      EXPECT_FALSE(find<QPushButton>(QStringLiteral("batch_start"))->isEnabled());
      EXPECT_TRUE(find<QPushButton>(QStringLiteral("batch_cancel"))->isEnabled());
      EXPECT_TRUE(world.status().busy());
    }
    gate->open();
    run_to_end();
    EXPECT_EQ(world.status().message(), c.text);
    EXPECT_EQ(world.status().tone(), c.tone) << c.text.toStdString();
    EXPECT_FALSE(world.status().busy());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("batch_start"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("batch_cancel"))->isEnabled());
  }
  // The rows belong to the last run only: two posts, then the product without images.
  EXPECT_EQ(row_label(1, "status"), QString::fromUtf8("paylaşıldı"));
  EXPECT_EQ(row_label(3, "status"), QString::fromUtf8("hata"));
  // 3 + 0 + 2 posts over the three runs. The three products without images leave no history entry.
  EXPECT_EQ(world.window->history_view()->total(), 5) << "products without images are never attempted";
  EXPECT_THAT(find<QWidget>(QStringLiteral("batch_log"))->property("plainText").toString().toStdString(),
              HasSubstr("Bitti. 2 paylaşıldı, 1 hata."));
  // A product that fails for its own reason does not stop the batch early, so no warning dialog
  // appears even when every product fails.
  EXPECT_TRUE(world.prompts->warnings.empty());
}

TEST_F(BatchViewTest, TheStoryChoiceRendersNineBySixteenAndPublishesStories) {
  world.settings.batch_delay_seconds = 0;
  world.settings.default_aspect = "9:16";
  world.settings.prefer_carousel = true;
  world.settings.max_carousel_images = 2;
  open();
  // The last argument is the number of images, two and one. A story holds a single image, so this
  // queue must give three stories although it has two products.
  world.window->open_batch({world.product("Hikâye 1", "86930001", 2), world.product("Hikâye 2", "86930002", 1)});
  auto* feed = find<QPushButton>(QStringLiteral("batch_kind_0"));
  auto* story = find<QPushButton>(QStringLiteral("batch_kind_1"));
  EXPECT_EQ(feed->text(), QString::fromUtf8("Akış gönderisi"));
  EXPECT_EQ(feed->accessibleName(), feed->text());
  EXPECT_EQ(story->text(), QString::fromUtf8("Hikâye"));
  EXPECT_EQ(story->accessibleName(), story->text());
  EXPECT_TRUE(feed->isChecked());

  // A feed run with 9:16 as the default is refused, and the text names the
  // Story choice.
  find<QPushButton>(QStringLiteral("batch_start"))->click();
  // The refusal comes within the click itself, before any quota is read, so nothing has to be
  // waited for.
  EXPECT_FALSE(batch().is_running());
  ASSERT_EQ(world.prompts->warnings.size(), 1u);
  EXPECT_THAT(world.prompts->warnings[0].toStdString(), HasSubstr("paylaşım türü olarak “Hikâye”yi seçin."));
  EXPECT_TRUE(world.prompts->questions.empty());

  story->click();
  EXPECT_EQ(batch().kind(), models::PostKind::story);
  start();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("2 ürün Instagram'da hikâye olarak paylaşılacak (her görsel ayrı bir hikâye)."));
  EXPECT_TRUE(batch().is_running());
  // The kind is locked while a run goes on and can be changed again once it has ended.
  EXPECT_FALSE(story->isEnabled());
  run_to_end();
  EXPECT_TRUE(story->isEnabled());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("2 paylaşıldı."));
  const auto record = world.instagram->record();
  // Stories are recorded apart from feed posts, so a feed post made by mistake would show up here.
  EXPECT_EQ(record.publishes, 0);
  ASSERT_EQ(record.stories.size(), 3u);
  for (const auto& path : record.stories) {
    // The published files themselves are measured: 1080 × 1920 is the 9:16 format, whichever photo
    // the product came with.
    EXPECT_EQ(content::load_image(path, {}, false).size(), (content::Size{1080, 1920}));
  }
  EXPECT_EQ(row_label(1, "detail"), QString::fromUtf8("2 hikâye paylaşıldı."));
  for (const auto& row : world.window->history().page()) {
    EXPECT_EQ(row.kind, "story");
  }
}

TEST_F(BatchViewTest, PublishedRowsOpenTheirPosts) {
  world.settings.batch_delay_seconds = 0;
  world.settings.batch_skip_posted = false;
  open();
  world.window->open_batch({world.product("Birinci", "8693000000001"), bare(2)});
  find<QComboBox>(QStringLiteral("batch_delay"))->setCurrentText(QStringLiteral("30"));
  start();
  run_to_end();
  EXPECT_EQ(row_label(1, "status"), QString::fromUtf8("paylaşıldı"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("status"), row(1))), Tone::success);
  EXPECT_EQ(row_label(1, "detail"), QString::fromUtf8("Gönderi paylaşıldı."));
  EXPECT_EQ(row_label(2, "status"), QString::fromUtf8("hata"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("status"), row(2))), Tone::error);
  EXPECT_EQ(row_label(2, "detail"), QString::fromUtf8("Üründe görsel yok."));
  auto* open1 = find<QPushButton>(QStringLiteral("open"), row(1));
  auto* open2 = find<QPushButton>(QStringLiteral("open"), row(2));
  EXPECT_FALSE(open2->isEnabled());
  ASSERT_TRUE(open1->isEnabled());
  open1->click();
  EXPECT_EQ(world.opened->links, std::vector<QString>{QStringLiteral("https://www.instagram.com/p/POST1/")});
  // The chosen options went into the settings, in memory only.
  EXPECT_EQ(world.window->settings().batch_delay_seconds, 30);
  EXPECT_FALSE(world.window->settings().batch_skip_posted);
  // Read afresh from the disk, the wait is still 0: starting a batch changes the window's settings
  // but does not save them.
  EXPECT_EQ(config::Settings::load(world.paths, world.store).batch_delay_seconds, 0);

  // Run again: the button follows the row's newest post.
  start();
  // Skipping is off, so the same product is posted a second time. The row is reused, which keeps
  // the `open1` pointer valid and lets its button move on to the newer post.
  run_to_end();
  ASSERT_TRUE(open1->isEnabled());
  open1->click();
  EXPECT_EQ(world.opened->links.back(), QStringLiteral("https://www.instagram.com/p/POST2/"));
  // Skipped this time: no post of this run to open.
  find<QCheckBox>(QStringLiteral("batch_skip"))->setChecked(true);
  start();
  // The run still takes place because the second product was never published. With the first one
  // alone, the start would have ended with "nothing new to post".
  run_to_end();
  EXPECT_EQ(row_label(1, "status"), QString::fromUtf8("atlandı"));
  EXPECT_FALSE(open1->isEnabled());
}

TEST_F(BatchViewTest, AStoppedBatchLeadsWithTheTurkishExplanation) {
  world.settings.batch_delay_seconds = 0;
  // This error concerns the whole account and not one product, so the batch stops with a dialog.
  // The daily-limit error is handled differently: there the remaining products wait and no dialog
  // appears.
  world.instagram->on_publish = [](int, const std::vector<std::string>&, const std::string&) -> models::PublishResult {
    return {.ok = false, .message = "Instagram hatası (4): (#4) Application request limit reached"};
  };
  open();
  world.window->open_batch({world.product("Birinci", "8694000000001"), world.product("İkinci", "8694000000002")});
  start();
  run_to_end();

  const std::string turkish =
      "Meta, uygulamanın istek limitini doldurduğunuzu söylüyor. 1–2 saat bekleyip tekrar deneyin.";
  ASSERT_EQ(world.prompts->warnings.size(), 1u);
  const std::string dialog = world.prompts->warnings[0].toStdString();
  EXPECT_THAT(dialog, ::testing::StartsWith("Toplu paylaşım durduruldu|Parti erken durduruldu çünkü hata tüm "
                                            "gönderileri etkiliyor:\n\n" +
                                            turkish));
  // Instagram's own text is kept at the end of the dialog for anyone who needs the detail, while
  // the row shows the Turkish explanation only.
  EXPECT_THAT(dialog,
              ::testing::EndsWith("\nAyrıntı: Instagram hatası (4): (#4) Application request limit reached"));
  // The row's one line is Turkish alone; the second product never started.
  EXPECT_THAT(row_label(1, "detail").toStdString(), ::testing::StartsWith(turkish));
  EXPECT_THAT(row_label(1, "detail").toStdString(), ::testing::Not(HasSubstr("Application request")));
  // The product that never started is cancelled, not failed, so only the attempted one shows an
  // error.
  EXPECT_EQ(row_label(2, "status"), QString::fromUtf8("iptal edildi"));
}

// A pause that lasts until the batch is cancelled, counting its steps.
struct HeldPause {
  // Shared, so that the copy of the function kept by the window and the test's own `pause` count
  // on the same number.
  std::shared_ptr<std::atomic<int>> steps = std::make_shared<std::atomic<int>>(0);
  services::PauseWait function() const {
    return [steps = steps](const services::CancelSignal& cancel, std::chrono::seconds) {
      ++*steps;
      // Ignores the length asked for and returns as soon as the batch is cancelled. The 30 seconds
      // only keep a failing test from hanging forever.
      return cancel.wait_for(std::chrono::seconds(30));
    };
  }
};

TEST_F(BatchViewTest, CancellingDuringAWaitEndsItAtOnce) {
  HeldPause pause;
  // Set before open(), like the settings, so that the window is built with it. A real 300-second
  // wait would otherwise run here.
  world.pause = pause.function();
  world.settings.batch_delay_seconds = 300;
  open();
  std::vector<models::Product> products = {world.product("İlk", "8694000000001")};
  for (int i = 2; i <= 5; ++i) {
    products.push_back(world.product("Sıradaki " + std::to_string(i), "869400000000" + std::to_string(i)));
  }
  world.window->open_batch(products);
  start();
  // This message appears only after the first post is done and the wait has begun, so the cancel
  // below surely falls inside the wait.
  ASSERT_TRUE(
      test::wait_until([&] { return world.status().message() == QString::fromUtf8("Sonraki gönderi için 300 sn…"); }));
  EXPECT_TRUE(world.status().busy());
  EXPECT_EQ(row_label(1, "status"), QString::fromUtf8("paylaşıldı"));

  find<QPushButton>(QStringLiteral("batch_cancel"))->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("İptal ediliyor… süren gönderi tamamlanacak."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  run_to_end();
  // A second step would mean that the batch went on to another wait after the cancel.
  EXPECT_EQ(*pause.steps, 1) << "the wait ended at once";
  EXPECT_EQ(world.status().message(), QString::fromUtf8("1 paylaşıldı, 4 iptal."));
  // One post and four cancelled products still end as a success, because nothing failed.
  EXPECT_EQ(world.status().tone(), Tone::success);
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(row_label(n, "status"), QString::fromUtf8("iptal edildi"));
    EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("status"), row(n))), Tone::muted);
    EXPECT_EQ(row_label(n, "detail"), QString::fromUtf8("Sıraya girmeden durduruldu."));
  }
  // Cancelled products count as completed, so the progress ends at 5 of 5 although only one was
  // posted.
  EXPECT_EQ(batch().progress_text(), QString::fromUtf8("5 / 5 tamamlandı"));
  const QString log = find<QWidget>(QStringLiteral("batch_log"))->property("plainText").toString();
  EXPECT_THAT(log.toStdString(), HasSubstr("İptal istendi."));
  EXPECT_THAT(log.toStdString(), HasSubstr("Toplu paylaşım iptal edildi."));
  EXPECT_EQ(world.instagram->record().publishes, 1);

  // A second cancel does nothing.
  find<QPushButton>(QStringLiteral("batch_cancel"))->setEnabled(true);
  // The button is disabled once the run is over and a disabled button ignores click(), so it was
  // enabled by hand to reach the cancel code with nothing running.
  find<QPushButton>(QStringLiteral("batch_cancel"))->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("1 paylaşıldı, 4 iptal."));
}

TEST_F(BatchViewTest, LoadingIsRefusedAndClosingAsksWhileARunGoesOn) {
  auto held = std::make_shared<test::Gate>();
  world.instagram->on_publish = [held](int, const std::vector<std::string>&, const std::string&) {
    held->wait();
    return test::FakeInstagram::published(1);
  };
  world.settings.batch_delay_seconds = 0;
  open();
  std::vector<models::Product> products;
  // Three products fail at once for lack of images and the fourth is held at the gate, which gives
  // a steady state to look at: 3 of 10 completed and one in progress.
  for (int i = 1; i <= 3; ++i) {
    products.push_back(bare(i));
  }
  for (int i = 4; i <= 10; ++i) {
    products.push_back(world.product("Ürün " + std::to_string(i), "869500000000" + std::to_string(i)));
  }
  world.window->open_batch(products);
  start();
  // Both conditions are needed: the gate shows that the fourth post is under way, the progress
  // text that the screen has caught up with the three failures.
  ASSERT_TRUE(test::wait_until(
      [&] { return held->holding() && batch().progress_text() == QString::fromUtf8("3 / 10 tamamlandı"); }));
  EXPECT_EQ(row_label(4, "status"), QString::fromUtf8("paylaşılıyor…"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("status"), row(4))), Tone::accent);

  world.window->open_batch({bare(99)});
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Süren bir toplu paylaşım var."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  // The refused load leaves the running queue as it was, still with its ten rows.
  EXPECT_EQ(batch().row_count(), 10u);

  // Set after the start's question was answered, so these go to the two close requests: first
  // "no", then "yes".
  world.prompts->answers = {false, true};
  EXPECT_FALSE(batch().request_shutdown());
  ASSERT_EQ(world.prompts->questions.size(), 2u);  // the start's and this one
  // 10 products less 3 completed and 1 in progress leaves the 6 that will not be posted.
  EXPECT_EQ(world.prompts->questions[1],
            QString::fromUtf8("Toplu paylaşım sürüyor|Kuyrukta 10 üründen 3 tanesi tamamlandı.\n\nUygulama kapatılırsa "
                              "süren gönderinin bitmesi beklenecek, kalan 6 ürün paylaşılmayacak.\n\nKapatılsın mı?"));
  EXPECT_TRUE(batch().is_running());
  // "Yes" cancels the rest but does not cut off the post in progress. The run ends only when the
  // gate opens, so the held product still counts as published in the final message.
  EXPECT_TRUE(batch().request_shutdown());
  const QString log = find<QWidget>(QStringLiteral("batch_log"))->property("plainText").toString();
  EXPECT_THAT(log.toStdString(), HasSubstr("İptal istendi.\nKapatılıyor: süren gönderinin bitmesi bekleniyor…"));
  held->open();
  run_to_end();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("1 paylaşıldı, 3 hata, 6 iptal."));
  EXPECT_TRUE(batch().request_shutdown()) << "nothing runs: closing may go on without a question";
  // The start's question and the two close requests make three. The last request finds no run and
  // asks nothing.
  EXPECT_EQ(world.prompts->questions.size(), 3u);
}

}  // namespace
}  // namespace vtrv::ui

namespace vtrv::ui {
namespace {

// The wait and "skip posted" choices are one pair of settings shared by the
// batch screen and the settings form: whichever the seller used last wins.
TEST_F(BatchViewTest, TheLastChoiceOnEitherScreenIsWhatIsSavedAndUsed) {
  world.settings.batch_delay_seconds = 60;
  world.settings.batch_skip_posted = true;
  open();
  world.window->open_batch({bare(1)});
  auto* delay = find<QComboBox>(QStringLiteral("batch_delay"));
  auto* skip = find<QCheckBox>(QStringLiteral("batch_skip"));
  auto* form_delay = find<QLineEdit>(QStringLiteral("batch_delay_seconds"));
  auto* form_skip = find<QAbstractButton>(QStringLiteral("batch_skip_posted"));

  // The seller picks on the batch screen...
  delay->setCurrentIndex(delay->findText(QStringLiteral("120")));
  // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
  // test sends it itself. click() on the check box needs no such help.
  Q_EMIT delay->activated(delay->currentIndex());
  skip->click();
  EXPECT_EQ(world.window->settings().batch_delay_seconds, 120);
  EXPECT_FALSE(world.window->settings().batch_skip_posted);
  // The form must follow at once. Saving writes the form's values, so a field left at 60 would
  // undo the seller's choice at the next save.
  EXPECT_EQ(form_delay->text(), QStringLiteral("120"));
  EXPECT_FALSE(form_skip->isChecked());
  // ...then saves on the settings screen: the batch's choice stays.
  world.window->show_view("settings");
  find<QPushButton>(QStringLiteral("settings_save"))->click();
  ASSERT_TRUE(test::wait_until([&] { return !world.window->settings_view()->busy(); }));
  EXPECT_EQ(world.window->settings().batch_delay_seconds, 120);
  EXPECT_FALSE(world.window->settings().batch_skip_posted);
  // The file is checked as well as the memory, because the choice on the batch screen counts as
  // saved only after this save.
  EXPECT_THAT(test::read_text(world.paths.settings_file), HasSubstr("\"batch_delay_seconds\": 120"));
  EXPECT_EQ(delay->currentText(), QStringLiteral("120"));
  EXPECT_FALSE(skip->isChecked());

  // The other way round: the form's values reach the batch screen at once.
  form_delay->setText(QStringLiteral("30"));
  form_skip->click();
  find<QPushButton>(QStringLiteral("settings_save"))->click();
  ASSERT_TRUE(test::wait_until([&] { return !world.window->settings_view()->busy(); }));
  EXPECT_EQ(delay->currentText(), QStringLiteral("30"));
  EXPECT_TRUE(skip->isChecked());
  // Only the question's text matters here, so the answer is "no" and no run begins.
  world.prompts->answers = {false};
  start();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(), HasSubstr("Gönderiler arası bekleme: 30 sn"));
  // Starting a batch copies the screen's choices into the settings. They stay at 30 and on, so the
  // screen did not bring back its earlier 120 and off.
  EXPECT_EQ(world.window->settings().batch_delay_seconds, 30);
  EXPECT_TRUE(world.window->settings().batch_skip_posted);
}

}  // namespace
}  // namespace vtrv::ui
