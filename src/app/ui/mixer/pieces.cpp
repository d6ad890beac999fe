#include "app/ui/mixer/pieces.hpp"

#include <algorithm>
#include <cmath>

#include "app/ui/describe.hpp"
#include "app/ui/theme/fonts.hpp"

namespace zorvane::ui::mixer {

theme::Color32 shade(theme::Color32 fill, bool hovered, bool pressed) {
  const float factor = pressed ? 0.85f : hovered ? 1.12f : 1.0f;
  const auto channel = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(255.0f, std::round(static_cast<float>(v) * factor)));
  };
  return {channel(fill.r), channel(fill.g), channel(fill.b), fill.a};
}

bool icon_button(const ImRect& rect, std::string_view text, std::uint32_t glyph, bool has_glyph,
                 std::uint32_t fill_design, std::uint32_t ink_design) {
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  ImGui::ItemSize(rect);
  Response r;
  r.id = id;
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = layout_enabled();
  if (ImGui::ItemAdd(rect, id)) {
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
    r.hovered = hovered;
    r.pressed = held;
    r.focused = ImGui::IsItemFocused();
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, r.enabled, std::nullopt, std::nullopt, std::string(text)};
  });
  const auto palette = theme::Palette::current();
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rect.Min, rect.Max, shade(palette.resolve(fill_design), r.hovered, r.pressed).packed(), 4);
  const ImU32 ink = palette.resolve(ink_design).packed();
  const float size = 13;
  ImFont* f = theme::font(theme::Family::Proportional, size);
  if (f == nullptr) f = ImGui::GetFont();
  std::string shown(text);
  if (has_glyph) {
    char utf8[8] = {};
    ImTextCharToUtf8(utf8, static_cast<unsigned int>(glyph));
    shown = utf8;
    if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  dl->AddText(f, size,
              ImVec2(std::round((rect.Min.x + rect.Max.x - extent.x) / 2),
                     std::round((rect.Min.y + rect.Max.y - extent.y) / 2)),
              ink, shown.data(), shown.data() + shown.size());
  if (r.hovered || r.focused) dl->AddRect(rect.Min, rect.Max, ink, 4, 0, 1);
  return r.clicked;
}

void clear_app_list(std::vector<std::string>& list, const std::set<std::string>& known,
                    std::set<std::string>& removed) {
  for (const auto& key : list) {
    if (!known.contains(key)) removed.insert(key);
  }
  std::erase_if(list, [&](const std::string& key) { return removed.contains(key); });
}

}  // namespace zorvane::ui::mixer
