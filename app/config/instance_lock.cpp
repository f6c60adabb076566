/*
 * Takes a non-blocking exclusive lock on a file, with LockFileEx on Windows and flock elsewhere,
 * and ties it to the lifetime of an object. acquire() returns nothing when the lock is held and
 * throws for other failures. Moving hands on the duty to close through owned_, so a handle is
 * closed once.
 */
#include "app/config/instance_lock.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vtrv {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
#if defined(_WIN32)
  HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), file.string());
  }
  // Handles are not inherited by child processes unless asked for.
  OVERLAPPED whole{};
  // The zeroed OVERLAPPED and the length of 1 lock the first byte, which works on an empty file
  // too.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    // Saved first, because CloseHandle may overwrite the last error.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION) {
      return std::nullopt;
    }
    throw std::system_error(static_cast<int>(error), std::system_category(), file.string());
  }
  return InstanceLock(handle);
#else
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), file.string());
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close() may change errno, so it is kept for the test and the exception below.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::nullopt;
    }
    throw std::system_error(error, std::generic_category(), file.string());
  }
  return InstanceLock(fd);
#endif
}

void InstanceLock::release() {
  // Makes release() harmless on a moved-from object, whose handle_ still holds the old number.
  if (!owned_) {
    return;
  }
  owned_ = false;
#if defined(_WIN32)
  CloseHandle(handle_);
#else
  ::close(handle_);  // closing the only descriptor drops the lock
#endif
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(other.handle_), owned_(std::exchange(other.owned_, false)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is dropped before the other one is taken over.
    release();
    handle_ = other.handle_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

}  // namespace vtrv
