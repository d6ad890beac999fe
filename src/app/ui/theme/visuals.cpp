#include "app/ui/theme/visuals.hpp"

#include "app/ui/theme/palette.hpp"

namespace zorvane::theme {

namespace {
// Which theme's style the context holds now.
struct Applied {
  bool dark = true;
};
constexpr ImGuiID kAppliedKey = 0x7a5e7e01;
}  // namespace

bool effective_dark() {
  auto* ctx = ui::framework::Context::current();
  return ctx == nullptr || ctx->dark_theme();
}

void text_styles(ImGuiStyle& style) {
  style.ItemSpacing = ImVec2(8, 8);
  style.WindowPadding = ImVec2(24, 24);
  style.FramePadding = ImVec2(12, 6);
  style.PopupRounding = 8;
  style.IndentSpacing = 16;
  style.TouchExtraPadding = ImVec2(0, 0);
}

ImGuiStyle visual_style(bool dark) {
  const Palette& p = dark ? Palette::DARK : Palette::LIGHT;
  ImGuiStyle style;
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  auto* col = style.Colors;
  col[ImGuiCol_Text] = p.text.vec4();
  col[ImGuiCol_TextDisabled] = p.text_muted.vec4();
  col[ImGuiCol_WindowBg] = p.surface_raised.vec4();
  col[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_PopupBg] = p.surface_raised.vec4();
  col[ImGuiCol_MenuBarBg] = p.surface.vec4();
  col[ImGuiCol_Border] = p.border.vec4();
  col[ImGuiCol_FrameBg] = p.inset.vec4();
  col[ImGuiCol_FrameBgHovered] = p.inset.vec4();
  col[ImGuiCol_FrameBgActive] = p.inset.vec4();
  col[ImGuiCol_TableRowBgAlt] = p.surface_hover.vec4();
  col[ImGuiCol_TextSelectedBg] = p.accent_tint.vec4();
  col[ImGuiCol_NavHighlight] = p.accent.vec4();
  col[ImGuiCol_Button] = p.surface_raised.vec4();
  col[ImGuiCol_ButtonHovered] = p.surface_hover.vec4();
  col[ImGuiCol_ButtonActive] = p.accent_tint.vec4();
  col[ImGuiCol_Header] = p.accent_tint.vec4();
  col[ImGuiCol_HeaderHovered] = p.surface_hover.vec4();
  col[ImGuiCol_HeaderActive] = p.accent_tint.vec4();
  col[ImGuiCol_CheckMark] = p.text.vec4();
  col[ImGuiCol_SliderGrab] = p.accent.vec4();
  col[ImGuiCol_SliderGrabActive] = p.accent_pressed.vec4();
  col[ImGuiCol_Separator] = p.border.vec4();
  col[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_ScrollbarGrab] = p.surface_hover.vec4();
  col[ImGuiCol_ScrollbarGrabHovered] = p.border_strong.vec4();
  col[ImGuiCol_ScrollbarGrabActive] = p.border_strong.vec4();
  col[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, dark ? 0.55f : 0.35f);
  style.WindowRounding = 12;
  style.WindowBorderSize = 1;
  style.ChildRounding = 8;
  style.FrameRounding = 8;
  style.GrabRounding = 8;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 1;
  style.ScrollbarRounding = 8;
  text_styles(style);
  return style;
}

void visuals_setup(ui::framework::Context& ctx, settings::ThemeMode mode) {
  ctx.theme_preference = mode == settings::ThemeMode::Light    ? ui::framework::ThemePreference::Light
                         : mode == settings::ThemeMode::System ? ui::framework::ThemePreference::System
                                                               : ui::framework::ThemePreference::Dark;
  auto* previous = ImGui::GetCurrentContext();
  ctx.make_current();
  const bool dark = ctx.dark_theme();
  ImGui::GetStyle() = visual_style(dark);
  ctx.memory.insert_temp(kAppliedKey, Applied{dark});
  ImGui::GetIO().FontAllowUserScaling = false;
  ImGui::SetCurrentContext(previous != nullptr ? previous : ctx.imgui);
}

void visuals_refresh(ui::framework::Context& ctx) {
  const bool dark = ctx.dark_theme();
  const auto* applied = ctx.memory.get_temp<Applied>(kAppliedKey);
  if (applied != nullptr && applied->dark == dark) return;
  ImGui::GetStyle() = visual_style(dark);
  ctx.memory.insert_temp(kAppliedKey, Applied{dark});
}

}  // namespace zorvane::theme
