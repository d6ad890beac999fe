// The room session's injector over this folder's: result bytes, permissions, and a controller's input through
// the real `Injector` on a back-end that records what it is handed.
#include "app/input/session_bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zorvane::input {
namespace {

namespace ctl = protocol::control;
namespace hi = session::host_input;

struct Seen {
  std::vector<InjectEvent> events;
  std::optional<ScreenRect> region;
};

class Recorder final : public InjectBackend {
 public:
  explicit Recorder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  InjectResult inject(std::span<const InjectEvent> batch) override {
    seen_->events.insert(seen_->events.end(), batch.begin(), batch.end());
    return {};
  }
  bool input_blocked() override { return false; }
  bool is_own_window(const FocusProbe&) override { return false; }
  HostShortcuts host_shortcuts() override { return {}; }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  bool takes_capture_coordinates() override { return false; }
  void set_region(const ScreenRect& rect) override { seen_->region = rect; }
  void drop_queued() override {}

 private:
  std::shared_ptr<Seen> seen_;
};

struct ResultRow {
  const char* name;
  InjectResult result;
  hi::InjectResult expected;
};

InjectResult failed(InjectError e) {
  return std::unexpected(std::move(e));
}

TEST(SessionBridge, EveryInjectionResultKeepsItsByteAndDetail) {
  const ResultRow rows[] = {
      {"ok", InjectResult{}, {255, 0}},
      {"no_monitor", failed({InjectError::NoMonitor{}}), {0, 0}},
      {"button", failed({InjectError::Button{9}}), {1, 0}},
      {"denied_keyboard", failed({InjectError::Denied{InputKind::Keyboard}}), {2, 0}},
      {"denied_mouse", failed({InjectError::Denied{InputKind::Mouse}}), {2, 1}},
      {"denied_gamepad", failed({InjectError::Denied{InputKind::Gamepad}}), {2, 2}},
      {"pad_index", failed({InjectError::PadIndex{4}}), {3, 0}},
      {"pad", failed({InjectError::Pad{PadError::Failed}}), {4, 0}},
      {"refused_own_window", failed({InjectError::Refused{RefuseReason::OwnWindow}}), {5, 0}},
      {"refused_shortcut", failed({InjectError::Refused{RefuseReason::HostShortcut}}), {5, 1}},
      {"unsupported", failed({InjectError::Unsupported{}}), {6, 0}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(session_result(row.result), row.expected) << row.name;
}

TEST(SessionBridge, PackedPermissionsComeBackAsTheyWerePacked) {
  for (int bits = 0; bits < 8; ++bits) {
    const protocol::ControlPermissions p{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    EXPECT_EQ(unpack_permissions(hi::pack_permissions(p)), p) << bits;
  }
  // Only the three bits count.
  EXPECT_EQ(unpack_permissions(0xFEFEFE), (protocol::ControlPermissions{false, false, false}));
  EXPECT_EQ(unpack_permissions(0x000100), (protocol::ControlPermissions{false, true, false}));
}

class SessionInjectorTest : public ::testing::Test {
 protected:
  SessionInjectorTest()
      : injector(std::make_unique<Injector>(
            std::make_unique<Recorder>(seen), PadFactory{},
            zorvane::capture::CaptureSource{zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0}},
            ScreenRect{0, 0, 1920, 1080})) {}

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  SessionInjector injector;
};

TEST_F(SessionInjectorTest, TheHolderInjectsAndAnUnlistedSenderIsDenied) {
  const std::vector<hi::ControllerEntry> controllers{{5, {true, true, false}}};
  injector.set_permissions(controllers);
  const auto all = hi::pack_permissions({true, true, true});
  EXPECT_EQ(injector.inject(5, all, ctl::KeyDown{0, 30, false}), (hi::InjectResult{255, 0}));
  ASSERT_EQ(seen->events.size(), 1U);
  EXPECT_EQ(std::get<event::Key>(seen->events[0]), (event::Key{false, true, 30}));
  // The caller's permissions do not override the installed list.
  EXPECT_EQ(injector.inject(9, all, ctl::KeyDown{1, 31, false}), (hi::InjectResult{2, 0}));
  EXPECT_EQ(injector.inject(5, all, ctl::Button{2, 1, true}), (hi::InjectResult{255, 0}));
  auto counters = injector.counters();
  EXPECT_EQ(counters.injected, 2U);
  EXPECT_EQ(counters.denied, 1U);
  EXPECT_EQ(counters.keys_held, 1U);
  EXPECT_EQ(counters.buttons_held, 1U);
  EXPECT_EQ(counters.cursor_shape_state, 255);

  injector.release_all();
  counters = injector.counters();
  EXPECT_EQ(counters.keys_held, 0U);
  EXPECT_EQ(counters.buttons_held, 0U);
  // The key's release went to the back-end.
  EXPECT_NE(std::find(seen->events.begin(), seen->events.end(), InjectEvent{event::Key{false, false, 30}}),
            seen->events.end());
}

TEST_F(SessionInjectorTest, ARevokedControllerIsReleasedAtOnceAndDeniedAfterwards) {
  const std::vector<hi::ControllerEntry> controllers{{5, {true, true, false}}};
  injector.set_permissions(controllers);
  const auto all = hi::pack_permissions({true, true, true});
  ASSERT_EQ(injector.inject(5, all, ctl::KeyDown{0, 30, false}), (hi::InjectResult{255, 0}));
  injector.set_permissions({});
  EXPECT_EQ(injector.counters().keys_held, 0U);
  EXPECT_EQ(injector.inject(5, all, ctl::KeyDown{1, 30, false}), (hi::InjectResult{2, 0}));
}

TEST_F(SessionInjectorTest, WithoutVirtualPadsTheFailureIsToldOncePerController) {
  const std::vector<hi::ControllerEntry> controllers{{5, {false, false, true}}};
  injector.set_permissions(controllers);
  const auto result = injector.inject(5, hi::pack_permissions({false, false, true}), ctl::Gamepad{});
  EXPECT_EQ(result.result, static_cast<std::uint8_t>(hi::InjectError::Pad));
  auto failure = injector.take_pad_failure_for(5);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(hi::virtual_pad_error_text(*failure).empty());
  EXPECT_FALSE(injector.take_pad_failure_for(5).has_value());
}

TEST_F(SessionInjectorTest, TheReportedAreaReachesTheBackEndAndASwitchedSourceIsNoArea) {
  injector.set_region({100, 50, 640, 480});
  EXPECT_EQ(seen->region, (std::optional<ScreenRect>(ScreenRect{100, 50, 640, 480})));
  seen->region.reset();
  // An empty rectangle says nothing about where the capture is.
  injector.set_region({0, 0, 0, 480});
  EXPECT_FALSE(seen->region.has_value());
  // A window or another monitor is found by the injector itself: no area is made up from the source's size, which
  // would aim a window's input at the desktop's corner.
  injector.retarget(zorvane::capture::source::Window{0x400001, "Editor", "editor", 42});
  injector.retarget(zorvane::capture::source::Monitor{"B", 1, 1280, 1024, 1920, 0});
  EXPECT_FALSE(seen->region.has_value());
}

}  // namespace
}  // namespace zorvane::input
