#pragma once
// The lines one logger writes while a capture lives, for tests that check what was logged.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::test {

struct LogCaptureOptions {
  std::size_t lines = 200;  // the newest kept
  // spdlog's pattern for the kept lines; the logger's own full form when empty.
  std::string pattern{};
  // The level the logger runs at while captured; unset keeps its own. The level found is restored either way.
  std::optional<spdlog::level::level_enum> level{};
};

class LogCapture {
 public:
  using Options = LogCaptureOptions;

  explicit LogCapture(std::shared_ptr<spdlog::logger> logger, Options options = {})
      : logger_(std::move(logger)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(options.lines)),
        previous_level_(logger_->level()) {
    if (!options.pattern.empty()) sink_->set_pattern(options.pattern);
    if (options.level) logger_->set_level(*options.level);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    std::erase(logger_->sinks(), sink_);
    logger_->set_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The kept lines, oldest first, without their line ends.
  std::vector<std::string> lines() const {
    auto all = sink_->last_formatted();
    for (auto& line : all)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return all;
  }

  // The kept lines that hold `text`, oldest first.
  std::vector<std::string> lines_with(std::string_view text) const {
    auto all = lines();
    std::erase_if(all, [text](const std::string& line) { return line.find(text) == std::string::npos; });
    return all;
  }

  std::size_t count(std::string_view text) const { return lines_with(text).size(); }
  bool saw(std::string_view text) const { return count(text) > 0; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace zorvane::test
