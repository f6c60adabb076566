/*
 * Talks to the child over its pipes: the line "locked" means that it holds the lock, and closing
 * its input asks it to let go.
 */
#include "tests/support/history_lock.hpp"

#include "tests/support/test_paths.hpp"

#include <stdexcept>

namespace vtrv::test {

using namespace std::chrono_literals;

HeldHistoryLock::HeldHistoryLock(const std::filesystem::path& db)
    : holder_(std::make_unique<ChildProcess>(std::vector<std::string>{VITROVA_HISTORY_WRITER, "hold", db.string()})) {
  if (holder_->read_line(30s) != "locked") {
    // The destructor does not run when a constructor throws, so the child is ended here first.
    release();
    throw std::runtime_error("the history lock holder did not get the lock");
  }
}

HeldHistoryLock::~HeldHistoryLock() {
  release();
}

void HeldHistoryLock::release() {
  if (!holder_) {
    return;
  }
  holder_->close_input();   // the holder commits and ends when its input closes
  holder_->read_line(30s);  // "released"
  if (holder_->wait(1s) < 0) {
    holder_->kill_now();
  }
  holder_.reset();
}

}  // namespace vtrv::test
