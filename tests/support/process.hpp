#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::test {

struct ProcessResult {
  int exit_code = -1;        // -1 when killed by a signal
  int signal = 0;            // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` with the environment changed by `env` (an empty value unsets
// the variable), collecting both output streams. Killed after `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vtrv::test
