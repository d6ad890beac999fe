#pragma once
// Time-based animations kept in the context's per-run memory: a value that runs linearly toward its target on the
// toolkit's input clock.
#include <imgui.h>

#include "app/ui/framework/context.hpp"

namespace zorvane::ui::framework {

// 0 to 1 toward `target` over `duration` seconds of input time; a first call starts at the target. Asks for a
// repaint while the value is on its way.
float animate_bool(Context& ctx, ImGuiID id, bool target, float duration);

}  // namespace zorvane::ui::framework
