#pragma once
#include <string>

// The debug trace of a failed X11 request or flush of the host's input injection.
namespace zorvane::input::x11 {

// An X11 connection error: the code xcb reports for a broken connection.
struct X11Error {
  int code = 0;
};

// The error's text, worded after the xcb connection error it stands for.
std::string x11_error_text(const X11Error& error);

// Logs the error at debug level under "zorvane_app::input::x11" (message "X11", field err) and drops it.
void log_error(X11Error error);

}  // namespace zorvane::input::x11
