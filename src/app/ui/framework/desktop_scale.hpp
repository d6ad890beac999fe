#pragma once
// The scale the desktop asks windows to draw at: the X resource "Xft.dpi" over 96, as desktops with a scaled
// interface set it.
#include <optional>
#include <string_view>

namespace zorvane::ui::framework {

// The scale of an X resource database text (the root window's RESOURCE_MANAGER), none without an "Xft.dpi" entry
// that reads as a positive number; kept within 0.5 to 4 so that a stray value cannot make the window unusable.
std::optional<float> xft_scale(std::string_view resources);

// The scale of the X display SDL opened (an Xlib `Display*`), 1 when it sets none.
float desktop_scale(void* x11_display);

}  // namespace zorvane::ui::framework
