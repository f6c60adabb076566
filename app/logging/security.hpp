#pragma once
// Redaction: every text that can reach a log line, a message box, standard
// error or the history passes through `redact`, which masks the registered
// secret values, secret query parameters and authorization header values.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::security {

inline constexpr std::string_view MASK = "***";
// Values shorter than this are never registered: masking every "abc" in every
// log line would make the log unreadable without protecting anything.
inline constexpr std::size_t MIN_SECRET_LENGTH = 4;

// Adds each value of at least four characters in every form it may take in
// a request, an outside answer or a log line: as is, percent-encoded with
// upper- or lower-case hexadecimal (spaces as %20 or "+"), and JSON-escaped
// (slash escaped or not, non-ASCII as itself or \uXXXX). Any thread.
void register_secrets(std::initializer_list<std::string_view> values);
void register_secrets(const std::vector<std::string>& values);
// Empties the registry of settings secrets. Any thread.
void clear_secrets();

// Adds values the program learns while it runs (a session's authorization
// value and cookies, the seller API's Basic token). They stay registered for
// the rest of the process: rebuilding the settings secrets (clear_secrets,
// register_secrets) never drops them. Any thread.
void register_session_secrets(std::initializer_list<std::string_view> values);

// The text with every secret masked. Any thread; never throws.
std::string redact(std::string_view value);

// The percent-encoded form used for registration: every byte but ASCII letters,
// digits and "-._~" as %XX; with `plus_for_space`, spaces become "+".
std::string percent_encode(std::string_view value, bool plus_for_space);

}  // namespace vtrv::security
