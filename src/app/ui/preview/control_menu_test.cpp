// The control button and menu: placement, what the menu offers to a watcher, a player and a controller, the host's
// warnings and latencies, and in the app the reveal, the refusal notice's 4 s and the rows' actions.
#include "app/ui/preview/control_menu.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using preview::ControlMenuInput;
namespace A = room::action;
using test::AppHarness;

std::vector<std::string> labels(const std::vector<preview::MenuRowSpec>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.label);
  return out;
}

session::ControlView control(bool keyboard, bool mouse) {
  session::ControlView c;
  c.keyboard = keyboard;
  c.mouse = mouse;
  c.gamepad = true;
  return c;
}

TEST(ControlButton, StaysFourPointsFromEitherSide) {
  EXPECT_FLOAT_EQ(preview::control_button_left(10000, 800), 756);
  EXPECT_FLOAT_EQ(preview::control_button_left(120, 800), 120);
  EXPECT_FLOAT_EQ(preview::control_button_left(-1000, 800), 4);
  EXPECT_FLOAT_EQ(preview::control_button_left(std::nanf(""), 800), 4);
  // A window narrower than 48 points still puts it at 4.
  EXPECT_FLOAT_EQ(preview::control_button_left(120, 30), 4);
  EXPECT_FLOAT_EQ(preview::control_menu_left(756, 0, 800), 480);
  EXPECT_FLOAT_EQ(preview::control_menu_left(4, 0, 800), 8);
}

TEST(ControlMenu, RowsForAWatcherAPlayerAndAController) {
  session::MemberView view;
  view.member = 20;
  ControlMenuInput in;
  in.view = &view;
  EXPECT_TRUE(labels(preview::menu_action_rows(in)).empty());
  in.fullscreen = true;
  EXPECT_EQ(labels(preview::menu_action_rows(in)), (std::vector<std::string>{"Sair da tela cheia"}));
  in.captured = true;
  EXPECT_EQ(labels(preview::menu_action_rows(in)),
            (std::vector<std::string>{"Pausar a captura", "Soltar a captura", "Sair da tela cheia"}));
  in.paused = true;
  EXPECT_EQ(preview::menu_action_rows(in).front().action, room::RoomAction(A::ResumeCapture{}));
  EXPECT_EQ(preview::menu_action_rows(in).front().label, "Retomar a captura");

  in.captured = false;
  in.fullscreen = false;
  view.control = control(false, false);  // a player
  auto rows = preview::menu_action_rows(in);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Parar de jogar"}));
  EXPECT_EQ(rows[0].hover, "Desliga o seu controle de jogo desta transmissão");
  EXPECT_TRUE(rows[0].accent);
  EXPECT_EQ(rows[0].action, room::RoomAction(A::GiveBackControl{view.member}));

  view.control = control(true, false);  // a controller
  rows = preview::menu_action_rows(in);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Mostrar o outro monitor do host", "Parar de controlar"}));
  EXPECT_EQ(rows[0].action, room::RoomAction(A::SwitchMonitor{view.member}));
}

TEST(ControlMenu, HostWarningsInOrder) {
  session::MemberView view;
  ControlMenuInput in;
  in.view = &view;
  EXPECT_TRUE(preview::host_warnings(in).empty());
  in.refusal = true;
  EXPECT_EQ(preview::host_warnings(in),
            (std::vector<std::string>{"essa combinação é um atalho do zorvane no host e não foi enviada"}));
  in.refusal = false;
  EXPECT_EQ(preview::host_warnings(in),
            (std::vector<std::string>{"a janela do zorvane no host não aceita controle remoto"}));
  in.refusal.reset();

  struct Case {
    std::uint8_t blocked;
    std::uint8_t fault;
    std::uint8_t pads;
    bool sending;
    std::vector<std::string> lines;
  };
  const std::string admin = "janela de administrador em foco no host: o Windows não deixa o controle chegar a ela";
  const std::string no_pad = "o host não consegue criar o controle virtual (uinput: /dev/uinput)";
  const std::vector<Case> cases = {
      {0, 255, 0, true, {}},
      {0, 255, 1, true, {"controle de jogo: 1 conectado"}},
      {0, 255, 2, true, {"controle de jogo: 2 conectados"}},
      {0, 255, 2, false, {"controle de jogo: 2 conectados (envio pausado)"}},
      {0, 0, 2, true, {no_pad}},
      {1, 255, 0, true, {admin}},
      {1, 1, 1, true, {admin, no_pad}},
  };
  for (const auto& c : cases) {
    auto v = control(true, true);
    v.input_blocked = c.blocked;
    v.gamepad_fault = c.fault;
    v.gamepads = c.pads;
    view.control = v;
    in.gamepad_sending = c.sending;
    EXPECT_EQ(preview::host_warnings(in), c.lines) << int(c.blocked) << " " << int(c.fault) << " " << int(c.pads);
  }
}

TEST(ControlMenu, LatencyLineWithUnknownFigures) {
  session::MemberView view;
  view.control = control(true, true);
  EXPECT_EQ(preview::latency_line(view), "vídeo — · entrada — · ida e volta —");
  view.latency.emplace();
  view.latency->stages.push_back({"chegada → textura", {5, 9, 10}});
  view.latency->stages.push_back({"captura → textura", {41.6f, 60, 10}});
  view.control->input_latency = std::make_tuple(12.4f, 20.0f, 30u);
  view.control->control_rtt_ms = std::nanf("");
  EXPECT_EQ(preview::latency_line(view), "vídeo 42 ms · entrada 12 ms · ida e volta —");
  view.control->control_rtt_ms = 8.0f;
  EXPECT_EQ(preview::latency_line(view), "vídeo 42 ms · entrada 12 ms · ida e volta 8 ms");
}

// A full-screen watched member in an 800-point window.
class ControlInApp : public ::testing::Test {
 protected:
  ControlInApp() : h(renderer::Extent{800, 600}) {}
  void enter(std::optional<session::ControlView> c) {
    h.write_state([&](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      s.own_session = 5;
      protocol::Member m;
      m.session = 20;
      m.name = "Duda";
      s.members = {m};
      s.streams = {20};
      session::MemberView v;
      v.member = 20;
      v.state = session::playback::Playing{};
      v.route_kind = "p2p";
      v.control = c;
      s.member_views = {v};
    });
    h.app().focused_member = 20;
    h.app().fullscreen = true;
    h.frame();
    h.fake.drain();
  }
  void away() { h.window().move_to(ImVec2(400, 400)); }
  void step(float seconds) {
    for (float t = 0; t < seconds - 1e-4f; t += 0.05f)
      h.window().frame(0.05f);
  }
  const AccessNode* find(ControlRole role, std::string_view label) { return h.access().find(role, label); }
  static bool shown(const char* name) {
    auto* w = ImGui::FindWindowByName(name);
    return w != nullptr && w->Active;
  }
  AppHarness h;
};

TEST_F(ControlInApp, TheButtonSitsAtTheClampedSettingAndADragStopsAtFour) {
  h.app().settings.control_button_x = 10000;
  enter(std::nullopt);
  away();
  h.frame();
  const auto* button = find(ControlRole::Button, "Menu do controle");
  ASSERT_NE(button, nullptr) << a11y::to_json(h.access());
  EXPECT_FLOAT_EQ(button->min.x, 756);
  EXPECT_FLOAT_EQ(button->max.x - button->min.x, 40);
  EXPECT_FLOAT_EQ(button->min.y, 4);
  // Drag left by 1000 points.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 776;
  e.motion.y = 16;
  h.window().push(e);
  h.window().frame();
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.x = 776;
  e.button.y = 16;
  h.window().push(e);
  h.window().frame();
  for (int x = 676; x >= -224; x -= 100) {
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = 16;
    e.motion.state = SDL_BUTTON_LMASK;
    h.window().push(e);
    h.window().frame();
  }
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_RELEASED;
  e.button.x = -224;
  e.button.y = 16;
  h.window().push(e);
  h.window().frame();
  EXPECT_FLOAT_EQ(h.app().settings.control_button_x, 4);
}

TEST_F(ControlInApp, TheTopEdgeOpensTheMenuWhichClosesTwoSecondsAfterLeaving) {
  enter(std::nullopt);
  away();
  h.frame();
  EXPECT_FALSE(shown("control-menu")) << "closed at start";
  h.window().move_to(ImVec2(140, 10));
  step(0.3f);
  EXPECT_TRUE(shown("control-menu"));
  EXPECT_TRUE(h.app().control_menu_open);
  // A watcher without a grant: no grant pill, no mouse or cursor rows, no latency line.
  EXPECT_NE(find(ControlRole::Label, "P2P"), nullptr) << a11y::to_json(h.access());
  EXPECT_EQ(find(ControlRole::Label, "CONTROLANDO"), nullptr);
  EXPECT_EQ(find(ControlRole::Label, "Desenhado quando o host mostra o cursor sobre o monitor capturado"), nullptr);
  EXPECT_NE(find(ControlRole::Button, "Sair da tela cheia"), nullptr);
  away();
  step(1.8f);
  EXPECT_TRUE(shown("control-menu")) << "still open 1.8 s after leaving";
  step(0.6f);
  EXPECT_FALSE(shown("control-menu"));
  EXPECT_FALSE(h.app().control_menu_open);
  // The button itself stays, dimmed.
  EXPECT_NE(find(ControlRole::Button, "Menu do controle"), nullptr);
}

TEST_F(ControlInApp, AControllersRowsActThroughTheRoomActions) {
  enter(control(true, true));
  h.window().move_to(ImVec2(140, 10));
  step(0.3f);
  EXPECT_NE(find(ControlRole::Label, "CONTROLANDO"), nullptr) << a11y::to_json(h.access());
  EXPECT_NE(find(ControlRole::Label, "vídeo — · entrada — · ida e volta —"), nullptr);
  h.click(ControlRole::Button, "Mostrar o outro monitor do host");
  auto batch = h.fake.input.try_receive();
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->member, 20u);
  ASSERT_EQ(batch->messages.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::control::SwitchMonitor>(batch->messages[0]));
  h.click(ControlRole::Button, "Parar de controlar");
  const auto revoked = test::of_kind<session::command::RevokeControl>(h.fake.drain());
  ASSERT_EQ(revoked.size(), 1u);
  h.click(ControlRole::Button, "Sair da tela cheia");
  EXPECT_FALSE(h.app().fullscreen);
}

// While captured: pausing opens the menu without any pointer movement; a click in the menu stays local, one on
// the video goes to the host as a button message.
TEST_F(ControlInApp, PausedKeepsTheMenuOpenAndOnlyClicksOffTheMenuReachTheHost) {
  enter(control(true, true));
  auto buttons = [&] {
    std::size_t n = 0;
    while (auto batch = h.fake.input.try_receive()) {
      for (const auto& m : batch->messages)
        n += std::holds_alternative<protocol::control::Button>(m) ? 1 : 0;
    }
    return n;
  };
  h.window().move_to(ImVec2(400, 400));
  step(0.1f);
  h.window().click(ImVec2(400, 400));
  h.frame();
  ASSERT_TRUE(h.app().input_capture.has_value()) << "a click on the controlled full-screen video captures";
  buttons();
  step(2.5f);
  ASSERT_FALSE(shown("control-menu")) << "nothing reveals it";
  h.app().input_capture_pause(h.ctx());
  step(3.0f);
  EXPECT_TRUE(shown("control-menu")) << "open while paused, with the pointer away from the top edge";
  h.app().input_capture_resume(h.ctx());
  step(2.5f);
  EXPECT_FALSE(shown("control-menu"));
  // A click on the video is the host's.
  h.window().click(ImVec2(400, 400));
  h.frame();
  EXPECT_EQ(buttons(), 2u) << "press and release";
  // The top edge opens the menu; a click on one of its rows acts here and sends the host nothing.
  h.window().move_to(ImVec2(140, 10));
  step(0.3f);
  ASSERT_TRUE(shown("control-menu"));
  buttons();
  h.click(ControlRole::Button, "Pausar a captura");
  EXPECT_TRUE(h.app().input_capture && h.app().input_capture->paused);
  EXPECT_EQ(buttons(), 0u);
}

TEST_F(ControlInApp, ARefusalShowsUnderTheClosedMenuUntilFourSeconds) {
  auto c = control(true, true);
  c.last_refusal = std::make_pair(std::uint8_t{2}, h.app().now() - 3900ms);
  enter(c);
  away();
  h.frame();
  ASSERT_FALSE(shown("control-menu"));
  EXPECT_TRUE(shown("control-refusal"));
  EXPECT_NE(find(ControlRole::Label, "essa combinação é um atalho do zorvane no host e não foi enviada"), nullptr);
  h.advance(100ms);
  h.frame();
  EXPECT_FALSE(shown("control-refusal"));
}

}  // namespace
}  // namespace zorvane::ui
