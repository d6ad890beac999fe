#include "app/cli/x11_trace.hpp"

#include <fmt/format.h>

#include "app/runtime/logging.hpp"

namespace zorvane::input::x11 {

std::string x11_error_text(const X11Error& error) {
  // The codes of xcb_connection_has_error, as xcb.h describes them.
  switch (error.code) {
    case 1:
      return "connection error: socket, pipe or other stream error";
    case 2:
      return "connection closed: extension not supported";
    case 3:
      return "connection closed: insufficient memory";
    case 4:
      return "connection closed: request length exceeded";
    case 5:
      return "connection closed: error parsing the display string";
    case 6:
      return "connection closed: no screen matching the display";
    case 7:
      return "connection closed: file descriptor passing failed";
    default:
      return fmt::format("connection error {}", error.code);
  }
}

void log_error(X11Error error) {
  auto lg = runtime::logger("zorvane_app::input::x11");
  if (!lg->should_log(spdlog::level::debug)) return;
  runtime::log_event(*lg, spdlog::level::debug, "X11", runtime::kv("err", x11_error_text(error)));
}

}  // namespace zorvane::input::x11
