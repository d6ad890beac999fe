#pragma once
// The toolkit's draw lists as the renderer's clipped primitives. The primitives point into the draw data, which
// must live until they are painted.
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

#include "renderer/renderer.hpp"

namespace zorvane::ui::framework {

std::vector<renderer::ClippedPrimitive> clipped_primitives(const ImDrawData& data);

struct Context;
// Adds a paint callback over `rect` (points) to the draw list; the context keeps it alive until it is painted.
void add_paint_callback(Context& ctx, ImDrawList* list, const ImRect& rect,
                        std::shared_ptr<renderer::PaintCallback> callback);

}  // namespace zorvane::ui::framework
