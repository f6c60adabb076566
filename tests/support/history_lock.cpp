#include "tests/support/history_lock.hpp"

#include "tests/support/test_paths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vtrv::test {
namespace {

// The holder's next line, or nothing once its output ends or `timeout` passes.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
      return line;
    }
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') {
      return line;
    }
    line += c;
  }
}

}  // namespace

HeldHistoryLock::HeldHistoryLock(const std::filesystem::path& db) {
  int in[2];
  int out[2];
  if (pipe(in) != 0) {
    throw std::runtime_error("pipe");
  }
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe");
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = VITROVA_HISTORY_WRITER;
  std::string mode = "hold";
  std::string path = db.string();
  std::vector<char*> args = {program.data(), mode.data(), path.data(), nullptr};
  const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (failed != 0) {
    pid_ = -1;
    release();
    throw std::runtime_error("the history lock holder did not start");
  }
  if (read_line(output_, std::chrono::seconds(30)) != "locked") {
    release();
    throw std::runtime_error("the history lock holder did not get the lock");
  }
}

HeldHistoryLock::~HeldHistoryLock() {
  release();
}

void HeldHistoryLock::release() {
  if (input_ >= 0) {
    close(input_);  // the holder commits and ends when its input closes
    input_ = -1;
  }
  if (pid_ > 0) {
    if (output_ >= 0) {
      read_line(output_, std::chrono::seconds(30));  // "released"
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

}  // namespace vtrv::test
