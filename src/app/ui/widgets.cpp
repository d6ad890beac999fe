#include "app/ui/widgets.hpp"

#include <SDL2/SDL_scancode.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/cursors.hpp"
#include "app/ui/theme/colours.hpp"

namespace zorvane::theme::widgets {

namespace {

ImU32 col(Color32 c) {
  return c.packed();
}

// Allocates `size` at the cursor with click and keyboard sensing under `id`.
ui::Response interact(ImGuiID id, ImVec2 size, bool sense_click = true) {
  ui::Response r;
  r.id = id;
  r.enabled = ui::layout_enabled();
  auto* window = ImGui::GetCurrentWindow();
  const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  r.min = bb.Min;
  r.max = bb.Max;
  if (!ImGui::ItemAdd(bb, sense_click ? id : 0)) return r;
  r.hovered = ImGui::IsItemHovered();
  if (sense_click) {
    bool hovered = false;
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.pressed = held;
    r.hovered = hovered;
    r.focused = ImGui::IsItemFocused();
    r.gained_focus = r.focused && GImGui->NavJustMovedToId == id;
  }
  return r;
}

void text_at(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, Color32 colour, std::string_view text,
             float wrap = 0.0f) {
  if (font == nullptr) font = ImGui::GetFont();
  dl->AddText(font, size, pos, col(colour), text.data(), text.data() + text.size(), wrap);
}

void text_centred(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, Color32 colour,
                  std::string_view text) {
  const float w = ui::text_width(font, size, text);
  const ImVec2 pos(std::round((min.x + max.x - w) / 2), std::round((min.y + max.y - size) / 2));
  text_at(dl, font, size, pos, colour, text);
}

}  // namespace

ImVec2 button_size(bool compact, std::string_view label) {
  const auto style = compact ? text_style(Style::CaptionStrong) : text_style(Style::Button);
  ImFont* f = font(style.family, style.size);
  const float w = f != nullptr ? ui::text_width(f, style.size, label) : ui::text_width(nullptr, 14, label);
  return compact ? ImVec2(w + 16 + 8, 28) : ImVec2(w + 24 + 8, 32);
}

ui::Response button(ButtonVariant variant, bool compact, std::string_view label) {
  const auto size = button_size(compact, label);
  return button_body(variant, compact, label, size.x, size.y);
}

ui::Response button_body(ButtonVariant variant, bool compact, std::string_view label, float width, float height) {
  const Palette p = Palette::current();
  const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  auto r = interact(id, ImVec2(width, height));
  if (ImGui::IsItemVisible()) {
    Color32 fill{0, 0, 0, 0};
    std::optional<Color32> outline;
    Color32 ink = p.text;
    switch (variant) {
      case ButtonVariant::Primary:
        fill = p.accent;
        ink = p.on_accent;
        break;
      case ButtonVariant::Secondary:
        fill = p.surface_raised;
        outline = p.border_strong;
        break;
      default:
        break;
    }
    if (!r.enabled) {
      fill = p.surface_hover;
      ink = p.text_faint;
    } else if (r.pressed) {
      fill = variant == ButtonVariant::Primary ? p.accent_pressed : p.accent_tint;
    } else if (r.hovered) {
      fill = variant == ButtonVariant::Primary ? p.accent_hover : p.surface_hover;
    }
    auto* dl = ImGui::GetWindowDrawList();
    if (fill.a != 0) dl->AddRectFilled(r.min, r.max, col(fill), 8);
    if (outline)
      dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f), col(*outline), 8, 0,
                  1);
    const auto style = compact ? text_style(Style::CaptionStrong) : text_style(Style::Button);
    text_centred(dl, font(style.family, style.size), style.size, r.min, r.max, ink, label);
  }
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Button, r.enabled, std::nullopt, std::nullopt, std::string(label)};
  });
  return r;
}

bool option_chip_impl(bool selected, std::string_view label) {
  const Palette p = Palette::current();
  const auto style = selected ? text_style(Style::CaptionStrong) : text_style(Style::Small);
  ImFont* f = font(style.family, style.size);
  const float w = ui::text_width(f, style.size, label) + 20;
  const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  auto r = interact(id, ImVec2(w, 28));
  Color32 fill = p.surface;
  Color32 outline = p.border;
  Color32 ink = p.text_muted;
  if (r.enabled && selected) {
    fill = p.primary_tint;
    outline = p.primary;
    ink = p.text;
  } else if (r.enabled && r.hovered) {
    fill = p.surface_hover;
  } else if (!r.enabled) {
    fill = selected ? p.surface_hover : Color32{0, 0, 0, 0};
    ink = p.text_faint;
  }
  auto* dl = ImGui::GetWindowDrawList();
  if (fill.a != 0) dl->AddRectFilled(r.min, r.max, col(fill), 8);
  dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f), col(outline), 8, 0, 1);
  text_centred(dl, f, style.size, r.min, r.max, ink, label);
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Selectable, r.enabled, selected, std::nullopt, std::string(label)};
  });
  return r.clicked;
}

ui::Response toggle_switch(bool& on) {
  const Palette p = Palette::current();
  const ImGuiID id = ImGui::GetID(&on);
  auto r = interact(id, ImVec2(36, 20));
  if (r.clicked) {
    on = !on;
    r.changed = true;
    ImGui::MarkItemEdited(id);
  }
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::CheckBox, r.enabled, on, std::nullopt, std::string()};
  });
  // The knob eases to its side over the style's animation time.
  auto* ctx = ui::framework::Context::current();
  float t = on ? 1.0f : 0.0f;
  if (ctx != nullptr) {
    struct Anim {
      float t;
    };
    const auto* prev = ctx->memory.get_temp<Anim>(id);
    float from = prev != nullptr ? prev->t : t;
    const float step = ImGui::GetIO().DeltaTime / 0.083f;
    from = on ? std::min(1.0f, from + step) : std::max(0.0f, from - step);
    ctx->memory.insert_temp(id, Anim{from});
    t = from;
    if (t != (on ? 1.0f : 0.0f)) ctx->repaint->request();
  }
  Color32 track = on ? p.accent : p.border_strong;
  if (!r.enabled) {
    track = p.surface_hover;
  } else if (r.pressed) {
    track = on ? p.accent_pressed : p.text_muted;
  } else if (r.hovered) {
    track = on ? p.accent_hover : p.text_muted;
  }
  if (r.enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.min, r.max, col(track), 10);
  if (r.focused) {
    dl->AddRect(ImVec2(r.min.x - 3, r.min.y - 3), ImVec2(r.max.x + 3, r.max.y + 3), col(p.accent), 13, 0, 2);
  }
  const float x = (1 - t) * (r.min.x + 10) + t * (r.max.x - 10);
  dl->AddCircleFilled(ImVec2(x, (r.min.y + r.max.y) / 2), 8, col(r.enabled ? theme::fixed::kKnob : p.text_faint));
  return r;
}

ui::Response slider(float& value, Color32 track, Color32 fill, float width) {
  const float entry = value;
  auto r = interact(ImGui::GetID(&value), ImVec2(width, 20));
  auto* ctx = ui::framework::Context::current();
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  if ((r.pressed || r.clicked) && ImGui::IsMousePosValid(&pointer)) {
    value = std::clamp((pointer.x - r.min.x) / width, 0.0f, 1.0f);
  }
  if (r.focused && ctx != nullptr) {
    if (ctx->key_pressed(SDL_SCANCODE_RIGHT)) value = std::clamp(value + 0.05f, 0.0f, 1.0f);
    if (ctx->key_pressed(SDL_SCANCODE_LEFT)) value = std::clamp(value - 0.05f, 0.0f, 1.0f);
  }
  r.changed = value != entry;
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Slider, true, std::nullopt, static_cast<double>(value) * 100,
                                  std::string("Volume da transmissão")};
  });
  if (ImGui::IsItemVisible()) {
    auto* dl = ImGui::GetWindowDrawList();
    const float cy = (r.min.y + r.max.y) / 2;
    const float x = r.min.x + width * value;
    dl->AddRectFilled(ImVec2(r.min.x, cy - 3), ImVec2(r.max.x, cy + 3), col(track), 3);
    dl->AddRectFilled(ImVec2(r.min.x, cy - 3), ImVec2(x, cy + 3), col(fill), 3);
    dl->AddCircleFilled(ImVec2(x, cy), 6, col(theme::fixed::kKnob), 24);
  }
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

void keycaps(std::string_view combination) {
  const Palette p = Palette::current();
  ImFont* f = font(Family::Monospace, 11);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto plus = combination.find('+', start);
    parts.push_back(combination.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::vector<float> widths;
  float total = 4.0f * static_cast<float>(parts.size() - 1);
  for (const auto part : parts) {
    widths.push_back(std::max(ui::text_width(f, 11, part) + 12, 24.0f));
    total += widths.back();
  }
  auto r = interact(ImGui::GetID("keycaps"), ImVec2(total, 24), false);
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, std::string(combination)};
  });
  if (!ImGui::IsItemVisible()) return;
  auto* dl = ImGui::GetWindowDrawList();
  float x = r.min.x;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ImVec2 outer_min(x, r.min.y), outer_max(x + widths[i], r.min.y + 24);
    const ImVec2 inner_min(outer_min.x + 1, outer_min.y + 1), inner_max(outer_max.x - 1, outer_max.y - 2);
    dl->AddRectFilled(outer_min, outer_max, col(p.border_strong), 6);
    dl->AddRectFilled(inner_min, inner_max, col(p.inset), 5);
    text_centred(dl, f, 11, inner_min, inner_max, p.text, parts[i]);
    x += widths[i] + 4;
  }
}

ui::Response labelled_field(std::string_view caption, std::string& text, std::string_view message, FieldState state,
                            bool masked) {
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  ImGui::BeginGroup();
  label(caption, text_style(Style::CaptionStrong), state == FieldState::Disabled ? p.text_faint : p.text_muted, false);
  const auto body = text_style(Style::Body);
  ImFont* f = font(body.family, body.size);
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float height = body.size + 6 + 6 + 4;
  const ImVec2 max(min.x + avail, min.y + height);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, col(state == FieldState::Disabled ? p.surface : p.inset), 8);
  dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
              col(state == FieldState::Error ? p.error : p.border_strong), 8, 0, 1);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 10, min.y + 6));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::fixed::kClear.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme::fixed::kClear.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, theme::fixed::kClear.vec4());
  if (f != nullptr) ImGui::PushFont(f);
  if (state == FieldState::Disabled) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(avail - 20);
  const std::string id = "##" + std::string(caption);
  ui::Response r;
  r.changed = ImGui::InputText(id.c_str(), &text, masked ? ImGuiInputTextFlags_Password : 0);
  r.id = ImGui::GetItemID();
  r.min = min;
  r.max = max;
  r.enabled = ui::layout_enabled();
  r.focused = ImGui::IsItemActive();
  r.gained_focus = ImGui::IsItemActivated();
  r.lost_focus = ImGui::IsItemDeactivated();
  r.hovered = ImGui::IsItemHovered();
  if (state == FieldState::Disabled) ImGui::EndDisabled();
  if (f != nullptr) ImGui::PopFont();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(avail, 0));
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::TextInput, r.enabled, std::nullopt, std::nullopt,
                                  std::string(caption)};
  });
  if (!message.empty()) {
    label(message, text_style(Style::Small), state == FieldState::Error ? p.error : p.text_muted);
  }
  // The spacing after the field is the caller's.
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  return r;
}

ui::Response label(std::string_view text, TextStyle style, Color32 colour, bool wrap) {
  ImFont* f = font(style.family, style.size);
  if (f == nullptr) f = ImGui::GetFont();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float wrap_width = wrap ? std::max(avail, 1.0f) : 0.0f;
  const ImVec2 size = f->CalcTextSizeA(style.size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  auto r = interact(id, ImVec2(std::ceil(size.x), std::max(size.y, style.size)), false);
  text_at(ImGui::GetWindowDrawList(), f, style.size, r.min, r.enabled ? colour : Palette::current().text_faint, text,
          wrap_width);
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
  return r;
}

ui::Response row_label(std::string_view text, TextStyle style, Color32 colour, float height) {
  ImFont* f = font(style.family, style.size);
  const float w = ui::text_width(f, style.size, text);
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  auto r = interact(id, ImVec2(std::ceil(w), height), false);
  text_at(ImGui::GetWindowDrawList(), f, style.size, ImVec2(r.min.x, std::round(r.min.y + (height - style.size) / 2)),
          colour, text);
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
  return r;
}

ui::Response title(std::string_view text) {
  return label(text, text_style(Style::Title), Palette::current().text);
}

ui::Response caption_strong(std::string_view text) {
  return label(text, text_style(Style::CaptionStrong), Palette::current().text_muted);
}

ui::Response muted_label(std::string_view text) {
  return label(text, text_style(Style::Small), Palette::current().text_muted);
}

std::string initial_upper(std::string_view name) {
  if (name.empty()) return {};
  // Decoded and encoded here, and upper-cased with the UTF-8 table whatever the process locale is (the program
  // never sets one, and the "C" table knows only ASCII).
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = bytes[0] < 0x80 ? 1 : bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : bytes[0] >= 0xC0 ? 2 : 1;
  if (n > name.size()) return std::string(name.substr(0, 1));
  char32_t cp = n == 1 ? bytes[0] : bytes[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return std::string(name.substr(0, 1));
    cp = cp << 6 | (bytes[i] & 0x3F);
  }
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const char32_t up = utf8 != static_cast<locale_t>(nullptr)
                          ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8))
                          : static_cast<char32_t>(std::towupper(static_cast<wint_t>(cp)));
  std::string out;
  if (up < 0x80) {
    out += static_cast<char>(up);
  } else if (up < 0x800) {
    out += static_cast<char>(0xC0 | (up >> 6));
    out += static_cast<char>(0x80 | (up & 0x3F));
  } else if (up < 0x10000) {
    out += static_cast<char>(0xE0 | (up >> 12));
    out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (up & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (up >> 18));
    out += static_cast<char>(0x80 | ((up >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (up & 0x3F));
  }
  return out;
}

ui::Response avatar(std::string_view name, float size) {
  const Palette p = Palette::current();
  const ImGuiID id = ImGui::GetID("avatar");
  auto r = interact(id, ImVec2(size, size), false);
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  dl->AddCircleFilled(c, size / 2, col(p.accent_tint), 32);
  const float text_size = size < 32 ? 11.0f : 14.0f;
  text_centred(dl, font(Family::InterSemiBold, text_size), text_size, r.min, r.max, p.text, initial_upper(name));
  return r;
}

std::pair<Color32, Color32> badge_colours(const Palette& p, BadgeTone tone) {
  switch (tone) {
    case 0:
      return {p.danger, p.on_accent};
    case 1:
      return {p.success_tint, p.text};
    case 3:
      return {p.accent_tint, p.text};
    case 6: {
      // Blended in 8-bit gamma space, alpha included.
      const auto mix = [](std::uint8_t base, std::uint8_t toward) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(base * 0.82 + toward * 0.18), 0L, 255L));
      };
      const Color32 b = p.background, w = p.warning;
      return {Color32{mix(b.r, w.r), mix(b.g, w.g), mix(b.b, w.b), mix(b.a, w.a)}, p.warning};
    }
    case 7:
      return {p.accent_tint, p.accent_text};
    default:
      return {p.surface_hover, p.text_muted};
  }
}

ui::Response badge(BadgeTone tone, std::string_view text, float row_height) {
  const auto [fill, ink] = badge_colours(Palette::current(), tone);
  const auto style = text_style(Style::CaptionStrong);
  ImFont* f = font(style.family, style.size);
  const float text_w = ui::text_width(f, style.size, text);
  const float dot = tone == 0 ? 6.0f + 4.0f : 0.0f;
  const float inner_h = std::max(row_height, style.size);
  auto r = interact(ImGui::GetID("badge"), ImVec2(6 + dot + text_w + 6, 2 + inner_h + 2), false);
  if (!ImGui::IsItemVisible()) return r;
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.min, r.max, col(fill), 4);
  const float cy = (r.min.y + r.max.y) / 2;
  if (tone == 0) dl->AddCircleFilled(ImVec2(r.min.x + 6 + 3, cy), 3, col(ink), 12);
  text_at(dl, f, style.size, ImVec2(r.min.x + 6 + dot, std::round(cy - style.size / 2)), ink, text);
  return r;
}

ui::Response info_badge(std::string_view hover_text) {
  const Palette p = Palette::current();
  auto r = interact(ImGui::GetID("info-badge"), ImVec2(18, 18), false);
  r.enabled = true;
  ui::describe_control(r, [] {
    return ui::ControlDescription{ui::ControlRole::Other, true, std::nullopt, std::nullopt,
                                  std::string("Mais informações")};
  });
  if (ImGui::IsItemVisible()) {
    auto* dl = ImGui::GetWindowDrawList();
    const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    dl->AddCircle(c, 8.5f, col(p.border_strong), 32, 1.0f);
    text_centred(dl, font(Family::InterSemiBold, 11), 11, r.min, r.max, p.text_muted, "i");
  }
  if (r.hovered) {
    ImGui::SetMouseCursor(ui::framework::kHelpCursor);
    ImGui::SetTooltip("%.*s", static_cast<int>(hover_text.size()), hover_text.data());
  }
  return r;
}

void brand_mark(ImTextureID logo, const Palette& palette, float size) {
  if (logo != nullptr) {
    ImGui::Image(logo, ImVec2(size, size));
    return;
  }
  const ImGuiID id = ImGui::GetID("brand-mark");
  auto r = interact(id, ImVec2(size, size), false);
  auto* dl = ImGui::GetWindowDrawList();
  const float radius = std::floor(std::clamp(0.3f * size, 0.0f, 255.0f));
  dl->AddRectFilled(r.min, r.max, col(palette.primary), radius);
  text_centred(dl, font(Family::InterSemiBold, size / 2), size / 2, r.min, r.max, palette.on_accent, "Z");
}

ui::Response callout(CalloutTone tone, std::string_view text) {
  const Palette p = Palette::current();
  const Color32 bar = tone == CalloutTone::Success   ? p.success_text
                      : tone == CalloutTone::Warning ? p.warning
                      : tone == CalloutTone::Error   ? p.error
                                                     : p.primary;
  auto* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 10));
  ImGui::BeginGroup();
  const ImVec2 bar_min = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(bar_min, ImVec2(bar_min.x + 4, bar_min.y + 20), col(bar), 2);
  ImGui::Dummy(ImVec2(4, 20));
  ImGui::SameLine(0, 10);
  label(text, text_style(Style::Body), p.text, true);
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 max(start.x + avail, inner_max.y + 10);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, max, col(p.surface_raised), 8);
  dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), col(p.border), 8, 0, 1);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(start);
  ui::Response r =
      interact(ImGui::GetID(text.data(), text.data() + text.size()), ImVec2(avail, max.y - start.y), false);
  return r;
}

namespace {

constexpr float kEmptyMark = 40;
constexpr float kEmptySpacing = 8;

// The lines of `text` wrapped at `width`, as the toolkit breaks them.
std::vector<std::string_view> wrapped_lines(ImFont* f, float size, std::string_view text, float width) {
  std::vector<std::string_view> lines;
  const char* s = text.data();
  const char* end = text.data() + text.size();
  while (s < end) {
    const char* cut = f->CalcWordWrapPositionA(size / f->FontSize, s, end, std::max(width, 1.0f));
    if (cut == s) cut = s + 1;
    const char* line_end = cut;
    while (line_end > s && (line_end[-1] == ' ' || line_end[-1] == '\n'))
      --line_end;
    lines.emplace_back(s, static_cast<std::size_t>(line_end - s));
    s = cut;
    while (s < end && (*s == ' ' || *s == '\n'))
      ++s;
  }
  return lines;
}

ImFont* style_font(const TextStyle& style) {
  ImFont* f = font(style.family, style.size);
  return f != nullptr ? f : ImGui::GetFont();
}

}  // namespace

float empty_state_height(std::string_view title_text, std::string_view body, float width) {
  const auto strong = text_style(Style::BodyStrong);
  const auto small = text_style(Style::Small);
  const float title_h =
      static_cast<float>(wrapped_lines(style_font(strong), strong.size, title_text, width).size()) * strong.size;
  const float body_h =
      static_cast<float>(wrapped_lines(style_font(small), small.size, body, width).size()) * small.size;
  return kEmptyMark + kEmptySpacing + title_h + kEmptySpacing + body_h;
}

ui::Response empty_state(std::string_view title_text, std::string_view body) {
  const Palette p = Palette::current();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  auto* dl = ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kEmptySpacing));
  ImGui::BeginGroup();
  // The mark.
  ImGui::SetCursorScreenPos(ImVec2(start.x + (width - kEmptyMark) / 2, start.y));
  const auto mark = interact(ImGui::GetID("empty-state-mark"), ImVec2(kEmptyMark, kEmptyMark), false);
  dl->AddCircleFilled(ImVec2((mark.min.x + mark.max.x) / 2, (mark.min.y + mark.max.y) / 2), kEmptyMark / 2,
                      col(p.surface_hover), 32);
  // Each line centred, as a centred layout lays out a wrapped label.
  auto centred = [&](std::string_view text, const TextStyle& style, Color32 colour) {
    ImFont* f = style_font(style);
    const auto lines = wrapped_lines(f, style.size, text, width);
    float block = 0;
    for (auto line : lines)
      block = std::max(block, ui::text_width(f, style.size, line));
    const float top = ImGui::GetCursorScreenPos().y;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const float w = ui::text_width(f, style.size, lines[i]);
      text_at(dl, f, style.size,
              ImVec2(std::round(start.x + (width - w) / 2), top + static_cast<float>(i) * style.size), colour,
              lines[i]);
    }
    const float height = static_cast<float>(lines.size()) * style.size;
    ImGui::SetCursorScreenPos(ImVec2(start.x + (width - block) / 2, top));
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    auto r = interact(id, ImVec2(std::ceil(block), height), false);
    ui::describe_control(r, [&] {
      return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
    });
  };
  centred(title_text, text_style(Style::BodyStrong), p.text);
  centred(body, text_style(Style::Small), p.text_muted);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ui::Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  return r;
}

}  // namespace zorvane::theme::widgets
