#include "app/base/files.hpp"
#include "app/config/instance_lock.hpp"

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vtrv {
namespace {

// Two writers replacing one file at once, as two program windows saving their
// settings: every save succeeds and a reader only ever sees a whole file.
TEST(Files, ConcurrentWritersNeverShareATemporaryFile) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "settings.json";
  const std::string texts[] = {std::string(20'000, 'a') + "\n", std::string(30'000, 'b') + "\n"};
  files::write_file_atomically(path, texts[0]);
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing) {
      const auto read = files::read_file(path);
      if (!read || (*read != texts[0] && *read != texts[1])) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& text : texts) {
    writers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        try {
          files::write_file_atomically(path, text);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"settings.json"}) << "no temporary file is left behind";
}

// The id of a process that has ended (and been reaped).
long ended_process_id() {
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// A save killed between writing and renaming leaves "<file>.<pid>-<n>.tmp";
// the next start removes those of ended processes and nothing else.
TEST(Files, StaleTemporariesOfEndedProcessesAreRemovedAndNothingElse) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "cache" / "images");
  const std::string dead = std::to_string(ended_process_id());
  const std::string alive = std::to_string(static_cast<long>(getppid()));
  const std::string mine = std::to_string(static_cast<long>(getpid()));
  const std::vector<std::filesystem::path> stale = {
      dir / ("settings.json." + dead + "-0.tmp"),
      dir / "cache" / "images" / ("ab12.jpg." + dead + "-17.tmp"),
  };
  const std::vector<std::filesystem::path> kept = {
      dir / ("settings.json." + alive + "-0.tmp"),  // its writer still runs
      dir / ("settings.json." + mine + "-3.tmp"),   // this process's own write under way
      dir / "notes.tmp",                            // not a name the writer makes
      dir / "a.b-c.tmp",
      dir / ("settings.json." + dead + "-.tmp"),
      dir / "settings.json",
  };
  for (const auto& path : stale) {
    files::write_file_atomically(path, "x");
  }
  for (const auto& path : kept) {
    files::write_file_atomically(path, "x");
  }

  EXPECT_EQ(files::remove_stale_temporaries(dir.path()), stale.size());
  for (const auto& path : stale) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  for (const auto& path : kept) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  EXPECT_EQ(files::remove_stale_temporaries(dir / "missing"), 0u);
}

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainOnceReleased) {
  test::TempDir dir;
  const auto file = dir / "vitrova.lock";
  {
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first.has_value());
    // Another process is turned away while this one holds the lock.
    const auto other = test::run_process({VITROVA_TEST_HELPER, "try-lock", file.string()});
    EXPECT_EQ(other.exit_code, 3) << other.err;
    InstanceLock moved = std::move(*first);
    EXPECT_EQ(test::run_process({VITROVA_TEST_HELPER, "try-lock", file.string()}).exit_code, 3);
  }
  EXPECT_EQ(test::run_process({VITROVA_TEST_HELPER, "try-lock", file.string()}).exit_code, 0);
  EXPECT_TRUE(InstanceLock::acquire(file).has_value());
}

TEST(InstanceLock, AProcessKilledWhileHoldingItLeavesNothingStuck) {
  test::TempDir dir;
  const auto file = dir / "vitrova.lock";
  // The helper takes the lock and is then killed with SIGKILL.
  const auto killed = test::run_process({VITROVA_TEST_HELPER, "lock-and-die", file.string()});
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(InstanceLock::acquire(file).has_value());
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAnError) {
  test::TempDir dir;
  EXPECT_THROW(InstanceLock::acquire(dir / "missing" / "vitrova.lock"), std::system_error);
}

}  // namespace
}  // namespace vtrv
