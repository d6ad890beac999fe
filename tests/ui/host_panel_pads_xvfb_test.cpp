// The host panel's /dev/uinput card in the real window on Xvfb, with the program's own session and injector against
// the local room server: the panel has no card while nobody has played, and shows it once a player's game pad meets
// a host without access to /dev/uinput (the fake kernel's).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/gamepad/session_options.hpp"
#include "app/gamepad/uinput/virtual_pads.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/session.hpp"
#include "app/ui/app.hpp"
#include "tests/support/fake_kernel.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_member.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace cmd = session::command;
namespace c = protocol::control;

constexpr const char* kCard =
    "Os controles de jogo dos jogadores precisam de /dev/uinput neste PC. Libere o dispositivo para o seu usuário "
    "(grupo input ou regra udev) e tente de novo.";

class HostPanelPads : public XvfbWindowTest {
 protected:
  HostPanelPads() : XvfbWindowTest("host-pads") {}
  App& app() { return static_cast<App&>(window->app()); }
  // A member, not a local of the test: the window's session asks it for /dev/uinput on its own thread until the
  // window closes, which is after the test's own locals are gone.
  test::FakeKernel kernel;
  bool phase(session::SessionPhase wanted) {
    return pump([&] { return app().last_copy && app().last_copy->phase == wanted; }, 60s);
  }
  // A drawn frame shows the control.
  bool shows(ControlRole role, std::string_view label, bool shown = true) {
    return pump(
        [&] {
          window->context().repaint->request();
          return (find(role, label) != nullptr) == shown;
        },
        60s);
  }
};

c::Gamepad button_a() {
  protocol::GamepadState state;
  state.buttons = 1U << 12;
  return c::Gamepad{0, 0, state};
}

TEST_F(HostPanelPads, TheCardShowsOnceAPlayersPadMeetsAHostWithoutUinput) {
  gst_init(nullptr, nullptr);
  kernel.open_error = EACCES;
  test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());

  open([](AppOptions& options) {
    options.services.session_spawn = [](session::WakeHook now, session::WakeHook soon, bool) {
      return session::spawn(std::move(now), std::move(soon),
                            gamepad::session_options(runtime::desktop_env_from_environment()));
    };
  });
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  app().settings.url = server.url();
  app().settings.room = "sala-uinput";
  app().settings.nickname = "Ana";
  app().join_room();
  ASSERT_TRUE(phase(session::SessionPhase::InRoom));
  const auto host_id = app().last_copy->own_session.value_or(0);
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(
      app().send_session_command(cmd::StartLive{sources.front(), zorvane::testing::test_preset(), std::nullopt}));
  ASSERT_TRUE(phase(session::SessionPhase::Live)) << zorvane::testing::notices_of(*app().last_copy);

  zorvane::testing::SessionMember viewer;
  ASSERT_TRUE(viewer.join(server, "sala-uinput", "Bia"));
  ASSERT_TRUE(viewer.watch(host_id));
  ASSERT_TRUE(viewer.send(cmd::RequestControl{host_id, true}));
  // The request opens the panel; the host lets the viewer play.
  ASSERT_TRUE(shows(ControlRole::Button, "Permitir jogar"))
      << zorvane::test::access_dump(window->context().access.last());
  // The panel that just opened settles its layout before the click: the button holds still for five frames.
  int still = 0;
  std::optional<std::pair<float, float>> last;
  ASSERT_TRUE(pump(
      [&] {
        window->context().repaint->request();
        const auto* node = find(ControlRole::Button, "Permitir jogar");
        if (node == nullptr) return false;
        const std::pair<float, float> at{node->centre().x, node->centre().y};
        still = last == at ? still + 1 : 0;
        last = at;
        return still >= 5;
      },
      60s));
  click(xtest, ControlRole::Button, "Permitir jogar");
  // The window keeps drawing while the player's channels open: the click is only read by its next frame.
  ASSERT_TRUE(pump(
      [&] {
        const auto s = viewer.state();
        return !s.member_views.empty() && s.member_views.front().control &&
               s.member_views.front().control->channels_open;
      },
      60s))
      << zorvane::testing::notices_of(viewer.state()) << "host:\n"
      << zorvane::testing::notices_of(*app().last_copy);

  // Nothing tried yet: pads are not known to be missing.
  ASSERT_TRUE(shows(ControlRole::Label, "JOGANDO NA SUA TELA"))
      << zorvane::test::access_dump(window->context().access.last());
  EXPECT_EQ(find(ControlRole::Label, kCard), nullptr);

  // No /dev/uinput: the player's pad has nowhere to go and the panel says what to do.
  ASSERT_TRUE(viewer.send_input(session::InputBatch{{button_a()}, host_id}));
  ASSERT_TRUE(shows(ControlRole::Label, kCard)) << zorvane::test::access_dump(window->context().access.last());
  EXPECT_TRUE(kernel.devices().empty());
}

}  // namespace
}  // namespace zorvane::ui
