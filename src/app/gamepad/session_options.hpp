#pragma once
// The program's session options with the game pads: the injectors of `input::session_options` with virtual pads
// on the host, and the viewer's evdev pad reader.
#include "app/runtime/desktop_env.hpp"
#include "app/session/session_options.hpp"

namespace zorvane::gamepad {

session::SessionOptions session_options(const runtime::DesktopEnv& desktop);

}  // namespace zorvane::gamepad
