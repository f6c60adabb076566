#pragma once
// A helper program started as a child process with its standard input and
// output on pipes: the crash tests kill writers part-way, the lock tests keep
// a holder waiting on its input. Killed and reaped when the object goes at
// the latest.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::test {

class ChildProcess {
 public:
  // Starts `argv[0]` (a path) with the rest as its arguments; throws when it
  // cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output, or nothing when the output ends or
  // `timeout` passes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes its input (helpers that wait on it then finish).
  void close_input();
  // SIGKILL, then reaped.
  void kill_now();
  // Exit status after a normal end within `timeout`; -1 otherwise (the
  // child is still running, or ended by a signal).
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace vtrv::test
