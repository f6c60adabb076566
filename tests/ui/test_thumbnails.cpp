/*
 * Checks how ThumbnailLoader shares, keeps, fails and delivers pictures, with a Maker as the
 * source of the pictures. A request goes from the test to the loader, whose worker calls the
 * Maker's function; the outcome comes back while the test pumps events. The test thread and the
 * worker share the Maker, so its gate and call counts sit behind one mutex. Tests that need
 * several requests to meet during one load close the gate first and open it after the last
 * request.
 */
#include "app/ui/thumbnails.hpp"

#include "app/ui/task_runner.hpp"

#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace vtrv::ui {
namespace {

using namespace std::chrono_literals;

// A picture maker that counts its calls, can be held until released, and
// fails for sources starting with "bad".
class Maker {
public:
  // The lambda keeps a bare `this`, so the Maker has to outlive the loader that was given it. The
  // fixture's member does, as each loader is local to a test body.
  ThumbnailMaker function() {
    return [this](const std::string& source) {
      {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so calls() already includes a load that is being held.
        ++calls_[source];
        // Waiting gives up the mutex, which lets hold(), release() and calls() in from the test
        // thread.
        opened_.wait(lock, [this] { return !held_; });
      }
      if (source.rfind("bad", 0) == 0) {
        throw std::runtime_error("bozuk");
      }
      // The shade follows from the length of the source: "abc" gives 3 * 17 = 51. From 16
      // characters on the cast wraps, 272 becoming 16.
      const auto shade = static_cast<std::uint8_t>(source.size() * 17);
      return content::RgbImage{size.width, size.height,
                               std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 3, shade)};
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    opened_.notify_all();
  }
  int calls(const std::string& source) {
    std::lock_guard lock(mutex_);
    // A source not seen yet gets a zero entry here, so asking about it gives 0.
    return calls_[source];
  }

  // The maker function reads this outside the lock, so set it before the first request.
  content::Size size{60, 80};

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  std::map<std::string, int> calls_;
};

class ThumbnailLoaderTest : public ::testing::Test {
protected:
  // The wait at the gate has no timeout; a call still held when a test ends would otherwise stay
  // blocked.
  ~ThumbnailLoaderTest() override { maker.release(); }

  std::unique_ptr<ThumbnailLoader> make(std::chrono::milliseconds idle = 5s, double scale = 1.0) {
    return std::make_unique<ThumbnailLoader>(
        runner, ThumbnailOptions{.size = {60, 80}, .scale = scale, .make = maker.function(), .idle = idle});
  }

  QObject owner;
  TaskRunner runner{&owner};
  Maker maker;
};

TEST_F(ThumbnailLoaderTest, RequestsForOnePictureWhileItLoadsShareOneLoad) {
  auto loader = make();
  maker.hold();
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    loader->request("https://cdn.example/a.jpg", [&order, i](const QPixmap& picture) {
      EXPECT_EQ(picture.size(), QSize(60, 80));
      order.push_back(i);
    });
  }
  EXPECT_TRUE(order.empty());
  maker.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 10; }, 10000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(maker.calls("https://cdn.example/a.jpg"), 1);
  EXPECT_EQ(loader->workers_started(), 1U);
}

TEST_F(ThumbnailLoaderTest, APictureInMemoryIsHandedOverWithinTheRequest) {
  auto loader = make();
  bool first = false;
  loader->request("https://cdn.example/a.jpg", [&](const QPixmap&) { first = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 10000));
  ASSERT_TRUE(loader->cached("https://cdn.example/a.jpg").has_value());

  bool second = false;
  // No events are pumped between this request and the check, so the callback must run inside
  // request().
  loader->request("https://cdn.example/a.jpg", [&](const QPixmap&) { second = true; });
  EXPECT_TRUE(second);
  EXPECT_EQ(maker.calls("https://cdn.example/a.jpg"), 1);
  EXPECT_FALSE(loader->cached("https://cdn.example/b.jpg").has_value());
}

TEST_F(ThumbnailLoaderTest, AFailedPictureIsNotTriedAgainUntilClear) {
  test::LogCapture log("ui.thumbnails");
  auto loader = make();
  int called = 0;
  loader->request("bad.jpg", [&](const QPixmap&) { ++called; });
  // cached() is empty from the start, so the call count is what this waits for. It rises before
  // the maker throws, hence the further wait below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loader->cached("bad.jpg") && maker.calls("bad.jpg") == 1; }, 10000));
  // The failure is delivered like a picture: wait for the drain.
  QTest::qWait(3 * TaskRunner::POLL_MS);
  loader->request("bad.jpg", [&](const QPixmap&) { ++called; });
  QTest::qWait(3 * TaskRunner::POLL_MS);
  EXPECT_EQ(maker.calls("bad.jpg"), 1);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Küçük resim yüklenemedi (bad.jpg): runtime_error"});

  loader->clear();
  loader->request("bad.jpg", [&](const QPixmap&) { ++called; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return maker.calls("bad.jpg") == 2; }, 10000));
  EXPECT_EQ(called, 0);
}

TEST_F(ThumbnailLoaderTest, AnEmptySourceIsIgnored) {
  auto loader = make();
  bool called = false;
  loader->request("", [&](const QPixmap&) { called = true; });
  QTest::qWait(3 * TaskRunner::POLL_MS);
  EXPECT_FALSE(called);
  EXPECT_EQ(loader->workers_started(), 0U);
}

TEST_F(ThumbnailLoaderTest, AnIdleWorkerEndsAndTheNextRequestStartsAnother) {
  auto loader = make(40ms);
  bool first = false;
  loader->request("a.jpg", [&](const QPixmap&) { first = true; });
  // Delivery and the worker's end are separate steps. Without waiting for both, the second request
  // could still reach the first worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first && !loader->worker_running(); }, 10000));
  bool second = false;
  loader->request("b.jpg", [&](const QPixmap&) { second = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return second; }, 10000));
  EXPECT_EQ(loader->workers_started(), 2U);
}

TEST_F(ThumbnailLoaderTest, NoRequestIsStrandedWhileAWorkerIsEnding) {
  // A worker that gives up after a millisecond ends again and again while
  // requests keep coming; every one of them must still be served.
  auto loader = make(1ms);
  // The fixed seed repeats the same pauses, 0 to 1499 microseconds, which fall on both sides of
  // the one millisecond idle time.
  std::mt19937 random(7);
  int served = 0;
  constexpr int COUNT = 150;
  for (int i = 0; i < COUNT; ++i) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // "p" + std::to_string(i).
    std::string source = "p";
    source += std::to_string(i);
    loader->request(source, [&](const QPixmap&) { ++served; });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    if (i % 10 == 0) {
      QCoreApplication::processEvents();
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return served == COUNT; }, 20000)) << served;
  EXPECT_GT(loader->workers_started(), 1U);
}

TEST_F(ThumbnailLoaderTest, ACallbackThatThrowsDoesNotKeepThePictureFromTheOthers) {
  auto loader = make();
  maker.hold();
  bool later = false;
  loader->request("a.jpg", [](const QPixmap&) { throw std::runtime_error("satır gitti"); });
  loader->request("a.jpg", [&](const QPixmap&) { later = true; });
  maker.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 10000));
}

TEST_F(ThumbnailLoaderTest, OnADenseScreenThePictureHasTwiceThePixels) {
  // The layout size of 60 x 80 times the scale of 2.0, so the maker delivers what pixel_size()
  // reports.
  maker.size = {120, 160};
  auto loader = make(5s, 2.0);
  EXPECT_EQ(loader->pixel_size(), (content::Size{120, 160}));
  QPixmap shown;
  loader->request("abc", [&](const QPixmap& picture) { shown = picture; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isNull(); }, 10000));
  EXPECT_EQ(shown.size(), QSize(120, 160));
  EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(60, 80));
}

}  // namespace
}  // namespace vtrv::ui
