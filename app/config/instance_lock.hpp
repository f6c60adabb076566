#pragma once
// One running program per data folder. Two instances would write the same
// settings, history and session at once; the second start is turned away.
//
// The lock is the operating system's exclusive lock on a file in the data
// folder, held for the life of the process. The system drops it when the
// process ends in any way, a crash or kill -9 included, so a lock is never left
// stuck; the file itself stays and means nothing. The descriptor is not
// inherited by programs the process starts (a file manager, a browser), which
// would otherwise keep the lock alive after the program has ended.

#include <filesystem>
#include <optional>

namespace vtrv {

class InstanceLock {
public:
  // Takes the lock on `file`, creating the file when missing. Nothing when
  // another process holds it. Throws std::system_error when the file cannot be
  // opened or locked for another reason. Any thread.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& file);

  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

private:
#if defined(_WIN32)
  using Handle = void*;
#else
  using Handle = int;
#endif
  explicit InstanceLock(Handle handle) : handle_(handle) {}
  void release();

  Handle handle_;
  bool owned_ = true;
};

}  // namespace vtrv
