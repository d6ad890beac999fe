#include "app/ui/host_panel/host_panel.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/identity.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::host_panel {

namespace {

namespace cmd = session::command;
using theme::widgets::ButtonVariant;
constexpr std::string_view kTarget = "zorvane_app::ui::host_panel";

bool available(const App& app, const session::SharedSessionState& copy) {
  return app.can_inject() && copy.phase == session::SessionPhase::Live && copy.remote_control;
}

bool small_button(ButtonVariant kind, std::string_view text, std::string_view hover = {}) {
  auto r = theme::widgets::button(kind, true, text);
  if (r.hovered && !hover.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  return r.clicked;
}

// A button of the row placed so that it ends at the content's right edge minus `from_right`.
bool right_button(ButtonVariant kind, std::string_view text, std::string_view hover, float& from_right) {
  const float w = theme::widgets::button_size(true, text).x;
  // From the window's left side: an offset given to SameLine would count from the enclosing group's start.
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - from_right - w);
  from_right += w + 8;
  return small_button(kind, text, hover);
}

void wrapped(std::string_view text, theme::Color32 colour) {
  theme::widgets::label(text, theme::text_style(theme::Style::Small), colour, true);
}

void heading(std::string_view text, const theme::Palette& p) {
  ImGui::Dummy(ImVec2(0, 6));
  theme::widgets::label(text, theme::text_style(theme::Style::CaptionStrong), p.text_muted, false);
}

// A card's frame: fill slot 1, outline, radius 8, margin 10; drawn behind its content once the height is known.
template <class F>
void card(const theme::Palette& p, const char* id, F content) {
  auto* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 10, min.y + 10));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 20);
  {
    // The group already starts 10 in: the column only ends 10 short of the card's right side.
    ColumnScope column(0, width - 20);
    content();
  }
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopID();
  const float bottom = ImGui::GetItemRectMax().y + 10;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(min, ImVec2(min.x + width, bottom), p.surface.packed(), 8);
  dl->AddRect(min, ImVec2(min.x + width, bottom), p.border.packed(), 8, 0, 1);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(min.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

std::string duration_text(std::uint64_t seconds) {
  return seconds < 60 ? fmt::format("{} s", seconds) : fmt::format("{} min", seconds / 60);
}

std::vector<session::PlayerEntry> own_players(const session::SharedSessionState& copy) {
  if (!copy.own_session) return {};
  for (const auto& cs : copy.control_players) {
    if (cs.stream == *copy.own_session) return cs.players;
  }
  return {};
}

std::vector<std::uint64_t> own_watchers(const session::SharedSessionState& copy) {
  std::vector<std::uint64_t> out;
  if (!copy.own_session) return out;
  const auto players = own_players(copy);
  for (const auto& w : copy.watchers) {
    if (w.stream != *copy.own_session) continue;
    for (auto id : w.sessions) {
      if (std::none_of(players.begin(), players.end(), [id](const auto& p) { return p.session == id; }))
        out.push_back(id);
    }
  }
  return out;
}

std::optional<std::uint64_t> controller(const session::SharedSessionState& copy) {
  for (const auto& p : own_players(copy)) {
    if (p.keyboard || p.mouse) return p.session;
  }
  return std::nullopt;
}

void paint_people_icon(ImDrawList* dl, ImU32 c, ImVec2 o) {
  dl->AddCircle(ImVec2(o.x - 5, o.y - 4), 3.6f, c, 16, 1.6f);
  dl->AddCircle(ImVec2(o.x + 5, o.y - 4), 3.6f, c, 16, 1.6f);
  const ImVec2 left[] = {{o.x - 11, o.y + 9}, {o.x - 9.5f, o.y + 3.5f}, {o.x - 0.5f, o.y + 3.5f}, {o.x + 1, o.y + 9}};
  const ImVec2 right[] = {{o.x - 1, o.y + 9}, {o.x + 0.5f, o.y + 3.5f}, {o.x + 9.5f, o.y + 3.5f}, {o.x + 11, o.y + 9}};
  dl->AddPolyline(left, 4, c, 0, 1.6f);
  dl->AddPolyline(right, 4, c, 0, 1.6f);
}

void pill(std::string_view text, theme::Color32 fill) {
  ImFont* f = theme::font(theme::Family::SidebarInterBold, 10);
  if (f == nullptr) f = ImGui::GetFont();
  const float w = text_width(f, 10, text) + 14;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, 18));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, ImVec2(min.x + w, min.y + 18), fill.packed(), 9);
  dl->AddText(f, 10, ImVec2(min.x + 7, min.y + 4), IM_COL32_WHITE, text.data(), text.data() + text.size());
  Response r;
  r.id = ImGui::GetItemID();
  r.min = min;
  r.max = ImVec2(min.x + w, min.y + 18);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

void header(bool& panel_open, bool& sheet_open, const theme::Palette& p, std::uint64_t requests,
            std::uint64_t players) {
  Response r;
  r.id = ImGui::GetID("host-panel-header");
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImRect bb(min, ImVec2(min.x + 44, min.y + 34));
  ImGui::ItemSize(bb.GetSize());
  r.min = bb.Min;
  r.max = bb.Max;
  if (ImGui::ItemAdd(bb, r.id)) {
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &held);
  }
  describe_control(r, [] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, "Controle da sua tela"};
  });
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, (panel_open || r.hovered ? p.surface_hover : p.surface_raised).packed(), 10);
  dl->AddRect(bb.Min, bb.Max, (requests > 0 ? p.warning : p.border_strong).packed(), 10, 0, 1);
  paint_people_icon(dl, p.text.packed(), bb.GetCenter());
  if (players > 0) dl->AddCircleFilled(ImVec2(bb.Min.x + 7, bb.Min.y + 7), 4, p.success_text.packed());
  if (requests > 0) {
    const ImVec2 c(bb.Max.x - 4, bb.Min.y + 4);
    dl->AddCircleFilled(c, 9, p.error.packed());
    const std::string n = std::to_string(requests);
    ImFont* f = theme::font(theme::Family::InterSemiBold, 11);
    if (f == nullptr) f = ImGui::GetFont();
    const float w = text_width(f, 11, n);
    dl->AddText(f, 11, ImVec2(c.x - w / 2, c.y - 5.5f), IM_COL32_WHITE, n.c_str());
  }
  if (r.hovered) {
    const std::string hover = requests > 0  ? fmt::format("Controle da sua tela · {} pedido(s) esperando", requests)
                              : players > 0 ? fmt::format("Controle da sua tela · {} jogando", players)
                                            : std::string("Controle da sua tela: quem assiste e quem pode controlar");
    ImGui::SetTooltip("%s", hover.c_str());
  }
  if (r.clicked) {
    const bool was_open = panel_open;
    panel_open = !panel_open;
    if (!was_open) sheet_open = false;
  }
}

void host_panel_body(App& app, const session::SharedSessionState& copy, const theme::Palette& p, bool& keep_open) {
  if (!copy.own_session) return;
  const auto own = *copy.own_session;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  const auto name_of = [&](std::uint64_t id) { return room::display_name(copy, id); };
  const auto member_of = [&](std::uint64_t id) -> const protocol::Member* {
    for (const auto& m : copy.members)
      if (m.session == id) return &m;
    return nullptr;
  };
  // Anyone can take a trusted member's name: who asks is shown by more than the name.
  const auto identity = [&](std::uint64_t id) {
    if (const auto* m = member_of(id))
      theme::widgets::member_identity_body(theme::widgets::member_identity(*m), p.text_muted);
  };
  // Title row.
  theme::widgets::label("Controle da sua tela", theme::text_style(theme::Style::BodyStrong), p.text, false);
  float from_right = 0;
  if (right_button(ButtonVariant::Ghost, "Fechar", {}, from_right)) keep_open = false;
  const auto players = own_players(copy);
  std::size_t watching = 0;
  for (const auto& w : copy.watchers) {
    if (w.stream == own) watching = w.sessions.size();
  }
  wrapped(fmt::format("{} assistindo · {} jogando", watching, players.size()), p.text_muted);
  if (!copy.live || copy.live->mode == 0) {
    wrapped("A transmissão não está no modo controle remoto: quem controlar terá a latência do compartilhamento.",
            p.warning);
  }
  const auto current = controller(copy);
  if (!copy.control_requests.empty()) {
    heading("PEDIDOS", p);
    for (const auto& request : copy.control_requests) {
      const bool play = request.kind == protocol::ControlKind::Play;
      card(p, fmt::format("request-{}", request.session).c_str(), [&] {
        theme::widgets::label(name_of(request.session), theme::text_style(theme::Style::BodyStrong), p.text, false);
        identity(request.session);
        wrapped(play ? "quer jogar: só o controle de jogo, ao lado dos outros jogadores"
                     : "quer controlar a sua tela (teclado, mouse e controle de jogo)",
                p.text_muted);
        if (current && *current != request.session)
          wrapped("Permitir controle tira o teclado e o mouse de quem controla agora (fica com o controle de jogo).",
                  p.text_muted);
        if (small_button(play ? ButtonVariant::Secondary : ButtonVariant::Primary, "Permitir controle"))
          app.send_session_command(cmd::GrantControl{request.session, {true, true, true}});
        ImGui::SameLine();
        if (small_button(play ? ButtonVariant::Primary : ButtonVariant::Secondary, "Permitir jogar"))
          app.send_session_command(cmd::GrantControl{request.session, {false, false, true}});
        ImGui::SameLine();
        if (small_button(ButtonVariant::Ghost, "Recusar")) app.send_session_command(cmd::DenyControl{request.session});
      });
    }
  }
  if (!players.empty()) {
    heading("JOGANDO NA SUA TELA", p);
    for (const auto& player : players) {
      card(p, fmt::format("player-{}", player.session).c_str(), [&] {
        theme::widgets::label(name_of(player.session), theme::text_style(theme::Style::BodyStrong), p.text, false);
        ImGui::SameLine();
        if (player.keyboard || player.mouse) {
          pill("CONTROLA", theme::fixed::kControllingPill);
          if (copy.live && copy.live->control_idle && copy.live->control_idle->count() >= 30) {
            ImGui::SameLine();
            pill(fmt::format("OCIOSO {}", duration_text(static_cast<std::uint64_t>(copy.live->control_idle->count()))),
                 theme::fixed::kIdlePill);
          }
        } else {
          pill("JOGA", theme::fixed::kPlayingPill);
        }
        float right = 0;
        if (right_button(ButtonVariant::Secondary, "Revogar", "Tira o controle deste jogador; os outros continuam",
                         right))
          app.send_session_command(cmd::RevokeControl{player.session, own});
        std::array<bool, 3> values = {player.keyboard, player.mouse, player.gamepad};
        static constexpr std::array<std::string_view, 3> kNames = {"Teclado", "Mouse", "Joystick"};
        for (std::size_t i = 0; i < 3; ++i) {
          if (i > 0) ImGui::SameLine(0, 6);
          ImGui::PushID(static_cast<int>(i));
          bool on = values[i];
          auto r = theme::widgets::toggle_switch(on);
          if (r.hovered)
            ImGui::SetTooltip("%s", on ? "Permitido: clique para bloquear" : "Bloqueado: clique para permitir");
          if (r.changed) {
            auto next = values;
            next[i] = on;
            app.send_session_command(cmd::SetControlPermissions{player.session, {next[0], next[1], next[2]}});
          }
          ImGui::SameLine(0, 4);
          theme::widgets::row_label(kNames[i], theme::text_style(theme::Style::Small), p.text, r.max.y - r.min.y);
          ImGui::PopID();
        }
      });
    }
    wrapped(fmt::format("Teclado e mouse ficam com um jogador só: ligá-los para outro os tira de quem controla agora. "
                        "Controles virtuais no host agora: {} (até 4, contando os locais).",
                        copy.live ? copy.live->gamepads : 0),
            p.text_muted);
    if (copy.live && copy.live->gamepads_available == false) {
      card(p, "pads-unavailable", [&] {
        wrapped(
            "Os controles de jogo dos jogadores precisam de /dev/uinput neste PC. Libere o dispositivo para o seu "
            "usuário (grupo input ou regra udev) e tente de novo.",
            p.text_muted);
      });
    }
    if (copy.control_idle_limit.count() != 0) {
      wrapped(fmt::format("Quem controla perde o controle depois de {} sem entrada (Preferências).",
                          duration_text(static_cast<std::uint64_t>(copy.control_idle_limit.count()))),
              p.text_muted);
    }
    if (small_button(ButtonVariant::Secondary, "Revogar todos"))
      app.send_session_command(cmd::RevokeControl{std::nullopt, own});
  }
  heading("ASSISTINDO", p);
  const auto watchers = own_watchers(copy);
  if (watchers.empty()) wrapped("Ninguém só assistindo agora.", p.text_muted);
  for (auto id : watchers) {
    ImGui::PushID(fmt::format("watcher-{}", id).c_str());
    theme::widgets::label(name_of(id), theme::text_style(theme::Style::BodyStrong), p.text, false);
    const auto* member = member_of(id);
    if (member != nullptr && member->guest) {
      wrapped("convidado sem token", p.text_muted);
      identity(id);
    } else {
      float right = 0;
      if (right_button(ButtonVariant::Secondary, "Jogar", "Permitir jogar: só o controle de jogo", right))
        app.send_session_command(cmd::GrantControl{id, {false, false, true}});
      if (right_button(ButtonVariant::Secondary, "Controle", "Permitir controle: teclado, mouse e controle de jogo",
                       right))
        app.send_session_command(cmd::GrantControl{id, {true, true, true}});
      identity(id);
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void host_panel_ui(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  if (!available(app, copy)) {
    app.host_panel.open = false;
    return;
  }
  const bool sheet = app.stats_sheet.open;
  if (sheet && !app.stats_sheet.was_open) app.host_panel.open = false;
  app.stats_sheet.was_open = sheet;
  const auto p = theme::Palette::for_dark(ctx.dark_theme());
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const auto flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize;
  ImGui::SetNextWindowPos(ImVec2(screen.x - 60, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("host-panel-button", nullptr, flags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  header(app.host_panel.open, app.stats_sheet.open, p, copy.control_requests.size(), own_players(copy).size());
  ImGui::End();
  ImGui::PopStyleVar();
  if (!app.host_panel.open) return;
  bool keep_open = true;
  ImGui::SetNextWindowPos(ImVec2(screen.x - 388, 54));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface_raised.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec4());
  // The frame is painted here, under its shadow's lighter part: the toolkit would paint its own background first.
  ImGui::Begin("host-panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  {
    const ImRect frame(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                     ImGui::GetWindowPos().y + ImGui::GetWindowHeight()));
    auto* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(frame.Min.x - 40, frame.Min.y - 40), ImVec2(frame.Max.x + 40, frame.Max.y + 40), false);
    theme::soft_shadow(dl, frame, 14, ImVec2(0, 6), 18, theme::with_alpha(theme::fixed::kShadow, 110).packed());
    dl->AddRectFilled(frame.Min, frame.Max, p.surface_raised.packed(), 14);
    dl->AddRect(ImVec2(frame.Min.x + 0.5f, frame.Min.y + 0.5f), ImVec2(frame.Max.x - 0.5f, frame.Max.y - 0.5f),
                p.border.packed(), 14, 0, 1);
    dl->PopClipRect();
  }
  // The scroll area is as tall as its content was last frame, up to the limit.
  const ImGuiID height_id = framework::Memory::id_of("host-panel-scroll-height");
  const auto* last = ctx.memory.get_temp<float>(height_id);
  const float height = std::min(last != nullptr ? *last : 200.0f, std::max(screen.y - 120, 200.0f));
  ImGui::BeginChild("host-panel-scroll", ImVec2(344, std::max(height, 1.0f)), false, ImGuiWindowFlags_NoBackground);
  host_panel_body(app, copy, p, keep_open);
  ctx.memory.insert_temp(height_id, ImGui::GetCursorPosY());
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (!keep_open) app.host_panel.open = false;
}

void open_on_new_requests(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  if (!app.can_inject()) {
    app.host_panel.seen_requests.clear();
    app.host_panel.open = false;
    return;
  }
  if (copy.phase != session::SessionPhase::Live) {
    app.host_panel.seen_requests.clear();
    return;
  }
  const bool focused = ctx.viewport.focused.value_or(false) && !app.hidden_in_tray;
  for (const auto& request : copy.control_requests) {
    if (app.host_panel.seen_requests.contains(request.session)) continue;
    app.host_panel.open = true;
    app.stats_sheet.open = false;
    const auto name = room::display_name(copy, request.session);
    runtime::log_event(kTarget, spdlog::level::info, "pedido de controle: painel aberto",
                       runtime::kv("session", request.session),
                       runtime::kv("kind", request.kind == protocol::ControlKind::Play ? "play" : "control"),
                       runtime::kv("focused", focused));
    if (!focused) app.notify_control_request(name, request.kind == protocol::ControlKind::Play);
  }
  app.host_panel.seen_requests.clear();
  for (const auto& request : copy.control_requests)
    app.host_panel.seen_requests.insert(request.session);
}

}  // namespace zorvane::ui::host_panel
