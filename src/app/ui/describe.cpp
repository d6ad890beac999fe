#include "app/ui/describe.hpp"

#include <imgui_internal.h>

#include "app/ui/framework/context.hpp"

namespace zorvane::ui {

bool layout_enabled() {
  return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

void describe_control(const Response& response, const std::function<ControlDescription()>& build) {
  auto* ctx = framework::Context::current();
  if (ctx == nullptr || !ctx->access.enabled()) return;
  auto description = build();
  std::optional<ControlEventKind> event;
  if (response.clicked) {
    event = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ? ControlEventKind::DoubleClicked
                                                               : ControlEventKind::Clicked;
  } else if (response.gained_focus) {
    event = ControlEventKind::FocusGained;
  } else if (response.changed) {
    event = ControlEventKind::ValueChanged;
  }
  if (event) ctx->access.add_event(ControlEvent{*event, description});
  ctx->access.add_node(AccessNode{response.id, std::move(description), response.min, response.max});
}

float text_width(ImFont* font, float size, std::string_view text) {
  if (font == nullptr) font = ImGui::GetFont();
  if (font == nullptr) return 0;
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace zorvane::ui
