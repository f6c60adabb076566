#pragma once
// The base of the program's own error kinds: a Turkish message for the user
// and the call stack at the point of the throw, so that the fatal report and
// the log can show where a failure came from.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv {

// Return addresses captured at construction; symbolised only when printed.
class StackTrace {
public:
  static StackTrace capture(int skip = 0);
  bool empty() const { return frames_.empty(); }
  // One line per frame, innermost first, each "function (module)". Frames
  // outside the program's entry point (the C runtime's start-up) are dropped.
  std::vector<std::string> lines() const;

private:
  std::vector<void*> frames_;
};

class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message);
  const StackTrace& stack() const { return stack_; }

private:
  StackTrace stack_;
};

// The error kind as a readable name ("vtrv::config::SettingsError",
// "std::out_of_range").
std::string error_kind(const std::exception& error);
std::string error_kind(const std::exception_ptr& error);

// "Stack (most recent call last):" with every frame, then "kind: message".
// For errors without a stack only the last line.
std::string format_trace(const std::exception_ptr& error);

// The report for the user: at most `max_frames` frames that have a function
// name, counted from the outermost (the entry point's own frame first), then
// "kind: message" with the kind's short name ("StartupError", not
// "vtrv::startup::(anonymous namespace)::StartupError"). The log keeps the
// full trace (format_trace).
std::string short_report(const std::exception_ptr& error, int max_frames = 3);

// A kind's name without its namespaces and enclosing classes.
std::string short_kind(std::string_view kind);

}  // namespace vtrv
