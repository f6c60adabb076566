#pragma once
// Collects the raw messages of one logger for the life of the object, before
// any redaction: what a test finds here is what the code itself wrote.
#include "app/logging/logging_setup.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vtrv::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view name) : logger_(logging::get_logger(name)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages as the code wrote them.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    std::vector<std::string> out;
    for (const auto& [level, message] : sink_->lines) {
      out.push_back(message);
    }
    return out;
  }
  // "level message" lines, each ended by a line break.
  std::string text() const {
    std::lock_guard lock(sink_->lines_mutex);
    std::string out;
    for (const auto& [level, message] : sink_->lines) {
      out += level + " " + message + "\n";
    }
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::pair<std::string, std::string>> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      const auto level = spdlog::level::to_string_view(msg.level);
      lines.emplace_back(std::string(level.data(), level.size()), std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vtrv::test
