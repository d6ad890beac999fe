#pragma once
// The window's services on this desktop: the tray indicator, the X11 global hotkeys, the Discord presence thread
// and the program's embedded icon.
#include "app/ui/services.hpp"

namespace zorvane::ui {

// Starts the presence thread; the tray and the hotkeys start when the window asks for them.
Services desktop_services();

}  // namespace zorvane::ui
