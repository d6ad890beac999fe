#include "app/ui/scope.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/widgets.hpp"

namespace zorvane::ui {

namespace {

void push_salt(const IdSalt& salt) {
  std::visit(
      [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          ImGui::PushID(value.data(), value.data() + value.size());
        } else {
          // Numbers are hashed as their bytes, so 7 as a byte and 7 as a 64-bit id name different areas.
          const ImGuiID seed = ImGui::GetID("");
          ImGui::PushOverrideID(ImHashData(&value, sizeof value, seed));
        }
      },
      salt);
}

}  // namespace

Response child_scope_run(const ScopeDescription& scope, const std::function<void()>& content) {
  if (scope.salt) push_salt(*scope.salt);
  if (scope.disabled) ImGui::BeginDisabled(true);
  if (scope.max_width) {
    const float width = std::min(*scope.max_width, ImGui::GetContentRegionAvail().x);
    ImGui::PushItemWidth(width);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  }
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  if (scope.max_width) {
    ImGui::PopTextWrapPos();
    ImGui::PopItemWidth();
  }
  Response response;
  response.id = ImGui::GetItemID();
  response.min = ImGui::GetItemRectMin();
  response.max = ImGui::GetItemRectMax();
  response.hovered = ImGui::IsItemHovered();
  response.enabled = layout_enabled();
  if (scope.disabled) ImGui::EndDisabled();
  if (scope.salt) ImGui::PopID();
  return response;
}

Response enabled_toggle_scope(bool enabled, bool& on) {
  Response inner;
  Response outer = child_scope(ScopeDescription{std::nullopt, std::nullopt, !enabled},
                               [&] { inner = theme::widgets::toggle_switch(on); });
  outer.clicked = inner.clicked;
  outer.changed = inner.changed;
  outer.focused = inner.focused;
  outer.enabled = inner.enabled;
  return outer;
}

}  // namespace zorvane::ui
