/*
 * Records the call stack when an Error is constructed and later turns a held exception into text
 * for the log or the user. Construction stores raw return addresses; symbol names are looked up
 * when lines() runs. describe() rethrows the held exception to learn its kind, message and stack,
 * and both report builders start from it. They reverse the frames, so the outermost call comes
 * first and the message last.
 */
#include "app/base/error.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vtrv {
namespace {

constexpr int MAX_FRAMES = 64;

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence the free deleter. A name that is not mangled, such
  // as "main", fails to demangle and is returned as it is.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string describe_frame(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) {
    return "?";
  }
  std::string module = info.dli_fname != nullptr ? info.dli_fname : "?";
  if (auto slash = module.rfind('/'); slash != std::string::npos) {
    module.erase(0, slash + 1);
  }
  // Without a symbol for the address the line becomes "? (module)"; short_report relies on that
  // leading "?" to skip it.
  std::string function = info.dli_sname != nullptr ? demangle(info.dli_sname) : "?";
  return function + " (" + module + ")";
}

struct Described {
  std::string kind;
  std::string message;
  // Borrowed from the exception object, so valid only while the caller's exception_ptr keeps that
  // object alive.
  const StackTrace* stack = nullptr;
};

// `error` must not be null: rethrowing a null pointer is undefined. Error is caught before its
// base std::exception, or its stack would be lost.
Described describe(const std::exception_ptr& error) {
  Described out;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    out = {error_kind(e), e.what(), &e.stack()};
  } catch (const std::exception& e) {
    out = {error_kind(e), e.what(), nullptr};
  } catch (...) {
    out = {"unknown", "", nullptr};
  }
  return out;
}

std::string last_line(const Described& d) {
  return d.message.empty() ? d.kind : d.kind + ": " + d.message;
}

}  // namespace

StackTrace StackTrace::capture(int skip) {
  StackTrace trace;
  void* buffer[MAX_FRAMES];
  const int count = backtrace(buffer, MAX_FRAMES);
  // Skip this function itself and the frames the caller asked to hide.
  for (int i = 1 + skip; i < count; ++i) {
    trace.frames_.push_back(buffer[i]);
  }
  return trace;
}

namespace {

// "ns::Kind::Kind(...)": the constructor of an error kind, which says nothing
// about where the failure happened.
bool is_constructor(const std::string& line) {
  const auto paren = line.find('(');
  const std::string name = line.substr(0, paren);
  const auto last = name.rfind("::");
  // For "ns::Kind::Kind(int)" `last` is 8 and `before` is 2, so the owner "Kind" equals the tail.
  // A `last` of 0 is refused because last - 1 would wrap around.
  if (paren == std::string::npos || last == std::string::npos || last == 0) {
    return false;
  }
  const auto before = name.rfind("::", last - 1);
  const std::string owner = name.substr(before == std::string::npos ? 0 : before + 2,
                                        last - (before == std::string::npos ? 0 : before + 2));
  return owner == name.substr(last + 2);
}

}  // namespace

std::vector<std::string> StackTrace::lines() const {
  std::vector<std::string> out;
  for (void* frame : frames_) {
    std::string line = describe_frame(frame);
    // Only leading constructors go; one further out is part of the path to the failure and stays.
    if (out.empty() && is_constructor(line)) {
      continue;
    }
    out.push_back(line);
    // The entry point is the outermost frame worth showing: what lies beyond
    // is the C runtime starting the process.
    if (line.rfind("main (", 0) == 0) {
      break;
    }
  }
  return out;
}

// The skip of 1 hides this constructor; those of derived kinds are left for lines() to drop.
Error::Error(const std::string& message) : std::runtime_error(message), stack_(StackTrace::capture(1)) {}

std::string error_kind(const std::exception& error) { return demangle(typeid(error).name()); }

std::string error_kind(const std::exception_ptr& error) { return describe(error).kind; }

std::string format_trace(const std::exception_ptr& error) {
  const Described d = describe(error);
  std::string out;
  if (d.stack != nullptr && !d.stack->empty()) {
    out += "Stack (most recent call last):\n";
    const auto lines = d.stack->lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      out += "  " + *it + "\n";
    }
  }
  return out + last_line(d);
}

std::string short_kind(std::string_view kind) {
  // The last "::" outside template arguments ends the qualification.
  int depth = 0;
  std::size_t start = 0;
  // For "a::Box<b::C>" start ends at 3, because the inner "::" sits at depth 1; the result is
  // "Box<b::C>".
  for (std::size_t i = 0; i + 1 < kind.size(); ++i) {
    if (kind[i] == '<') {
      ++depth;
    } else if (kind[i] == '>') {
      --depth;
    } else if (depth == 0 && kind[i] == ':' && kind[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return std::string(kind.substr(start));
}

std::string short_report(const std::exception_ptr& error, int max_frames) {
  Described d = describe(error);
  std::string out;
  if (d.stack != nullptr) {
    const auto lines = d.stack->lines();
    int taken = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && taken < max_frames; ++it) {
      // A frame without a function name tells the user nothing.
      if (it->rfind("?", 0) == 0) {
        continue;
      }
      out += "  " + *it + "\n";
      // Only printed frames count towards the limit, so unnamed ones do not use it up.
      ++taken;
    }
  }
  d.kind = short_kind(d.kind);
  return out + last_line(d);
}

}  // namespace vtrv
