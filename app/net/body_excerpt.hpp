#pragma once
// What a server answered, made fit for a log line. Outside bodies (HTML error
// pages, JSON envelopes, plain sentences) never reach the user; the log keeps
// a short, readable trace of them.

#include <cstddef>
#include <string>
#include <string_view>

namespace vtrv::http {

inline constexpr std::size_t BODY_EXCERPT_CHARS = 300;

// The body as one line: invalid UTF-8 repaired, markup tags and the contents
// of <script> and <style> elements dropped, runs of white space collapsed to
// one space, secrets masked (`security::redact`, applied to the whole text
// before the cut so that no secret is split), then at most `max_chars` code
// points with "…" when cut. Any thread; never throws.
std::string body_excerpt(std::string_view body, std::size_t max_chars = BODY_EXCERPT_CHARS);

}  // namespace vtrv::http
