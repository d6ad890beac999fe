#pragma once
// Xlib's default error handler ends the process on any protocol error, such as ximagesrc asking about a captured
// window the user has just closed. The process installs its own once, before the window system and the first
// capture open a display, so that a failed request only fails that request; the capture learns of its window's
// end from `x11_window_failed` and posts its own error.
#include <cstdint>

namespace zorvane::capture {

// Replaces Xlib's process-wide error handler with one that logs the error and carries on. Later calls do nothing;
// handlers that libraries set around their own requests and then restore keep working.
void install_x11_error_handler();

// How many protocol errors the handler has seen since the process started.
unsigned long x11_errors_seen();

// Whether a request on this window or drawable has failed as gone (BadWindow, BadDrawable).
bool x11_window_failed(std::uint64_t id);

}  // namespace zorvane::capture
