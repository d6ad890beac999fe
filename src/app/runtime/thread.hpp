#pragma once
#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace zorvane::runtime {

// A thread that could not be started.
struct SpawnError {
  std::string name;
  std::error_code code;
};

// The current thread's name: the full name it was spawned with, "main" on the process's first thread, "?" on a
// thread that has none.
std::string current_thread_name();

// Gives the current thread a name; the kernel keeps only its first 15 bytes, the program keeps all of it.
void set_current_thread_name(std::string_view name);

// Starts `body` on a new thread called `name` (empty: unnamed) and hands back its handle.
template <class F>
std::expected<std::thread, SpawnError> spawn(std::string name, F&& body) {
  try {
    return std::thread([name, body = std::forward<F>(body)]() mutable {
      if (!name.empty()) set_current_thread_name(name);
      std::move(body)();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(SpawnError{std::move(name), e.code()});
  }
}

// Starts `body` on a new thread called `name` and lets it go; nothing joins it.
template <class F>
std::expected<void, SpawnError> spawn_detached(std::string name, F&& body) {
  auto thread = spawn(std::move(name), std::forward<F>(body));
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread->detach();
  return {};
}

}  // namespace zorvane::runtime

template <>
struct fmt::formatter<zorvane::runtime::SpawnError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::runtime::SpawnError& e, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "thread {}: {}", e.name, e.code.message());
  }
};
