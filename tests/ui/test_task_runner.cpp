/*
 * Runs jobs and relayed calls through TaskRunner and checks what reaches the test, and in which
 * order. Callbacks append to a local vector or throw, while spin_until pumps the Qt event loop
 * until the expected number of entries is there. The vectors have no lock, so the tests rely on
 * callbacks running on the thread that pumps the events.
 */
#include "app/ui/task_runner.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <stdexcept>

namespace vtrv::ui {
namespace {

// Runs the event loop until `done` or five seconds have passed.
template <class Pred>
bool spin_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Asked once more, so a condition met during the last round of events counts even when the time
  // is up.
  return done();
}

TEST(TaskRunner, ProgressLinesThenResultThenDone) {
  QObject owner;
  TaskRunner runner(&owner);
  std::vector<std::string> seen;
  auto progress = runner.post<std::string>([&](std::string line) { seen.push_back(line); });
  runner.run(
      [progress] {
        progress("bir");
        progress("iki");
        progress("üç");
        return 42;
      },
      [&](int value) { seen.push_back("sonuç " + std::to_string(value)); },
      [&](std::exception_ptr) { seen.push_back("hata"); }, [&] { seen.push_back("bitti"); });
  ASSERT_TRUE(spin_until([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"bir", "iki", "üç", "sonuç 42", "bitti"}));
  EXPECT_FALSE(runner.busy());
}

TEST(TaskRunner, FailingJobCallsOnErrorThenOnDone) {
  QObject owner;
  TaskRunner runner(&owner);
  std::vector<std::string> seen;
  runner.run([]() -> int { throw std::runtime_error("olmadı"); }, [&](int) { seen.push_back("sonuç"); },
             [&](std::exception_ptr e) {
               try {
                 std::rethrow_exception(e);
               } catch (const std::exception& ex) {
                 seen.push_back(ex.what());
               }
             },
             [&] { seen.push_back("bitti"); });
  ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"olmadı", "bitti"}));
}

TEST(TaskRunner, BusyWhileAJobRunsNotForQueuedRelays) {
  QObject owner;
  TaskRunner runner(&owner);
  std::atomic<bool> release{false};
  EXPECT_FALSE(runner.busy());
  runner.run([&] {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The job cannot end before `release` is set, so this check does not race with it.
  EXPECT_TRUE(runner.busy());
  release = true;
  ASSERT_TRUE(spin_until([&] { return !runner.busy(); }));
  // post() only wraps the callback; the second pair of parentheses queues a delivery, and no
  // events are pumped before the check.
  runner.post([] {})();
  EXPECT_FALSE(runner.busy()) << "relay deliveries do not count";
}

TEST(TaskRunner, AThrowingCallbackDoesNotStopTheDeliveriesBehindIt) {
  QObject owner;
  TaskRunner runner(&owner);
  std::vector<int> seen;
  auto relay = runner.post<int>([&](int v) {
    // Thrown before the push_back, so of 1 to 4 three values arrive.
    if (v == 2) {
      throw std::runtime_error("arayüz hatası");
    }
    seen.push_back(v);
  });
  for (int i = 1; i <= 4; ++i) {
    relay(i);
  }
  ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace vtrv::ui
