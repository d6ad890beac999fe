#include "app/ui/transmit_dock.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/ui/app.hpp"
#include "app/ui/edge.hpp"
#include "app/ui/framework/animation.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/mixer/window.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::transmit {

using theme::Palette;

namespace {
using Kind = DockItem::Kind;
using A = DockAction;
constexpr std::string_view kTransmit = "Transmitir minha tela (Alt+S)";
constexpr std::string_view kChange = "Alterar fonte e configuração da transmissão";

DockItem separator() {
  return DockItem{Kind::Separator, A::Stats, true, 0, {}, {}};
}
DockItem button(DockAction action, std::string_view icon, std::uint32_t design, bool enabled, std::string_view hover) {
  return DockItem{Kind::Button, action, enabled, design, icon, hover};
}

ImU32 col(theme::Color32 c) {
  return c.packed();
}
}  // namespace

bool dock_live(const session::SharedSessionState& copy) {
  return copy.phase == session::SessionPhase::Live || (copy.reconnect && copy.reconnect->resume_live);
}

std::vector<DockItem> dock_items(const session::SharedSessionState& copy, bool mixer_available, bool room_audio_muted) {
  std::vector<DockItem> items;
  if (!dock_live(copy)) {
    items.push_back(button(A::Stats, "stats", theme::kPlainButton, true, "Estatísticas"));
    items.push_back(button(A::Preferences, "settings", theme::kPlainButton, true, "Preferências de áudio e vídeo"));
    if (mixer_available) items.push_back(button(A::Mixer, "tune", theme::kPlainButton, true, "Mixer de áudio"));
    items.push_back(separator());
    // The session has no publish-blocked flag yet: transmitting is offered whenever in the room.
    items.push_back(
        button(A::Transmit, "share", theme::kPrimaryButton, copy.phase == session::SessionPhase::InRoom, kTransmit));
    items.push_back(separator());
    items.push_back(button(
        A::RoomAudio, "speaker", room_audio_muted ? theme::kOffButton : theme::kPlainButton, true,
        room_audio_muted ? "Áudio da sala silenciado — ativar (Alt+M)" : "Áudio da sala ligado — silenciar (Alt+M)"));
    items.push_back(button(A::Leave, "leave", theme::kPlainButton, true, "Desconectar da sala"));
    return items;
  }
  items.push_back(DockItem{Kind::StatusPill, A::Stats, true, 0, {}, {}});
  items.push_back(separator());
  items.push_back(
      button(A::ChangeSource, "source", theme::kPlainButton, copy.live_updates && !copy.live_change_pending, kChange));
  const bool has_audio = copy.phase == session::SessionPhase::Live && copy.live_audio;
  items.push_back(button(A::SharedAudio, "audio", copy.live_audio_muted ? theme::kPlainButton : theme::kSendingButton,
                         has_audio,
                         !copy.live_audio ? "Transmissão iniciada sem áudio; habilite o áudio antes de iniciar"
                         : copy.live_audio_muted ? "Áudio compartilhado silenciado — ativar"
                                                 : "Áudio compartilhado ligado — silenciar"));
  items.push_back(separator());
  items.push_back(button(A::OwnStats, "analytics", theme::kPlainButton, true, "Estatísticas da minha transmissão"));
  items.push_back(button(A::MixerOrConfig, "tune", theme::kPlainButton, true,
                         mixer_available ? "Mixer de áudio" : "Consultar configuração da transmissão"));
  items.push_back(button(A::StopLive, "stop", theme::kDangerButton, true, "Encerrar transmissão (Alt+E)"));
  items.push_back(separator());
  items.push_back(button(A::Leave, "leave", theme::kPlainButton, true, "Sair da sala"));
  return items;
}

std::vector<float> dock_positions(const std::vector<DockItem>& items) {
  std::vector<float> out;
  float x = 10;
  bool previous_separator = true;
  for (const auto& item : items) {
    if (item.kind == Kind::Separator) {
      x += 16;
      out.push_back(x);
      previous_separator = true;
      continue;
    }
    if (!previous_separator) x += 6;
    out.push_back(x);
    x += item.kind == Kind::StatusPill ? 72 : 40;
    previous_separator = false;
  }
  return out;
}

float dock_width(const std::vector<DockItem>& items) {
  if (items.empty()) return 20;
  const auto positions = dock_positions(items);
  const auto& last = items.back();
  const float end = positions.back() + (last.kind == Kind::Separator ? 0 : last.kind == Kind::StatusPill ? 72 : 40);
  return end + 10;
}

std::string running_time(std::chrono::seconds elapsed) {
  const auto s = std::max<std::int64_t>(elapsed.count(), 0);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::uint64_t own_watchers(const session::SharedSessionState& copy) {
  if (!copy.own_session) return 0;
  for (const auto& entry : copy.watchers) {
    if (entry.stream == *copy.own_session) return entry.sessions.size();
  }
  return 0;
}

std::string pill_hover(const session::SharedSessionState& copy, std::chrono::seconds elapsed) {
  const std::string_view status = copy.reconnect ? "RECONECTANDO" : copy.live_confirmed ? "AO VIVO" : "INICIANDO";
  std::string controller;
  if (copy.own_session) {
    for (const auto& stream : copy.control_players) {
      if (stream.stream != *copy.own_session) continue;
      for (const auto& p : stream.players) {
        if (!(p.keyboard || p.mouse || p.gamepad)) continue;
        auto member = std::find_if(copy.members.begin(), copy.members.end(),
                                   [&](const protocol::Member& m) { return m.session == p.session; });
        if (member != copy.members.end()) controller = fmt::format(" · controlado por {}", member->name);
        break;
      }
    }
  }
  return fmt::format("{} · {} · {} assistindo{}", status, running_time(elapsed), own_watchers(copy), controller);
}

namespace {

// Style and active flag of a button action.
std::pair<theme::IconButtonMode, bool> button_state(const App& app, const session::SharedSessionState& copy,
                                                    DockAction action) {
  using M = theme::IconButtonMode;
  switch (action) {
    case A::Stats:
      return {M::Toggle, app.stats_sheet.open};
    case A::Preferences:
      return {M::Toggle, app.prefs_window.open};
    case A::Mixer:
      return {M::Toggle, app.mixer_window->open};
    case A::RoomAudio:
      return {M::OnOff, !app.room_audio_muted};
    case A::ChangeSource:
      return {M::Toggle, app.transmit_window.open};
    case A::SharedAudio:
      return {M::OnOff, copy.live_audio && !copy.live_audio_muted};
    case A::OwnStats:
      return {M::Toggle, app.stats_sheet.open && !app.stats_sheet.member};
    case A::MixerOrConfig:
      return {M::Toggle, app.mixer_window->open || app.transmit_window.open};
    case A::Transmit:
    case A::Leave:
    case A::StopLive:
      return {M::Plain, false};
  }
  return {M::Plain, false};
}

void dock_body(App& app, framework::Context& ctx, const std::vector<DockItem>& items,
               const std::vector<float>& positions, bool live, const ImRect& dock,
               const session::SharedSessionState& copy) {
  // The keyboard focus comes back to the main button once the transmit form has closed.
  if (ImGui::GetTopMostPopupModal() == nullptr && !app.transmit_window.open && take_restore_focus(ctx)) {
    auto* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(theme::button_id(live ? kChange : kTransmit), window);
    GImGui->NavDisableHighlight = false;
  }
  const bool dark = ctx.dark_theme();
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(dock.Min, dock.Max, col(theme::Palette::for_dark(dark).surface), 16);
  dl->AddRect(dock.Min, dock.Max, col(theme::Palette::for_dark(dark).border), 16, 0, 1);
  // Red at 30 %: premultiplied (0x4D, 0x19, 0x18, 0x4D), given to the toolkit straight.
  if (live) dl->AddRect(dock.Min, dock.Max, theme::with_alpha(theme::fixed::kLiveOutline, 0x4D).packed(), 16, 0, 1);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.kind == Kind::Separator) continue;
    const float x = dock.Min.x + positions[i];
    const float top = dock.Min.y + 7;
    const float m = dock.Min.y + 27;
    if (item.kind == Kind::StatusPill) {
      const ImRect pill(ImVec2(x, top), ImVec2(x + 72, top + 40));
      dl->AddRectFilled(pill.Min, pill.Max, theme::with_alpha(theme::Palette::for_dark(dark).danger, 64).packed(), 20);
      dl->AddCircleFilled(ImVec2(x + 14, m), 4, col(theme::Palette::for_dark(dark).danger));
      theme::paint_icon(dl, "audience", ImRect(ImVec2(x + 24, m - 8), ImVec2(x + 40, m + 8)), std::nullopt);
      theme::label_with_hint(fmt::format("{}", own_watchers(copy)), &Palette::text, false, false, ImVec2(x + 44, m),
                             12);
      const ImGuiID id = framework::Memory::id_of("floating-dock-pill");
      if (ImGui::ItemAdd(pill, id) && ImGui::IsItemHovered()) {
        const auto elapsed = app.live_since
                                 ? std::chrono::duration_cast<std::chrono::seconds>(app.now() - *app.live_since)
                                 : std::chrono::seconds(0);
        const auto text = pill_hover(copy, elapsed);
        theme::tooltip_beside(pill, theme::TooltipSide::Above, text);
      }
      continue;
    }
    const ImGuiID id = theme::button_id(item.hover);
    const ImRect sense(ImVec2(x, top), ImVec2(x + 40, top + 40));
    const bool hovering = item.enabled && ImGui::IsMouseHoveringRect(sense.Min, sense.Max);
    const float a = framework::animate_bool(ctx, ImHashStr("grow", 0, id), hovering, 0.12f);
    const float grow = 1 + 0.28f * a;
    const ImVec2 c = sense.GetCenter();
    const ImRect draw(ImVec2(c.x - 20 * grow, c.y - 20 * grow - 4 * a),
                      ImVec2(c.x + 20 * grow, c.y + 20 * grow - 4 * a));
    const auto [mode, active] = button_state(app, copy, item.action);
    auto r = theme::icon_button(sense, draw, item.icon, item.hover, {}, item.design, item.enabled, mode, active);
    if (r.clicked) dock_action(app, ctx, copy, item.action, r.id);
  }
}

}  // namespace

void dock_action(App& app, framework::Context& ctx, const session::SharedSessionState& copy, DockAction action,
                 ImGuiID button) {
  const ImGuiID opener = framework::Memory::id_of("transmit-opener");
  switch (action) {
    case A::Stats:
      app.stats_sheet.open = !app.stats_sheet.open;
      break;
    case A::Preferences:
      app.prefs_window.open = true;
      break;
    case A::Mixer:
      app.mixer_window->open = true;
      break;
    case A::Transmit:
    case A::ChangeSource:
      ctx.memory.insert_temp(opener, button);
      app.transmit_window.open = true;
      break;
    case A::RoomAudio:
      room::toggle_room_audio(app, copy);
      break;
    case A::Leave:
      app.send_session_command(session::command::Leave{});
      break;
    case A::SharedAudio: {
      const bool muted = !copy.live_audio_muted;
      app.settings.preset.mixer.muted = muted;
      app.send_session_command(session::command::SetCaptureAudioMuted{muted});
      break;
    }
    case A::OwnStats:
      app.stats_sheet.member.reset();
      app.stats_sheet.open = true;
      break;
    case A::MixerOrConfig:
      ctx.memory.insert_temp(opener, button);
      if (app.mixer_available) {
        app.mixer_window->open = true;
      } else {
        app.transmit_window.open = true;
      }
      break;
    case A::StopLive:
      app.send_session_command(session::command::StopLive{});
      break;
  }
}

void floating_dock(App& app, framework::Context& ctx, const session::SharedSessionState& copy, bool auto_hide) {
  const bool modal = ImGui::GetTopMostPopupModal() != nullptr;
  if (modal && !app.transmit_window.open) ctx.repaint->request();
  const bool live = dock_live(copy);
  const bool held = modal || copy.reconnect.has_value();
  const float fade =
      edge::reveal(app.dock_edge, ctx, framework::Memory::id_of("floating-dock"), false, auto_hide, held);
  edge::paint_handle(ctx, false, live, fade);
  if (fade <= 0.001f) {
    app.dock_edge.panel.reset();
    return;
  }
  const auto items = dock_items(copy, app.mixer_available, app.room_audio_muted);
  const auto positions = dock_positions(items);
  const float width = dock_width(items);
  const auto* viewport = ImGui::GetMainViewport();
  const float left = viewport->Pos.x + viewport->Size.x / 2 - width / 2;
  const float top = viewport->Pos.y + viewport->Size.y - 12 - kDockHeight + (1 - fade) * 78;
  const ImRect dock(ImVec2(left, top), ImVec2(left + width, top + kDockHeight));

  ImGui::SetNextWindowPos(dock.Min);
  ImGui::SetNextWindowSize(dock.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, fade);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("floating-dock", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollbar);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  dock_body(app, ctx, items, positions, live, dock, copy);
  ImGui::End();
  ImGui::PopStyleVar(3);
  app.dock_edge.panel = dock;
  app.toast_obstacles.push_back(dock);
}

}  // namespace zorvane::ui::transmit
