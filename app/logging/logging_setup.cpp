/*
 * Sends every logger's records through one shared redacting sink, which passes them on to a
 * size-rotated file and to standard error. The loggers, their level and that sink live in a single
 * process-wide Tree guarded by its mutex. Loggers may exist before setup_logging: their records go
 * nowhere until it attaches the two outputs and brings their level into line. Both outputs lay out
 * a record with format_line.
 */
#include "app/logging/logging_setup.hpp"

#include "app/base/error.hpp"
#include "app/logging/security.hpp"

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace vtrv::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// The lines of the log file; rotation follows the classic scheme in which the
// newest old file is app.log.1 and app.log.3 is the oldest kept.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  // Opening here makes a bad path fail at construction, not at the first record.
  explicit RotatingFileSink(std::filesystem::path path) : path_(std::move(path)) { open(); }
  ~RotatingFileSink() override {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

protected:
  // base_sink holds its mutex around this call, so file_ and size_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg);
    line += '\n';
    // Rotating before the write keeps a line whole within one file. With size_ at 999,900 a
    // 99-byte line is still appended, while a 100-byte line reaches the limit and rotates first.
    // An empty file takes a line of any length.
    if (size_ > 0 && size_ + line.size() >= MAX_LOG_BYTES) {
      rotate();
    }
    // Null after a rotation that could not reopen the file. size_ then stays 0, so rotate() is not
    // entered with a null handle.
    if (file_ == nullptr) {
      return;
    }
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    size_ += written;
    std::fflush(file_);
  }
  void flush_() override {
    if (file_ != nullptr) {
      std::fflush(file_);
    }
  }

private:
  void open() {
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) {
      throw std::system_error(errno, std::generic_category(), "app.log açılamadı: " + path_.string());
    }
    // Append mode keeps the lines of earlier runs, so their bytes must count towards the limit. An
    // unreadable size counts as 0.
    std::error_code ec;
    const auto existing = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : static_cast<std::size_t>(existing);
  }

  std::filesystem::path numbered(int n) const { return path_.string() + "." + std::to_string(n); }

  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(numbered(LOG_BACKUPS), ec);
    // Highest number first: .2 moves to .3, then .1 to .2. Going upwards would overwrite .2 before
    // it had been moved.
    for (int n = LOG_BACKUPS - 1; n >= 1; --n) {
      if (std::filesystem::exists(numbered(n), ec)) {
        std::filesystem::rename(numbered(n), numbered(n + 1), ec);
      }
    }
    std::filesystem::rename(path_, numbered(1), ec);
    file_ = std::fopen(path_.c_str(), "ab");
    size_ = 0;
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

// Redacts each record once and hands the same redacted record to every
// handler, so no handler can ever see the raw text.
class SecretFilterSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  void add(std::shared_ptr<spdlog::sinks::sink> child) {
    // The same mutex guards log(), so an output can be added while other threads are logging.
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(child));
  }
  bool configured() {
    std::lock_guard lock(mutex_);
    return !children_.empty();
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is only a view, so this string must outlive the loop below. Time, level and
    // logger name are carried over from the original record.
    const std::string clean = security::redact(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy = msg;
    copy.payload = clean;
    for (auto& child : children_) {
      child->log(copy);
    }
  }
  void flush_() override {
    for (auto& child : children_) {
      child->flush();
    }
  }

private:
  std::vector<std::shared_ptr<spdlog::sinks::sink>> children_;
};

// `mutex` guards the map, the level and the one-time setup; the filter has its own lock. The
// filter exists from the start so that early loggers already hold the final sink.
struct Tree {
  std::mutex mutex;
  std::shared_ptr<SecretFilterSink> filter = std::make_shared<SecretFilterSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
};

Tree& tree() {
  // Never destroyed: worker threads may still log while the process ends.
  static auto* instance = new Tree();
  return *instance;
}

// The caller must hold `t.mutex`. The same full name gives the same logger object.
std::shared_ptr<spdlog::logger> logger_locked(Tree& t, const std::string& full) {
  auto it = t.loggers.find(full);
  if (it != t.loggers.end()) {
    return it->second;
  }
  auto logger = std::make_shared<spdlog::logger>(full, t.filter);
  logger->set_level(t.level);
  logger->flush_on(spdlog::level::info);
  t.loggers.emplace(full, logger);
  return logger;
}

}  // namespace

std::string format_line(const spdlog::details::log_msg& msg) {
  const auto since_epoch = msg.time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Taking off the whole seconds leaves 0 to 999: 12.345678 s after the epoch gives seconds 12 and
  // ",345".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::tm local = spdlog::details::os::localtime(static_cast<std::time_t>(seconds.count()));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(millis));
  std::string line = stamp;
  line += ms;
  line += ' ';
  std::string level(level_name(msg.level));
  // Pads to seven characters so the names line up: "INFO" gets three spaces. The max keeps the
  // eight-character "CRITICAL" from being cut.
  level.resize(std::max<std::size_t>(level.size(), 7), ' ');
  line += level;
  line += ' ';
  line.append(msg.logger_name.data(), msg.logger_name.size());
  line += ": ";
  line.append(msg.payload.data(), msg.payload.size());
  return line;
}

std::shared_ptr<spdlog::logger> setup_logging(const std::filesystem::path& log_file,
                                              spdlog::level::level_enum level) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  if (!t.filter->configured()) {
    // The file comes first: if opening it throws, the filter still has no outputs and a later call
    // can try again.
    t.filter->add(std::make_shared<RotatingFileSink>(log_file));
    t.filter->add(std::make_shared<StderrSink>());
    t.level = level;
    for (auto& [name, logger] : t.loggers) {
      logger->set_level(level);
    }
  }
  return logger_locked(t, "vtrv");
}

std::shared_ptr<spdlog::logger> get_logger(std::string_view name) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return logger_locked(t, name.empty() ? std::string("vtrv") : "vtrv." + std::string(name));
}

void log_exception(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                   const std::exception_ptr& error) {
  std::string text(message);
  if (error) {
    text += '\n';
    text += format_trace(error);
  }
  // The text is passed as an argument, so braces in a message or trace are not read as format
  // fields.
  logger.log(level, "{}", text);
}

void flush_all() {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  t.filter->flush();
}

}  // namespace vtrv::logging
