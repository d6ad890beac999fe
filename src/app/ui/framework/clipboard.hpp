#pragma once
// The system clipboard, written at the end of the frame: a screen hands the GUI context a text, the window
// places the last one of the frame on the clipboard (a headless window leaves it for its reader).
#include <optional>
#include <string>

#include "app/ui/framework/context.hpp"

namespace zorvane::ui::framework {

void copy_to_clipboard(Context& ctx, std::string text);

// The text waiting for the clipboard, taken out.
std::optional<std::string> take_clipboard_text(Context& ctx);

}  // namespace zorvane::ui::framework
