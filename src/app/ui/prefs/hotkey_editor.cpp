// The inline hotkey editor of the three editable slots and the message line under their rows.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/ui/app.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::prefs {

namespace {
namespace w = theme::widgets;
using theme::Palette;

constexpr std::string_view kWaylandNote =
    "Atalhos globais indisponíveis no Wayland: use uma sessão X11 ou os botões do app.";
}  // namespace

void reset_hotkey_input(App& app, std::uint8_t slot) {
  app.hotkey_entries[slot] = app.hotkey_text(slot);
  app.hotkey_status[slot].reset();
}

void hotkey_editor(App& app, framework::Context& ctx, std::uint8_t slot, std::string_view field_label) {
  (void)ctx;
  if (app.prefs_window.hotkey_editing != slot) {
    const std::string current = app.hotkey_text(slot);
    w::keycaps(current);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", current.c_str());
    ImGui::SameLine();
    if (w::button(w::ButtonVariant::Secondary, true, "Alterar").clicked) {
      reset_hotkey_input(app, slot);
      app.prefs_window.hotkey_editing = slot;
    }
    return;
  }
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p.inset.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border_strong.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  ImGui::SetNextItemWidth(160);
  Response field;
  field.changed = ImGui::InputText("##hotkey-input", &app.hotkey_entries[slot]);
  field.id = ImGui::GetItemID();
  field.min = ImGui::GetItemRectMin();
  field.max = ImGui::GetItemRectMax();
  field.enabled = layout_enabled();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  describe_control(field, [&] {
    return ControlDescription{ControlRole::TextInput, field.enabled, std::nullopt, std::nullopt,
                              std::string(field_label)};
  });
  ImGui::SameLine();
  const bool apply = w::button(w::ButtonVariant::Secondary, true, "Aplicar").clicked;
  ImGui::SameLine();
  const bool cancel = w::button(w::ButtonVariant::Ghost, true, "Cancelar").clicked;
  if (apply) {
    app.apply_hotkey(slot);
    // A refusal keeps the editor open, so its message shows under the row.
    if (!app.hotkey_status[slot]) app.prefs_window.hotkey_editing.reset();
  } else if (cancel) {
    reset_hotkey_input(app, slot);
    app.prefs_window.hotkey_editing.reset();
  }
}

void hotkey_message_line(App& app, std::uint8_t slot) {
  const Palette p = Palette::current();
  std::optional<std::string_view> message;
  if (!app.hotkeys_backend_enabled()) {
    message = kWaylandNote;
  } else if (app.prefs_window.hotkey_editing == slot && app.hotkey_status[slot]) {
    message = *app.hotkey_status[slot];
  }
  if (!message) return;
  w::label(*message, theme::TextStyle{12, theme::Family::Proportional}, p.warning);
  ImGui::Dummy(ImVec2(0, 8));
}

}  // namespace zorvane::ui::prefs
