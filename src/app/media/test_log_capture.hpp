#pragma once
// Test support: the lines one log target writes while a capture lives.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/logging.hpp"

namespace zorvane::media::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string_view target, std::size_t lines = 200)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(lines)) {
    logger_ = runtime::logger(target);
    logger_->sinks().push_back(sink_);
    previous_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    logger_->set_level(previous_level_);
    std::erase(logger_->sinks(), sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  bool saw(std::string_view text) const { return count(text) > 0; }

  std::size_t count(std::string_view text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [text](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace zorvane::media::testing
