#pragma once
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <concepts>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::runtime {

// Sets up the process's logging, once, on the main thread before other threads log: the console on standard
// output (timestamp, level and target; colours unless `NO_COLOR` is set and not empty) and, when `log_file` is
// open, that file as a second output (no colours, thread names shown). The level filter comes from
// `SPDLOG_LEVEL`, "info" when it is unset or does not parse.
void init_logging(UniqueFd log_file = {});

// True unless `NO_COLOR` is set to a non-empty value.
bool console_colour_enabled();

// The logger of a target such as "zorvane_app::session", made on first use with the process's outputs.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Writes and flushes every output of every logger (before the process ends abnormally).
void flush_logs();

// A named field of a log event, written as key=value after the message.
template <class V>
struct Field {
  std::string_view key;
  const V& value;
};

template <class V>
Field<V> kv(std::string_view key, const V& value) {
  return Field<V>{key, value};
}

namespace detail {

// Appends a field value, quoted with escapes when it is empty or holds spaces, quotes, '=' or control bytes.
void append_value(fmt::memory_buffer& out, std::string_view text);

template <class V>
void append_field(fmt::memory_buffer& out, const Field<V>& field) {
  out.push_back(' ');
  out.append(field.key);
  out.push_back('=');
  using D = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<D, std::filesystem::path>) {
    append_value(out, field.value.string());
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    append_value(out, std::string_view(field.value));
  } else if constexpr (std::is_same_v<D, bool>) {
    out.append(std::string_view(field.value ? "true" : "false"));
  } else {
    append_value(out, fmt::format("{}", field.value));
  }
}

}  // namespace detail

// The text of an event: the message, then " key=value" for each field.
template <class... V>
std::string format_event(std::string_view message, const Field<V>&... fields) {
  fmt::memory_buffer out;
  out.append(message);
  (detail::append_field(out, fields), ...);
  return fmt::to_string(out);
}

// Logs one structured event; the fields are formatted only when the level is on.
template <class... V>
void log_event(spdlog::logger& lg, spdlog::level::level_enum level, std::string_view message,
               const Field<V>&... fields) {
  if (!lg.should_log(level)) return;
  lg.log(level, "{}", format_event(message, fields...));
}

template <class... V>
void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               const Field<V>&... fields) {
  log_event(*logger(target), level, message, fields...);
}

// An address fit for a log line: the user part before "@" and everything from "?" or "#" on are left out.
std::string loggable_url(std::string_view url);

}  // namespace zorvane::runtime
