// XTEST injection against a real X server, read back by a client of the test's own: the events its window
// receives and the server's pointer, never the back-end's own answer.
#include "app/input/x11_backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/input/injector.hpp"
#include "app/input/session_bridge.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::input {
namespace {

using namespace std::chrono_literals;
using test::InputEvent;

constexpr std::uint8_t kKeycodeA = 38;  // scancode 30 → KEY_A (30) + 8

// Type and detail only: where the pointer was does not matter here.
std::pair<std::uint8_t, std::uint8_t> what(const std::optional<InputEvent>& e) {
  if (!e) return {0, 0};
  return {e->type, e->detail};
}

class Xtest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(3840, 1080, std::vector<test::MonitorSpec>{}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    fixture_ = std::make_unique<test::X11InputFixture>();
    ASSERT_TRUE(fixture_->ok());
    fixture_->listen_everywhere();
    backend_ = x11::X11Backend::open();
    ASSERT_TRUE(backend_);
  }

  InjectResult inject(std::vector<InjectEvent> batch) { return backend_->inject(batch); }

  // A press and release of A that must be the next events: nothing else was sent before it.
  void expect_only_marker_next() {
    ASSERT_TRUE(inject({event::Key{false, true, 30}, event::Key{false, false, 30}}));
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_PRESS}, kKeycodeA));
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_RELEASE}, kKeycodeA));
  }

  bool pointer_at(std::int16_t x, std::int16_t y) {
    return test::TestWindows::eventually([&] {
      auto p = fixture_->pointer();
      return p.x == x && p.y == y;
    });
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> fixture_;
  std::unique_ptr<x11::X11Backend> backend_;
};

std::unique_ptr<test::XvfbDesktop> Xtest::desktop_;

TEST_F(Xtest, OpensOnTheScreen) {
  EXPECT_EQ(backend_->width(), 3840);
  EXPECT_EQ(backend_->height(), 1080);
  EXPECT_FALSE(backend_->takes_capture_coordinates());
}

struct KeyCase {
  const char* name;
  std::uint16_t scancode;
  bool extended;
  std::optional<std::uint8_t> keycode;  // none: Unsupported and nothing sent
};

class XtestKeys : public Xtest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(XtestKeys, PressTheXKeycode) {
  const auto& c = GetParam();
  auto down = inject({event::Key{c.extended, true, c.scancode}});
  if (!c.keycode) {
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error(), (InjectError{InjectError::Unsupported{}}));
    expect_only_marker_next();
    return;
  }
  ASSERT_TRUE(down);
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_PRESS}, *c.keycode));
  EXPECT_TRUE(fixture_->key_down(*c.keycode));
  ASSERT_TRUE(inject({event::Key{c.extended, false, c.scancode}}));
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_RELEASE}, *c.keycode));
  EXPECT_FALSE(fixture_->key_down(*c.keycode));
}

INSTANTIATE_TEST_SUITE_P(X11, XtestKeys,
                         ::testing::Values(KeyCase{"a", 30, false, 38}, KeyCase{"right_ctrl", 29, true, 105},
                                           KeyCase{"left_super", 91, true, 133}, KeyCase{"pause", 57629, false, 127},
                                           KeyCase{"f13", 100, false, 191}, KeyCase{"browser_back", 106, true, 166},
                                           KeyCase{"plain_91", 91, false, std::nullopt},
                                           KeyCase{"unassigned_85", 85, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Xtest, UnmappedKeyEndsTheBatchAfterWhatWentBefore) {
  auto r = inject({event::Key{false, true, 31}, event::Key{false, true, 85}, event::Key{false, true, 32}});
  EXPECT_EQ(r.error(), (InjectError{InjectError::Unsupported{}}));
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{39}));
  ASSERT_TRUE(inject({event::Key{false, false, 31}}));
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_RELEASE}, std::uint8_t{39}));
  EXPECT_FALSE(fixture_->key_down(40));
}

TEST_F(Xtest, TextIsUnsupportedAndSendsNothing) {
  EXPECT_EQ(inject({event::Text{true, 'a'}, event::Text{false, 'a'}}).error(),
            (InjectError{InjectError::Unsupported{}}));
  expect_only_marker_next();
}

TEST_F(Xtest, RelativeMotionIsClampedToTheScreen) {
  fixture_->warp(10, 500);
  ASSERT_TRUE(inject({event::Motion{-50, 0}}));
  EXPECT_TRUE(pointer_at(0, 500));
  ASSERT_TRUE(inject({event::Motion{100, -20}}));
  EXPECT_TRUE(pointer_at(100, 480));
  ASSERT_TRUE(inject({event::Motion{100000, 100000}}));
  EXPECT_TRUE(pointer_at(3839, 1079));
}

TEST_F(Xtest, AbsoluteMotionIsClampedToTheScreen) {
  ASSERT_TRUE(inject({event::Absolute{1234, 567}}));
  EXPECT_TRUE(pointer_at(1234, 567));
  ASSERT_TRUE(inject({event::Absolute{5000, 5000}}));
  EXPECT_TRUE(pointer_at(3839, 1079));
  ASSERT_TRUE(inject({event::Absolute{static_cast<std::uint32_t>(-5), 7}}));
  EXPECT_TRUE(pointer_at(0, 7));
}

TEST_F(Xtest, ButtonsPressTheirXButtons) {
  fixture_->warp(300, 300);
  const std::uint8_t x_buttons[] = {1, 3, 2, 8, 9};
  for (std::uint8_t index = 0; index < 5; ++index) {
    ASSERT_TRUE(inject({event::Button{index, true}, event::Button{index, false}}));
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_PRESS}, x_buttons[index]))
        << int{index};
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_RELEASE}, x_buttons[index]))
        << int{index};
  }
}

struct WheelCase {
  const char* name;
  InjectEvent event;
  std::uint8_t button;
  int clicks;
};

class XtestWheel : public Xtest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(XtestWheel, ClicksItsButtonOncePerLine) {
  const auto& c = GetParam();
  fixture_->warp(300, 300);
  ASSERT_TRUE(inject({c.event}));
  for (int i = 0; i < c.clicks; ++i) {
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_PRESS}, c.button)) << i;
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_RELEASE}, c.button)) << i;
  }
  expect_only_marker_next();
}

INSTANTIATE_TEST_SUITE_P(X11, XtestWheel,
                         ::testing::Values(WheelCase{"up_three_lines", event::WheelV{360}, 4, 3},
                                           WheelCase{"down_less_than_a_line", event::WheelV{-60}, 5, 1},
                                           WheelCase{"right", event::WheelH{120}, 7, 1},
                                           WheelCase{"left", event::WheelH{-120}, 6, 1},
                                           WheelCase{"zero", event::WheelV{0}, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The injector on this server chooses XTEST and puts capture positions on the monitor's pixels.
TEST_F(Xtest, InjectorPutsAbsolutePositionsOnTheMonitor) {
  Injector injector(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 100, 50}, {},
                    runtime::desktop_env_from_environment());
  injector.set_permissions({{7, {true, true, false}}});
  ASSERT_TRUE(injector.inject(7, {true, true, false}, protocol::control::MouseAbs{0, 65535, 0}));
  EXPECT_TRUE(pointer_at(2019, 50));
  ASSERT_TRUE(injector.inject(7, {true, true, false}, protocol::control::MouseAbs{0, 0, 65535}));
  EXPECT_TRUE(pointer_at(100, 1079));

  Injector camera(zorvane::capture::source::Camera{}, {}, runtime::desktop_env_from_environment());
  camera.set_permissions({{7, {true, true, false}}});
  EXPECT_EQ(camera.inject(7, {true, true, false}, protocol::control::MouseAbs{0, 1, 1}).error(),
            (InjectError{InjectError::NoMonitor{}}));
}

// A source switch through the session's injector: positions follow the new monitor, and the area a capture
// reported wins over it.
TEST_F(Xtest, TheSessionsInjectorFollowsASwitchedSourceAndTheReportedArea) {
  SessionInjector injector(std::make_unique<Injector>(zorvane::capture::source::Monitor{"A", 0, 1920, 1080, 0, 0},
                                                      PadFactory{}, runtime::desktop_env_from_environment()));
  const std::vector<session::host_input::ControllerEntry> controllers{{7, {true, true, false}}};
  injector.set_permissions(controllers);
  const auto mouse = session::host_input::pack_permissions({false, true, false});
  const auto ok = session::host_input::InjectResult{};
  ASSERT_EQ(injector.inject(7, mouse, protocol::control::MouseAbs{0, 65535, 0}), ok);
  EXPECT_TRUE(pointer_at(1919, 0));
  injector.retarget(zorvane::capture::source::Monitor{"B", 1, 1920, 1080, 1920, 0});
  ASSERT_EQ(injector.inject(7, mouse, protocol::control::MouseAbs{1, 0, 65535}), ok);
  EXPECT_TRUE(pointer_at(1920, 1079));
  injector.set_region({100, 50, 640, 480});
  ASSERT_EQ(injector.inject(7, mouse, protocol::control::MouseAbs{2, 65535, 65535}), ok);
  EXPECT_TRUE(pointer_at(739, 529));
}

// Nothing stays pressed on the host when the injector goes.
TEST_F(Xtest, DroppedInjectorReleasesHeldKeysAndButtons) {
  fixture_->warp(300, 300);
  {
    Injector injector(zorvane::capture::source::Monitor{"M", 0, 3840, 1080, 0, 0}, {},
                      runtime::desktop_env_from_environment());
    injector.set_permissions({{7, {true, true, false}}});
    ASSERT_TRUE(injector.inject(7, {true, true, false}, protocol::control::KeyDown{0, 42, false}));
    ASSERT_TRUE(injector.inject(7, {true, true, false}, protocol::control::Button{0, 2, true}));
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{50}));
    EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_PRESS}, std::uint8_t{3}));
  }
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_RELEASE}, std::uint8_t{50}));
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_BUTTON_RELEASE}, std::uint8_t{3}));
  EXPECT_FALSE(fixture_->key_down(50));
  EXPECT_EQ(fixture_->pointer().mask & XCB_BUTTON_MASK_3, 0);
}

// A key the host cannot press is not held: kept, it would end the newest-first release batch before the keys
// pressed ahead of it.
TEST_F(Xtest, ReleaseReachesKeysPressedBeforeAnUnmappedOne) {
  Injector injector(zorvane::capture::source::Monitor{"M", 0, 3840, 1080, 0, 0}, {},
                    runtime::desktop_env_from_environment());
  injector.set_permissions({{7, {true, true, false}}});
  ASSERT_TRUE(injector.inject(7, {true, true, false}, protocol::control::KeyDown{0, 30, false}));
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_PRESS}, kKeycodeA));
  EXPECT_EQ(injector.inject(7, {true, true, false}, protocol::control::KeyDown{0, 85, false}).error(),
            (InjectError{InjectError::Unsupported{}}));
  injector.release_all();
  EXPECT_EQ(what(fixture_->next_key_or_button()), std::pair(std::uint8_t{XCB_KEY_RELEASE}, kKeycodeA));
  EXPECT_FALSE(fixture_->key_down(kKeycodeA));
}

TEST_F(Xtest, HostModifiersAreReadFromTheServer) {
  EXPECT_EQ(backend_->host_shortcuts().held, HeldModifiers{});
  ASSERT_TRUE(inject({event::Key{false, true, 29}, event::Key{false, true, 56}}));
  ASSERT_TRUE(test::TestWindows::eventually([&] { return fixture_->key_down(64); }));
  EXPECT_EQ(backend_->host_shortcuts().held, (HeldModifiers{true, true, false, false}));
  ASSERT_TRUE(inject({event::Key{false, false, 56}, event::Key{false, false, 29}}));
  ASSERT_TRUE(test::TestWindows::eventually([&] { return !fixture_->key_down(64); }));
  EXPECT_EQ(backend_->host_shortcuts().held, HeldModifiers{});
}

TEST_F(Xtest, WindowRectIsInRootPixels) {
  test::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  const xcb_window_t w = windows.rectangle(test::Rect{120, 80, 300, 200}, 0x00FF00);
  windows.stacking();
  EXPECT_EQ(backend_->window_rect(w), (ScreenRect{120, 80, 300, 200}));
  windows.destroy(w);
  windows.stacking();  // a round trip: the server has destroyed the window
  EXPECT_EQ(backend_->window_rect(w), std::nullopt);
  EXPECT_EQ(backend_->window_rect(std::uint64_t{1} << 32), std::nullopt);
}

// The X server goes away under the back-end: the next batch is unsupported, and the debug trace tells why in the
// words of xcb's connection error. Last in the file: it ends the display the process points at.
TEST(XtestDeadServer, ABatchOnALostConnectionIsUnsupportedAndTraced) {
  auto desktop = std::make_unique<test::XvfbDesktop>(640, 480, std::vector<test::MonitorSpec>{}, false);
  ASSERT_TRUE(desktop->ready()) << "Xvfb must start";
  auto backend = x11::X11Backend::open();
  ASSERT_TRUE(backend);
  ASSERT_TRUE(backend->inject(std::vector<InjectEvent>{event::Absolute{10, 10}}));

  std::optional<zorvane::test::LogCapture> log;
  log.emplace(runtime::logger("zorvane_app::input::x11"),
              zorvane::test::LogCapture::Options{.lines = 8, .pattern = "%l %n: %v", .level = spdlog::level::debug});

  desktop.reset();
  const std::vector<InjectEvent> batch{event::Key{false, true, 30}, event::Key{false, false, 30}};
  const auto result = backend->inject(batch);
  const auto lines = log->lines();
  log.reset();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (InjectError{InjectError::Unsupported{}}));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "debug zorvane_app::input::x11: X11 err=\"connection error: socket, pipe or other stream "
                       "error\""});
}

}  // namespace
}  // namespace zorvane::input
