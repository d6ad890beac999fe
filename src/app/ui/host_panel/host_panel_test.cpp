// The host panel from hand-built state: when it opens by itself, what it lists and which command each button sends.
#include "app/ui/host_panel/host_panel.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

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
  EXPECT_TRUE(h.app().host_panel_open);
  std::size_t lines = 0;
  for (const auto& line : sink->last_formatted())
    lines += line.find("pedido de controle: painel aberto") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 2u);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0], (std::pair<std::string, bool>{"Dani", false}));
  EXPECT_EQ(notified[1], (std::pair<std::string, bool>{"Iara", true}));
  // Closed by the user, the same requests do not open it again.
  h.app().host_panel_open = false;
  h.frame();
  EXPECT_FALSE(h.app().host_panel_open);
  EXPECT_EQ(notified.size(), 2u);
  // A request that goes and comes back counts as new.
  h.write_state([](auto& s) { s.control_requests.pop_back(); });
  h.frame();
  h.write_state([](auto& s) { s.control_requests.push_back({11, protocol::ControlKind::Play}); });
  h.frame();
  EXPECT_TRUE(h.app().host_panel_open);
  EXPECT_EQ(notified.size(), 3u);
}

TEST_F(HostPanel, EachButtonSendsItsCommand) {
  h.write_state([](auto& s) {
    live_host(s);
    s.control_requests = {{8, protocol::ControlKind::Control}};
  });
  h.frame();
  h.fake.drain();
  ASSERT_TRUE(h.app().host_panel_open);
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
  EXPECT_FALSE(h.app().host_panel_open);
}

TEST_F(HostPanel, PanelAndSheetAreExclusiveAndAbsentWithoutInjection) {
  h.write_state([](auto& s) { live_host(s); });
  h.frame();
  h.click(ControlRole::Button, "Controle da sua tela");
  EXPECT_TRUE(h.app().host_panel_open);
  h.app().stats_sheet_open = true;
  h.frame();
  EXPECT_FALSE(h.app().host_panel_open) << "opening the sheet closes the panel";
  h.click(ControlRole::Button, "Controle da sua tela");
  EXPECT_TRUE(h.app().host_panel_open);
  EXPECT_FALSE(h.app().stats_sheet_open) << "opening the panel closes the sheet";
  h.app().can_inject = [] { return false; };
  h.frame();
  EXPECT_FALSE(h.app().host_panel_open);
  EXPECT_EQ(h.access().find(ControlRole::Button, "Controle da sua tela"), nullptr);
}

}  // namespace
}  // namespace zorvane::ui
