#pragma once
// Plain Turkish explanations of stored error messages: what happened, why,
// what to do, and whether the error would fail every later post of a batch.
// Works on the message text alone, so old history rows read the same as fresh
// errors.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vtrv::services {

// Severities; the history detail colours a summary by them.
inline constexpr std::string_view INFO = "info";
inline constexpr std::string_view WARNING = "warning";
inline constexpr std::string_view ERROR = "error";

struct Explanation {
  std::string summary;
  std::string cause;
  std::string action;
  std::string severity{ERROR};
  // Trying the same thing again unchanged can succeed.
  bool retry_ok = true;
  // Every later post of a batch would fail the same way: stop the batch.
  bool stop_batch = false;

  bool operator==(const Explanation&) const = default;
};

// The explanation of one error message; an empty message is a success. Never
// throws; any thread (the rule list is built once, on first use).
Explanation explain(std::string_view message);

// Whether the message is Instagram's refusal for an account that reached its
// daily publishing limit (Graph code 9, subcode 2207042).
bool is_daily_limit(std::string_view message);

// The error code of a message: the first 1 to 5 decimal digits standing alone
// between parentheses ("Instagram hatası (4): ..." gives 4); none otherwise.
std::optional<int> error_code(std::string_view message);

// A publishing error as the user reads it in a box or a log. A message that
// passes on Instagram's own (English) words is led by the Turkish summary and
// action of its explanation, and the message follows on a last line
// "Ayrıntı: …"; the program's own Turkish messages come back as they are.
std::string user_message(std::string_view message);
// The same for one line (a status bar, a table cell): the Turkish summary and
// action alone for a message with Instagram's words, else the message with
// its line breaks folded into spaces.
std::string user_line(std::string_view message);

// The text of a caught error for the user and the history, redacted once
// more in case it did not come from one of the program's own redacting error
// kinds; "Beklenmeyen bir hata oluştu." for errors that carry no text.
std::string error_text(const std::exception_ptr& error);

}  // namespace vtrv::services
