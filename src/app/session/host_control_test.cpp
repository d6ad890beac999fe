#include "app/session/host_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::session {
namespace {

namespace c = protocol::control;

struct Written {
  SessionId to;
  protocol::ControlMessage message;
  friend bool operator==(const Written&, const Written&) = default;
};

// An injector that refuses or fails on demand, to reach the paths the recording injector never takes.
class ScriptedInjector final : public host_input::Injector {
 public:
  host_input::InjectResult next;
  std::optional<bool> focus;
  std::optional<host_input::VirtualPadError> pad;
  std::vector<SessionId> pad_told;

  host_input::InjectResult inject(SessionId, std::uint32_t, const protocol::ControlMessage&) override { return next; }
  std::optional<bool> take_focus_change() override { return std::exchange(focus, std::nullopt); }
  void release_all() override {}
  void reset() override {}
  void set_permissions(std::span<const host_input::ControllerEntry>) override {}
  std::optional<host_input::VirtualPadError> take_pad_failure_for(SessionId sender) override {
    if (!pad || std::find(pad_told.begin(), pad_told.end(), sender) != pad_told.end()) return std::nullopt;
    pad_told.push_back(sender);
    return pad;
  }
  void retry_pads() override {}
  void retarget(const capture::CaptureSource&) override {}
  void set_region(const host_input::TargetRect&) override {}
  host_input::InjectorCounters counters() const override { return {}; }
};

class HostControl : public ::testing::Test {
 protected:
  HostControl() {
    log = std::make_shared<host_input::InjectionLog>();
    live.injector = std::make_unique<host_input::RecordingInjector>(log);
    pass.controllers = {{7, {true, true, true}}, {8, {false, false, true}}};
  }

  void on_viewer_leg(SessionId viewer, const protocol::ControlMessage& m) {
    auto bytes = c::encode(m);
    handle_control_frame(live, pass, {viewer, 1}, bytes, now, wall, reply());
  }
  void on_relay_leg(SessionId sender, const protocol::ControlMessage& m) {
    auto bytes = c::frame_with_sender(sender, c::encode(m));
    handle_control_frame(live, pass, {std::nullopt, 1}, bytes, now, wall, reply());
  }
  ControlReply reply() {
    return [this](SessionId to, std::vector<std::uint8_t> bytes, std::string_view) {
      written.push_back({to, *c::decode(bytes)});
    };
  }

  LiveTransmission live;
  ControlPass pass;
  std::shared_ptr<host_input::InjectionLog> log;
  std::vector<Written> written;
  MonoTime now{std::chrono::hours{1}};
  runtime::WallTime wall{std::chrono::seconds{1'700'000'000}};
};

TEST_F(HostControl, MouseMoveIsAcknowledgedEveryEighthSequence) {
  on_viewer_leg(7, c::MouseMove{13, 1, 0});
  EXPECT_TRUE(written.empty());
  on_viewer_leg(7, c::MouseMove{16, 1, 0});
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0], (Written{7, c::Injected{16, 1'700'000'000'000'000ULL}}));
  EXPECT_EQ(log->snapshot().size(), 2U);
}

TEST_F(HostControl, InputReachesTheInjectorInOrder) {
  on_relay_leg(7, c::KeyDown{1, 0x66, false});
  on_relay_leg(7, c::KeyUp{2, 0x66, false});
  on_relay_leg(7, c::Button{3, 1, true});
  auto entries = log->snapshot();
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].message, protocol::ControlMessage(c::KeyDown{1, 0x66, false}));
  EXPECT_EQ(entries[2].message, protocol::ControlMessage(c::Button{3, 1, true}));
  EXPECT_EQ(written.size(), 3U);
  EXPECT_EQ(live.last_control_input, now);
}

TEST_F(HostControl, NonControllersAndImpossibleSendersAreRejected) {
  on_viewer_leg(9, c::KeyDown{1, 0x66, false});
  on_relay_leg(0, c::KeyDown{1, 0x66, false});
  on_relay_leg(1, c::KeyDown{1, 0x66, false});  // the host's own id
  on_viewer_leg(9, c::SwitchMonitor{1});
  std::vector<std::uint8_t> short_frame{1, 2, 3, 4, 5};
  handle_control_frame(live, pass, {std::nullopt, 1}, short_frame, now, wall, reply());
  EXPECT_EQ(live.rejected_frames, 5U);
  EXPECT_TRUE(log->snapshot().empty());
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(pass.control_frames, 5U);
}

TEST_F(HostControl, GamepadOnlyControllerIsDeniedKeysAndKeepsTheIdleClock) {
  on_viewer_leg(8, c::KeyDown{1, 0x66, false});
  EXPECT_TRUE(log->snapshot().empty());
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(live.last_control_input, std::nullopt);
  on_viewer_leg(8, c::Gamepad{8, 0, {}});
  EXPECT_EQ(log->snapshot().size(), 1U);
}

TEST_F(HostControl, PingIsAnsweredWithThePingsFields) {
  on_relay_leg(42, c::Ping{5, 777});
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0], (Written{42, c::Pong{5, 777, 1'700'000'000'000'000ULL}}));
}

TEST_F(HostControl, SwitchMonitorFromAControllerIsKeptLastOneWins) {
  on_viewer_leg(7, c::SwitchMonitor{1});
  on_viewer_leg(7, c::SwitchMonitor{-1});
  EXPECT_EQ(pass.switch_monitor, -1);
}

TEST_F(HostControl, RefusalsAreThrottled) {
  auto scripted = std::make_unique<ScriptedInjector>();
  auto* injector = scripted.get();
  live.injector = std::move(scripted);
  injector->next = {static_cast<std::uint8_t>(host_input::InjectError::Refused), 1};
  for (int i = 0; i < 10; ++i) {
    on_viewer_leg(7, c::KeyDown{1, 0x66, false});
    now += std::chrono::milliseconds(100);
  }
  EXPECT_EQ(written.size(), 1U);
  EXPECT_EQ(pass.refusals.size(), 1U);
  now += std::chrono::seconds(30);
  on_viewer_leg(7, c::KeyDown{1, 0x66, false});
  EXPECT_EQ(written.size(), 2U);
  EXPECT_EQ(pass.refusals.size(), 2U);
}

TEST_F(HostControl, FocusChangeIsToldEvenWhenRefused) {
  auto scripted = std::make_unique<ScriptedInjector>();
  scripted->next = {static_cast<std::uint8_t>(host_input::InjectError::Refused), 0};
  scripted->focus = true;
  live.injector = std::move(scripted);
  on_viewer_leg(7, c::KeyDown{1, 0x66, false});
  ASSERT_GE(written.size(), 1U);
  EXPECT_EQ(written[0], (Written{7, c::InputBlocked{true}}));
  EXPECT_EQ(pass.focus_change, true);
}

TEST_F(HostControl, PadFailureIsAnnouncedOncePerSender) {
  auto scripted = std::make_unique<ScriptedInjector>();
  scripted->next = {static_cast<std::uint8_t>(host_input::InjectError::Pad), 0};
  scripted->pad = host_input::VirtualPadError{"", true};
  live.injector = std::move(scripted);
  on_viewer_leg(7, c::Gamepad{1, 0, {}});
  on_viewer_leg(7, c::Gamepad{2, 0, {}});
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0], (Written{7, c::GamepadUnavailable{c::GamepadUnavailableReason::NoDriver}}));
  auto notices = control_pass_notices(pass, [](SessionId id) { return fmt::format("m{}", id); });
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0],
            "não foi possível criar o controle de jogo de quem controla a sua tela: o controle virtual (uinput) não "
            "está disponível: sem acesso a /dev/uinput. Libere /dev/uinput (grupo input ou regra udev) no host.");
}

TEST(ControlMessageSeq, InputKindsCarryOne) {
  EXPECT_EQ(control_message_seq(c::MouseMove{13, 0, 0}), 13U);
  EXPECT_EQ(control_message_seq(c::Injected{4, 0}), 4U);
  EXPECT_EQ(control_message_seq(c::Ping{4, 0}), std::nullopt);
}

TEST(WriteControl, ViewerLegsWithoutTheTargetWriteNothing) {
  LiveTransmission live;
  auto r = write_control(live, 5, client::ChannelSlot::Control, std::vector<std::uint8_t>{1});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace zorvane::session
