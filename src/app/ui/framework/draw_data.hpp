#pragma once
// The toolkit's draw lists as the renderer's clipped primitives. The primitives point into the draw data, which
// must live until they are painted.
#include <imgui.h>

#include <vector>

#include "renderer/renderer.hpp"

namespace zorvane::ui::framework {

std::vector<renderer::ClippedPrimitive> clipped_primitives(const ImDrawData& data);

}  // namespace zorvane::ui::framework
