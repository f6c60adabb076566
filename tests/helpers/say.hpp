#pragma once
// Output of the child programs that tests kill: each line goes straight to the
// file descriptor, so nothing waits in a buffer when the process is killed.
#include <unistd.h>

#include <string>

namespace vtrv::test {

inline void say(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vtrv::test
