// The host's virtual game pads on the fake kernel: the device each pad declares, the events of one state, a
// failed creation told to the viewer once, the environment switch, and the pads as the injector drives them.
#include "app/gamepad/uinput/virtual_pads.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/input/injector.hpp"
#include "tests/support/fake_kernel.hpp"

namespace zorvane::gamepad::uinput {
namespace {

using input::kernel::Event;
using protocol::GamepadState;
using test::FakeKernel;
using test::FakeUinput;
namespace ctl = protocol::control;

struct Outbox {
  std::pair<ViewerControlSender, runtime::Receiver<std::pair<std::uint64_t, protocol::ControlMessage>>> q =
      runtime::bounded<std::pair<std::uint64_t, protocol::ControlMessage>>(8);
  std::vector<std::pair<std::uint64_t, protocol::ControlMessage>> drain() {
    std::vector<std::pair<std::uint64_t, protocol::ControlMessage>> out;
    while (auto m = q.second.try_receive())
      out.push_back(std::move(*m));
    return out;
  }
};

std::unique_ptr<input::PadSet> make_set(Outbox& box) {
  auto set = probe(box.q.first);
  EXPECT_TRUE(set.has_value());
  return set ? std::move(*set) : nullptr;
}

TEST(VirtualPads, OneApplyWritesNineteenEventsAndSyn) {
  FakeKernel k;
  Outbox box;
  auto set = make_set(box);
  const GamepadState s{0xFFFF, -100, 200, -300, 400, 17, 250};
  set->apply(5, 0, s);
  auto pad = k.device(kPadName);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->description.id, (input::kernel::InputId{3, 0x1234, 0x5678, 0x0111}));
  const std::vector<Event> want{{1, 304, 1}, {1, 305, 1},  {1, 307, 1}, {1, 308, 1},  {1, 310, 1},
                                {1, 311, 1}, {1, 314, 1},  {1, 315, 1}, {1, 316, 1},  {1, 317, 1},
                                {1, 318, 1}, {3, 0, -100}, {3, 1, 200}, {3, 3, -300}, {3, 4, 400},
                                {3, 2, 17},  {3, 5, 250},  {3, 16, 0},  {3, 17, 0},   {0, 0, 0}};
  EXPECT_EQ(pad_events(s), want);
  EXPECT_EQ(k.with(pad, [](FakeUinput& u) { return u.events; }), want);
  EXPECT_EQ(set->connected_count(), 1);
}

struct HatCase {
  std::uint16_t buttons;
  std::int32_t hat_x, hat_y;
};

TEST(VirtualPads, HatFromTheDpadBits) {
  for (const auto& c : {HatCase{0b0001, 0, -1}, HatCase{0b0010, 0, 1}, HatCase{0b0100, -1, 0}, HatCase{0b1000, 1, 0},
                        HatCase{0b1100, 0, 0}, HatCase{0b0011, 0, 0}, HatCase{0b1001, 1, -1}}) {
    const auto events = pad_events(GamepadState{c.buttons, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(events[17], (Event{3, 16, c.hat_x})) << c.buttons;
    EXPECT_EQ(events[18], (Event{3, 17, c.hat_y})) << c.buttons;
  }
}

TEST(VirtualPads, XAndYBitsPressWestAndNorth) {
  auto x = pad_events(GamepadState{1U << 14, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(x[3], (Event{1, 308, 1}));
  EXPECT_EQ(x[2], (Event{1, 307, 0}));
  auto y = pad_events(GamepadState{1U << 15, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(y[2], (Event{1, 307, 1}));
  EXPECT_EQ(y[3], (Event{1, 308, 0}));
}

TEST(VirtualPads, FourIndexesFourDevicesAndIndexFourIgnored) {
  FakeKernel k;
  Outbox box;
  auto set = make_set(box);
  for (std::uint8_t i = 0; i < 5; ++i)
    set->apply(9, i, GamepadState{});
  EXPECT_EQ(k.live_devices().size(), 4u);
  EXPECT_EQ(set->connected_count(), 4);
  set->disconnect(9);
  EXPECT_TRUE(k.live_devices().empty());
  EXPECT_EQ(set->connected_count(), 0);
}

TEST(VirtualPads, FailedCreateToldOnceUntilDisconnect) {
  FakeKernel k;
  k.create_fails = {kPadName};
  Outbox box;
  auto set = make_set(box);
  set->apply(5, 1, GamepadState{});
  set->apply(5, 1, GamepadState{1, 0, 0, 0, 0, 0, 0});
  auto sent = box.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 5u);
  EXPECT_EQ(sent[0].second,
            protocol::ControlMessage(ctl::GamepadUnavailable{protocol::GamepadUnavailableReason::Failed}));
  EXPECT_TRUE(k.devices().empty());
  // After the player is disconnected the next state tries again.
  k.create_fails.clear();
  set->disconnect(5);
  set->apply(5, 1, GamepadState{});
  EXPECT_EQ(k.live_devices().size(), 1u);
  EXPECT_TRUE(box.drain().empty());
}

TEST(VirtualPads, FullOutboxDoesNotBlock) {
  FakeKernel k;
  k.create_fails = {kPadName};
  auto [tx, rx] = runtime::bounded<std::pair<std::uint64_t, protocol::ControlMessage>>(1);
  (void)tx.try_send({1, ctl::GamepadUnavailable{}});
  auto set = probe(tx);
  ASSERT_TRUE(set);
  (*set)->apply(2, 0, GamepadState{});
  EXPECT_EQ((*set)->connected_count(), 0);
}

TEST(VirtualPads, NoDriverSwitchHoldsOnlyForExactlyOne) {
  FakeKernel k;
  Outbox box;
  struct Case {
    const char* value;
    bool no_driver;
  };
  for (const auto& c : {Case{"1", true}, Case{"1 ", false}, Case{"true", false}, Case{"0", false}}) {
    ::setenv("ZORVANE_TEST_GAMEPAD_NO_DRIVER", c.value, 1);
    auto set = probe(box.q.first);
    EXPECT_EQ(!set.has_value(), c.no_driver) << '"' << c.value << '"';
    if (!set) {
      EXPECT_EQ(set.error(), input::PadUnavailable{input::PadUnavailable::NoAccess{}});
    }
  }
  ::unsetenv("ZORVANE_TEST_GAMEPAD_NO_DRIVER");
}

TEST(VirtualPads, NoAccessToUinput) {
  FakeKernel k;
  k.open_error = EACCES;
  Outbox box;
  auto set = probe(box.q.first);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), input::PadUnavailable{input::PadUnavailable::NoAccess{}});
}

// Through the injector.
TEST(VirtualPads, InjectorReportsNoDriverOncePerControllerAndRetries) {
  FakeKernel k;
  k.open_error = EACCES;
  Outbox box;
  capture::CaptureSource source = capture::source::Monitor{};
  input::Injector injector(std::make_unique<input::NoBackend>(), pad_factory(box.q.first), source, std::nullopt);
  constexpr std::uint64_t kA = 1, kB = 2;
  injector.set_permissions({{kA, {}}, {kB, {}}});
  const input::InjectResult no_driver =
      std::unexpected(input::InjectError{input::InjectError::Pad{input::PadError::NoDriver}});
  EXPECT_EQ(injector.pads_available(), std::nullopt) << "not tried yet";
  EXPECT_EQ(injector.inject(kA, {}, ctl::Gamepad{0, 0, {}}), no_driver);
  EXPECT_EQ(injector.pads_available(), false);
  EXPECT_EQ(injector.inject(kB, {}, ctl::Gamepad{0, 0, {}}), no_driver);
  EXPECT_TRUE(injector.pad_notice_for(kA));
  EXPECT_FALSE(injector.pad_notice_for(kA));
  EXPECT_TRUE(injector.pad_notice_for(kB));
  // Access granted later: retry_pads lets the next message make the set.
  k.open_error = 0;
  injector.retry_pads();
  EXPECT_EQ(injector.pads_available(), std::nullopt);
  EXPECT_TRUE(injector.inject(kA, {}, ctl::Gamepad{0, 0, {1U << 12, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(injector.pads_available(), true);
  EXPECT_EQ(injector.pad_count(), 1);
  EXPECT_EQ(k.live_devices().size(), 1u);
}

TEST(VirtualPads, RemovingAPlayerNeutralisesThenRemovesItsPad) {
  FakeKernel k;
  Outbox box;
  capture::CaptureSource source = capture::source::Monitor{};
  input::Injector injector(std::make_unique<input::NoBackend>(), pad_factory(box.q.first), source, std::nullopt);
  constexpr std::uint64_t kA = 1, kB = 2;
  injector.set_permissions({{kA, {}}, {kB, {}}});
  ASSERT_TRUE(injector.inject(kB, {}, ctl::Gamepad{0, 0, {1U << 12, 500, 0, 0, 0, 9, 0}}));
  auto pad = k.device(kPadName);
  ASSERT_TRUE(pad);
  injector.set_permissions({{kA, {}}});
  EXPECT_TRUE(k.with(pad, [](FakeUinput& u) { return u.destroyed; }));
  // The last state written before the device went was neutral.
  auto events = k.with(pad, [](FakeUinput& u) { return u.events; });
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(k.with(pad, [](FakeUinput& u) { return u.keys_down.empty(); }));
  auto last = [&](std::uint16_t code) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->type == 3 && it->code == code) return it->value;
    return -1;
  };
  EXPECT_EQ(last(0), 0);  // the stick back in the middle
  EXPECT_EQ(last(2), 0);  // the trigger released
  EXPECT_EQ(events.back(), (Event{0, 0, 0}));
  EXPECT_EQ(injector.pad_count(), 0);
}

}  // namespace
}  // namespace zorvane::gamepad::uinput
