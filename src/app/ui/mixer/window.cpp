#include "app/ui/mixer/window.hpp"

#include <SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/runtime/thread.hpp"
#include "app/ui/app.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/mixer/glyphs.hpp"
#include "app/ui/mixer/pieces.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::mixer {
namespace {

using audio_mixer::Application;
using audio_mixer::AudioApp;
using audio_mixer::Config;
using audio_mixer::MixerMode;
using audio_mixer::runtime::MixerRequest;
using audio_mixer::runtime::MixerStatus;
using theme::Palette;

ImRect at(ImVec2 origin, const Box& b) {
  return ImRect(ImVec2(origin.x + b.x, origin.y + b.y), ImVec2(origin.x + b.x + b.w, origin.y + b.y + b.h));
}
ImRect offset(const ImRect& r, float x, float y, float w, float h) {
  return ImRect(ImVec2(r.Min.x + x, r.Min.y + y), ImVec2(r.Min.x + x + w, r.Min.y + y + h));
}
ImFont* font_for(float size, bool monospace) {
  ImFont* f = theme::font(monospace ? theme::Family::Monospace
                          : size >= 14 ? theme::Family::InterSemiBold
                                       : theme::Family::Proportional,
                          size);
  return f != nullptr ? f : ImGui::GetFont();
}

// Every kit control's look honours a disabled scope.
float alpha() {
  return layout_enabled() ? 1.0f : 0.45f;
}
ImU32 faded(ImU32 colour) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= alpha();
  return ImGui::ColorConvertFloat4ToU32(c);
}

}  // namespace

void clipped_label(float size, const ImRect& rect, std::string_view text, theme::Slot colour, bool monospace) {
  ImFont* f = font_for(size, monospace);
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  dl->PushClipRect(rect.Min, rect.Max, true);
  dl->AddText(f, size, ImVec2(rect.Min.x, std::round((rect.Min.y + rect.Max.y - extent.y) / 2)),
              faded(theme::packed(colour)), text.data(), text.data() + text.size());
  dl->PopClipRect();
  const std::string id = fmt::format("label{}{}{}", rect.Min.x, rect.Min.y, text);
  Response r;
  r.id = ImGui::GetID(id.c_str());
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = layout_enabled();
  r.hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
  if (r.hovered && extent.x > rect.GetWidth()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, r.enabled, std::nullopt, std::nullopt, std::string(text)};
  });
}

// A button with a text, or with a glyph whose text becomes its label and hover text.
bool glyph_button(const ImRect& rect, std::string_view text, std::optional<std::string_view> glyph, theme::Slot fill,
                  theme::Slot ink) {
  const std::string key = std::string("action") + std::string(text);
  const ImGuiID id = ImGui::GetID(key.c_str());
  Response r;
  r.id = id;
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = layout_enabled();
  if (ImGui::ItemAdd(rect, id)) {
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held) && r.enabled;
    r.hovered = hovered;
    r.pressed = held;
    r.focused = ImGui::GetFocusID() == id;
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, r.enabled, std::nullopt, std::nullopt, std::string(text)};
  });
  auto* dl = ImGui::GetWindowDrawList();
  const auto palette = theme::Palette::current();
  theme::Color32 shaded = shade(palette.*fill, r.hovered, r.pressed);
  if (r.pressed || r.hovered) {
    const float factor = r.pressed ? 0.85f : 1.12f;
    shaded.a = static_cast<std::uint8_t>(std::min(255.0f, std::round(shaded.a * factor)));
  }
  dl->AddRectFilled(rect.Min, rect.Max, faded(shaded.packed()), 4);
  if (glyph) {
    const ImVec2 c = rect.GetCenter();
    paint_glyph(*glyph, ImRect(ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9)));
  } else {
    ImFont* f = font_for(12, false);
    const ImVec2 extent = f->CalcTextSizeA(12, FLT_MAX, 0, text.data(), text.data() + text.size());
    dl->AddText(f, 12,
                ImVec2(std::round(rect.GetCenter().x - extent.x / 2), std::round(rect.GetCenter().y - extent.y / 2)),
                faded(theme::packed(ink)), text.data(), text.data() + text.size());
  }
  if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  if (r.hovered || r.focused) dl->AddRect(rect.Min, rect.Max, theme::packed(&Palette::primary), 4, 0, 1);
  return r.clicked;
}

void vu_meter(std::optional<float> level, const ImRect& rect, bool active) {
  auto* dl = ImGui::GetWindowDrawList();
  const theme::Slot colour = active ? &Palette::success_text : &Palette::text_muted;
  clipped_label(10, ImRect(rect.Min, ImVec2(rect.Min.x + 20, rect.Min.y + 15)), "VU", &Palette::text_muted, true);
  const std::string text = meter_text(level);
  ImFont* f = font_for(10, true);
  const ImVec2 extent = f->CalcTextSizeA(10, FLT_MAX, 0, text.c_str());
  const ImVec2 at_text(rect.Max.x - extent.x, std::round(rect.Min.y + 7.5f - extent.y / 2));
  dl->AddText(f, 10, at_text, faded(theme::packed(colour)), text.c_str());
  // The level text is read out as a label, so a screen reader hears what the bar shows.
  Response r;
  r.id = ImGui::GetID(fmt::format("meter{}{}", rect.Min.x, rect.Min.y).c_str());
  r.min = at_text;
  r.max = ImVec2(rect.Max.x, at_text.y + extent.y);
  r.enabled = layout_enabled();
  describe_control(r, [&] { return ControlDescription{ControlRole::Label, r.enabled, std::nullopt, std::nullopt, text}; });
  const ImVec2 track_min(rect.Min.x, rect.Min.y + 19);
  const ImVec2 track_max(rect.Max.x, rect.Min.y + 27);
  dl->AddRectFilled(track_min, track_max, theme::packed(&Palette::inset), 4);
  if (auto fill = meter_fraction(level); fill && *fill > 0)
    dl->AddRectFilled(track_min, ImVec2(track_min.x + *fill * rect.GetWidth(), track_max.y),
                      faded(theme::packed(colour)), 4);
}

void volume_slider(const ImRect& rect, std::uint8_t& value, std::string_view hover, theme::Slot colour) {
  int v = value;
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.0f);
  ImGui::SetNextItemWidth(rect.GetWidth());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, (rect.GetHeight() - ImGui::GetFontSize()) / 2));
  const std::string id = "##" + std::string(hover);
  const bool changed = ImGui::SliderInt(id.c_str(), &v, 0, 100, "");
  ImGui::PopStyleVar(2);
  Response r;
  r.id = ImGui::GetItemID();
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = layout_enabled();
  r.changed = changed;
  r.hovered = ImGui::IsItemHovered();
  r.focused = ImGui::IsItemFocused();
  if (changed) value = static_cast<std::uint8_t>(std::clamp(v, 0, 100));
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Slider, r.enabled, std::nullopt, static_cast<double>(value),
                              std::string(hover)};
  });
  if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  auto* dl = ImGui::GetWindowDrawList();
  const float t = std::max(rect.GetWidth() - 14, 1.0f);
  const float left = rect.Min.x + (rect.GetWidth() - t) / 2;
  const float cy = rect.GetCenter().y;
  dl->AddRectFilled(ImVec2(left, cy - 2.5f), ImVec2(left + t, cy + 2.5f), theme::packed(&Palette::border), 3);
  const float x = left + static_cast<float>(value) * t / 100;
  if (value != 0) dl->AddRectFilled(ImVec2(left, cy - 2.5f), ImVec2(x, cy + 2.5f), faded(theme::packed(colour)), 3);
  dl->AddCircleFilled(ImVec2(x, cy), 7, faded(theme::packed(colour)));
  if (r.focused) dl->AddCircle(ImVec2(x, cy), 9, theme::packed(&Palette::primary), 0, 1);
}

namespace {

struct RowInput {
  std::string_view key;
  Application* app;
  const AudioApp* scanned;
  const framework::TextureHandle* icon;
  std::optional<float> level;
  const std::string* ended;
  bool master_muted;
  bool live;
};

bool app_row(const RowInput& in) {
  Application& app = *in.app;
  const float w = ImGui::GetContentRegionAvail().x;
  const RowLayout layout = row_layout(w);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect rect(origin, ImVec2(origin.x + w, origin.y + layout.height));
  bool changed = false;
  ImGui::PushID(in.key.data(), in.key.data() + in.key.size());
  const ImGuiID id = ImGui::GetID("row");
  ImGui::ItemSize(rect);
  Response r;
  r.id = id;
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = layout_enabled();
  if (ImGui::ItemAdd(rect, id)) {
    bool hovered = false, held = false;
    // The row's own controls take their clicks first.
    r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    r.hovered = hovered;
    r.focused = ImGui::GetFocusID() == id;
  }
  ImGui::SetItemAllowOverlap();
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rect.Min, rect.Max,
                    theme::packed(app.selected ? &Palette::surface_raised : &Palette::surface_hover), 8);
  dl->AddRect(rect.Min, rect.Max, theme::packed(app.selected ? &Palette::success_text : &Palette::surface_hover), 8, 0,
              1);
  if (r.focused)
    dl->AddRect(ImVec2(rect.Min.x + 2, rect.Min.y + 2), ImVec2(rect.Max.x - 2, rect.Max.y - 2),
                theme::packed(&Palette::primary), 6, 0, 1);
  const ImRect tile = offset(rect, 12, 8, 32, 32);
  dl->AddRectFilled(tile.Min, tile.Max, theme::packed(&Palette::inset), 4);
  if (in.icon != nullptr && *in.icon) {
    const ImRect pic = offset(rect, 18, 14, 20, 20);
    dl->AddImage(in.icon->imgui_id(), pic.Min, pic.Max);
  } else {
    paint_glyph("graphic_eq", offset(rect, 20, 16, 16, 16));
  }
  clipped_label(14, offset(rect, 56, 4, layout.name_width, 22), app.name, &Palette::text, false);
  std::string subtitle;
  theme::Slot subtitle_colour = &Palette::text_muted;
  if (in.ended != nullptr) {
    subtitle = *in.ended;
    subtitle_colour = &Palette::error;
  } else if (in.scanned == nullptr) {
    subtitle = "Sem áudio agora — dê play no aplicativo";
  } else {
    std::vector<std::string> pids;
    for (const auto& node : in.scanned->nodes) pids.push_back(std::to_string(node.pid));
    subtitle = fmt::format("PID: {}", fmt::join(pids, ", "));
  }
  clipped_label(12, offset(rect, 56, 25, layout.name_width, 16), subtitle, subtitle_colour, true);

  const bool active = in.ended == nullptr && app.selected && !app.muted && !in.master_muted;
  const std::string state =
      state_label(in.ended != nullptr, app.selected, app.muted, in.master_muted, in.scanned != nullptr, in.live);
  const ImRect pill = offset(rect, w - 12 - layout.pill, layout.line_y, layout.pill, 28);
  dl->AddRectFilled(pill.Min, pill.Max, theme::packed(active ? &Palette::success_tint : &Palette::border), 2);
  clipped_label(12, ImRect(ImVec2(pill.Min.x + 8, pill.Min.y), ImVec2(pill.Max.x - 8, pill.Max.y)), state,
                active ? &Palette::success_text : &Palette::text_muted, false);
  const float dx = layout.controls_x;
  if (layout.meter) {
    const std::optional<float> level = in.scanned != nullptr && in.scanned->level ? in.scanned->level : in.level;
    vu_meter(level, offset(rect, dx - 100, layout.line_y - 1, 88, 27), true);
  }
  ImGui::BeginDisabled(!app.selected);
  if (glyph_button(offset(rect, dx, layout.line_y - 3, 28, 32),
                   app.muted ? "Ativar áudio do aplicativo" : "Silenciar aplicativo",
                   app.muted ? "volume_off" : "volume_up",
                   app.selected ? &Palette::surface_raised : &Palette::surface_hover, &Palette::text_muted)) {
    app.muted = !app.muted;
    changed = true;
  }
  volume_slider(offset(rect, dx + 34, layout.line_y - 2, 100, 30), app.volume, "Volume do aplicativo",
                active ? &Palette::success_text : &Palette::text_muted);
  ImGui::EndDisabled();
  clipped_label(12, offset(rect, dx + 142, layout.line_y, 38, 28), fmt::format("{}%", app.volume), &Palette::text,
                true);

  if (r.clicked) {
    app.selected = !app.selected;
    changed = true;
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::CheckBox, r.enabled, app.selected, std::nullopt,
                              fmt::format("Enviar {}", app.name)};
  });
  ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, rect.Max.y));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  return changed;
}

bool application_list(MixerWindow& window, Config& config, const PanelView& view) {
  bool changed = false;
  const ImU32 warning = theme::packed(&Palette::error);
  auto warn = [&](const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, warning);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
  };
  if (view.prerequisites) warn(*view.prerequisites);
  if (view.scan.error) {
    warn(*view.scan.error);
  } else if (view.status.error) {
    warn(*view.status.error);
  }
  if (config.mode == MixerMode::Source) {
    ImGui::PushFont(font_for(16, false));
    ImGui::TextUnformatted("Áudio da fonte");
    ImGui::PopFont();
    ImGui::TextWrapped("Monitor: áudio do sistema. Janela: áudio do aplicativo selecionado.");
    ImGui::TextWrapped("A seleção abaixo será preservada ao voltar para Aplicativos Selecionados.");
    return false;
  }
  const bool any_selected = std::any_of(config.applications.begin(), config.applications.end(),
                                        [](const auto& entry) { return entry.second.selected; });
  if (!any_selected) {
    warn("Nenhum aplicativo selecionado — transmissão sem áudio");
    ImGui::Dummy(ImVec2(0, 8));
  }
  if (!window.list.hidden.empty()) {
    ImGui::TextUnformatted(fmt::format("{} inativos ocultos · ajustes preservados", window.list.hidden.size()).c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Mostrar todos")) window.list.hidden.clear();
    ImGui::Dummy(ImVec2(0, 8));
  }
  int drawn = 0;
  for (const std::string& key : window.list.order) {
    auto stored = config.applications.find(key);
    if (stored == config.applications.end()) continue;
    const AudioApp* scanned = nullptr;
    for (const auto& a : view.scan.apps)
      if (a.key == key) scanned = &a;
    if (!filter_matches(window.list.filter, stored->second, scanned)) continue;
    const auto icon = window.icons.find(key);
    const auto level = view.status.levels.find(key);
    const auto ended = view.status.ended.find(key);
    changed |= app_row(RowInput{key, &stored->second, scanned, icon == window.icons.end() ? nullptr : &icon->second,
                                level == view.status.levels.end() ? std::nullopt : std::optional<float>(level->second),
                                ended == view.status.ended.end() ? nullptr : &ended->second, config.muted, view.live});
    ++drawn;
  }
  if (drawn == 0) {
    ImGui::TextWrapped("%s", !window.list.filter.empty() ? "Nenhum aplicativo corresponde ao filtro."
                             : window.list.hidden.empty()  ? "Os aplicativos aparecem quando criam uma sessão de áudio."
                                                           : "Os aplicativos reaparecem quando voltam a produzir áudio.");
  }
  return changed;
}

}  // namespace

bool panel(float requested_h, MixerWindow& window, Config& config, const PanelView& view) {
  const ImVec2 screen = ImGui::GetMainViewport()->Size;
  const PanelLayout p = panel_layout(screen.x, screen.y, requested_h);
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const float W = p.width;
  auto* dl = ImGui::GetWindowDrawList();
  bool now = false;
  dl->AddRectFilled(o, ImVec2(o.x + W, o.y + p.height), theme::packed(&Palette::surface), 8);
  dl->AddRectFilled(o, ImVec2(o.x + W, o.y + p.header), theme::packed(&Palette::surface_raised), 8);
  const ImRect tile = at(o, {24, 16, 40, 40});
  dl->AddRectFilled(tile.Min, tile.Max, theme::packed(&Palette::surface_hover), 4);
  paint_glyph("instant_mix", at(o, {32, 24, 24, 24}));
  clipped_label(16, at(o, {76, 16, W - 138, 24}), "Mixer de Áudio de Aplicativos", &Palette::text, false);
  clipped_label(12, at(o, {76, 40, W - 100, 16}), "Escolha o áudio enviado aos espectadores", &Palette::text_muted,
                false);
  if (p.badge)
    clipped_label(12, at(o, {W - 280, 22, 210, 24}),
                  config.mode == MixerMode::Source ? "Áudio da fonte • WASAPI" : "Isolamento • WASAPI",
                  &Palette::accent_text, true);
  if (glyph_button(at(o, p.close), "Fechar mixer (Esc)", "close", &Palette::surface_hover, &Palette::text_muted))
    window.open = false;

  dl->AddRectFilled(ImVec2(o.x, o.y + p.header), ImVec2(o.x + W, o.y + p.header + p.strip),
                    theme::packed(&Palette::inset));
  const ImRect track = at(o, p.source_track);
  dl->AddRectFilled(track.Min, track.Max, theme::packed(&Palette::surface_hover), 4);
  const auto selected = std::count_if(config.applications.begin(), config.applications.end(),
                                      [](const auto& e) { return e.second.selected; });
  const bool apps_mode = config.mode == MixerMode::Applications;
  ImGui::BeginDisabled(view.prerequisites.has_value());
  // The chosen source's button has the primary look: white text on the primary fill.
  const auto source_fill = [](bool chosen) { return chosen ? &Palette::primary : &Palette::surface_hover; };
  const auto source_ink = [](bool chosen) { return chosen ? &Palette::on_accent : &Palette::text_muted; };
  if (glyph_button(at(o, p.apps_button), fmt::format("Aplicativos ({})", selected), std::nullopt,
                   source_fill(apps_mode), source_ink(apps_mode))) {
    config.mode = MixerMode::Applications;
    now = true;
  }
  ImGui::EndDisabled();
  if (glyph_button(at(o, p.source_button), "Áudio da fonte", std::nullopt, source_fill(!apps_mode),
                   source_ink(!apps_mode))) {
    config.mode = MixerMode::Source;
    now = true;
  }

  const ImRect card = at(o, p.master_card);
  dl->AddRectFilled(card.Min, card.Max, theme::packed(&Palette::surface_raised), 4);
  if (glyph_button(at(o, p.master_mute), config.muted ? "Ativar áudio da transmissão" : "Silenciar transmissão",
                   config.muted ? "volume_off" : "volume_up", &Palette::surface_raised, &Palette::accent_text)) {
    config.muted = !config.muted;
    now = true;
  }
  clipped_label(12, at(o, p.master_label), fmt::format("Geral: {}%", config.volume), &Palette::accent_text, true);
  volume_slider(at(o, p.master_slider), config.volume, "Volume geral da transmissão", &Palette::primary);
  if (p.master_meter) {
    std::optional<float> level;
    if (view.status.total_level && !config.muted) level = view.status.total_level->peak;
    vu_meter(level, at(o, *p.master_meter), !config.muted);
  }

  // The filter.
  const ImRect filter = at(o, p.filter);
  ImGui::SetCursorScreenPos(filter.Min);
  ImGui::SetNextItemWidth(filter.GetWidth());
  std::array<char, 256> buffer{};
  std::strncpy(buffer.data(), window.list.filter.c_str(), buffer.size() - 1);
  ImGui::PushFont(font_for(12, false));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, (28 - 12) / 2.0f));
  if (ImGui::InputTextWithHint("##mixer-filter", "Filtrar nome ou PID...", buffer.data(), buffer.size()))
    window.list.filter = buffer.data();
  ImGui::PopStyleVar();
  ImGui::PopFont();

  ImGui::BeginDisabled(!(apps_mode && can_clear(window.list)));
  if (glyph_button(at(o, p.list_buttons[0]), "Limpar lista", std::nullopt, &Palette::surface_raised,
                   &Palette::text_muted))
    clear_list(window.list);
  ImGui::EndDisabled();
  if (glyph_button(at(o, p.list_buttons[1]), "Resetar Níveis", std::nullopt, &Palette::surface_raised,
                   &Palette::text_muted)) {
    config.volume = 100;
    for (auto& [key, app] : config.applications) app.volume = 100;
  }
  if (glyph_button(at(o, p.list_buttons[2]), config.muted ? "Reativar Áudio" : "Silenciar Todos", std::nullopt,
                   &Palette::surface_raised, &Palette::error)) {
    config.muted = !config.muted;
    now = true;
  }

  const ImRect list = at(o, p.list);
  ImGui::SetCursorScreenPos(list.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.packed());
  if (ImGui::BeginChild("mixer-applications", list.GetSize(), false)) now |= application_list(window, config, view);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();

  const float fy = p.height - p.footer;
  dl->AddRectFilled(ImVec2(o.x, o.y + fy), ImVec2(o.x + W, o.y + p.height), theme::packed(&Palette::surface_raised), 8);
  paint_glyph("headphones", at(o, {24, fy + 17, 16, 16}));
  clipped_label(12, at(o, p.footer_note), "O som ouvido no computador não muda", &Palette::text_muted, false);
  clipped_label(11, at(o, p.footer_status),
                view.mixing ? "Alterações aplicadas em tempo real" : "Seleção e volumes salvos automaticamente",
                &Palette::text_muted, true);
  if (glyph_button(at(o, p.restore), "Restaurar Padrões", std::nullopt, &Palette::surface_hover,
                   &Palette::text_muted)) {
    config.volume = 100;
    config.muted = false;
    for (auto& [key, app] : config.applications) {
      app.volume = 100;
      app.muted = false;
    }
    now = true;
  }
  if (glyph_button(at(o, p.done), "Concluir", std::nullopt, &Palette::primary, &Palette::on_accent))
    window.open = false;
  ImGui::SetCursorScreenPos(o);
  ImGui::Dummy(ImVec2(W, p.height));
  return now;
}

audio_mixer::runtime::MixerStatus live_status(const session::SharedSessionState& copy) {
  MixerStatus status;
  status.error = copy.mixer_status;
  status.applications = copy.mixer_tables.applications;
  status.revision = copy.mixer_tables.revision;
  status.levels = copy.mixer_tables.levels;
  status.ended = copy.mixer_tables.ended;
  if (copy.mixer_level) status.total_level = audio_mixer::runtime::Level{copy.mixer_level->first, copy.mixer_level->second};
  return status;
}

void window(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  MixerWindow w = std::exchange(*app.mixer_window, MixerWindow{});
  app.mixer_window->services = w.services;
  const bool live = copy.phase == session::SessionPhase::Live;
  // While a transmission without a mixer runs, a change is only stored: nothing is sent, nothing waits for a
  // confirmation that cannot come.
  const bool mixing = live && !copy.mixer_absent;
  Config& stored = app.settings.preset.mixer;
  const MixerStatus session_status = live_status(copy);

  if (live) {
    for (const auto& [key, entry] : session_status.applications) stored.applications.try_emplace(key, entry);
  }
  if (!mixing || copy.mixer_instance != w.instance) {
    w.instance = copy.mixer_instance;
    w.revision = session_status.revision;
    w.pending.reset();
  }

  if (!w.open) {
    w.scan.reset();
    w.preview.reset();
    w.preview_result.reset();
    w.preview_error.reset();
  } else {
    if (!w.scan) w.scan.emplace(w.services.spawn_scan());
    const audio_mixer::AudioScan scan = w.scan->apps.read([](const audio_mixer::AudioScan& s) { return s; });
    if (!w.prerequisites) {
      auto met = w.services.check_prerequisites();
      w.prerequisites = met ? std::optional<std::string>() : std::optional<std::string>(met.error());
    }
    const Config before = stored;
    for (const auto& a : scan.apps) {
      if (!live) stored.applications.try_emplace(a.key, Application{a.name, false, 100, false});
      if (a.icon && !w.icons.contains(a.key)) {
        w.icons.emplace(a.key, ctx.textures.load(a.key, framework::premultiplied_image(a.icon->width, a.icon->height,
                                                                                         a.icon->rgba)));
      }
    }

    PanelView view{live, session_status, scan, *w.prerequisites, mixing};
    if (live) {
      w.preview.reset();
      w.preview_result.reset();
      w.preview_error.reset();
    } else {
      MixerRequest request{app.selected_source.value_or(capture::CaptureSource{}), stored, 0, app.settings.preset.audio,
                           stored.muted, true};
      if (!w.prerequisites->has_value() && app.selected_source) {
        if (!w.preview && !w.preview_result && !w.preview_error) {
          auto [tx, rx] = zorvane::runtime::bounded<PreviewResult>(1);
          auto started = zorvane::runtime::spawn_detached(
              "", [start = w.services.start_preview, request, tx = std::move(tx)]() mutable {
                (void)tx.try_send(start(std::move(request)));
              });
          if (started) {
            w.preview_result.emplace(std::move(rx));
          } else {
            w.preview_error = "Mixer não iniciou a tempo";
          }
        }
        if (w.preview_result) {
          auto got = w.preview_result->try_receive();
          if (got) {
            if (*got) {
              w.preview.emplace(std::move(**got));
            } else {
              w.preview_error = got->error();
            }
            w.preview_result.reset();
          } else if (got.error() == zorvane::runtime::ReceiveFailure::Closed) {
            w.preview_error = "Mixer não iniciou a tempo";
            w.preview_result.reset();
          }
        }
        if (w.preview) {
          w.preview->request.send(request);
          while (w.preview->packets.try_receive()) {
          }
        }
      }
      view.status = w.preview ? w.preview->status.read([](const MixerStatus& s) { return s; }) : MixerStatus{};
      if (w.preview_error) view.status.error = w.preview_error;
    }

    const bool busy = ImGui::IsAnyMouseDown() || ImGui::IsMouseReleased(ImGuiMouseButton_Left) ||
                      ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    refresh_order(w.list, stored.applications, scan.apps, view.status.levels, app.now(), busy);

    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    const float requested = requested_height(screen.y);
    const PanelLayout layout = panel_layout(screen.x, screen.y, requested);
    if (!ImGui::IsPopupOpen("audio-mixer")) ImGui::OpenPopup("audio-mixer");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(layout.width + 16, layout.height + 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme::fixed::kClear.packed());
    bool immediate = false;
    if (ImGui::BeginPopupModal("audio-mixer", nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
      immediate = panel(requested, w, stored, view);
      const bool topmost = ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow();
      const ImVec2 mouse = ImGui::GetMousePos();
      const ImRect inside = ImGui::GetCurrentWindow()->Rect();
      if (topmost && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !inside.Contains(mouse)) w.open = false;
      if (topmost && ctx.key_pressed(SDL_SCANCODE_ESCAPE)) w.open = false;
      if (!w.open) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    if (stored != before && mixing) {
      w.revision = std::max(w.revision, session_status.revision) + 1;
      w.pending = stored;
      if (immediate) w.last_sent.reset();
    }
    ctx.repaint->request_after(std::chrono::milliseconds(100));
  }

  if (mixing && w.pending) {
    if (session_status.revision >= w.revision) {
      w.pending.reset();
    } else if (!w.last_sent || app.now() - *w.last_sent >= std::chrono::milliseconds(50)) {
      app.send_session_command_quiet(session::command::UpdateMixer{*w.pending, w.instance, w.revision});
      w.last_sent = app.now();
      ctx.repaint->request_after(std::chrono::milliseconds(50));
    }
  }
  // The open transmit form sends the preset it holds, so it carries the mix as the window left it.
  if (app.transmit_window.form) app.transmit_window.form->preset.mixer = stored;
  *app.mixer_window = std::move(w);
}

}  // namespace zorvane::ui::mixer
