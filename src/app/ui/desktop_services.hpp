#pragma once
// The window's services on this desktop: the tray indicator, the X11 global hotkeys, the Discord presence thread
// and the program's embedded icon.
#include "app/ui/services.hpp"

namespace zorvane::ui {

// The tray, the hotkeys and the presence thread start when the window first asks for them.
Services desktop_services(const runtime::DesktopEnv& desktop, const media::MediaSwitches& media);

}  // namespace zorvane::ui
