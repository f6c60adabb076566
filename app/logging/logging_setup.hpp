#pragma once
// The logger tree `vtrv.*`: one rotating `app.log` and a copy on standard
// error, every record redacted once before either writes it.

#include <spdlog/logger.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vtrv::logging {

inline constexpr std::size_t MAX_LOG_BYTES = 1'000'000;
inline constexpr int LOG_BACKUPS = 3;

// Configures the tree once per process: the rotating file (opened, and
// created, at once) and standard error. A second call changes nothing. Throws
// std::system_error when the file cannot be opened.
std::shared_ptr<spdlog::logger> setup_logging(const std::filesystem::path& log_file,
                                              spdlog::level::level_enum level = spdlog::level::info);

// The logger "vtrv." + name (the root itself for an empty name). Loggers made
// before `setup_logging` write once it has run. Any thread.
std::shared_ptr<spdlog::logger> get_logger(std::string_view name);

// Logs `message` at `level` followed by a line break and the error's trace.
// The trace goes through the same redaction as every other line.
void log_exception(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                   const std::exception_ptr& error);

// "YYYY-MM-DD HH:MM:SS,mmm LEVEL   vtrv.name: message" (no line break).
std::string format_line(const spdlog::details::log_msg& msg);

// Writes buffered lines out; used before the process ends.
void flush_all();

}  // namespace vtrv::logging
