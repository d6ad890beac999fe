// The room toolbar: the badge and pill texts as tables, and the bar in the app from hand-built state — both
// layouts, the narrow bar, who may transmit, the reconnect pill and the badge's two presses.
#include "app/ui/room/toolbar.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using room::ToolbarBadge;
using test::AppHarness;

protocol::Member toolbar_member(std::uint64_t id, std::string name) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  return m;
}

session::SharedSessionState live_state() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::Live;
  s.own_session = 5;
  s.live.emplace();
  s.live_confirmed = true;
  s.members = {toolbar_member(5, "Eu"), toolbar_member(7, "Caio"), toolbar_member(8, "Bia")};
  return s;
}

void players(session::SharedSessionState& s, std::vector<session::PlayerEntry> list) {
  session::StreamPlayers p;
  p.stream = 5;
  p.players = std::move(list);
  s.control_players = {p};
}

TEST(ToolbarBadge, TextAndColourByRequestsPlayersAndIdleTime) {
  struct Case {
    std::size_t requests;
    std::vector<session::PlayerEntry> players;
    std::optional<std::chrono::seconds> idle;
    std::optional<ToolbarBadge> badge;
  };
  const session::PlayerEntry pad{7, false, false, true};
  const session::PlayerEntry controller{8, true, true, true};
  const std::vector<Case> cases = {
      {0, {}, std::nullopt, std::nullopt},
      {1, {}, std::nullopt, ToolbarBadge{"PEDIDOS ·1", 0xB45309}},
      {0, {pad}, 125s, ToolbarBadge{"JOGANDO ·1", 0x2563EB}},
      {0, {controller}, 125s, ToolbarBadge{"OCIOSO 2m", 0xB45309}},
      {0, {controller}, 45s, ToolbarBadge{"OCIOSO 45s", 0xB45309}},
      {0, {controller}, 30s, ToolbarBadge{"OCIOSO 30s", 0xB45309}},
      {0, {controller}, 29s, ToolbarBadge{"CONTROLADO", 0xD97706}},
      {2, {controller}, std::nullopt, ToolbarBadge{"CONTROLADO", 0xD97706}},
      {0, {pad, controller}, std::nullopt, ToolbarBadge{"CONTROLADO ·2", 0xD97706}},
  };
  for (const auto& c : cases) {
    auto s = live_state();
    for (std::size_t i = 0; i < c.requests; ++i)
      s.control_requests.push_back({100 + i, protocol::ControlKind::Control});
    if (!c.players.empty()) players(s, c.players);
    s.live->control_idle = c.idle;
    EXPECT_EQ(room::control_badge(s), c.badge) << c.requests << " " << c.players.size();
  }
  // Players of another member's stream do not count.
  auto s = live_state();
  session::StreamPlayers other;
  other.stream = 9;
  other.players = {pad};
  s.control_players = {other};
  EXPECT_EQ(room::control_badge(s), std::nullopt);
}

TEST(ToolbarBadge, HoverListsPlayersThenRequests) {
  auto s = live_state();
  players(s, {{7, false, false, true}, {42, true, true, true}});
  s.control_requests = {{8, protocol::ControlKind::Play}};
  const auto text = room::control_badge_hover(s);
  EXPECT_EQ(text.rfind("Jogadores:\nCaio: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n?: "), std::string::npos) << "an unknown member is \"?\": " << text;
  EXPECT_NE(text.find("1 pedido(s) esperando resposta\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Clique para abrir o painel de controle da sua tela"));
  EXPECT_EQ(room::control_badge_hover(live_state()), "Clique para abrir o painel de controle da sua tela");
}

TEST(ToolbarPill, ReconnectingWinsOverLive) {
  auto s = live_state();
  EXPECT_EQ(room::live_pill(s), (room::LivePill{"AO VIVO", 86}));
  s.live_confirmed = false;
  EXPECT_EQ(room::live_pill(s), (room::LivePill{"INICIANDO", 112}));
  s.live_confirmed = true;
  s.reconnect.emplace();
  EXPECT_EQ(room::live_pill(s), (room::LivePill{"RECONECTANDO", 112}));
}

TEST(ToolbarGeometry, WidthCapAndNarrowThreshold) {
  const ImRect wide = room::toolbar_rect(ImRect(ImVec2(0, 600), ImVec2(1280, 712)));
  EXPECT_FLOAT_EQ(wide.GetWidth(), 896);
  EXPECT_FLOAT_EQ(wide.GetHeight(), 88);
  EXPECT_FLOAT_EQ(wide.GetCenter().x, 640);
  EXPECT_FALSE(room::toolbar_narrow(wide));
  EXPECT_FALSE(room::toolbar_narrow(room::toolbar_rect(ImRect(ImVec2(0, 0), ImVec2(732, 112)))));
  EXPECT_TRUE(room::toolbar_narrow(room::toolbar_rect(ImRect(ImVec2(0, 0), ImVec2(731, 112)))));
}

class ToolbarInApp : public ::testing::Test {
 protected:
  void enter(AppHarness& h, const std::function<void(session::SharedSessionState&)>& f) {
    h.write_state(f);
    h.frame();
    h.fake.drain();
  }
  static const AccessNode* find(AppHarness& h, ControlRole role, std::string_view label) {
    return h.access().find(role, label);
  }
};

TEST_F(ToolbarInApp, TransmitIsOfferedOnlyInTheRoomAndNotToASupervisor) {
  struct Case {
    bool supervisor;
    bool enabled;
  };
  for (const auto& c : {Case{false, true}, Case{true, false}}) {
    AppHarness h;
    enter(h, [&](auto& s) {
      s.phase = session::SessionPhase::InRoom;
      s.supervisor = c.supervisor;
      s.own_session = 5;
    });
    const auto* transmit = find(h, ControlRole::Button, "Transmitir minha tela (Alt+S)");
    ASSERT_NE(transmit, nullptr) << a11y::to_json(h.access());
    EXPECT_EQ(transmit->description.enabled, c.enabled) << c.supervisor;
    EXPECT_FLOAT_EQ(transmit->max.x - transmit->min.x, 194);
    EXPECT_NE(find(h, ControlRole::Label, "● Conectado"), nullptr);
    EXPECT_NE(find(h, ControlRole::Label, "Sem medição de RTT"), nullptr);
    EXPECT_NE(find(h, ControlRole::Button, "Desconectar da sala"), nullptr);
  }
}

TEST_F(ToolbarInApp, TheRoomLayoutsButtonsActOnTheApp) {
  AppHarness h;
  h.app().settings.room = "estudio";
  enter(h, [](auto& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
  });
  h.click(ControlRole::Button, "Estatísticas");
  EXPECT_TRUE(h.app().stats_sheet.open);
  h.click(ControlRole::Button, "Preferências de áudio e vídeo");
  EXPECT_TRUE(h.app().prefs_window.open);
  h.app().prefs_window.open = false;
  h.frame();
  const bool before = h.app().settings.show_sidebar;
  h.click(ControlRole::Button, "Sala estudio");
  EXPECT_NE(h.app().settings.show_sidebar, before);
  h.click(ControlRole::Button, "Áudio da sala ligado — silenciar (Alt+M)");
  EXPECT_TRUE(h.app().room_audio_muted);
  h.click(ControlRole::Button, "Transmitir minha tela (Alt+S)");
  EXPECT_TRUE(h.app().transmit_window.open);
  EXPECT_NE(h.ctx().memory.get_temp<ImGuiID>(framework::Memory::id_of("transmit-opener")), nullptr);
  // No mixer in this build: no mixer button.
  EXPECT_EQ(find(h, ControlRole::Button, "Mixer de áudio"), nullptr);
}

TEST_F(ToolbarInApp, LiveLayoutWideAndNarrow) {
  for (const std::uint32_t width : {1280u, 690u}) {
    AppHarness h(renderer::Extent{width, 720});
    h.app().live_since = h.app().now() - 3725s;
    enter(h, [](auto& s) {
      s = live_state();
      players(s, {{7, false, false, true}});
      s.watchers = {{5, {7, 8}}};
    });
    const bool narrow = width < 732;
    EXPECT_EQ(find(h, ControlRole::Label, "AO VIVO") != nullptr, true) << width;
    EXPECT_EQ(find(h, ControlRole::Label, "01:02:05") != nullptr, !narrow) << width;
    EXPECT_EQ(find(h, ControlRole::Label, "2 assistindo") != nullptr, !narrow) << width;
    EXPECT_EQ(find(h, ControlRole::Button, "JOGANDO ·1") != nullptr, !narrow) << width;
    const auto* stop = find(h, ControlRole::Button, "Encerrar transmissão (Alt+E)");
    ASSERT_NE(stop, nullptr) << a11y::to_json(h.access());
    EXPECT_FLOAT_EQ(stop->max.x - stop->min.x, narrow ? 40 : 112) << width;
    const auto* source = find(h, ControlRole::Button, "Alterar fonte e configuração da transmissão");
    ASSERT_NE(source, nullptr);
    EXPECT_FLOAT_EQ(source->max.x - source->min.x, narrow ? 32 : 40);
    EXPECT_FALSE(source->description.enabled) << "the room allows no live change here";
    const auto* audio =
        find(h, ControlRole::Button, "Transmissão iniciada sem áudio; habilite o áudio antes de iniciar");
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->description.enabled);
    EXPECT_NE(find(h, ControlRole::Button, "Estatísticas da minha transmissão"), nullptr);
    EXPECT_NE(find(h, ControlRole::Button, "Consultar configuração da transmissão"), nullptr);
  }
}

TEST_F(ToolbarInApp, ReconnectingShowsItsPillAndTheLiveLayout) {
  AppHarness h;
  enter(h, [](auto& s) {
    s = live_state();
    s.phase = session::SessionPhase::InRoom;
    s.reconnect = session::ReconnectView{"queda", std::nullopt, 1, true};
  });
  EXPECT_NE(find(h, ControlRole::Label, "RECONECTANDO"), nullptr) << a11y::to_json(h.access());
  EXPECT_NE(find(h, ControlRole::Button, "Encerrar transmissão (Alt+E)"), nullptr);
  EXPECT_EQ(find(h, ControlRole::Button, "Transmitir minha tela (Alt+S)"), nullptr);
}

TEST_F(ToolbarInApp, TheBadgeOpensThePanelClosingTheSheetThenClosesThePanelOnly) {
  AppHarness h;
  h.app().can_inject = [] { return true; };
  enter(h, [](auto& s) {
    s = live_state();
    s.remote_control = true;
    players(s, {{7, false, false, true}});
  });
  h.app().stats_sheet.open = true;
  h.frame();
  h.click(ControlRole::Button, "JOGANDO ·1");
  EXPECT_TRUE(h.app().host_panel.open);
  EXPECT_FALSE(h.app().stats_sheet.open);
  h.click(ControlRole::Button, "JOGANDO ·1");
  EXPECT_FALSE(h.app().host_panel.open);
  EXPECT_FALSE(h.app().stats_sheet.open) << "closing the panel opens nothing";
}

TEST_F(ToolbarInApp, LiveButtonsSendTheirCommands) {
  AppHarness h;
  enter(h, [](auto& s) {
    s = live_state();
    s.live_audio = true;
  });
  h.click(ControlRole::Button, "Áudio compartilhado ligado — silenciar");
  h.click(ControlRole::Button, "Encerrar transmissão (Alt+E)");
  h.click(ControlRole::Button, "Sair da sala");
  const auto sent = h.fake.drain();
  const auto muted = test::of_kind<session::command::SetCaptureAudioMuted>(sent);
  ASSERT_EQ(muted.size(), 1u);
  EXPECT_TRUE(muted[0].muted);
  EXPECT_TRUE(h.app().settings.preset.mixer.muted);
  EXPECT_EQ(test::of_kind<session::command::StopLive>(sent).size(), 1u);
  EXPECT_EQ(test::of_kind<session::command::Leave>(sent).size(), 1u);
  h.click(ControlRole::Button, "Estatísticas da minha transmissão");
  EXPECT_TRUE(h.app().stats_sheet.open);
  EXPECT_FALSE(h.app().stats_sheet.member.has_value());
}

}  // namespace
}  // namespace zorvane::ui
