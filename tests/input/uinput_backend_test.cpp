// The uinput back-end on the fake kernel: what each event writes and to which device, what stays held, the keys
// the keyboard device refuses, and the devices' absence. Where /dev/uinput really exists, the real kernel too.
#include "app/input/uinput/uinput_backend.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/input/injector.hpp"
#include "app/input/own_window.hpp"
#include "tests/support/fake_kernel.hpp"

namespace zorvane::input::uinput {
namespace {

using test::FakeKernel;
using test::FakeUinput;
namespace ctl = protocol::control;
using kernel::Event;

constexpr std::uint16_t EV_KEY_ = 1, EV_REL_ = 2, EV_ABS_ = 3;

std::vector<Event> of(const FakeKernel& k, const char* name) {
  auto d = k.device(name);
  return d ? k.with(d, [](FakeUinput& u) { return u.input_events(); }) : std::vector<Event>{};
}

std::size_t held_anywhere(const FakeKernel& k) {
  std::size_t n = 0;
  for (const auto& d : k.live_devices())
    n += k.with(d, [](FakeUinput& u) { return u.keys_down.size(); });
  return n;
}

TEST(UinputBackend, DevicesAsTheKernelSeesThem) {
  FakeKernel k;
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  EXPECT_TRUE(absolute_pointer_ready().load());
  EXPECT_TRUE(b->takes_capture_coordinates());
  auto kb = k.device(kKeyboardName);
  auto ptr = k.device(kPointerName);
  auto tab = k.device(kTabletName);
  ASSERT_TRUE(kb && ptr && tab);
  const auto& keys = kb->description.keys;
  // Every code the scancode table gives, except SysRq.
  for (std::uint16_t sc = 0; sc < 256; ++sc) {
    for (bool ext : {false, true}) {
      auto code = scancode_to_evdev(sc, ext);
      if (!code) continue;
      EXPECT_EQ(std::find(keys.begin(), keys.end(), *code) != keys.end(), *code != 99) << sc << " " << ext;
    }
  }
  EXPECT_EQ(ptr->description.rels, (std::vector<std::uint16_t>{0, 1, 8, 6}));
  EXPECT_EQ(ptr->description.keys, (std::vector<std::uint16_t>{0x110, 0x111, 0x112, 0x113, 0x114}));
  EXPECT_EQ(tab->description.axes, (std::vector<kernel::AbsAxis>{{0, 0, 65535}, {1, 0, 65535}}));
  EXPECT_EQ(tab->description.keys, (std::vector<std::uint16_t>{0x110, 0x111, 0x112}));
  EXPECT_EQ(tab->description.id, kernel::InputId{});
  b.reset();
  EXPECT_FALSE(absolute_pointer_ready().load());
  EXPECT_TRUE(k.live_devices().empty());
}

struct RouteCase {
  const char* name;
  std::vector<InjectEvent> events;
  std::vector<Event> keyboard, pointer, tablet;
  std::size_t held;
};

class UinputRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(UinputRoutes, WritesToTheRightDevice) {
  const auto& c = GetParam();
  FakeKernel k;
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  for (const auto& e : c.events)
    EXPECT_TRUE(b->inject_one(e).has_value());
  EXPECT_EQ(of(k, kKeyboardName), c.keyboard);
  EXPECT_EQ(of(k, kPointerName), c.pointer);
  EXPECT_EQ(of(k, kTabletName), c.tablet);
  EXPECT_EQ(held_anywhere(k), c.held);
}

using event::Absolute;
using event::Button;
using event::Key;
using event::Motion;
using event::WheelH;
using event::WheelV;

INSTANTIATE_TEST_SUITE_P(
    Uinput, UinputRoutes,
    ::testing::Values(
        RouteCase{"absolute_clamps_then_button_to_tablet",
                  {Absolute{70000, 0}, Button{0, true}},
                  {},
                  {},
                  {{EV_ABS_, 0, 65535}, {EV_ABS_, 1, 0}, {EV_KEY_, 0x110, 1}},
                  1},
        RouteCase{
            "negative_absolute_is_zero", {Absolute{0xFFFFFFF0u, 5}}, {}, {}, {{EV_ABS_, 0, 0}, {EV_ABS_, 1, 5}}, 0},
        RouteCase{"press_on_tablet_released_there_after_motion",
                  {Absolute{10, 10}, Button{0, true}, Motion{3, -2}, Button{0, false}},
                  {},
                  {{EV_REL_, 0, 3}, {EV_REL_, 1, -2}},
                  {{EV_ABS_, 0, 10}, {EV_ABS_, 1, 10}, {EV_KEY_, 0x110, 1}, {EV_KEY_, 0x110, 0}},
                  0},
        RouteCase{"wheel_and_side_button_after_absolute_reach_the_pointer",
                  {Absolute{1, 1}, WheelV{240}, WheelH{-120}, Button{3, true}, Button{3, false}},
                  {},
                  {{EV_REL_, 8, 2}, {EV_REL_, 6, -1}, {EV_KEY_, 0x113, 1}, {EV_KEY_, 0x113, 0}},
                  {{EV_ABS_, 0, 1}, {EV_ABS_, 1, 1}},
                  0},
        RouteCase{"after_motion_buttons_go_to_the_pointer",
                  {Motion{1, 1}, Button{1, true}, Button{1, false}},
                  {},
                  {{EV_REL_, 0, 1}, {EV_REL_, 1, 1}, {EV_KEY_, 0x111, 1}, {EV_KEY_, 0x111, 0}},
                  {},
                  0},
        RouteCase{"wheel_steps",
                  {WheelV{120}, WheelV{-360}, WheelV{50}},
                  {},
                  {{EV_REL_, 8, 1}, {EV_REL_, 8, -3}, {EV_REL_, 8, 1}},
                  {},
                  0},
        RouteCase{"keys",
                  {Key{false, true, 30}, Key{true, true, 72}, Key{false, false, 30}},
                  {{EV_KEY_, 30, 1}, {EV_KEY_, 103, 1}, {EV_KEY_, 30, 0}},
                  {},
                  {},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UinputBackend, EveryEventIsFollowedBySynReport) {
  FakeKernel k;
  auto b = UinputBackend::create();
  ASSERT_TRUE(b->inject_one(Motion{1, 2}));
  auto all = k.with(k.device(kPointerName), [](FakeUinput& u) { return u.events; });
  EXPECT_EQ(all, (std::vector<Event>{{EV_REL_, 0, 1}, {0, 0, 0}, {EV_REL_, 1, 2}, {0, 0, 0}}));
}

TEST(UinputBackend, UnsupportedEvents) {
  FakeKernel k;
  auto b = UinputBackend::create();
  EXPECT_EQ(b->inject_one(Key{false, true, 85}), unsupported());
  EXPECT_EQ(b->inject_one(event::Text{true, 'a'}), unsupported());
  EXPECT_TRUE(of(k, kKeyboardName).empty());
  // The batch stops at the first failure.
  const std::vector<InjectEvent> batch{Motion{1, 0}, event::Text{true, 'a'}, Motion{2, 0}};
  EXPECT_EQ(b->inject(batch), unsupported());
  EXPECT_EQ(of(k, kPointerName), (std::vector<Event>{{EV_REL_, 0, 1}, {EV_REL_, 1, 0}}));
}

TEST(UinputBackend, OnlyTheTabletLeft) {
  FakeKernel k;
  k.create_fails = {kKeyboardName, kPointerName};
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->has_keyboard());
  EXPECT_FALSE(b->has_pointer());
  // Main buttons go to the tablet even without absolute motion; wheels and side buttons have no device.
  EXPECT_TRUE(b->inject_one(Button{0, true}));
  EXPECT_EQ(b->inject_one(Button{3, true}), unsupported());
  EXPECT_EQ(b->inject_one(WheelV{120}), unsupported());
  EXPECT_EQ(b->inject_one(Motion{1, 1}), unsupported());
  EXPECT_EQ(of(k, kTabletName), (std::vector<Event>{{EV_KEY_, 0x110, 1}}));
}

TEST(UinputBackend, NoTabletNoAbsolutePointer) {
  FakeKernel k;
  k.create_fails = {kTabletName};
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  EXPECT_FALSE(absolute_pointer_ready().load());
  EXPECT_FALSE(b->takes_capture_coordinates());
  EXPECT_EQ(b->inject_one(Absolute{1, 1}), unsupported());
}

TEST(UinputBackend, NoDeviceAtAllIsNoBackEnd) {
  FakeKernel k;
  k.create_fails = {kKeyboardName, kPointerName, kTabletName};
  EXPECT_FALSE(UinputBackend::create());
}

TEST(UinputBackend, NoAccessIsNoBackEnd) {
  for (int err : {EACCES, ENOENT}) {
    FakeKernel k;
    k.open_error = err;
    absolute_pointer_ready().store(false);
    EXPECT_FALSE(UinputBackend::create());
    EXPECT_FALSE(absolute_pointer_ready().load());
    EXPECT_TRUE(k.devices().empty());
  }
}

TEST(UinputBackend, WriteFailureIsUnsupportedAndKeepsTheLastDevice) {
  FakeKernel k;
  auto b = UinputBackend::create();
  ASSERT_TRUE(b->inject_one(Motion{1, 1}));
  k.with(k.device(kTabletName), [](FakeUinput& u) { u.write_error = EIO; });
  EXPECT_EQ(b->inject_one(Absolute{5, 5}), unsupported());
  // The failed absolute motion did not move the buttons to the tablet.
  EXPECT_TRUE(b->inject_one(Button{0, true}));
  EXPECT_EQ(of(k, kPointerName).back(), (Event{EV_KEY_, 0x110, 1}));
}

// The system combinations never reach the kernel, through the injector or event by event.
bool kernel_saw(const FakeKernel& k, std::uint16_t code) {
  auto events = of(k, kKeyboardName);
  return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.code == code; });
}

TEST(UinputBackend, SystemCombinationsEventByEvent) {
  FakeKernel k;
  auto b = UinputBackend::create();
  const InjectResult refused = std::unexpected(InjectError{InjectError::Refused{RefuseReason::HostShortcut}});
  // Alt+SysRq+B.
  EXPECT_TRUE(b->inject_one(Key{false, true, 56}));
  EXPECT_EQ(b->inject_one(Key{false, true, 84}), refused);
  EXPECT_EQ(b->inject_one(Key{true, true, 55}), refused);
  EXPECT_TRUE(b->inject_one(Key{false, true, 48}));
  EXPECT_FALSE(kernel_saw(k, 99));
  // Ctrl+Alt+F2, Ctrl+Alt+Delete.
  EXPECT_TRUE(b->inject_one(Key{false, true, 29}));
  EXPECT_EQ(b->inject_one(Key{false, true, 60}), refused);
  EXPECT_EQ(b->inject_one(Key{true, true, 83}), refused);
  EXPECT_FALSE(kernel_saw(k, 60));
  EXPECT_FALSE(kernel_saw(k, 111));
  // Without Alt held the same key passes.
  EXPECT_TRUE(b->inject_one(Key{false, false, 56}));
  EXPECT_TRUE(b->inject_one(Key{false, true, 60}));
  EXPECT_TRUE(kernel_saw(k, 60));
}

TEST(UinputBackend, SystemCombinationsThroughTheInjector) {
  FakeKernel k;
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  capture::CaptureSource source = capture::source::Monitor{};
  Injector injector(std::move(b), PadFactory{}, source, std::nullopt);
  constexpr std::uint64_t kA = 7;
  injector.set_permissions({{kA, {}}});
  auto send = [&](const protocol::ControlMessage& m) { return injector.inject(kA, {}, m); };
  EXPECT_TRUE(send(ctl::KeyDown{0, 56, false}));
  EXPECT_FALSE(send(ctl::KeyDown{0, 84, false}));
  EXPECT_TRUE(send(ctl::KeyDown{0, 48, false}));
  EXPECT_TRUE(send(ctl::KeyDown{0, 29, false}));
  EXPECT_FALSE(send(ctl::KeyDown{0, 60, false}));
  EXPECT_FALSE(kernel_saw(k, 99));
  EXPECT_FALSE(kernel_saw(k, 60));
  EXPECT_TRUE(kernel_saw(k, 48));
}

TEST(UinputBackend, OwnWindowFromTheShellsFlags) {
  FakeKernel k;
  auto b = UinputBackend::create();
  auto& flags = own_window_flags();
  flags.keyboard_focus = true;
  flags.pointer_inside = false;
  EXPECT_TRUE(b->is_own_window({FocusProbe::Kind::KeyboardFocus, 0, 0}));
  EXPECT_FALSE(b->is_own_window({FocusProbe::Kind::PointerAt, 3, 3}));
  flags.keyboard_focus = false;
  EXPECT_FALSE(b->is_own_window({FocusProbe::Kind::KeyboardFocus, 0, 0}));
}

// The real kernel, where this machine has uinput.
TEST(UinputBackendRealKernel, MakesAndDestroysTheDevices) {
  const int fd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no writable /dev/uinput here";
  ::close(fd);
  auto b = UinputBackend::create();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->inject_one(Motion{0, 0}));
  EXPECT_TRUE(b->inject_one(Key{false, true, 42}));
  EXPECT_TRUE(b->inject_one(Key{false, false, 42}));
}

}  // namespace
}  // namespace zorvane::input::uinput
