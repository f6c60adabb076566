/*
 * Runs BatchPublisher over a real PublishService and a real History file, with a fake Instagram
 * and, in most runs, a pause that takes no time. For each product the batch checks for
 * cancellation, asks the history whether to skip, posts, records the attempt and pauses before the
 * next. The fixture's run() collects the events, log lines and countdown ticks on the way, and the
 * tests compare them with the returned summary and the stored rows. The last tests kill a child
 * process in the middle of a batch and inspect the database it leaves.
 */
#include "app/base/text.hpp"
#include "app/services/batch.hpp"

#include "tests/support/fake_publisher.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;
using models::Product;
using models::PublishResult;
using test::FakeInstagram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Given to products still waiting when a pause is cancelled or the batch is stopped by an error. A
// cancellation noticed at a product's own turn gives "Kullanıcı iptal etti." instead.
const std::string NOT_STARTED = "Sıraya girmeden durduruldu.";
// An error that would hit the following posts just as well, so it has to stop the batch.
const std::string EXPIRED =
    "Instagram hatası (190): Error validating access token: Session has expired on Monday, 09-Nov-26.";
// A failure of one post only; the batch goes on after it.
const std::string PROCESSING_TIMEOUT = "Instagram görseli işlemesi zaman aşımına uğradı.";

std::string photo() {
  return (fs::path(VITROVA_TEST_DATA) / "images" / "photo.jpg").string();
}

// The number goes into the title, barcode and URL, so different numbers are different products to
// the history, and the same number twice is a repeat. Without an image the product cannot be
// posted.
Product product(int n, bool with_image = true) {
  return Product{.title = "Ürün " + std::to_string(n),
                 .images = with_image ? std::vector<std::string>{photo()} : std::vector<std::string>{},
                 .barcode = "B-" + std::to_string(n),
                 .url = "https://www.trendyol.com/marka/urun-p-" + std::to_string(n)};
}

// Read-write, as the program opens the file: a process killed inside a
// transaction leaves a hot journal that only a writing connection rolls back
// (a read-only one fails with "attempt to write a readonly database").
std::string integrity(const fs::path& path) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  // SQLite answers with the single row "ok" when it finds no damage; otherwise the first row
  // describes a problem.
  return db.execAndGet("PRAGMA integrity_check").getString();
}

// The recording vectors are never emptied by the fixture, so a test that calls run() more than
// once sees the ticks and lines of its runs added up unless it clears them.
class BatchTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so service was first handed default settings;
  // update_settings passes on the values filled in here.
  BatchTest() {
    settings.instagram_backend = "private";
    settings.instagram_username = "magaza";
    settings.secrets["instagram_password"] = "parola-1234";
    settings.default_aspect = "1:1";
    settings.use_template = false;
    settings.caption_template = "{title}";
    service.update_settings(settings);
  }

  // Waits no time: each second of a pause only asks the signal.
  PauseWait no_sleep() {
    // Returning true ends the pause early, as a real wait would when the signal is set. The steps
    // are kept so that a test can add up the time that would have passed.
    return [this](const CancelSignal& signal, std::chrono::seconds step) {
      steps.push_back(step);
      return signal.is_set();
    };
  }

  // The options are taken by value because the hooks are replaced: on_item and on_log are
  // overwritten, while a caller's on_wait is kept and called after the tick is recorded.
  BatchSummary run(const std::vector<Product>& products, BatchRunOptions options = {}) {
    options.on_item = [this](const BatchItem& item) {
      events.emplace_back(item.product.barcode, item.status);
      // Keeps the address, not a copy, so that a test can check that the reported object is the
      // one in the summary.
      reported.push_back(&item);
    };
    options.on_log = [this](std::string_view line) { lines.emplace_back(line); };
    // The init-capture copies the caller's hook before the assignment replaces it, so extra is the
    // old function and the lambda does not call itself.
    options.on_wait = [this, extra = options.on_wait](int left) {
      ticks.push_back(left);
      if (extra) {
        extra(left);
      }
    };
    return batch.run(products, options);
  }

  // The publish service's own lines for a successful one-image post.
  std::vector<std::string> service_lines(int n, int post) const {
    return {"1 görsel hazırlanıyor…", "1 görsel hazır: " + (dir / "output" / ("urun-" + std::to_string(n))).string(),
            "Instagram'a bağlanılıyor…", "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)",
            "Gönderi paylaşıldı. → https://www.instagram.com/p/POST" + std::to_string(post) + "/"};
  }

  // Both ends are included: countdown(2) is 2, 1, 0, so a pause of n seconds has n + 1 ticks but n
  // one-second steps.
  static std::vector<int> countdown(int from) {
    std::vector<int> out;
    for (int s = from; s >= 0; --s) out.push_back(s);
    return out;
  }

  test::TempDir dir;
  config::Settings settings;
  History history{dir / "history.db"};
  std::shared_ptr<FakeInstagram> world = FakeInstagram::make();
  PublishService service{
      settings,
      history,
      {.images = {.cache_dir = dir / "cache"}, .output_dir = dir / "output", .build_publisher = world->builder()}};
  std::vector<std::chrono::seconds> steps;
  BatchPublisher batch{service, {.wait = no_sleep()}};
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();

  std::vector<std::pair<std::string, std::string>> events;  // barcode, status
  std::vector<const BatchItem*> reported;
  std::vector<std::string> lines;
  std::vector<int> ticks;
};

// ------------------------------------------------------------- the records

TEST(BatchRecords, LabelsAndDoneFollowTheState) {
  struct Case {
    std::string status;
    std::string label;
    bool done;
  };
  // The last two rows show the rule for a status without a label of its own: the text is returned
  // unchanged and the item does not count as done.
  const std::vector<Case> cases = {
      {"pending", "bekliyor", false}, {"running", "paylaşılıyor…", false},
      {"ok", "paylaşıldı", true},     {"error", "hata", true},
      {"skipped", "atlandı", true},   {"cancelled", "iptal edildi", true},
      {"paused", "paused", false},    {"", "", false},
  };
  for (const auto& c : cases) {
    BatchItem item{.status = c.status};
    EXPECT_EQ(item.status_label(), c.label) << c.status;
    EXPECT_EQ(item.done(), c.done) << c.status;
  }
  EXPECT_EQ(BatchItem{}.status, "pending");
}

TEST(BatchRecords, SummaryTextNamesOnlyTheCountsThatAreNotZero) {
  auto summary = [](std::vector<std::string_view> statuses) {
    BatchSummary s;
    for (auto status : statuses) s.items.push_back(BatchItem{.status = std::string(status)});
    return s;
  };
  using namespace batch_state;
  // The published count is printed even when it is zero; the other counts appear only when they
  // are above zero, in the order error, skipped, cancelled.
  EXPECT_EQ(summary({}).text(), "0 paylaşıldı.");
  EXPECT_EQ(summary({OK, OK, OK}).text(), "3 paylaşıldı.");
  EXPECT_EQ(summary({OK, ERROR, CANCELLED, OK, CANCELLED, CANCELLED, CANCELLED}).text(),
            "2 paylaşıldı, 1 hata, 4 iptal.");
  EXPECT_EQ(summary({SKIPPED, ERROR, SKIPPED, CANCELLED}).text(), "0 paylaşıldı, 1 hata, 2 atlandı, 1 iptal.");
  // Six items but only five are counted (1 + 2 + 1 + 1), because the pending one belongs to none
  // of the four groups.
  const BatchSummary mixed = summary({OK, ERROR, ERROR, SKIPPED, CANCELLED, PENDING});
  EXPECT_EQ(mixed.published(), 1u);
  EXPECT_EQ(mixed.failed(), 2u);
  EXPECT_EQ(mixed.skipped(), 1u);
  EXPECT_EQ(mixed.cancelled_count(), 1u);
}

TEST(BatchRecords, ShortTitles) {
  // 22 characters of text and 38 of filler make 60. The Turkish letters take two bytes each in
  // UTF-8, so a limit counted in bytes would already cut this title.
  const std::string sixty = "Çok uzun bir ürün adı " + std::string(38, 'x');
  ASSERT_EQ(text::length(sixty), 60u);
  const std::string sixty_one = sixty + "ş";
  EXPECT_EQ(detail::short_title(sixty), sixty);
  // One character over the limit: 59 characters are kept and the ellipsis is the 60th, so the
  // result is no longer than the limit itself.
  EXPECT_EQ(detail::short_title(sixty_one), text::prefix(sixty_one, 59) + "…");
  EXPECT_EQ(text::length(detail::short_title(sixty_one)), 60u);
  EXPECT_EQ(detail::short_title("  Kazak \n"), "Kazak");
  EXPECT_EQ(detail::short_title(" \t "), "(isimsiz ürün)");
  // The blanks are trimmed before the length is measured, so 66 characters with six blanks around
  // them still fit uncut.
  EXPECT_EQ(detail::short_title("   " + sixty + "   "), sixty);
}

TEST(CancelSignal, AWaitEndsAtOnceWhenTheSignalIsSet) {
  CancelSignal signal;
  EXPECT_FALSE(signal.is_set());
  // The result tells whether the signal is set, so a wait that simply runs out of time returns
  // false, even with a duration of zero.
  EXPECT_FALSE(signal.wait_for(0ms));
  EXPECT_FALSE(signal.wait_for(5ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    signal.set();
  });
  // Were the wake-up lost, this would wait out the whole minute and fail.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(signal.wait_for(60s));
  setter.join();
  // The setter needs about 20 ms and a lost wake-up 60 s; a limit halfway to the minute tells them
  // apart even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(signal.is_set());
  EXPECT_TRUE(signal.wait_for(60s));
}

// --------------------------------------------------------------- the runs

TEST_F(BatchTest, ThreeProductsPublishWithTwoCountedPauses) {
  // Must be alive before the run starts, because it can only hold what is logged while it exists.
  test::LogCapture log("services.batch");
  const BatchSummary summary = run({product(1), product(2), product(3)}, {.delay_seconds = 60, .cancel = cancel});

  std::vector<std::string> expected = {"Toplu paylaşım başlıyor: 3 ürün."};
  for (int n = 1; n <= 3; ++n) {
    expected.push_back("[" + std::to_string(n) + "/3] Ürün " + std::to_string(n));
    for (const auto& line : service_lines(n, n)) expected.push_back(line);
    expected.push_back("   ✔ https://www.instagram.com/p/POST" + std::to_string(n) + "/");
    // A pause stands between two posts, so none follows the last product.
    if (n < 3) expected.push_back("   ⏳ Hesap koruması için 60 sn bekleniyor…");
  }
  expected.push_back("Bitti. 3 paylaşıldı.");
  EXPECT_EQ(lines, expected);

  // Two pauses of 60 s give 2 x 61 = 122 ticks, but only 120 one-second waits, since nothing is
  // waited for after the tick at zero.
  std::vector<int> expected_ticks = countdown(60);
  for (int s : countdown(60)) expected_ticks.push_back(s);
  EXPECT_EQ(ticks, expected_ticks);
  EXPECT_EQ(steps, std::vector<std::chrono::seconds>(120, 1s));

  ASSERT_EQ(summary.items.size(), 3u);
  for (const auto& item : summary.items) {
    EXPECT_EQ(item.status, "ok");
    EXPECT_EQ(item.message, "Gönderi paylaşıldı.");
    EXPECT_EQ(item.image_count, 1u);
  }
  EXPECT_EQ(summary.items[1].permalink, "https://www.instagram.com/p/POST2/");
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(summary.stopped_reason, "");
  EXPECT_EQ(summary.text(), "3 paylaşıldı.");
  EXPECT_THAT(log.text(), HasSubstr("info Toplu paylaşım bitti: 3 paylaşıldı.\n"));
  EXPECT_EQ(history.count(), 3);

  // Every change was reported, running before the post, on the very
  // objects the summary returns.
  EXPECT_THAT(events, ElementsAre(std::pair{"B-1", "running"}, std::pair{"B-1", "ok"}, std::pair{"B-2", "running"},
                                  std::pair{"B-2", "ok"}, std::pair{"B-3", "running"}, std::pair{"B-3", "ok"}));
  // Holds only while the items stay where they were when reported: growing the vector during the
  // run or copying it into the returned summary would change their addresses.
  EXPECT_EQ(reported.back(), &summary.items[2]);
}

TEST_F(BatchTest, TheRunningStateIsReportedBeforeThePostStarts) {
  std::vector<std::pair<std::string, std::string>> seen;
  world->on_publish = [&](int, const auto&, const auto&) {
    // Looks at the newest event from inside the post, which shows the order of the two; a check
    // after the run could not.
    seen.push_back(events.back());
    return FakeInstagram::published(1);
  };
  run({product(1), product(2)}, {.delay_seconds = 0});
  EXPECT_THAT(seen, ElementsAre(std::pair{"B-1", "running"}, std::pair{"B-2", "running"}));
}

TEST_F(BatchTest, NoDelayMeansNoPause) {
  const BatchSummary summary = run({product(1), product(2)}, {.delay_seconds = 0});
  EXPECT_EQ(summary.text(), "2 paylaşıldı.");
  EXPECT_TRUE(ticks.empty());
  EXPECT_TRUE(steps.empty());
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("⏳")));
  }
  // A negative delay acts like zero. New products are used because the first two are in the
  // history by now and would be skipped.
  run({product(3), product(4)}, {.delay_seconds = -5});
  EXPECT_TRUE(ticks.empty());
}

TEST_F(BatchTest, CancellingDuringTheFirstPauseEndsTheBatchAtOnce) {
  std::vector<Product> products;
  for (int n = 1; n <= 5; ++n) products.push_back(product(n));
  const BatchSummary summary =
      run(products, {.delay_seconds = 60, .on_wait = [this](int) { cancel->set(); }, .cancel = cancel});

  EXPECT_EQ(ticks, std::vector<int>{60});
  EXPECT_EQ(summary.items[0].status, "ok");
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(summary.items[i].status, "cancelled");
    EXPECT_EQ(summary.items[i].message, NOT_STARTED);
  }
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.stopped_reason, "");
  EXPECT_EQ(summary.text(), "1 paylaşıldı, 4 iptal.");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("   ⏳ Hesap koruması için 60 sn bekleniyor…", "Toplu paylaşım iptal edildi.",
                          "Bitti. 1 paylaşıldı, 4 iptal."));
  EXPECT_EQ(world->record().publishes, 1);
  EXPECT_EQ(history.count(), 1);
}

TEST_F(BatchTest, TheRealPauseEndsAsSoonAsAnotherThreadCancels) {
  // Built without a wait of its own, so the default one really sleeps. It is run directly instead
  // of through the fixture's run(), which is why the hook below has to record the ticks itself.
  BatchPublisher real_clock(service);
  std::thread canceller;
  BatchRunOptions options{.delay_seconds = 60,
                          .on_wait =
                              [&](int left) {
                                ticks.push_back(left);
                                if (left == 60) {
                                  // Started from the first tick, so the signal arrives while the
                                  // pause is under way and not before it.
                                  canceller = std::thread([this] {
                                    std::this_thread::sleep_for(20ms);
                                    cancel->set();
                                  });
                                }
                              },
                          .cancel = cancel};
  const auto started = std::chrono::steady_clock::now();
  const BatchSummary summary = real_clock.run({product(1), product(2)}, options);
  // The thread has to be joined before it goes out of scope; destroying a std::thread that is
  // still joinable ends the program.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "the pause was waited out";
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.items[1].message, NOT_STARTED);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front(), 60);
  // A countdown that reached zero would mean the pause ran its full length.
  EXPECT_NE(ticks.back(), 0);
}

TEST_F(BatchTest, CancellingBeforeTheStartPublishesNothing) {
  cancel->set();
  const BatchSummary summary = run({product(1), product(2), product(3)}, {.cancel = cancel});
  for (const auto& item : summary.items) {
    EXPECT_EQ(item.status, "cancelled");
    EXPECT_EQ(item.message, "Kullanıcı iptal etti.");
  }
  // One event per product: each goes straight to cancelled without being reported as running.
  EXPECT_EQ(events.size(), 3u);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.text(), "0 paylaşıldı, 3 iptal.");
  EXPECT_THAT(lines, ElementsAre("Toplu paylaşım başlıyor: 3 ürün.", "Bitti. 0 paylaşıldı, 3 iptal."));
  // The connection to Instagram is not even set up when there is nothing to post.
  EXPECT_EQ(world->record().builds, 0);
  EXPECT_EQ(history.count(), 0);
}

TEST_F(BatchTest, CancellingDuringAPostLetsItFinishAndStartsNoOther) {
  // The signal is set from inside the post, which must still count as published. With no delay
  // there is no pause to notice it, so the next products find it at their own turn and carry the
  // user's message.
  world->on_publish = [this](int, const auto&, const auto&) {
    cancel->set();
    return FakeInstagram::published(1);
  };
  const BatchSummary summary = run({product(1), product(2), product(3)}, {.delay_seconds = 0, .cancel = cancel});
  EXPECT_EQ(summary.items[0].status, "ok");
  EXPECT_EQ(summary.items[1].message, "Kullanıcı iptal etti.");
  EXPECT_EQ(summary.items[2].message, "Kullanıcı iptal etti.");
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(world->record().publishes, 1);
}

TEST_F(BatchTest, AnErrorThatHitsEveryPostStopsTheBatch) {
  int calls = 0;
  // The first post succeeds and the second throws. The exception must not leave run(); it becomes
  // the item's message and, being fatal, the reason for stopping.
  world->on_publish = [&](int, const auto&, const auto&) -> PublishResult {
    if (++calls == 2) {
      throw instagram::InstagramError(EXPIRED);
    }
    return FakeInstagram::published(calls);
  };
  const BatchSummary summary =
      run({product(1), product(2), product(3), product(4)}, {.delay_seconds = 2, .cancel = cancel});

  EXPECT_EQ(summary.items[0].status, "ok");
  EXPECT_EQ(summary.items[1].status, "error");
  EXPECT_EQ(summary.items[1].message, EXPIRED);
  EXPECT_EQ(summary.items[2].status, "cancelled");
  EXPECT_EQ(summary.items[2].message, NOT_STARTED);
  EXPECT_EQ(summary.items[3].message, NOT_STARTED);
  EXPECT_EQ(summary.stopped_reason, EXPIRED);
  // The last two products are marked cancelled, yet the batch itself is not: this flag is for the
  // user's own cancellation, and stopped_reason is for an error.
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(summary.text(), "1 paylaşıldı, 1 hata, 2 iptal.");
  // One pause, after the first post; none after the fatal error.
  EXPECT_EQ(ticks, countdown(2));

  std::vector<std::string> expected = {"Toplu paylaşım başlıyor: 4 ürün.", "[1/4] Ürün 1"};
  for (const auto& line : service_lines(1, 1)) expected.push_back(line);
  expected.insert(
      expected.end(),
      {"   ✔ https://www.instagram.com/p/POST1/", "   ⏳ Hesap koruması için 2 sn bekleniyor…", "[2/4] Ürün 2",
       "1 görsel hazırlanıyor…", "1 görsel hazır: " + (dir / "output" / "urun-2").string(), "Instagram'a bağlanılıyor…",
       "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)", "   ✖ " + EXPIRED,
       "Parti durduruldu: hata tüm gönderileri etkiliyor.", "Bitti. 1 paylaşıldı, 1 hata, 2 iptal."});
  EXPECT_EQ(lines, expected);
  const auto stored = history.page(0, 10);
  // Two rows for four products, since those never started leave none. Rows come newest first, so
  // index 0 is the failed second post.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].error, EXPIRED);
}

TEST_F(BatchTest, FatalAndHarmlessResultMessages) {
  struct Case {
    std::string message;
    bool fatal;
  };
  // The first three concern the account or its limits and would meet the next post too. The others
  // concern one image or one connection attempt, so the batch carries on.
  const std::vector<Case> cases = {
      {EXPIRED, true},
      {"Instagram hatası (4): Application request limit reached", true},
      {"Kullanıcı adı veya şifre hatalı.", true},
      {PROCESSING_TIMEOUT, false},
      {"Instagram görseli işleyemedi: Error: 2207026", false},
      {"Sunucuya bağlanılamadı.", false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // Here the failure is returned as a result instead of thrown, so both ways of failing are
    // checked against the same rule.
    world->on_publish = [&](int, const auto&, const auto&) {
      return ++calls == 1 ? PublishResult{.ok = false, .message = c.message} : FakeInstagram::published(calls);
    };
    ticks.clear();
    // Skipping is off because the harmless cases publish product 2, and the next case needs it
    // posted again.
    const BatchSummary summary = run({product(1), product(2)}, {.delay_seconds = 3, .skip_posted = false});
    EXPECT_EQ(summary.items[0].status, "error") << c.message;
    EXPECT_EQ(summary.items[0].message, c.message);
    if (c.fatal) {
      EXPECT_EQ(summary.stopped_reason, c.message);
      EXPECT_EQ(summary.items[1].status, "cancelled") << c.message;
      EXPECT_TRUE(ticks.empty()) << c.message;
    } else {
      // The pause follows and the next product is tried.
      EXPECT_EQ(summary.stopped_reason, "");
      EXPECT_EQ(summary.items[1].status, "ok") << c.message;
      // A failed post is followed by a pause just like a successful one: 3, 2, 1, 0.
      EXPECT_EQ(ticks, countdown(3)) << c.message;
    }
    EXPECT_FALSE(summary.cancelled);
  }
}

TEST_F(BatchTest, AProductWithoutImagesFailsWithoutAPause) {
  const BatchSummary summary = run({product(1), product(2, false), product(3)}, {.delay_seconds = 5});
  EXPECT_EQ(summary.items[1].status, "error");
  EXPECT_EQ(summary.items[1].message, "Üründe görsel yok.");
  EXPECT_EQ(summary.items[1].image_count, 0u);
  EXPECT_EQ(summary.text(), "2 paylaşıldı, 1 hata.");
  // Without an image no post is attempted, so there is nothing to pause after; the error goes
  // straight on to the third product.
  EXPECT_EQ(ticks, countdown(5));  // after the first post only
  const auto at = std::find(lines.begin(), lines.end(), "[2/3] ✖ Ürün 2 — görsel yok.");
  // Has to be an ASSERT, because the lines next to the match are read through this iterator.
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), "   ⏳ Hesap koruması için 5 sn bekleniyor…");
  EXPECT_EQ(*(at + 1), "[3/3] Ürün 3");
  // The second product has no running event: its missing image is noticed before the post would
  // start.
  EXPECT_THAT(events, ElementsAre(std::pair{"B-1", "running"}, std::pair{"B-1", "ok"}, std::pair{"B-2", "error"},
                                  std::pair{"B-3", "running"}, std::pair{"B-3", "ok"}));
  EXPECT_EQ(history.count(), 2);  // nothing was attempted for the second
}

TEST_F(BatchTest, PublishedProductsAreSkippedByTheHistory) {
  // The row was stored for another backend than the one this fixture uses, and it still makes the
  // product count as published.
  history.record(product(2), "graph", "ok", 1, "önceki", "m1", "https://www.instagram.com/p/OLD/");
  history.record(product(3), "graph", "error", 1, "önceki", "", "", "hata");
  const std::string when = history.already_posted(product(2))->local_time();

  // The first product appears twice: its second turn finds its own new row.
  const BatchSummary summary = run({product(1), product(2), product(3), product(1)}, {.delay_seconds = 1});
  EXPECT_EQ(summary.items[0].status, "ok");
  EXPECT_EQ(summary.items[1].status, "skipped");
  EXPECT_EQ(summary.items[1].message, "Daha önce paylaşılmış (" + when + ").");
  EXPECT_EQ(summary.items[2].status, "ok");  // an error row does not count
  EXPECT_EQ(summary.items[3].status, "skipped");
  EXPECT_EQ(summary.text(), "2 paylaşıldı, 2 atlandı.");
  EXPECT_THAT(lines, ::testing::Contains("[2/4] ⏭ Ürün 2 — zaten paylaşılmış."));
  EXPECT_THAT(lines, ::testing::Contains("[4/4] ⏭ Ürün 1 — zaten paylaşılmış."));
  // Pauses after each post but the skipped ones: after the first and the third.
  EXPECT_EQ(ticks.size(), 4u);

  // With skipping off everything is published again.
  ticks.clear();
  const BatchSummary again = run({product(1), product(2)}, {.delay_seconds = 0, .skip_posted = false});
  EXPECT_EQ(again.text(), "2 paylaşıldı.");
}

TEST_F(BatchTest, AnEmptyListOnlyStartsAndEnds) {
  const BatchSummary summary = run({}, {.cancel = cancel});
  EXPECT_THAT(lines, ElementsAre("Toplu paylaşım başlıyor: 0 ürün.", "Bitti. 0 paylaşıldı."));
  EXPECT_TRUE(summary.items.empty());
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(summary.text(), "0 paylaşıldı.");
}

TEST_F(BatchTest, LongAndEmptyTitlesAreShortenedInTheLog) {
  // Without images each product writes exactly one line, so lines[1] and lines[2] are theirs and
  // lines[0] is the opening line.
  Product long_title = product(1, false);
  long_title.title = std::string(55, 'a') + "çğıöşü";  // 61 characters
  Product no_title = product(2, false);
  no_title.title = "  ";
  run({long_title, no_title}, {.delay_seconds = 0});
  // 61 characters are one too many: the 55 letters and the first four of the Turkish ones make 59,
  // and the ellipsis is the 60th.
  EXPECT_EQ(lines[1], "[1/2] ✖ " + std::string(55, 'a') + "çğıö… — görsel yok.");
  EXPECT_EQ(lines[2], "[2/2] ✖ (isimsiz ürün) — görsel yok.");
}

TEST_F(BatchTest, WithoutACancelSignalTheBatchRunsToItsEnd) {
  // The cancel pointer stays null here. The pause must work all the same, as the wait function
  // takes its signal by reference.
  const BatchSummary summary = run({product(1), product(2)}, {.delay_seconds = 2});
  EXPECT_EQ(summary.text(), "2 paylaşıldı.");
  EXPECT_EQ(ticks, countdown(2));
}

// -------------------------------------------------------- history failures

TEST_F(BatchTest, AnUnreadableHistoryStopsTheBatchBeforeAnythingIsPublished) {
  const std::string junk = "SQLite değil\n" + std::string(4096, 'z');
  // The fixture has already built its History on this path, so the error appears when the file is
  // next used and not while the object is constructed.
  test::write_text(history.path(), junk);
  const BatchSummary summary = run({product(1), product(2), product(3)}, {.delay_seconds = 1});
  EXPECT_EQ(summary.items[0].status, "error");
  EXPECT_THAT(summary.items[0].message, HasSubstr("Paylaşım geçmişi dosyası bir veritabanı değil ya da bozuk"));
  EXPECT_EQ(summary.items[1].message, NOT_STARTED);
  EXPECT_EQ(summary.items[2].message, NOT_STARTED);
  EXPECT_EQ(summary.stopped_reason, summary.items[0].message);
  EXPECT_EQ(lines[1], "[1/3] ✖ Ürün 1 — " + summary.items[0].message);
  EXPECT_EQ(lines[2], "Parti durduruldu: hata tüm gönderileri etkiliyor.");
  // The skip check reads the history before the post, so the first product fails with nothing
  // sent.
  EXPECT_EQ(world->record().publishes, 0);
  // A file that is not a database is left byte for byte as it was, neither replaced nor emptied.
  EXPECT_EQ(test::read_text(history.path()), junk);
}

TEST_F(BatchTest, AHistoryThatCannotBeWrittenStopsTheBatchAfterThatPost) {
  test::LogCapture log("services.batch");
  const std::string junk = "SQLite değil\n" + std::string(4096, 'z');
  test::write_text(history.path(), junk);
  // With skipping off the history is first needed after the post, to store its row. The post is
  // therefore out on Instagram although its item ends as an error.
  const BatchSummary summary = run({product(1), product(2), product(3)}, {.delay_seconds = 1, .skip_posted = false});
  EXPECT_EQ(summary.items[0].status, "error");
  EXPECT_THAT(summary.items[0].message, HasSubstr("Paylaşım geçmişi dosyası bir veritabanı değil ya da bozuk"));
  EXPECT_EQ(summary.items[1].status, "cancelled");
  EXPECT_EQ(summary.stopped_reason, summary.items[0].message);
  EXPECT_THAT(lines, ::testing::Contains("   ✖ " + summary.items[0].message));
  // Going on would publish more posts that leave no row, so the batch stops without even a pause.
  EXPECT_TRUE(ticks.empty());
  EXPECT_EQ(world->record().publishes, 1);
  EXPECT_THAT(log.text(), HasSubstr("error Toplu paylaşımda beklenmeyen hata\n"));
  EXPECT_EQ(test::read_text(history.path()), junk);
}

TEST_F(BatchTest, AHistoryLockedBeyondItsWaitStopsTheBatchWithItsMessage) {
  // The short limit keeps the test quick and shows up in the message as 0,1 seconds, written with
  // the Turkish decimal comma.
  History impatient(history.path(), {.busy_timeout = 100ms});
  PublishService quick(
      settings, impatient,
      {.images = {.cache_dir = dir / "cache"}, .output_dir = dir / "output", .build_publisher = world->builder()});
  BatchPublisher quick_batch(quick, {.wait = no_sleep()});
  SQLite::Database holder(history.path().string(), SQLite::OPEN_READWRITE);
  // An exclusive transaction on a second connection keeps readers out as well as writers, which
  // the first round of the loop needs, as it fails on a read.
  auto lock = std::make_unique<SQLite::Transaction>(holder, SQLite::TransactionBehavior::EXCLUSIVE);

  for (const bool skip : {true, false}) {
    const BatchSummary summary = quick_batch.run({product(1), product(2)}, {.delay_seconds = 1, .skip_posted = skip});
    EXPECT_EQ(summary.items[0].status, "error") << skip;
    EXPECT_THAT(summary.items[0].message,
                HasSubstr("başka bir işlem tarafından kilitli tutuluyor; 0,1 saniye beklendi"));
    EXPECT_EQ(summary.stopped_reason, summary.items[0].message);
    EXPECT_EQ(summary.items[1].message, NOT_STARTED);
  }
  // Reading for the skip check failed before any post; without it the first
  // post went out and its row could not be written.
  EXPECT_EQ(world->record().publishes, 1);
  // The lock has to go before the count, which would otherwise run into it as well.
  lock.reset();  // rolled back
  EXPECT_EQ(history.count(), 0);
}

// ---------------------------------------------------------- killed mid-run

struct Reported {
  std::map<std::string, std::string> done;  // barcode -> status, as the child reported it
};

Reported parse_report(const std::string& out) {
  Reported r;
  std::istringstream in(out);
  std::string barcode;
  std::string status;
  // Both words must be read for a pair to count, so a barcode left without a status by the kill is
  // dropped.
  while (in >> barcode >> status) {
    r.done[barcode] = status;
  }
  return r;
}

std::map<std::string, std::string> stored_rows(const fs::path& db) {
  std::map<std::string, std::string> out;
  // Opens the file afresh, as the program would after a crash. The page size is far above the
  // number of products any of these runs is given.
  for (const auto& row : History(db).page(0, 100'000)) {
    // The map can hold one status per barcode, so a second row would silently replace the first;
    // it is reported here instead.
    EXPECT_FALSE(out.contains(row.barcode)) << "two rows for " << row.barcode;
    out[row.barcode] = row.status;
  }
  return out;
}

TEST(BatchCrashTest, AKillDuringAPostKeepsEveryFinishedAttempt) {
  // The child kills itself inside the seventh post, so the kill lands
  // mid-batch at a known point.
  test::TempDir dir;
  const fs::path db = dir / "history.db";
  // Twelve products with the kill in post 7, so a child that ran on to the end would be noticed.
  // SIGKILL cannot be caught, so no destructor or rollback of the child gets to run.
  const auto result = test::run_process(
      {VITROVA_BATCH_RUNNER, db.string(), dir.path().string(), photo(), "12", "K", "kill-in-post", "7"}, {}, 120s);
  ASSERT_EQ(result.signal, SIGKILL) << result.err;
  const Reported reported = parse_report(result.out);

  EXPECT_EQ(integrity(db), "ok");
  const auto stored = stored_rows(db);
  std::map<std::string, std::string> expected;
  for (const auto& [barcode, status] : reported.done) {
    // The child's "error-row" stands for a failed attempt that was stored and matches the status
    // "error" in the database. Other reported statuses are not expected to have a row.
    if (status == "ok" || status == "error-row") {
      expected[barcode] = status == "ok" ? "ok" : "error";
    }
  }
  EXPECT_EQ(stored, expected);
  // Six posts finished, some of them failed; the seventh left no trace.
  EXPECT_EQ(stored.size(), 6u);
  // Makes sure that failed attempts were among the six, so that the comparison covers both kinds
  // of row.
  EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& row) { return row.second == "error"; }));
}

TEST(BatchCrashTest, AKillAtAnyMomentLeavesAReadableHistoryWithEveryFinishedAttempt) {
  test::TempDir dir;
  const fs::path db = dir / "history.db";
  // Both counters run across all the kills because the database is kept from one to the next. With
  // 5 and 9 attempts finished in two runs, at most 5 + 9 + 2 = 16 rows may exist.
  std::size_t finished = 0;
  std::size_t kills = 0;
  // Several kills at different moments, each on the file the last one left.
  for (const std::string after_ms : {"300", "900", "1700"}) {
    // Each run gets a tag of its own (T300, T900, T1700), and its 400 products are meant to
    // outlast the timer; if they did not, the check for SIGKILL below would fail.
    const auto result = test::run_process({VITROVA_BATCH_RUNNER, db.string(), dir.path().string(), photo(), "400",
                                           "T" + after_ms, "kill-after-ms", after_ms},
                                          {}, 120s);
    ASSERT_EQ(result.signal, SIGKILL) << after_ms << ": " << result.err;
    ++kills;
    const Reported reported = parse_report(result.out);
    EXPECT_EQ(integrity(db), "ok") << after_ms;
    const auto stored = stored_rows(db);
    // Only containment is checked here, not equality: the file also holds rows of earlier runs,
    // and an attempt may have been stored just before the kill without being reported.
    for (const auto& [barcode, status] : reported.done) {
      if (status == "ok" || status == "error-row") {
        ++finished;
        ASSERT_TRUE(stored.contains(barcode)) << barcode << " finished before the kill but has no row";
        EXPECT_EQ(stored.at(barcode), status == "ok" ? "ok" : "error");
      }
    }
    // Beyond the reported ones, at most the one attempt in flight per kill.
    EXPECT_LE(stored.size(), finished + kills) << after_ms;
  }
}

}  // namespace
}  // namespace vtrv::services
