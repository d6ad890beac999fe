#pragma once
// The renderer's log targets and its one way of stopping on a broken calling contract.
#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <string_view>

namespace zorvane::renderer {

inline constexpr std::string_view kLogRoot = "zorvane_renderer";
inline constexpr std::string_view kLogRenderer = "zorvane_renderer::renderer";
inline constexpr std::string_view kLogSetup = "zorvane_renderer::setup";
inline constexpr std::string_view kLogPainter = "zorvane_renderer::painter";
inline constexpr std::string_view kLogCapture = "zorvane_renderer::capture";

// Where new loggers come from. The application installs its own (the process's console and log file) before it
// makes a painter; without one a logger gets the outputs of spdlog's default logger.
using LoggerFactory = std::function<std::shared_ptr<spdlog::logger>(std::string_view target)>;
void set_logger_factory(LoggerFactory factory);

// The logger of one of the targets above (any target name works).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Logs `message` as an error and aborts: a caller broke the renderer's contract.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zorvane::renderer
