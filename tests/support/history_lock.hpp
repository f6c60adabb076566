#pragma once
// Another program holding the history database's lock: the history writer
// helper in its "hold" mode, started as a child process. Readers and writers
// of the file fail with SQLITE_BUSY once their wait is over, until the holder
// lets go.
#include "tests/support/child_process.hpp"

#include <filesystem>
#include <memory>

namespace vtrv::test {

class HeldHistoryLock {
 public:
  // Starts the holder and returns once it has the lock; throws when it does
  // not get it within 30 seconds.
  explicit HeldHistoryLock(const std::filesystem::path& db);
  // Lets go of the lock and reaps the holder.
  ~HeldHistoryLock();
  HeldHistoryLock(const HeldHistoryLock&) = delete;
  HeldHistoryLock& operator=(const HeldHistoryLock&) = delete;

  // Lets go of the lock now; waits for the holder to end.
  void release();

 private:
  std::unique_ptr<ChildProcess> holder_;
};

}  // namespace vtrv::test
