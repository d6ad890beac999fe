#include "app/ui/theme/icons.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"

#define ZORVANE_ICON(n) extern const unsigned char kIcon_##n[];
ZORVANE_ICON(obs)
ZORVANE_ICON(key)
ZORVANE_ICON(tune)
ZORVANE_ICON(stop)
ZORVANE_ICON(info)
ZORVANE_ICON(stats)
ZORVANE_ICON(share)
ZORVANE_ICON(leave)
ZORVANE_ICON(audio)
ZORVANE_ICON(close)
ZORVANE_ICON(check)
ZORVANE_ICON(start)
ZORVANE_ICON(source)
ZORVANE_ICON(window)
ZORVANE_ICON(camera)
ZORVANE_ICON(speaker)
ZORVANE_ICON(monitor)
ZORVANE_ICON(settings)
ZORVANE_ICON(audience)
ZORVANE_ICON(analytics)
ZORVANE_ICON(eye)
ZORVANE_ICON(web)
ZORVANE_ICON(whip)
ZORVANE_ICON(guest)
ZORVANE_ICON(people)
ZORVANE_ICON(expand)
ZORVANE_ICON(collapse)
ZORVANE_ICON(screen)
ZORVANE_ICON(screenWhip)
ZORVANE_ICON(qualityBlue)
ZORVANE_ICON(pip)
ZORVANE_ICON(hide)
ZORVANE_ICON(clip)
ZORVANE_ICON(volume)
ZORVANE_ICON(signal)
ZORVANE_ICON(compress)
ZORVANE_ICON(fullscreen)
#undef ZORVANE_ICON

namespace zorvane::theme {

namespace {

struct IconEntry {
  std::string_view name;
  const unsigned char* pixels;
};

const std::array<IconEntry, 37> kIcons = {{
    {"obs", kIcon_obs},
    {"key", kIcon_key},
    {"tune", kIcon_tune},
    {"stop", kIcon_stop},
    {"info", kIcon_info},
    {"stats", kIcon_stats},
    {"share", kIcon_share},
    {"leave", kIcon_leave},
    {"audio", kIcon_audio},
    {"close", kIcon_close},
    {"check", kIcon_check},
    {"start", kIcon_start},
    {"source", kIcon_source},
    {"window", kIcon_window},
    {"camera", kIcon_camera},
    {"speaker", kIcon_speaker},
    {"monitor", kIcon_monitor},
    {"settings", kIcon_settings},
    {"audience", kIcon_audience},
    {"analytics", kIcon_analytics},
    {"eye", kIcon_eye},
    {"web", kIcon_web},
    {"whip", kIcon_whip},
    {"guest", kIcon_guest},
    {"people", kIcon_people},
    {"expand", kIcon_expand},
    {"collapse", kIcon_collapse},
    {"screen", kIcon_screen},
    {"screenWhip", kIcon_screenWhip},
    {"qualityBlue", kIcon_qualityBlue},
    {"pip", kIcon_pip},
    {"hide", kIcon_hide},
    {"clip", kIcon_clip},
    {"volume", kIcon_volume},
    {"signal", kIcon_signal},
    {"compress", kIcon_compress},
    {"fullscreen", kIcon_fullscreen},
}};

ImU32 col(Color32 c) {
  return c.packed();
}

}  // namespace

std::span<const std::uint8_t> icon_pixels(std::string_view name) {
  for (const auto& icon : kIcons) {
    if (icon.name == name) return {icon.pixels, kIconBytes};
  }
  return {};
}

ImGuiID icon_cache_id(std::string_view name, bool whitened) {
  return ui::framework::Memory::id_of(fmt::format("transmit-icon/{}/{}/{}", name, name.size(), whitened ? 1 : 0));
}

void paint_icon(ImDrawList* list, std::string_view name, const ImRect& rect, std::optional<Color32> tint) {
  const auto stored = icon_pixels(name);
  if (stored.empty()) return;
  auto* ctx = ui::framework::Context::current();
  if (ctx == nullptr) return;
  const bool whitened = tint.has_value() || name == "share" || name == "start";
  const ImGuiID id = icon_cache_id(name, whitened);
  const auto* cached = ctx->memory.get_temp<ui::framework::TextureHandle>(id);
  if (cached == nullptr) {
    std::vector<std::uint8_t> rgba(stored.begin(), stored.end());
    if (whitened) {
      for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    }
    renderer::TextureOptions options;
    options.magnification = renderer::TextureFilter::Linear;
    options.minification = renderer::TextureFilter::Linear;
    options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
    auto handle = ctx->textures.load(std::string(name), ui::framework::premultiplied_image(48, 48, rgba), options);
    ctx->memory.insert_temp(id, handle);
    cached = ctx->memory.get_temp<ui::framework::TextureHandle>(id);
  }
  list->AddImage(cached->imgui_id(), rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                 col(tint.value_or(Color32::rgb(0xFFFFFF))));
}

std::string_view button_key(std::string_view t) {
  // The live bar shows the configuration button beside the source button: one id for both would leave the second
  // one unclickable, so it keeps its own.
  if (t == "Transmitir minha tela (Alt+S)" || t == "Alterar fonte e configuração da transmissão")
    return "transmit-modal-opener";
  if (t == "Transmissão iniciada sem áudio; habilite o áudio antes de iniciar" ||
      t == "Áudio compartilhado ligado — silenciar" || t == "Áudio compartilhado silenciado — ativar")
    return "publish-audio-toggle";
  if (t == "Áudio da sala ligado — silenciar (Alt+M)" || t == "Áudio da sala silenciado — ativar (Alt+M)")
    return "room-audio-toggle";
  return t;
}

ImGuiID button_id(std::string_view hover_text) {
  const auto key = button_key(hover_text);
  return ImGui::GetID(key.data(), key.data() + key.size());
}

Color32 blend(Color32 a, Color32 b, float t) {
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(x + (y - x) * t), 0L, 255L));
  };
  return Color32{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

IconButtonLook icon_button_look(const Palette& p, std::uint32_t design, bool enabled, IconButtonMode mode, bool active,
                                bool hovered, bool pressed) {
  if (!enabled) return {p.surface_raised, p.border, p.text_faint};
  IconButtonLook look;
  const Color32 white = Color32::rgb(0xFFFFFF);
  if (mode == IconButtonMode::Toggle && active) {
    look = {p.accent_tint, p.accent_text, p.accent_text};
  } else if (mode == IconButtonMode::OnOff) {
    look =
        active ? IconButtonLook{p.success_tint, p.success, p.success} : IconButtonLook{p.danger_tint, p.error, p.error};
  } else if (design == kPrimaryButton) {
    look = {p.accent, p.accent, white};
  } else if (design == kDangerButton) {
    look = {p.danger, p.danger, white};
  } else {
    look = {p.resolve(design), p.border, p.text_muted};
  }
  if (pressed) {
    look.fill = blend(look.fill, look.content, 0.24f);
  } else if (hovered) {
    look.fill = blend(look.fill, look.content, 0.14f);
  }
  if (hovered) look.outline = look.content;
  return look;
}

float icon_button_block_width(bool has_icon, float label_width) {
  if (!has_icon) return label_width;
  return label_width > 0 ? 26 + label_width : 20;
}

ui::Response icon_button(const ImRect& sense, const ImRect& draw, std::string_view icon, std::string_view hover_text,
                         std::string_view label, std::uint32_t design, bool enabled, IconButtonMode mode, bool active) {
  const Palette p = Palette::current();
  ui::Response r;
  r.id = button_id(hover_text);
  r.min = sense.Min;
  r.max = sense.Max;
  r.enabled = enabled && ui::layout_enabled();
  if (ImGui::ItemAdd(sense, r.id)) {
    bool hovered = false;
    bool held = false;
    if (r.enabled) {
      r.clicked = ImGui::ButtonBehavior(sense, r.id, &hovered, &held);
    } else {
      hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    r.hovered = hovered;
    r.pressed = held;
    r.focused = ImGui::IsItemFocused();
  }
  const auto look =
      icon_button_look(p, design, r.enabled, mode, active, r.enabled && r.hovered, r.enabled && r.pressed);
  if (r.enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(draw.Min, draw.Max, col(look.fill), 8);
  dl->AddRect(draw.Min, draw.Max, col(look.outline), 8, 0, 1);

  ImFont* f = font(Family::InterSemiBold, 14);
  const float label_width = label.empty() ? 0 : ui::text_width(f, 14, label);
  const bool has_icon = !icon.empty();
  const float block = icon_button_block_width(has_icon, label_width);
  const ImVec2 centre = draw.GetCenter();
  const float left = centre.x - block / 2;
  if (has_icon) {
    const float side = (icon == "close" ? 14.0f : 20.0f) * draw.GetHeight() / std::max(sense.GetHeight(), 1.0f);
    const ImRect box(ImVec2(left + 10 - side / 2, centre.y - side / 2),
                     ImVec2(left + 10 + side / 2, centre.y + side / 2));
    paint_icon(dl, icon, box, look.content);
    if (mode == IconButtonMode::OnOff && !active && r.enabled) {
      dl->AddLine(box.Min, box.Max, col(look.fill), 4.5f);
      dl->AddLine(box.Min, box.Max, col(look.content), 2.0f);
    }
  }
  if (!label.empty()) {
    const float x = has_icon ? left + 26 : left;
    dl->AddText(f, 14, ImVec2(x, centre.y - 7), col(look.content), label.data(), label.data() + label.size());
  }
  if (r.enabled) {
    if (mode == IconButtonMode::Toggle && active) {
      dl->AddLine(ImVec2(centre.x - 5, draw.Max.y - 4), ImVec2(centre.x + 5, draw.Max.y - 4), col(look.content), 2);
    } else if (mode == IconButtonMode::OnOff && active) {
      dl->AddCircleFilled(ImVec2(draw.Max.x - 6, draw.Max.y - 6), 2, col(look.content));
    }
  }
  if (r.focused) dl->AddRect(draw.Min, draw.Max, col(p.accent), 8, 0, 2);
  if (r.hovered && !hover_text.empty()) tooltip_beside(draw, TooltipSide::Above, hover_text);
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Button, r.enabled,
                                  mode == IconButtonMode::Plain ? std::nullopt : std::optional<bool>(active),
                                  std::nullopt, std::string(hover_text)};
  });
  return r;
}

void label_with_hint(std::string_view text, Slot colour, bool monospace, bool strong, ImVec2 pos, float size) {
  const Family family = monospace ? Family::Monospace : strong ? Family::InterSemiBold : Family::Proportional;
  ImFont* f = font(family, size);
  const float width = ui::text_width(f, size, text);
  const ImRect rect(ImVec2(pos.x, pos.y - size / 2), ImVec2(pos.x + width, pos.y + size / 2));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddText(f, size, rect.Min, col(Palette::current().*colour), text.data(), text.data() + text.size());
  const auto id = ImGui::GetID(fmt::format("{}@{},{}", text, pos.x, pos.y).c_str());
  ui::Response r;
  r.id = id;
  r.min = rect.Min;
  r.max = rect.Max;
  if (ImGui::ItemAdd(rect, id)) r.hovered = ImGui::IsItemHovered();
  ui::describe_control(r, [&] {
    return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

void soft_shadow(ImDrawList* list, const ImRect& rect, float rounding, ImVec2 offset, float blur, ImU32 colour) {
  constexpr int kCornerSteps = 8;
  const float half = blur / 2;
  const ImRect r(ImVec2(rect.Min.x + offset.x, rect.Min.y + offset.y),
                 ImVec2(rect.Max.x + offset.x, rect.Max.y + offset.y));
  const float radius = std::min(rounding, std::min(r.GetWidth(), r.GetHeight()) / 2);
  // One ring of points around the corner centres, at the inner and at the outer distance.
  const ImVec2 centres[4] = {ImVec2(r.Max.x - radius, r.Max.y - radius), ImVec2(r.Min.x + radius, r.Max.y - radius),
                             ImVec2(r.Min.x + radius, r.Min.y + radius), ImVec2(r.Max.x - radius, r.Min.y + radius)};
  std::vector<ImVec2> directions;
  std::vector<ImVec2> corners;
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i <= kCornerSteps; ++i) {
      const float a = (static_cast<float>(c) + static_cast<float>(i) / kCornerSteps) * IM_PI / 2;
      directions.emplace_back(std::cos(a), std::sin(a));
      corners.push_back(centres[c]);
    }
  }
  const float inner = std::max(radius - half, 0.0f);
  const float outer = radius + half;
  // Where the rounding is smaller than half the blur the inner ring still lies half the blur inside the edge.
  const float pull = std::max(half - radius, 0.0f);
  const int n = static_cast<int>(directions.size());
  const ImU32 clear = colour & ~IM_COL32_A_MASK;
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  list->PrimReserve((n - 2) * 3 + n * 6, n * 2);
  const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  for (int i = 0; i < n; ++i) {
    const ImVec2 d = directions[i];
    const ImVec2 c = corners[i];
    const ImVec2 toward_centre(c.x < r.GetCenter().x ? pull : -pull, c.y < r.GetCenter().y ? pull : -pull);
    list->PrimWriteVtx(ImVec2(c.x + d.x * inner + toward_centre.x, c.y + d.y * inner + toward_centre.y), uv, colour);
    list->PrimWriteVtx(ImVec2(c.x + d.x * outer, c.y + d.y * outer), uv, clear);
  }
  for (int i = 1; i + 1 < n; ++i) {
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 * i));
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 * (i + 1)));
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const auto a_in = static_cast<ImDrawIdx>(base + 2 * i);
    const auto a_out = static_cast<ImDrawIdx>(base + 2 * i + 1);
    const auto b_in = static_cast<ImDrawIdx>(base + 2 * j);
    const auto b_out = static_cast<ImDrawIdx>(base + 2 * j + 1);
    list->PrimWriteIdx(a_in);
    list->PrimWriteIdx(a_out);
    list->PrimWriteIdx(b_out);
    list->PrimWriteIdx(a_in);
    list->PrimWriteIdx(b_out);
    list->PrimWriteIdx(b_in);
  }
}

namespace {

void place_tooltip(const ImRect& item, TooltipSide side, ImVec2 size, const std::function<void()>& body) {
  constexpr float kGap = 8;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 lo(vp->Pos.x + kGap, vp->Pos.y + kGap);
  const ImVec2 hi(vp->Pos.x + vp->Size.x - kGap, vp->Pos.y + vp->Size.y - kGap);
  ImVec2 pos;
  if (side == TooltipSide::Above) {
    pos = ImVec2(item.GetCenter().x - size.x / 2, item.Min.y - kGap - size.y);
    if (pos.y < lo.y) pos.y = item.Max.y + kGap;
  } else {
    pos = ImVec2(item.Max.x + kGap, item.GetCenter().y - size.y / 2);
    if (pos.x + size.x > hi.x) pos.x = item.Min.x - kGap - size.x;
  }
  pos.x = std::clamp(pos.x, lo.x, std::max(lo.x, hi.x - size.x));
  pos.y = std::clamp(pos.y, lo.y, std::max(lo.y, hi.y - size.y));
  ImGui::SetNextWindowPos(ImVec2(std::floor(pos.x), std::floor(pos.y)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kGap, kGap));
  ImGui::BeginTooltip();
  body();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

}  // namespace

void tooltip_beside(const ImRect& item, TooltipSide side, std::string_view text) {
  const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 size(extent.x + 16, extent.y + 16);
  place_tooltip(item, side, size, [&] { ImGui::TextUnformatted(text.data(), text.data() + text.size()); });
}

void tooltip_beside(const ImRect& item, TooltipSide side, const std::function<void()>& body) {
  // The size of a drawn body is known from its last frame (the toolkit keeps one tooltip window).
  char name[32];
  ImFormatString(name, IM_ARRAYSIZE(name), "##Tooltip_%02d", GImGui->TooltipOverrideCount);
  const ImGuiWindow* last = ImGui::FindWindowByName(name);
  place_tooltip(item, side, last != nullptr ? last->Size : ImVec2(0, 0), body);
}

}  // namespace zorvane::theme
