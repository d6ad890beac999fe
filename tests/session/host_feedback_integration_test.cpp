// What a host sends back to the members who control or play on its screen, end to end through the local room
// server: a controller on the media relay gets its pongs, acknowledgements and host statistics while another viewer
// watches directly; a player whose virtual pad the host cannot make is told so; and the host's retry lets pads be
// made once /dev/uinput opens. The host's uinput is the fake kernel's; the host transmits an Xvfb monitor.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/gamepad/session_options.hpp"
#include "app/gamepad/uinput/virtual_pads.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/fake_kernel.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
namespace c = protocol::control;

using Member = zorvane::testing::SessionMember;
using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::notices_of;
using zorvane::testing::test_preset;

class HostFeedback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  static capture::CaptureSource monitor() {
    auto sources =
        capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
    EXPECT_FALSE(sources.empty());
    return sources.empty() ? capture::CaptureSource{} : sources.front();
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> HostFeedback::desktop_;

const MemberView* feedback_view_of(const SharedSessionState& s, SessionId member) {
  for (const auto& v : s.member_views)
    if (v.member == member) return &v;
  return nullptr;
}

// The viewer's control record of `host`'s stream, when it has one.
std::optional<ControlView> control_of(Member& viewer, SessionId host) {
  const auto s = viewer.state();
  const auto* v = feedback_view_of(s, host);
  if (v == nullptr || !v->control) return std::nullopt;
  return *v->control;
}

TEST_F(HostFeedback, AControllerOnTheRelayGetsItsFeedbackWhileAnotherViewerWatchesDirectly) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--mixed-routes"});
  ASSERT_TRUE(rs.ready());
  SessionOptions host_options;
  auto injections = std::make_shared<host_input::InjectionLog>();
  host_options.injector = host_input::recording_injectors(injections);
  Member host(std::move(host_options));
  // This viewer does not take direct routes: the server carries its watch through the relay.
  SessionOptions relayed_options;
  relayed_options.p2p_direct = false;
  Member relayed(std::move(relayed_options));
  Member direct;

  ASSERT_TRUE(host.join(rs, "sala-rotas", "Ana"));
  const SessionId host_id = host.state().own_session.value_or(0);
  ASSERT_TRUE(host.send(command::StartLive{monitor(), test_preset(settings::VideoCodec::H264, 1500), std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; }))
      << notices_of(host.state());

  auto plays = [&](std::string_view route) {
    return [host_id, route](const SharedSessionState& s) {
      const auto* v = feedback_view_of(s, host_id);
      return v != nullptr && v->route_kind == route && v->decoded_frames && v->decoded_frames->load() > 0;
    };
  };
  ASSERT_TRUE(relayed.join(rs, "sala-rotas", "Bia"));
  const SessionId relayed_id = relayed.state().own_session.value_or(0);
  ASSERT_TRUE(relayed.watch(host_id));
  ASSERT_TRUE(relayed.wait_for(plays("sfu"), 90s)) << notices_of(relayed.state()) << "host:\n"
                                                   << notices_of(host.state());
  ASSERT_TRUE(direct.join(rs, "sala-rotas", "Caio"));
  ASSERT_TRUE(direct.watch(host_id));
  ASSERT_TRUE(direct.wait_for(plays("p2p"), 90s)) << notices_of(direct.state()) << "host:\n"
                                                  << notices_of(host.state());

  ASSERT_TRUE(relayed.send(command::RequestControl{host_id, false}));
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState& s) {
    return std::any_of(s.control_requests.begin(), s.control_requests.end(),
                       [&](const ControlRequestEntry& r) { return r.session == relayed_id; });
  }));
  ASSERT_TRUE(host.send(command::GrantControl{relayed_id, {true, true, true}}));
  ASSERT_TRUE(relayed.wait_for(
      [&](const SharedSessionState& s) {
        const auto* v = feedback_view_of(s, host_id);
        return v != nullptr && v->control && v->control->channels_open;
      },
      60s))
      << notices_of(relayed.state());

  // Two keys: both acknowledged. The controller's pings are answered and the host's statistics come once a second.
  ASSERT_TRUE(relayed.send_input(InputBatch{{c::KeyDown{0, 30, false}, c::KeyUp{0, 30, false}}, host_id}));
  const bool answered = relayed.wait_for(
      [&](const SharedSessionState& s) {
        const auto* v = feedback_view_of(s, host_id);
        return v != nullptr && v->control && v->control->pongs_received > 0 && v->control->control_rtt_ms &&
               v->control->inputs_injected >= 2 && v->control->host_stats;
      },
      60s);
  const auto control = control_of(relayed, host_id);
  ASSERT_TRUE(control);
  ASSERT_TRUE(answered) << "pongs " << control->pongs_received << ", acknowledged " << control->inputs_injected
                        << ", host statistics " << control->host_stats.has_value() << "\n"
                        << notices_of(relayed.state());
  EXPECT_EQ(injections->snapshot().size(), 2U) << "both keys reached the host";
  EXPECT_GT(control->host_stats->first.target_fps, 0);
  // The direct viewer kept watching directly all along.
  EXPECT_EQ(feedback_view_of(direct.state(), host_id)->route_kind, std::optional<std::string_view>("p2p"));
}

// The host transmits, the viewer watches and is granted the game pad only; its control channels are open.
::testing::AssertionResult plays_on_host(Room& room, const capture::CaptureSource& source) {
  if (auto live = room.start_live(source, test_preset(settings::VideoCodec::H264, 1500)); !live) return live;
  if (auto watched = room.watch(1); !watched) return watched;
  return room.take_control({false, false, true}, true);
}

c::Gamepad pad_state(std::uint16_t buttons) {
  protocol::GamepadState state;
  state.buttons = buttons;
  return c::Gamepad{0, 0, state};
}

constexpr std::uint16_t kButtonA = 1U << 12;

TEST_F(HostFeedback, APlayerWhosePadTheHostCannotMakeIsToldSo) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::FakeKernel kernel;
  kernel.create_fails = {gamepad::uinput::kPadName};
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-pad-falha", gamepad::session_options(runtime::desktop_env_from_environment()));
  ASSERT_TRUE(plays_on_host(room, monitor()));

  ASSERT_TRUE(room.viewer.send_input(InputBatch{{pad_state(kButtonA)}, room.host_id}));
  ASSERT_TRUE(room.viewer.wait_notice("não aplica o seu controle de jogo: o controle virtual falhou no host", 60s))
      << room.notices();
  // The reason is published with the viewer's next views, not with the notice.
  EXPECT_TRUE(room.viewer.wait_for([&](const SharedSessionState& s) {
    const auto* v = feedback_view_of(s, room.host_id);
    return v != nullptr && v->control && v->control->gamepad_fault != 255;
  })) << room.notices();
  const auto control = control_of(room.viewer, room.host_id);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->gamepad_fault, 1) << "a pad that failed, not a host without /dev/uinput";
  EXPECT_TRUE(kernel.live_devices().empty());
  // The host's pads as such are there: only that pad could not be made.
  EXPECT_TRUE(room.host.wait_for([](const SharedSessionState& s) { return s.live && s.live->gamepads_available; }))
      << room.notices();
  EXPECT_EQ(room.host.state().live->gamepads_available, std::optional<bool>(true));
}

TEST_F(HostFeedback, TheHostsRetryMakesPadsOnceUinputOpens) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::FakeKernel kernel;
  kernel.open_error = EACCES;
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-pad-acesso", gamepad::session_options(runtime::desktop_env_from_environment()));
  ASSERT_TRUE(plays_on_host(room, monitor()));
  EXPECT_EQ(room.host.state().live->gamepads_available, std::nullopt) << "nothing tried before the first state";

  ASSERT_TRUE(room.viewer.send_input(InputBatch{{pad_state(kButtonA)}, room.host_id}));
  ASSERT_TRUE(room.host.wait_for(
      [](const SharedSessionState& s) { return s.live && s.live->gamepads_available == false; }, 60s))
      << room.notices();
  ASSERT_TRUE(room.viewer.wait_for([&](const SharedSessionState& s) {
    const auto* v = feedback_view_of(s, room.host_id);
    return v != nullptr && v->control && v->control->gamepad_fault == 0;
  })) << room.notices();

  kernel.open_error = 0;
  ASSERT_TRUE(room.host.send(command::RetryVirtualPads{}));
  ASSERT_TRUE(room.host.wait_for([](const SharedSessionState& s) { return s.live && !s.live->gamepads_available; }))
      << room.notices();
  EXPECT_TRUE(kernel.devices().empty());
  ASSERT_TRUE(room.viewer.send_input(InputBatch{{pad_state(kButtonA)}, room.host_id}));
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return kernel.device(gamepad::uinput::kPadName) != nullptr; }, 60s))
      << room.notices();
  EXPECT_TRUE(room.host.wait_for([](const SharedSessionState& s) {
    return s.live && s.live->gamepads_available == true && s.live->gamepads == 1;
  })) << room.notices();
  const auto pad = kernel.device(gamepad::uinput::kPadName);
  EXPECT_TRUE(kernel.with(pad, [](const test::FakeUinput& u) { return u.keys_down.contains(304); }))
      << "the player's A button is down on the host's pad";
}

}  // namespace
}  // namespace zorvane::session
