#include "renderer/log.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zorvane::renderer {
namespace {

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}

LoggerFactory& factory() {
  static LoggerFactory f;
  return f;
}

}  // namespace

void set_logger_factory(LoggerFactory f) {
  std::lock_guard lock(factory_mutex());
  factory() = std::move(f);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::string name(target);
  if (auto found = spdlog::get(name)) return found;
  std::lock_guard lock(factory_mutex());
  if (factory()) return factory()(target);
  if (auto found = spdlog::get(name)) return found;
  auto sinks = spdlog::default_logger()->sinks();
  auto made = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  spdlog::initialize_logger(made);
  return made;
}

void fatal(std::string_view message) {
  logger(kLogRoot)->critical("{}", message);
  logger(kLogRoot)->flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace zorvane::renderer
