#pragma once
// Test support: the lines the session's log target writes while a capture lives.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session::testing {

class LogCapture {
 public:
  explicit LogCapture(std::size_t lines = 200) : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(lines)) {
    logger_ = runtime::logger(kLogTarget);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The kept lines that hold `text`, oldest first.
  std::vector<std::string> lines_with(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) out.push_back(std::move(line));
    return out;
  }

  bool saw(std::string_view text) const {
    const auto lines = sink_->last_formatted();
    return std::any_of(lines.begin(), lines.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zorvane::session::testing
