#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace zorvane::protocol {

// Why a JSON text could not be read as a record or message. `line` and `column` (both from 1; column 0 before the
// first byte) locate the last byte read when the fault was found: the offending token, the end of the value that
// broke a field's rule, or the end of the object that lacks a field.
struct JsonError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace zorvane::protocol

// Shows the reader's text alone; the position stays in the fields for logs that want it.
template <>
struct fmt::formatter<zorvane::protocol::JsonError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::protocol::JsonError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
