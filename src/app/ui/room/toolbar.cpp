#include "app/ui/room/toolbar.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/session/member_texts.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/mixer/window.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/transmit_dock.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::room {

using theme::Palette;

namespace {

constexpr std::string_view kTransmit = "Transmitir minha tela (Alt+S)";
constexpr std::string_view kChange = "Alterar fonte e configuração da transmissão";

const session::StreamPlayers* own_players(const session::SharedSessionState& copy) {
  if (!copy.own_session) return nullptr;
  for (const auto& s : copy.control_players) {
    if (s.stream == *copy.own_session) return &s;
  }
  return nullptr;
}

std::string roster_name(const session::SharedSessionState& copy, std::uint64_t id) {
  for (const auto& m : copy.members) {
    if (m.session == id) return m.name;
  }
  return "?";
}

ImU32 packed(std::uint32_t design) {
  return theme::color(design).packed();
}

// A toolbar button: the shell's icon button, 40 × 40 unless given, centred on the main row.
Response bar_button(ImVec2 left_centre, ImVec2 size, std::string_view icon, std::string_view hover,
                    std::string_view label, std::uint32_t design, bool enabled, theme::IconButtonMode mode,
                    bool active) {
  const ImRect r(ImVec2(left_centre.x, left_centre.y - size.y / 2),
                 ImVec2(left_centre.x + size.x, left_centre.y + size.y / 2));
  return theme::icon_button(r, r, icon, hover, label, design, enabled, mode, active);
}

void opener(framework::Context& ctx, ImGuiID id) {
  ctx.memory.insert_temp(framework::Memory::id_of("transmit-opener"), id);
}

void room_layout(App& app, framework::Context& ctx, const session::SharedSessionState& copy, float cl, float cr,
                 float centre_x, float row, bool narrow) {
  using M = theme::IconButtonMode;
  // Statistics: widens with its label while pointed at or focused, never when narrow.
  const ImGuiID expanded_id = framework::Memory::id_of("stats-expanded");
  bool expanded = false;
  if (narrow) {
    ctx.memory.remove_temp<bool>(expanded_id);
  } else if (const auto* kept = ctx.memory.get_temp<bool>(expanded_id)) {
    expanded = *kept;
  }
  const float stats_width = expanded ? 140 : 40;
  auto stats = bar_button(ImVec2(cl, row), ImVec2(stats_width, 40), "stats", "Estatísticas",
                          expanded ? "Estatísticas" : "", theme::kPlainButton, true, M::Toggle, app.stats_sheet.open);
  if (!narrow) {
    // Once widened, the buttons it pushed along count as its own: reaching them keeps it open.
    const float reach = expanded ? stats_width + 4 + 40 + (app.mixer_available ? 44 : 0) : stats_width;
    const bool over = ImGui::IsMouseHoveringRect(ImVec2(cl, row - 20), ImVec2(cl + reach, row + 20));
    ctx.memory.insert_temp(expanded_id, over || stats.focused);
  }
  if (stats.clicked) app.stats_sheet.open = !app.stats_sheet.open;
  // The buttons after it move along while it is widened.
  const float after = cl + stats_width;
  if (bar_button(ImVec2(after + 4, row), ImVec2(40, 40), "settings", "Preferências de áudio e vídeo", "",
                 theme::kPlainButton, true, M::Toggle, app.prefs_window.open)
          .clicked)
    app.prefs_window.open = true;
  if (app.mixer_available && bar_button(ImVec2(after + 48, row), ImVec2(40, 40), "tune", "Mixer de áudio", "",
                                        theme::kPlainButton, true, M::Toggle, app.mixer_window->open)
                                 .clicked)
    app.mixer_window->open = true;

  const float tw = narrow ? 126 : 194;
  const float tx = (narrow ? centre_x : centre_x - 40) - tw / 2;
  const bool can_transmit = copy.phase == session::SessionPhase::InRoom && !copy.supervisor;
  auto transmit =
      bar_button(ImVec2(tx, row), ImVec2(tw, 44), "share", kTransmit, narrow ? "Transmitir" : "Transmitir  Alt+S",
                 theme::kPrimaryButton, can_transmit, M::Plain, false);
  if (transmit.clicked) {
    opener(ctx, transmit.id);
    app.transmit_window.open = true;
  }

  if (!narrow) {
    const bool reconnecting = copy.reconnect.has_value();
    theme::label_with_hint(reconnecting ? "Reconectando…" : "● Conectado",
                           reconnecting ? &Palette::error : &Palette::success_text, false, true,
                           ImVec2(cr - 250, row - 8), 12);
    theme::label_with_hint("Sem medição de RTT", &Palette::text_muted, false, true, ImVec2(cr - 250, row + 9), 10);
  }
  const bool audio_on = !app.room_audio_muted;
  if (bar_button(ImVec2(cr - 84, row), ImVec2(40, 40), "speaker",
                 audio_on ? "Áudio da sala ligado — silenciar (Alt+M)" : "Áudio da sala silenciado — ativar (Alt+M)",
                 "", theme::kPlainButton, true, M::OnOff, audio_on)
          .clicked)
    toggle_room_audio(app, copy);
  if (bar_button(ImVec2(cr - 40, row), ImVec2(40, 40), "leave", "Desconectar da sala", "", theme::kPlainButton, true,
                 M::Plain, false)
          .clicked)
    app.send_session_command(session::command::Leave{});
}

void pill_shape(ImDrawList* dl, const ImRect& r, ImU32 fill, std::string_view text) {
  dl->AddRectFilled(r.Min, r.Max, fill, 12);
  ImFont* f = theme::font(theme::Family::InterSemiBold, 11);
  if (f == nullptr) f = ImGui::GetFont();
  dl->AddText(f, 11, ImVec2(r.Min.x + 8, r.GetCenter().y - 5.5f), IM_COL32_WHITE, text.data(),
              text.data() + text.size());
}

void live_layout(App& app, framework::Context& ctx, const session::SharedSessionState& copy, float cl, float cr,
                 float centre_x, float row, float top, bool narrow) {
  using M = theme::IconButtonMode;
  auto* dl = ImGui::GetWindowDrawList();
  const bool dark = ctx.dark_theme();
  leave_room_button(app, ImVec2(cr, top));

  const LivePill pill = live_pill(copy);
  const ImRect pill_rect(ImVec2(cl, row - 11), ImVec2(cl + pill.width, row + 11));
  pill_shape(dl, pill_rect, theme::Palette::for_dark(dark).danger.packed(), pill.text);
  {
    Response r;
    r.id = framework::Memory::id_of("live-status-pill");
    r.min = pill_rect.Min;
    r.max = pill_rect.Max;
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(pill.text)};
    });
  }

  if (!narrow) {
    const auto elapsed = app.live_since ? std::chrono::duration_cast<std::chrono::seconds>(app.now() - *app.live_since)
                                        : std::chrono::seconds(0);
    theme::label_with_hint(transmit::running_time(elapsed), &Palette::text, false, true,
                           ImVec2(pill_rect.Max.x + 8, row), 12);
    theme::paint_icon(dl, "audience", ImRect(ImVec2(cl + 177, row - 8), ImVec2(cl + 193, row + 8)), std::nullopt);
    theme::label_with_hint(fmt::format("{} assistindo", transmit::own_watchers(copy)), &Palette::text_muted, false,
                           false, ImVec2(cl + 199, row), 12);
    if (auto badge = control_badge(copy)) {
      const ImRect r(ImVec2(cl + 282, row - 11), ImVec2(cl + 378, row + 11));
      pill_shape(dl, r, packed(badge->design), badge->text);
      Response resp;
      resp.id = framework::Memory::id_of("controlled-badge");
      resp.min = r.Min;
      resp.max = r.Max;
      if (ImGui::ItemAdd(r, resp.id)) {
        bool held = false;
        resp.clicked = ImGui::ButtonBehavior(r, resp.id, &resp.hovered, &held);
      }
      if (resp.hovered) {
        const auto hover = control_badge_hover(copy);
        theme::tooltip_beside(r, theme::TooltipSide::Above, hover);
      }
      describe_control(resp, [&] {
        return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, badge->text};
      });
      if (resp.clicked) {
        app.host_panel.open = !app.host_panel.open;
        if (app.host_panel.open) app.stats_sheet.open = false;
      }
    }
  }

  // Source and shared audio.
  const float side = narrow ? 32 : 40;
  const float sx = narrow ? pill_rect.Max.x + 8 : centre_x;
  auto source = bar_button(ImVec2(sx, row), ImVec2(side, side), "source", kChange, "", theme::kPlainButton,
                           copy.live_updates && !copy.live_change_pending, M::Toggle, app.transmit_window.open);
  if (source.clicked) {
    opener(ctx, source.id);
    app.transmit_window.open = true;
  }
  if (copy.live_audio) {
    const bool muted = copy.live_audio_muted;
    if (bar_button(ImVec2(sx + side + 4, row), ImVec2(side, side), "audio",
                   muted ? "Áudio compartilhado silenciado — ativar" : "Áudio compartilhado ligado — silenciar", "",
                   theme::kPlainButton, copy.phase == session::SessionPhase::Live, M::OnOff, !muted)
            .clicked) {
      app.settings.preset.mixer.muted = !muted;
      app.send_session_command(session::command::SetCaptureAudioMuted{!muted});
    }
  } else {
    bar_button(ImVec2(sx + side + 4, row), ImVec2(side, side), "audio",
               "Transmissão iniciada sem áudio; habilite o áudio antes de iniciar", "", theme::kPlainButton, false,
               M::OnOff, false);
  }

  // The right group.
  const float stop_width = narrow ? 40 : 112;
  const float stop_x = cr - stop_width;
  if (bar_button(ImVec2(stop_x, row), ImVec2(stop_width, 40), "stop", "Encerrar transmissão (Alt+E)",
                 narrow ? "" : "Encerrar", theme::kDangerButton, true, M::Plain, false)
          .clicked)
    app.send_session_command(session::command::StopLive{});
  auto tune = bar_button(ImVec2(stop_x - 44, row), ImVec2(40, 40), "tune",
                         app.mixer_available ? "Mixer de áudio" : "Consultar configuração da transmissão", "",
                         theme::kPlainButton, true, M::Toggle,
                         app.mixer_available ? app.mixer_window->open : app.transmit_window.open);
  if (tune.clicked) {
    opener(ctx, tune.id);
    if (app.mixer_available) {
      app.mixer_window->open = true;
    } else {
      app.transmit_window.open = true;
    }
  }
  if (bar_button(ImVec2(stop_x - 88, row), ImVec2(40, 40), "analytics", "Estatísticas da minha transmissão", "",
                 theme::kPlainButton, true, M::Toggle, app.stats_sheet.open && !app.stats_sheet.member)
          .clicked) {
    app.stats_sheet.member.reset();
    app.stats_sheet.open = true;
  }
}

}  // namespace

std::optional<ToolbarBadge> control_badge(const session::SharedSessionState& copy) {
  const auto* players = own_players(copy);
  const std::size_t n = players != nullptr ? players->players.size() : 0;
  const std::size_t requests = copy.control_requests.size();
  if (n == 0 && requests == 0) return std::nullopt;
  if (n == 0) return ToolbarBadge{fmt::format("PEDIDOS ·{}", requests), 0xB45309};
  const bool controller = std::any_of(players->players.begin(), players->players.end(),
                                      [](const session::PlayerEntry& p) { return p.keyboard || p.mouse; });
  if (!controller) return ToolbarBadge{fmt::format("JOGANDO ·{}", n), 0x2563EB};
  if (copy.live && copy.live->control_idle && copy.live->control_idle->count() >= 30) {
    const auto s = copy.live->control_idle->count();
    return ToolbarBadge{s < 60 ? fmt::format("OCIOSO {}s", s) : fmt::format("OCIOSO {}m", s / 60), 0xB45309};
  }
  if (n == 1) return ToolbarBadge{"CONTROLADO", 0xD97706};
  return ToolbarBadge{fmt::format("CONTROLADO ·{}", n), 0xD97706};
}

std::string control_badge_hover(const session::SharedSessionState& copy) {
  std::string out;
  const auto* players = own_players(copy);
  if (players != nullptr && !players->players.empty()) {
    out += "Jogadores:\n";
    for (const auto& p : players->players)
      out +=
          fmt::format("{}: {}\n", roster_name(copy, p.session),
                      session::control_permissions_text(protocol::ControlPermissions{p.keyboard, p.mouse, p.gamepad}));
  }
  if (!copy.control_requests.empty())
    out += fmt::format("{} pedido(s) esperando resposta\n", copy.control_requests.size());
  out += "Clique para abrir o painel de controle da sua tela";
  return out;
}

LivePill live_pill(const session::SharedSessionState& copy) {
  if (copy.reconnect) return {"RECONECTANDO", 112};
  if (copy.live_confirmed) return {"AO VIVO", 86};
  return {"INICIANDO", 112};
}

ImRect toolbar_rect(const ImRect& panel) {
  const float w = std::max(std::min(panel.GetWidth() - 32, 896.0f), 0.0f);
  const ImVec2 c = panel.GetCenter();
  return ImRect(ImVec2(c.x - w / 2, c.y - 44), ImVec2(c.x + w / 2, c.y + 44));
}

bool toolbar_narrow(const ImRect& bar) {
  return bar.GetWidth() < 700;
}

void room_label(const std::string& room, bool& show_sidebar, ImVec2 at, bool dark) {
  const std::string text = fmt::format("Sala {}", room);
  ImFont* f = theme::font(theme::Family::Proportional, 12);
  if (f == nullptr) f = ImGui::GetFont();
  const float w = text_width(f, 12, text);
  const ImRect r(at, ImVec2(at.x + w, at.y + 12));
  ImGui::GetWindowDrawList()->AddText(f, 12, at, theme::Palette::for_dark(dark).text_muted.packed(), text.c_str());
  Response resp;
  resp.id = ImGui::GetID("room-label");
  resp.min = r.Min;
  resp.max = r.Max;
  if (ImGui::ItemAdd(r, resp.id)) {
    bool held = false;
    resp.clicked = ImGui::ButtonBehavior(r, resp.id, &resp.hovered, &held);
  }
  if (resp.hovered)
    theme::tooltip_beside(r, theme::TooltipSide::Above,
                          fmt::format("{}\nMostrar ou ocultar participantes (Ctrl+B)", text));
  describe_control(resp, [&] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, text};
  });
  if (resp.clicked) show_sidebar = !show_sidebar;
}

void leave_room_button(App& app, ImVec2 right_top) {
  ImGui::SetCursorScreenPos(ImVec2(right_top.x - 86, right_top.y));
  if (theme::widgets::button_body(theme::widgets::ButtonVariant::Secondary, true, "Sair da sala", 86, 24).clicked)
    app.send_session_command(session::command::Leave{});
}

void room_toolbar(App& app, framework::Context& ctx, const ImRect& panel, bool live, bool restore_focus,
                  const session::SharedSessionState& copy) {
  // 1. Focus back to the transmit button of this layout once the form has closed.
  if (restore_focus && !app.transmit_window.open) {
    auto* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(theme::button_id(live ? kChange : kTransmit), window);
    GImGui->NavDisableHighlight = false;
  }
  // 2. The bar.
  const bool dark = ctx.dark_theme();
  const ImRect bar = toolbar_rect(panel);
  const bool narrow = toolbar_narrow(bar);
  app.toast_obstacles.push_back(bar);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bar.Min, bar.Max, theme::Palette::for_dark(dark).surface.packed(), 16);
  // Red at 30 %: premultiplied (77, 25, 24, 77), given to the toolkit straight.
  if (live) dl->AddRect(bar.Min, bar.Max, theme::with_alpha(theme::fixed::kLiveOutline, 0x4D).packed(), 16, 0, 1);
  const float pad = narrow ? 8 : 16;
  const float cl = bar.Min.x + pad;
  const float cr = bar.Max.x - pad;
  const float row = bar.GetCenter().y + 12;
  const float top = bar.Min.y + 4;
  // 3. The room's name.
  room_label(app.settings.room, app.settings.show_sidebar, ImVec2(cl, top + 6), dark);
  if (live) {
    live_layout(app, ctx, copy, cl, cr, bar.GetCenter().x, row, top, narrow);
  } else {
    room_layout(app, ctx, copy, cl, cr, bar.GetCenter().x, row, narrow);
  }
}

}  // namespace zorvane::ui::room
