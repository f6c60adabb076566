/*
 * Checks how an exception is turned into text, from shortening its type name to the short report
 * and the full trace.
 */
#include "app/base/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vtrv {
namespace {

// Only a `::` outside angle brackets cuts the name: `vtrv::Wrapped<a::b>` keeps its `a::b`, and an
// empty name stays empty.
TEST(ErrorKind, TheShortKindDropsNamespacesButNotTemplateArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"vtrv::startup::(anonymous namespace)::StartupError", "StartupError"},
      {"std::system_error", "system_error"},
      {"nlohmann::json_abi_v3_11_2::detail::parse_error", "parse_error"},
      {"vtrv::Holder<std::vector<int, std::allocator<int> > >::Failure", "Failure"},
      {"vtrv::Wrapped<a::b>", "Wrapped<a::b>"},
      {"Plain", "Plain"},
      {"", ""},
  };
  for (const auto& [kind, expected] : cases) {
    EXPECT_EQ(short_kind(kind), expected) << kind;
  }
}

TEST(ErrorKind, TheShortReportEndsWithTheShortKindAndShowsOnlyNamedFrames) {
  std::exception_ptr error;
  try {
    throw Error("Bağlantı reddedildi");
  } catch (...) {
    error = std::current_exception();
  }
  const std::string report = short_report(error);
  // The text after the last newline is the kind and message, whatever frames were printed above
  // it.
  EXPECT_EQ(report.substr(report.rfind('\n') + 1), "Error: Bağlantı reddedildi") << report;
  EXPECT_EQ(report.find("  ?"), std::string::npos) << report;
  EXPECT_NE(format_trace(error).find("vtrv::Error: Bağlantı reddedildi"), std::string::npos);
  // This exception was never thrown, and its report is the single closing line.
  EXPECT_EQ(short_report(std::make_exception_ptr(std::out_of_range("x"))), "out_of_range: x");
}

}  // namespace
}  // namespace vtrv
