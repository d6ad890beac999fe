// The host panel from hand-built state: when it opens by itself, what it lists and which command each button sends.
#include "app/ui/host_panel/host_panel.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using test::AppHarness;
namespace cmd = session::command;

using test::of_kind;

protocol::Member member(std::uint64_t id, std::string name, bool guest = false) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  m.guest = guest;
  return m;
}

// A live host (5) with two requests, one player (7, keyboard and mouse) who also watches, and two watchers.
void live_host(session::SharedSessionState& s) {
  s.phase = session::SessionPhase::Live;
  s.own_session = 5;
  s.remote_control = true;
  s.live.emplace();
  s.live->mode = 1;
  s.members = {member(5, "Eu"), member(7, "Caio"), member(8, "Dani"), member(9, "Gabi", true), member(11, "Iara")};
  s.watchers = {{5, {7, 8, 9}}};
  s.control_players = {{{session::PlayerEntry{7, true, true, false}}, 5}};
}

struct HostPanel : ::testing::Test {
  HostPanel() : h(renderer::Extent{1280, 900}) {
    h.app().can_inject = [] { return true; };
    h.app().notify_control_request = [this](std::string name, bool play) { notified.emplace_back(name, play); };
  }
  AppHarness h;
  std::vector<std::pair<std::string, bool>> notified;
};

TEST(HostPanelTexts, DurationsAndLists) {
  EXPECT_EQ(host_panel::duration_text(45), "45 s");
  EXPECT_EQ(host_panel::duration_text(90), "1 min");
  EXPECT_EQ(host_panel::duration_text(125), "2 min");
  auto s = session::new_shared_state();
  live_host(s);
  EXPECT_EQ(host_panel::own_watchers(s), (std::vector<std::uint64_t>{8, 9})) << "the player is listed once";
  EXPECT_EQ(host_panel::controller(s), std::optional<std::uint64_t>(7));
}

TEST_F(HostPanel, TwoRequestsInOneFrameOpenItOnceAndNotifyBoth) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
  auto logger = runtime::logger("zorvane_app::ui::host_panel");
  logger->sinks().push_back(sink);
  h.write_state([](auto& s) {
    live_host(s);
    s.control_requests = {{8, protocol::ControlKind::Control}, {11, protocol::ControlKind::Play}};
  });
  h.frame();
  std::erase(logger->sinks(), sink);
  EXPECT_TRUE(h.app().host_panel.open);
  std::size_t lines = 0;
  for (const auto& line : sink->last_formatted())
    lines += line.find("pedido de controle: painel aberto") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 2u);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0], (std::pair<std::string, bool>{"Dani", false}));
  EXPECT_EQ(notified[1], (std::pair<std::string, bool>{"Iara", true}));
  // Closed by the user, the same requests do not open it again.
  h.app().host_panel.open = false;
  h.frame();
  EXPECT_FALSE(h.app().host_panel.open);
  EXPECT_EQ(notified.size(), 2u);
  // A request that goes and comes back counts as new.
  h.write_state([](auto& s) { s.control_requests.pop_back(); });
  h.frame();
  h.write_state([](auto& s) { s.control_requests.push_back({11, protocol::ControlKind::Play}); });
  h.frame();
  EXPECT_TRUE(h.app().host_panel.open);
  EXPECT_EQ(notified.size(), 3u);
}

TEST_F(HostPanel, EachButtonSendsItsCommand) {
  h.write_state([](auto& s) {
    live_host(s);
    s.control_requests = {{8, protocol::ControlKind::Control}};
  });
  h.frame();
  h.fake.drain();
  ASSERT_TRUE(h.app().host_panel.open);
  const auto& frame = h.access();
  EXPECT_NE(frame.find(ControlRole::Label, "3 assistindo · 1 jogando"), nullptr) << a11y::to_json(frame);
  EXPECT_NE(frame.find(ControlRole::Label, "convidado sem token"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Label,
                       "Permitir controle tira o teclado e o mouse de quem controla agora (fica com o controle de "
                       "jogo)."),
            nullptr);
  h.click(ControlRole::Button, "Permitir controle");
  auto grants = of_kind<cmd::GrantControl>(h.fake.drain());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].session, 8u);
  EXPECT_EQ(grants[0].permissions, (protocol::ControlPermissions{true, true, true}));
  h.click(ControlRole::Button, "Recusar");
  EXPECT_EQ(of_kind<cmd::DenyControl>(h.fake.drain()).size(), 1u);
  h.click(ControlRole::Button, "Revogar");
  auto revoked = of_kind<cmd::RevokeControl>(h.fake.drain());
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].controller, std::optional<std::uint64_t>(7));
  EXPECT_EQ(revoked[0].stream, 5u);
  h.click(ControlRole::Button, "Revogar todos");
  revoked = of_kind<cmd::RevokeControl>(h.fake.drain());
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].controller, std::nullopt);
  h.click(ControlRole::Button, "Jogar");
  grants = of_kind<cmd::GrantControl>(h.fake.drain());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].session, 8u);
  EXPECT_EQ(grants[0].permissions, (protocol::ControlPermissions{false, false, true}));
  h.click(ControlRole::Button, "Fechar");
  EXPECT_FALSE(h.app().host_panel.open);
}

std::size_t count(const AccessFrame& frame, ControlRole role, std::string_view label) {
  return static_cast<std::size_t>(std::count_if(frame.nodes.begin(), frame.nodes.end(), [&](const AccessNode& n) {
    return n.description.role == role && n.description.label == label;
  }));
}

TEST_F(HostPanel, SectionsIdleTextsTakeoverNoteAndIdentity) {
  h.write_state([](auto& s) {
    live_host(s);
    s.live->mode = 0;
    s.members[2].client = protocol::ClientKind::Web;  // Dani
    s.members[2].device_tag = "tv";
    s.members[4].platform = "Linux";  // Iara
    // The controller asks again (no takeover note on its own card), Dani and Iara ask too.
    s.control_requests = {
        {7, protocol::ControlKind::Play}, {8, protocol::ControlKind::Control}, {11, protocol::ControlKind::Control}};
  });
  h.frame();
  ASSERT_TRUE(h.app().host_panel.open);
  const auto& f = h.access();
  for (const char* heading : {"PEDIDOS", "JOGANDO NA SUA TELA", "ASSISTINDO"})
    EXPECT_EQ(count(f, ControlRole::Label, heading), 1u) << heading;
  EXPECT_EQ(
      count(f, ControlRole::Label,
            "A transmissão não está no modo controle remoto: quem controlar terá a latência do compartilhamento."),
      1u);
  EXPECT_EQ(count(f, ControlRole::Label,
                  "Permitir controle tira o teclado e o mouse de quem controla agora (fica com o controle de jogo)."),
            2u)
      << "on Dani's and Iara's cards, not on the controller's own";
  EXPECT_EQ(count(f, ControlRole::Label, "quer jogar: só o controle de jogo, ao lado dos outros jogadores"), 1u);
  EXPECT_EQ(count(f, ControlRole::Label, "quer controlar a sua tela (teclado, mouse e controle de jogo)"), 2u);
  // Identity under the names: Dani's client and device on the request card and the watcher row, Iara's platform,
  // the guest's badge beside "convidado sem token".
  EXPECT_EQ(count(f, ControlRole::Label, "navegador"), 2u);
  EXPECT_EQ(count(f, ControlRole::Label, "aparelho tv"), 2u);
  EXPECT_EQ(count(f, ControlRole::Label, "Linux"), 1u);
  EXPECT_EQ(count(f, ControlRole::Label, "convidado"), 1u);
  EXPECT_EQ(count(f, ControlRole::Label, "convidado sem token"), 1u);
  // Caio plays and watches: one request card and one player card, no watcher row.
  EXPECT_EQ(count(f, ControlRole::Label, "Caio"), 2u);
  EXPECT_EQ(count(f, ControlRole::Button, "Controle"), 1u) << "Dani only: the guest gets no buttons";
  EXPECT_EQ(count(f, ControlRole::Label, "CONTROLA"), 1u);
  EXPECT_EQ(count(f, ControlRole::Label, "JOGA"), 0u);

  // Idle texts.
  struct Case {
    std::int64_t limit;
    std::optional<std::int64_t> idle;
    std::string limit_text;
    std::string idle_text;
  };
  const std::vector<Case> cases = {
      {45, 29, "Quem controla perde o controle depois de 45 s sem entrada (Preferências).", ""},
      {90, 30, "Quem controla perde o controle depois de 1 min sem entrada (Preferências).", "OCIOSO 30 s"},
      {0, 125, "", "OCIOSO 2 min"},
  };
  for (const auto& c : cases) {
    h.write_state([&](auto& s) {
      s.control_idle_limit = std::chrono::seconds(c.limit);
      if (c.idle) s.live->control_idle = std::chrono::seconds(*c.idle);
    });
    h.frame();
    if (!c.limit_text.empty()) {
      EXPECT_EQ(count(h.access(), ControlRole::Label, c.limit_text), 1u) << c.limit;
    }
    std::size_t limits = 0;
    for (const auto& n : h.access().nodes)
      limits += n.description.label && n.description.label->starts_with("Quem controla perde") ? 1 : 0;
    EXPECT_EQ(limits, c.limit == 0 ? 0u : 1u);
    // The toolbar's badge shows the idle time too: only the panel's pills count here.
    std::size_t idle = 0;
    for (const auto& n : h.access().nodes)
      idle += n.min.x >= 1280 - 388 && n.description.label && n.description.label->starts_with("OCIOSO") ? 1 : 0;
    EXPECT_EQ(idle, c.idle_text.empty() ? 0u : 1u) << *c.idle;
    if (!c.idle_text.empty()) {
      EXPECT_EQ(count(h.access(), ControlRole::Label, c.idle_text), 1u) << *c.idle;
    }
  }
  // Nobody who only watches.
  h.write_state([](auto& s) {
    s.watchers = {{5, {7}}};
    s.control_requests.clear();
  });
  h.frame();
  EXPECT_EQ(count(h.access(), ControlRole::Label, "Ninguém só assistindo agora."), 1u);
  EXPECT_NE(h.access().find(ControlRole::Label, "1 assistindo · 1 jogando"), nullptr);
}

TEST_F(HostPanel, TheUinputCardShowsOnlyWhenPadsAreKnownMissing) {
  constexpr const char* kCard =
      "Os controles de jogo dos jogadores precisam de /dev/uinput neste PC. Libere o dispositivo para o seu usuário "
      "(grupo input ou regra udev) e tente de novo.";
  h.write_state([](auto& s) { live_host(s); });
  h.frame();
  h.click(ControlRole::Button, "Controle da sua tela");
  ASSERT_TRUE(h.app().host_panel.open);
  struct Row {
    std::optional<bool> available;
    bool card;
  };
  for (const auto& row : {Row{std::nullopt, false}, Row{true, false}, Row{false, true}}) {
    h.write_state([&](auto& s) { s.live->gamepads_available = row.available; });
    h.frame();
    EXPECT_EQ(count(h.access(), ControlRole::Label, kCard), row.card ? 1u : 0u)
        << (row.available ? (*row.available ? "yes" : "no") : "not known yet");
  }
  // Without players the card has no section to sit in.
  h.write_state([](auto& s) { s.control_players.clear(); });
  h.frame();
  EXPECT_EQ(count(h.access(), ControlRole::Label, kCard), 0u);
}

TEST_F(HostPanel, WatcherButtonsAndDeviceSwitchesSendTheirCommands) {
  h.write_state([](auto& s) { live_host(s); });
  h.frame();
  h.click(ControlRole::Button, "Controle da sua tela");
  ASSERT_TRUE(h.app().host_panel.open);
  // The scroll area takes its content's height from the frame before: let it settle.
  h.window().frame();
  h.window().frame();
  h.fake.drain();
  h.click(ControlRole::Button, "Controle");
  auto grants = of_kind<cmd::GrantControl>(h.fake.drain());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].session, 8u);
  EXPECT_EQ(grants[0].permissions, (protocol::ControlPermissions{true, true, true}));
  // Caio's switches (in the panel, right of x = 1280 − 388): keyboard on, mouse on, pad off. A switch sends the
  // three values with its own one changed.
  auto switches = [&] {
    std::vector<AccessNode> out;
    for (const auto& n : h.access().nodes)
      if (n.description.role == ControlRole::CheckBox && n.min.x >= 1280 - 388) out.push_back(n);
    return out;
  };
  auto three = switches();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].description.selected, true);
  EXPECT_EQ(three[2].description.selected, false);
  h.window().click(three[2].centre());
  h.frame();
  auto set = of_kind<cmd::SetControlPermissions>(h.fake.drain());
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].session, 7u);
  EXPECT_EQ(set[0].permissions, (protocol::ControlPermissions{true, true, true}));
  h.window().click(three[0].centre());
  h.frame();
  set = of_kind<cmd::SetControlPermissions>(h.fake.drain());
  ASSERT_EQ(set.size(), 1u) << "the state still holds the old values";
  EXPECT_EQ(set[0].permissions, (protocol::ControlPermissions{false, true, false}));
}

// The panel's scroll area: the child window of "host-panel".
const ImGuiWindow* scroll_area() {
  const ImGuiWindow* panel = ImGui::FindWindowByName("host-panel");
  if (panel == nullptr) return nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->ParentWindow == panel && w->Active) return w;
  return nullptr;
}

TEST(HostPanelGeometry, CardContentKeepsItsMarginsAndTheLastWatcherIsInView) {
  AppHarness h(renderer::Extent{1280, 800});
  h.app().can_inject = [] { return true; };
  h.write_state([](auto& s) {
    live_host(s);
    s.watchers = {{5, {7, 8}}};
  });
  h.frame();
  h.click(ControlRole::Button, "Controle da sua tela");
  ASSERT_TRUE(h.app().host_panel.open);
  // Opened by a click, the panel is drawn right: no further input comes to settle it.
  const auto& frame = h.access();
  // Only the panel's nodes (right of x = 1280 − 388): the participants list names the same members.
  auto in_panel = [&](ControlRole role, std::string_view label) -> const AccessNode* {
    for (const auto& n : frame.nodes)
      if (n.description.role == role && n.description.label == label && n.min.x >= 1280 - 388) return &n;
    return nullptr;
  };
  const auto* title = in_panel(ControlRole::Label, "Controle da sua tela");
  const auto* close = in_panel(ControlRole::Button, "Fechar");
  const auto* name = in_panel(ControlRole::Label, "Caio");
  const auto* revoke = in_panel(ControlRole::Button, "Revogar");
  const auto* play = in_panel(ControlRole::Button, "Jogar");
  ASSERT_TRUE(title && close && name && revoke && play) << a11y::to_json(frame);
  // The content's edges: the title starts at the left one, "Fechar" ends at the right one; a card spans them and
  // keeps 10 px inside.
  EXPECT_FLOAT_EQ(name->min.x, title->min.x + 10);
  EXPECT_LE(revoke->max.x, close->max.x - 10);
  EXPECT_GT(revoke->min.x, name->max.x);
  EXPECT_FLOAT_EQ(play->max.x, close->max.x) << "a watcher row has no card";
  h.ctx().make_current();
  const ImGuiWindow* area = scroll_area();
  ASSERT_NE(area, nullptr);
  EXPECT_FLOAT_EQ(area->Size.x, 344);
  EXPECT_LE(play->max.y, area->InnerRect.Max.y) << "the last row is cut by the scroll area";
  EXPECT_EQ(area->ScrollMax.y, 0) << "all of it fits, nothing to scroll";
}

TEST_F(HostPanel, RequestsLogTheirFieldsAndNotifyOnlyWhileUnfocused) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
  auto logger = runtime::logger("zorvane_app::ui::host_panel");
  logger->sinks().push_back(sink);
  h.ctx().viewport.focused = true;
  h.write_state([](auto& s) {
    live_host(s);
    s.control_requests = {{8, protocol::ControlKind::Control}, {11, protocol::ControlKind::Play}};
  });
  h.frame();
  std::erase(logger->sinks(), sink);
  EXPECT_TRUE(h.app().host_panel.open);
  EXPECT_TRUE(notified.empty()) << "the window is in front";
  std::vector<std::string> lines;
  for (const auto& line : sink->last_formatted())
    if (line.find("pedido de controle: painel aberto") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("session=8 kind=control focused=true"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("session=11 kind=play focused=true"), std::string::npos) << lines[1];
  EXPECT_NE(lines[0].find("info"), std::string::npos) << lines[0];
}

TEST_F(HostPanel, PanelAndSheetAreExclusiveAndAbsentWithoutInjection) {
  h.write_state([](auto& s) { live_host(s); });
  h.frame();
  h.click(ControlRole::Button, "Controle da sua tela");
  EXPECT_TRUE(h.app().host_panel.open);
  h.app().stats_sheet.open = true;
  h.frame();
  EXPECT_FALSE(h.app().host_panel.open) << "opening the sheet closes the panel";
  h.click(ControlRole::Button, "Controle da sua tela");
  EXPECT_TRUE(h.app().host_panel.open);
  EXPECT_FALSE(h.app().stats_sheet.open) << "opening the panel closes the sheet";
  h.app().can_inject = [] { return false; };
  h.frame();
  EXPECT_FALSE(h.app().host_panel.open);
  EXPECT_EQ(h.access().find(ControlRole::Button, "Controle da sua tela"), nullptr);
}

}  // namespace
}  // namespace zorvane::ui
