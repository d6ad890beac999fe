#pragma once
// The toolkit's visual style built from the palette, the text styles and spacing, and the theme preference.
#include <imgui.h>

#include "app/settings/settings.hpp"
#include "app/ui/framework/context.hpp"

namespace zorvane::theme {

// The current context's effective theme is dark (true without a context).
bool effective_dark();

// Sets the theme preference from the setting and installs the style of the effective theme.
void visuals_setup(ui::framework::Context& ctx, settings::ThemeMode mode);
// Re-applies the style when the effective theme changed (a System preference following the desktop).
void visuals_refresh(ui::framework::Context& ctx);
// The spacing values of the program's layout.
void text_styles(ImGuiStyle& style);
// The toolkit style of one theme.
ImGuiStyle visual_style(bool dark);

}  // namespace zorvane::theme
