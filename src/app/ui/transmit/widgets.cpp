// Drawing pieces of the transmit form.
#include "app/ui/transmit/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/describe.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::transmit {

void text(std::string_view text, float size, theme::Slot colour, bool strong, bool monospace) {
  transmit::text(text, size, theme::Palette::current().*colour, strong, monospace);
}

void text(std::string_view text, float size, theme::Color32 colour, bool strong, bool monospace) {
  if (text.empty()) return;
  const auto family = monospace ? theme::Family::Monospace
                      : strong  ? theme::Family::InterSemiBold
                                : theme::Family::Proportional;
  theme::widgets::label(text, theme::TextStyle{size, family}, colour, true);
}

void text_centred(ImDrawList* dl, std::string_view text, float size, ImVec2 centre, theme::Color32 colour) {
  ImFont* f = theme::font(theme::Family::Proportional, size);
  if (f == nullptr) f = ImGui::GetFont();
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  dl->AddText(f, size, ImVec2(std::round(centre.x - extent.x / 2), std::round(centre.y - extent.y / 2)),
              colour.packed(), text.data(), text.data() + text.size());
}

void hover(std::string_view text) {
  if (text.empty()) return;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

float combo_width() {
  return std::min(ImGui::GetContentRegionAvail().x, 154.0f);
}

void form_row(std::string_view label, std::string_view hover_text, float control_width,
              const std::function<void()>& control) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float label_w = std::min(0.44f * avail, 212.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::BeginGroup();
  theme::widgets::row_label(label, theme::TextStyle{13, theme::Family::Proportional}, theme::Palette::current().text,
                            28);
  hover(hover_text);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + std::max(avail - control_width, label_w), origin.y + 1));
  ImGui::BeginGroup();
  control();
  ImGui::EndGroup();
  hover(hover_text);
  ImGui::EndGroup();
  const float bottom = std::max(origin.y + 30, ImGui::GetItemRectMax().y);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
}

void combo(std::string_view id, const std::string& text, float width, std::string_view hover_text,
           const std::function<void()>& items) {
  ImGui::PushOverrideID(ImHashStr(id.data(), id.size()));
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, (28 - ImGui::GetFontSize()) / 2));
  const bool open = ImGui::BeginCombo("##combo", text.c_str(), ImGuiComboFlags_None);
  ImGui::PopStyleVar();
  Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.clicked = ImGui::IsItemClicked();
  r.enabled = layout_enabled();
  if (!open) hover(hover_text);
  if (open) {
    items();
    ImGui::EndCombo();
  }
  ImGui::PopID();
  describe_control(r, [&] { return ControlDescription{ControlRole::ComboBox, r.enabled, open, std::nullopt, text}; });
}

bool selectable(std::string_view label, bool selected, std::string_view hover_text, bool enabled) {
  const std::string text(label);
  const bool clicked =
      ImGui::Selectable(text.c_str(), selected, enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled);
  Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.clicked = clicked;
  r.enabled = enabled && layout_enabled();
  hover(hover_text);
  describe_control(r, [&] { return ControlDescription{ControlRole::Selectable, r.enabled, selected, std::nullopt, text}; });
  return clicked;
}

bool selectable_button(const std::string& label, bool selected, std::string_view hover_text, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Header, theme::Palette::current().accent.vec4());
  const bool clicked = ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_None, size);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.clicked = clicked;
  r.enabled = layout_enabled();
  hover(hover_text);
  describe_control(r, [&] { return ControlDescription{ControlRole::Button, r.enabled, selected, std::nullopt, label}; });
  return clicked;
}

bool toggle_row(std::string_view label, std::string_view hover_text, bool enabled, bool& on) {
  bool changed = false;
  form_row(label, hover_text, 36, [&] {
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::BeginDisabled(!enabled);
    Response r = theme::widgets::toggle_switch(on);
    ImGui::EndDisabled();
    changed = r.changed;
    r.enabled = enabled && layout_enabled();
    describe_control(r, [&] {
      return ControlDescription{ControlRole::CheckBox, r.enabled, on, std::nullopt, std::string(label)};
    });
  });
  return changed;
}

Response icon_button_here(std::string_view icon, std::string_view hover_text, std::string_view label,
                          std::uint32_t design, bool enabled, ImVec2 size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(size);
  return icon_button_at(min, icon, hover_text, label, design, enabled, size);
}

Response icon_button_at(ImVec2 min, std::string_view icon, std::string_view hover_text, std::string_view label,
                        std::uint32_t design, bool enabled, ImVec2 size) {
  const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
  return theme::icon_button(rect, rect, icon, hover_text, label, design, enabled, theme::IconButtonMode::Plain, false);
}

std::optional<double> bitrate_field(float mbps, float width) {
  auto* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID("##bitrate");
  auto* ctx = framework::Context::current();
  const ImGuiID want_text = ImHashStr("bitrate-typing", 0, id);
  // A click released without dragging asks for text input, which the drag field starts on the next frame.
  if (ctx != nullptr && ctx->memory.get_temp<bool>(want_text) != nullptr) {
    ctx->memory.remove_temp<bool>(want_text);
    GImGui->NavActivateInputId = id;
  }
  const bool typing_before = ImGui::TempInputIsActive(id);
  float v = mbps;
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, (28 - ImGui::GetFontSize()) / 2));
  const bool changed = ImGui::DragFloat("##bitrate", &v, 1.0f, 1.0f, 100.0f, "%g Mb/s", ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopStyleVar();
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  if (!typing_before && ImGui::IsItemDeactivated() && !ImGui::TempInputIsActive(id) &&
      ImGui::GetIO().MouseDragMaxDistanceSqr[0] < threshold * threshold && ctx != nullptr) {
    ctx->memory.insert_temp(want_text, true);
    ctx->repaint->request();
  }
  Response r;
  r.id = id;
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.changed = changed;
  r.enabled = layout_enabled();
  describe_control(r, [&] {
    return ControlDescription{ControlRole::SpinValue, r.enabled, std::nullopt, static_cast<double>(v),
                              std::string("Taxa de bits (Mb/s)")};
  });
  if (!changed) return std::nullopt;
  return static_cast<double>(v);
}

}  // namespace zorvane::ui::transmit
