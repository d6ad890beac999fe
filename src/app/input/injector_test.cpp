// The injector over a back-end that records what it is handed and a pad set that records what it is told.
#include "app/input/injector.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zorvane::input {
namespace {

namespace ctl = protocol::control;
using protocol::ControlPermissions;

// What the recording back-end saw and how it answers; shared so that it outlives the injector.
struct Record {
  std::vector<std::vector<InjectEvent>> batches;
  std::vector<std::string> calls;  // "inject" and "drop_queued", in order
  std::vector<FocusProbe> probes;
  bool own_keyboard = false;
  bool own_pointer = false;
  HostShortcuts shortcuts;
  bool capture_coordinates = false;
  std::optional<ScreenRect> window;
  InjectResult result;
  bool blocked = false;
  std::optional<ScreenRect> region;

  std::vector<InjectEvent> all_events() const {
    std::vector<InjectEvent> out;
    for (const auto& b : batches)
      out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

class RecordingBackend final : public InjectBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  InjectResult inject(std::span<const InjectEvent> batch) override {
    r_->batches.emplace_back(batch.begin(), batch.end());
    r_->calls.push_back("inject");
    return r_->result;
  }
  bool input_blocked() override { return r_->blocked; }
  bool is_own_window(const FocusProbe& probe) override {
    r_->probes.push_back(probe);
    return probe.kind == FocusProbe::Kind::KeyboardFocus ? r_->own_keyboard : r_->own_pointer;
  }
  HostShortcuts host_shortcuts() override { return r_->shortcuts; }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return r_->window; }
  bool takes_capture_coordinates() override { return r_->capture_coordinates; }
  void set_region(const ScreenRect& rect) override { r_->region = rect; }
  void drop_queued() override { r_->calls.push_back("drop_queued"); }

 private:
  std::shared_ptr<Record> r_;
};

struct PadRecord {
  std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>> applied;
  std::vector<std::uint64_t> disconnected;
  int made = 0;
  std::optional<PadUnavailable> fail;
};

class FakePads final : public PadSet {
 public:
  explicit FakePads(std::shared_ptr<PadRecord> r) : r_(std::move(r)) {}
  void apply(std::uint64_t player, std::uint8_t index, const protocol::GamepadState& state) override {
    r_->applied.emplace_back(player, index, state);
  }
  void disconnect(std::uint64_t player) override { r_->disconnected.push_back(player); }
  std::uint8_t connected_count() const override { return 1; }

 private:
  std::shared_ptr<PadRecord> r_;
};

PadFactory pad_factory(std::shared_ptr<PadRecord> r) {
  return [r]() -> std::expected<std::unique_ptr<PadSet>, PadUnavailable> {
    ++r->made;
    if (r->fail) return std::unexpected(*r->fail);
    return std::make_unique<FakePads>(r);
  };
}

constexpr std::uint64_t kA = 11;
constexpr std::uint64_t kB = 22;
constexpr std::uint64_t kC = 33;
constexpr ControlPermissions kAll{true, true, true};

const zorvane::capture::CaptureSource kMonitor = zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 100, 50};
const ScreenRect kDesktop{0, 0, 3840, 1080};

InjectError denied(InputKind k) {
  return InjectError{InjectError::Denied{k}};
}
InjectError refused(RefuseReason r) {
  return InjectError{InjectError::Refused{r}};
}

event::Key injected_key(std::uint16_t sc, bool ext, bool pressed) {
  return event::Key{ext, pressed, sc};
}

class InjectorTest : public ::testing::Test {
 protected:
  void make(const zorvane::capture::CaptureSource& source = kMonitor, std::optional<ScreenRect> desktop = kDesktop) {
    injector =
        std::make_unique<Injector>(std::make_unique<RecordingBackend>(record), pad_factory(pads), source, desktop);
  }
  void SetUp() override { make(); }

  InjectResult send(std::uint64_t who, const ctl::ControlMessage& m, ControlPermissions p = kAll) {
    return injector->inject(who, p, m);
  }

  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<PadRecord> pads = std::make_shared<PadRecord>();
  std::unique_ptr<Injector> injector;
};

// Who may use what: the caller's permissions and the host's installed list must both allow it.
struct PermissionCase {
  const char* name;
  ctl::ControlMessage message;
  ControlPermissions caller;
  std::vector<ControllerEntry> installed;
  std::uint64_t sender;
  std::optional<InjectError> error;  // none: carried out
};

class InjectorPermissions : public InjectorTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(InjectorPermissions, FollowCallerAndInstalledList) {
  const auto& c = GetParam();
  injector->set_permissions(c.installed);
  auto r = send(c.sender, c.message, c.caller);
  if (c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error) << fmt::format("{}", r.error());
    EXPECT_EQ(injector->counters().denied, 1u);
    EXPECT_TRUE(record->batches.empty());
  } else {
    EXPECT_TRUE(r.has_value()) << fmt::format("{}", r.error());
    EXPECT_EQ(injector->counters().denied, 0u);
  }
}

const std::vector<ControllerEntry> kHolderA{{kA, {true, true, true}}, {kB, {false, false, true}}};
const std::vector<ControllerEntry> kKeyboardOnlyA{{kA, {true, false, false}}};
const std::vector<ControllerEntry> kTwoControllers{{kA, {true, true, false}}, {kB, {true, true, true}}};

INSTANTIATE_TEST_SUITE_P(
    Injector, InjectorPermissions,
    ::testing::Values(
        PermissionCase{"holder_key", ctl::KeyDown{0, 30, false}, kAll, kHolderA, kA, std::nullopt},
        PermissionCase{"holder_mouse", ctl::MouseMove{0, 1, 1}, kAll, kHolderA, kA, std::nullopt},
        PermissionCase{"holder_pad", ctl::Gamepad{0, 0, {}}, kAll, kHolderA, kA, std::nullopt},
        PermissionCase{"caller_lacks_keyboard",
                       ctl::KeyDown{0, 30, false},
                       {false, true, true},
                       kHolderA,
                       kA,
                       denied(InputKind::Keyboard)},
        PermissionCase{
            "caller_lacks_mouse", ctl::Button{0, 1, true}, {true, false, true}, kHolderA, kA, denied(InputKind::Mouse)},
        PermissionCase{
            "caller_lacks_pad", ctl::Gamepad{0, 0, {}}, {true, true, false}, kHolderA, kA, denied(InputKind::Gamepad)},
        PermissionCase{"installed_lacks_mouse", ctl::Wheel{0, 0, 120}, kAll, kKeyboardOnlyA, kA,
                       denied(InputKind::Mouse)},
        PermissionCase{"installed_lacks_pad", ctl::Gamepad{0, 1, {}}, kAll, kKeyboardOnlyA, kA,
                       denied(InputKind::Gamepad)},
        PermissionCase{"text_needs_keyboard",
                       ctl::Text{0, "a"},
                       kAll,
                       {{kA, {false, true, false}}},
                       kA,
                       denied(InputKind::Keyboard)},
        PermissionCase{"player_pad", ctl::Gamepad{0, 2, {}}, kAll, kHolderA, kB, std::nullopt},
        PermissionCase{"player_key", ctl::KeyDown{0, 30, false}, kAll, kHolderA, kB, denied(InputKind::Keyboard)},
        PermissionCase{"second_controller_key", ctl::KeyUp{0, 30, false}, kAll, kTwoControllers, kB,
                       denied(InputKind::Keyboard)},
        PermissionCase{"second_controller_mouse", ctl::MouseAbs{0, 5, 5}, kAll, kTwoControllers, kB,
                       denied(InputKind::Mouse)},
        PermissionCase{"second_controller_pad", ctl::Gamepad{0, 0, {}}, kAll, kTwoControllers, kB, std::nullopt},
        PermissionCase{"unlisted_key", ctl::KeyDown{0, 30, false}, kAll, kHolderA, kC, denied(InputKind::Keyboard)},
        PermissionCase{"unlisted_pad", ctl::Gamepad{0, 0, {}}, kAll, kHolderA, kC, denied(InputKind::Gamepad)},
        PermissionCase{"nothing_installed", ctl::KeyDown{0, 30, false}, kAll, {}, kA, denied(InputKind::Keyboard)},
        PermissionCase{"release_all_needs_nothing", ctl::ReleaseAll{}, kAll, {}, kC, std::nullopt},
        PermissionCase{
            "switch_monitor_needs_nothing", ctl::SwitchMonitor{1}, {false, false, false}, {}, kC, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InjectorTest, RevokedControllerIsReleasedNewestFirstThenDenied) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 29, false}));
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 1, true}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 3, true}));
  record->batches.clear();
  record->calls.clear();

  injector->set_permissions({});
  ASSERT_EQ(record->calls, (std::vector<std::string>{"drop_queued", "inject"}));
  EXPECT_EQ(record->batches[0],
            (std::vector<InjectEvent>{injected_key(30, false, false), injected_key(29, false, false),
                                      event::Button{2, false}, event::Button{0, false}}));
  record->batches.clear();
  EXPECT_EQ(send(kA, ctl::KeyDown{0, 30, false}).error(), denied(InputKind::Keyboard));
  EXPECT_EQ(send(kA, ctl::Button{0, 1, false}).error(), denied(InputKind::Mouse));
  EXPECT_TRUE(record->batches.empty());
}

TEST_F(InjectorTest, LosingOneKindReleasesOnlyIt) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 2, true}));
  record->batches.clear();
  record->calls.clear();

  injector->set_permissions({{kA, {true, false, true}}});
  EXPECT_EQ(record->calls, (std::vector<std::string>{"drop_queued", "inject"}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{event::Button{1, false}}}));
  EXPECT_TRUE(send(kA, ctl::KeyUp{0, 30, false}));
  EXPECT_EQ(send(kA, ctl::Button{0, 2, false}).error(), denied(InputKind::Mouse));

  // The same grants again: nothing lost, nothing dropped or released.
  record->calls.clear();
  injector->set_permissions({{kA, {true, false, true}}});
  EXPECT_TRUE(record->calls.empty());
}

TEST_F(InjectorTest, MovingControlReleasesTheOldHolderAndItsPads) {
  injector->set_permissions({{kA, kAll}, {kB, {false, false, true}}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::Gamepad{0, 1, {0x1000, 5, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(send(kB, ctl::Gamepad{0, 0, {0x2000, 0, 0, 0, 0, 0, 0}}));
  record->batches.clear();
  pads->applied.clear();

  injector->set_permissions({{kB, kAll}});
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{injected_key(30, false, false)}}));
  // A left the list: its pad goes neutral and is disconnected; B keeps its pad as it was.
  EXPECT_EQ(pads->applied, (std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>>{
                               {kA, 1, protocol::GamepadState{}}}));
  EXPECT_EQ(pads->disconnected, std::vector<std::uint64_t>{kA});
  EXPECT_EQ(send(kA, ctl::KeyDown{0, 30, false}).error(), denied(InputKind::Keyboard));
  EXPECT_TRUE(send(kB, ctl::KeyDown{0, 30, false}));
}

TEST_F(InjectorTest, LosingThePadPermissionNeutralisesWithoutDisconnecting) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::Gamepad{0, 0, {0xFFFF, 1, 2, 3, 4, 5, 6}}));
  pads->applied.clear();
  injector->set_permissions({{kA, {true, true, false}}});
  EXPECT_EQ(pads->applied, (std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>>{
                               {kA, 0, protocol::GamepadState{}}}));
  EXPECT_TRUE(pads->disconnected.empty());
}

// Keys that never reach the host from a viewer: Alt with SysRq, and the system combinations of Control and Alt.
struct DenyCase {
  const char* name;
  std::vector<ctl::KeyDown> held_first;  // pressed before, through the injector
  HeldModifiers host;
  std::vector<ShortcutCombo> hotkeys;
  ctl::KeyDown injected_key;
  bool refused;
};

class InjectorDenyList : public InjectorTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(InjectorDenyList, RefusesSystemKeysAndHotkeys) {
  const auto& c = GetParam();
  injector->set_permissions({{kA, kAll}});
  record->shortcuts = HostShortcuts{c.hotkeys, c.host};
  for (const auto& k : c.held_first)
    ASSERT_TRUE(send(kA, k));
  record->batches.clear();
  auto r = send(kA, c.injected_key);
  if (c.refused) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), refused(RefuseReason::HostShortcut));
    EXPECT_EQ(injector->counters().refused, 1u);
    EXPECT_TRUE(record->batches.empty());
  } else {
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(record->batches.size(), 1u);
  }
  // Releases always pass.
  EXPECT_TRUE(send(kA, ctl::KeyUp{0, c.injected_key.scancode, c.injected_key.extended}));
}

const ctl::KeyDown kCtrl{0, 29, false};
const ctl::KeyDown kRightCtrl{0, 29, true};
const ctl::KeyDown kAlt{0, 56, false};
const ctl::KeyDown kShift{0, 42, false};
const ctl::KeyDown kF2{0, 60, false};
const ctl::KeyDown kF10{0, 68, false};
const ShortcutCombo kHotkeyCtrlAltShiftF10{true, true, true, false, 68, false};
const ShortcutCombo kHotkeyCtrlShiftF10{true, false, true, false, 68, false};

INSTANTIATE_TEST_SUITE_P(
    Injector, InjectorDenyList,
    ::testing::Values(
        DenyCase{"sysrq_alone", {}, {}, {}, ctl::KeyDown{0, 84, false}, true},
        DenyCase{"sysrq_with_alt", {kAlt}, {}, {}, ctl::KeyDown{0, 84, false}, true},
        DenyCase{"print_screen_passes", {}, {}, {}, ctl::KeyDown{0, 55, true}, false},
        DenyCase{"print_screen_with_alt", {kAlt}, {}, {}, ctl::KeyDown{0, 55, true}, true},
        DenyCase{"print_screen_alt_on_host", {}, {false, true, false, false}, {}, ctl::KeyDown{0, 55, true}, true},
        DenyCase{"keypad_asterisk_passes", {}, {}, {}, ctl::KeyDown{0, 55, false}, false},
        DenyCase{"ctrl_alt_f2_held", {kCtrl, kAlt}, {}, {}, kF2, true},
        DenyCase{"ctrl_alt_f2_host_modifiers", {}, {true, true, false, false}, {}, kF2, true},
        DenyCase{"ctrl_alt_f2_right_ctrl", {kRightCtrl, kAlt}, {}, {}, kF2, true},
        DenyCase{"ctrl_held_alt_on_host", {kCtrl}, {false, true, false, false}, {}, kF2, true},
        DenyCase{"ctrl_alt_backspace", {kCtrl, kAlt}, {}, {}, ctl::KeyDown{0, 14, false}, true},
        DenyCase{"ctrl_alt_delete", {kCtrl, kAlt}, {}, {}, ctl::KeyDown{0, 83, true}, true},
        DenyCase{"ctrl_alt_keypad_delete", {kCtrl, kAlt}, {}, {}, ctl::KeyDown{0, 83, false}, true},
        DenyCase{"ctrl_alt_f12", {kCtrl, kAlt}, {}, {}, ctl::KeyDown{0, 88, false}, true},
        DenyCase{"ctrl_alt_letter_passes", {kCtrl, kAlt}, {}, {}, ctl::KeyDown{0, 30, false}, false},
        DenyCase{"ctrl_f2_passes", {kCtrl}, {}, {}, kF2, false}, DenyCase{"f2_passes", {}, {}, {}, kF2, false},
        DenyCase{"hotkey_ctrl_alt_shift_f10", {kCtrl, kAlt, kShift}, {}, {kHotkeyCtrlAltShiftF10}, kF10, true},
        DenyCase{"hotkey_ctrl_shift_f10", {kCtrl, kShift}, {}, {kHotkeyCtrlShiftF10}, kF10, true},
        DenyCase{"hotkey_with_host_shift", {kCtrl}, {false, false, true, false}, {kHotkeyCtrlShiftF10}, kF10, true},
        DenyCase{"hotkey_needs_every_modifier", {kShift}, {}, {kHotkeyCtrlShiftF10}, kF10, false},
        DenyCase{"hotkey_extra_modifier_passes",
                 {kCtrl, kShift},
                 {false, false, false, true},
                 {kHotkeyCtrlShiftF10},
                 kF10,
                 false},
        DenyCase{"modifier_itself_passes",
                 {kShift},
                 {},
                 {ShortcutCombo{false, false, true, false, 29, false}},
                 kCtrl,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InjectorTest, HeldKeysAreKeptOnceInPressOrder) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 31, false}));
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  EXPECT_EQ(injector->held_key_count(), 2u);
  // A key that is not held still sends its release.
  ASSERT_TRUE(send(kA, ctl::KeyUp{0, 32, false}));
  EXPECT_EQ(record->batches.back(), std::vector<InjectEvent>{injected_key(32, false, false)});
  record->batches.clear();
  injector->release_all();
  EXPECT_EQ(record->batches,
            (std::vector<std::vector<InjectEvent>>{{injected_key(30, false, false), injected_key(31, false, false)}}));
  EXPECT_EQ(injector->held_key_count(), 0u);
}

TEST_F(InjectorTest, ReleaseMessageOfAPlayerLeavesTheHoldersKeys) {
  injector->set_permissions({{kA, kAll}, {kB, {false, false, true}}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kB, ctl::Gamepad{0, 0, {0x1000, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(send(kA, ctl::Gamepad{0, 3, {0x2000, 0, 0, 0, 0, 0, 0}}));
  record->batches.clear();
  pads->applied.clear();

  ASSERT_TRUE(send(kB, ctl::ReleaseAll{}));
  EXPECT_TRUE(record->batches.empty());
  EXPECT_EQ(injector->held_key_count(), 1u);
  EXPECT_EQ(pads->applied, (std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>>{
                               {kB, 0, protocol::GamepadState{}}}));

  ASSERT_TRUE(send(kA, ctl::ReleaseAll{}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{injected_key(30, false, false)}}));
}

TEST_F(InjectorTest, OwnWindowRefusesPressesButNotReleasesOfHeldInput) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 1, true}));
  record->own_keyboard = true;
  record->own_pointer = true;
  record->batches.clear();

  EXPECT_EQ(send(kA, ctl::KeyDown{0, 31, false}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(send(kA, ctl::Text{0, "x"}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(send(kA, ctl::KeyUp{0, 31, false}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(send(kA, ctl::Button{0, 2, true}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(send(kA, ctl::Button{0, 2, false}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(send(kA, ctl::Wheel{0, 0, 120}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_EQ(injector->counters().refused, 6u);
  EXPECT_TRUE(record->batches.empty());

  EXPECT_TRUE(send(kA, ctl::KeyUp{0, 30, false}));
  EXPECT_TRUE(send(kA, ctl::Button{0, 1, false}));
  EXPECT_TRUE(send(kA, ctl::MouseMove{0, 3, 4}));
  EXPECT_EQ(record->batches.size(), 3u);
}

TEST_F(InjectorTest, PointerProbeUsesTheLastAbsolutePosition) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::Button{0, 1, true}));
  ASSERT_TRUE(send(kA, ctl::MouseAbs{0, 65535, 0}));
  ASSERT_TRUE(send(kA, ctl::Wheel{0, 0, 120}));
  ASSERT_TRUE(send(kA, ctl::MouseMove{0, 1, 0}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 2, true}));
  EXPECT_EQ(record->probes, (std::vector<FocusProbe>{{FocusProbe::Kind::Pointer, 0, 0},
                                                     {FocusProbe::Kind::PointerAt, 2019, 50},
                                                     {FocusProbe::Kind::Pointer, 0, 0}}));
}

TEST_F(InjectorTest, UnknownButtonsAreCheckedThenRefused) {
  injector->set_permissions({{kA, kAll}});
  EXPECT_EQ(send(kA, ctl::Button{0, 0, true}).error(), (InjectError{InjectError::Button{0}}));
  EXPECT_EQ(send(kA, ctl::Button{0, 6, false}).error(), (InjectError{InjectError::Button{6}}));
  EXPECT_EQ(record->probes.size(), 2u);
  record->own_pointer = true;
  EXPECT_EQ(send(kA, ctl::Button{0, 6, false}).error(), refused(RefuseReason::OwnWindow));
  EXPECT_TRUE(record->batches.empty());
}

TEST_F(InjectorTest, ButtonsMapToIndexes) {
  injector->set_permissions({{kA, kAll}});
  for (std::uint8_t b = 1; b <= 5; ++b)
    ASSERT_TRUE(send(kA, ctl::Button{0, b, true}));
  EXPECT_EQ(record->all_events(),
            (std::vector<InjectEvent>{event::Button{0, true}, event::Button{1, true}, event::Button{2, true},
                                      event::Button{3, true}, event::Button{4, true}}));
}

TEST_F(InjectorTest, WheelSendsVerticalThenHorizontalInOneBatch) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::Wheel{0, 0, 0}));
  EXPECT_TRUE(record->batches.empty());
  EXPECT_EQ(injector->counters().injected, 1u);
  ASSERT_TRUE(send(kA, ctl::Wheel{0, 120, -240}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{event::WheelV{-240}, event::WheelH{120}}}));
}

TEST_F(InjectorTest, TextGoesAsUtf16Units) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::Text{0, ""}));
  EXPECT_TRUE(record->batches.empty());
  ASSERT_TRUE(send(kA, ctl::Text{0, "a\xC3\xA9\xF0\x9F\x98\x80"}));  // a, é, U+1F600
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{
                                 {event::Text{true, 0x61}, event::Text{false, 0x61}, event::Text{true, 0xE9},
                                  event::Text{false, 0xE9}, event::Text{true, 0xD83D}, event::Text{false, 0xD83D},
                                  event::Text{true, 0xDE00}, event::Text{false, 0xDE00}}}));
  EXPECT_EQ(injector->counters().injected, 2u);
}

TEST_F(InjectorTest, AbsoluteMotionOnDesktopPixels) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::MouseAbs{0, 65535, 0}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{event::Absolute{2019, 50}}}));
  EXPECT_EQ(injector->counters().injected, 1u);

  make(zorvane::capture::source::Camera{});
  injector->set_permissions({{kA, kAll}});
  EXPECT_EQ(send(kA, ctl::MouseAbs{0, 1, 1}).error(), (InjectError{InjectError::NoMonitor{}}));

  make(kMonitor, std::nullopt);
  injector->set_permissions({{kA, kAll}});
  EXPECT_EQ(send(kA, ctl::MouseAbs{0, 1, 1}).error(), (InjectError{InjectError::NoMonitor{}}));
}

TEST_F(InjectorTest, AbsoluteMotionFollowsWindowAndRegion) {
  make(zorvane::capture::source::Window{77, "t", "a", 1}, kDesktop);
  injector->set_permissions({{kA, kAll}});
  EXPECT_EQ(send(kA, ctl::MouseAbs{0, 0, 0}).error(), (InjectError{InjectError::NoMonitor{}}));
  record->window = ScreenRect{10, 20, 101, 51};
  ASSERT_TRUE(send(kA, ctl::MouseAbs{0, 65535, 32768}));
  injector->set_region(ScreenRect{-100, 0, 2, 2});
  EXPECT_EQ(record->region, (ScreenRect{-100, 0, 2, 2}));
  ASSERT_TRUE(send(kA, ctl::MouseAbs{0, 65535, 65535}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{
                                 {event::Absolute{110, 45}}, {event::Absolute{static_cast<std::uint32_t>(-99), 1}}}));
}

TEST_F(InjectorTest, CaptureCoordinatesPassUnchangedAndUncounted) {
  record->capture_coordinates = true;
  injector->set_permissions({{kA, kAll}});
  record->blocked = true;
  ASSERT_TRUE(send(kA, ctl::MouseAbs{0, 123, 456}));
  EXPECT_EQ(record->batches, (std::vector<std::vector<InjectEvent>>{{event::Absolute{123, 456}}}));
  EXPECT_EQ(injector->counters().injected, 0u);
  EXPECT_EQ(injector->counters().blocked, 0u);
  EXPECT_FALSE(injector->take_blocked_change());
}

TEST_F(InjectorTest, BlockedAnswerIsCountedAndReportedOnChange) {
  injector->set_permissions({{kA, kAll}});
  record->blocked = true;
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  ASSERT_TRUE(send(kA, ctl::KeyUp{0, 30, false}));
  EXPECT_EQ(injector->counters().blocked, 2u);
  EXPECT_EQ(injector->take_blocked_change(), true);
  EXPECT_EQ(injector->take_blocked_change(), std::nullopt);
  record->blocked = false;
  ASSERT_TRUE(send(kA, ctl::MouseMove{0, 1, 1}));
  EXPECT_EQ(injector->take_blocked_change(), false);
}

TEST_F(InjectorTest, BackEndErrorsPassThroughAndLeaveNothingHeld) {
  injector->set_permissions({{kA, kAll}});
  record->result = unsupported();
  EXPECT_EQ(send(kA, ctl::KeyDown{0, 85, false}).error(), (InjectError{InjectError::Unsupported{}}));
  EXPECT_EQ(send(kA, ctl::Button{0, 1, true}).error(), (InjectError{InjectError::Unsupported{}}));
  EXPECT_EQ(injector->counters().injected, 0u);
  EXPECT_EQ(injector->held_key_count(), 0u);
  EXPECT_EQ(injector->held_button_count(), 0u);
}

TEST_F(InjectorTest, PadsAreMadeOnceAndTheirFailureToldOncePerController) {
  pads->fail = PadUnavailable{PadUnavailable::NoAccess{}};
  injector->set_permissions({{kA, kAll}, {kB, {false, false, true}}});
  EXPECT_EQ(send(kA, ctl::Gamepad{0, 0, {}}).error(), (InjectError{InjectError::Pad{PadError::NoDriver}}));
  EXPECT_EQ(send(kB, ctl::Gamepad{0, 0, {}}).error(), (InjectError{InjectError::Pad{PadError::NoDriver}}));
  EXPECT_EQ(pads->made, 1);
  EXPECT_EQ(injector->pad_notice_for(kA), pads->fail);
  EXPECT_EQ(injector->pad_notice_for(kA), std::nullopt);
  EXPECT_EQ(injector->pad_notice_for(kB), pads->fail);

  pads->fail = PadUnavailable{PadUnavailable::Failed{"ioctl"}};
  injector->retry_pads();
  EXPECT_EQ(send(kB, ctl::Gamepad{0, 0, {}}).error(), (InjectError{InjectError::Pad{PadError::Failed}}));
  EXPECT_EQ(pads->made, 2);
  EXPECT_EQ(fmt::format("{}", *injector->pad_notice_for(kB)), "controle virtual indisponível: ioctl");

  pads->fail.reset();
  injector->reset();
  injector->set_permissions({{kA, kAll}});
  EXPECT_TRUE(send(kA, ctl::Gamepad{0, 0, {}}));
  EXPECT_EQ(send(kA, ctl::Gamepad{0, 4, {}}).error(), (InjectError{InjectError::PadIndex{4}}));
  EXPECT_EQ(injector->pad_count(), 1);
  // With pads made, retrying changes nothing.
  injector->retry_pads();
  EXPECT_TRUE(send(kA, ctl::Gamepad{0, 1, {}}));
  EXPECT_EQ(pads->made, 3);
}

TEST_F(InjectorTest, ReleaseAllSetsPadsNeutralInControllerThenIndexOrder) {
  injector->set_permissions({{kB, kAll}, {kA, {false, false, true}}});
  ASSERT_TRUE(send(kB, ctl::Gamepad{0, 2, {1, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(send(kA, ctl::Gamepad{0, 3, {2, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(send(kB, ctl::Gamepad{0, 0, {3, 0, 0, 0, 0, 0, 0}}));
  pads->applied.clear();
  injector->release_all();
  EXPECT_EQ(pads->applied, (std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>>{
                               {kA, 3, {}}, {kB, 0, {}}, {kB, 2, {}}}));
}

TEST_F(InjectorTest, DestructionReleasesWhatIsHeld) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 42, false}));
  ASSERT_TRUE(send(kA, ctl::Button{0, 3, true}));
  ASSERT_TRUE(send(kA, ctl::Gamepad{0, 0, {0x1000, 0, 0, 0, 0, 0, 0}}));
  record->batches.clear();
  pads->applied.clear();
  injector.reset();
  EXPECT_EQ(record->batches,
            (std::vector<std::vector<InjectEvent>>{{injected_key(42, false, false), event::Button{2, false}}}));
  EXPECT_EQ(pads->applied, (std::vector<std::tuple<std::uint64_t, std::uint8_t, protocol::GamepadState>>{
                               {kA, 0, protocol::GamepadState{}}}));
}

TEST_F(InjectorTest, ResetDropsQueuedInputAndForgetsGrants) {
  injector->set_permissions({{kA, kAll}});
  ASSERT_TRUE(send(kA, ctl::KeyDown{0, 30, false}));
  record->calls.clear();
  injector->reset();
  EXPECT_EQ(record->calls, (std::vector<std::string>{"drop_queued", "inject"}));
  EXPECT_EQ(send(kA, ctl::KeyDown{0, 30, false}).error(), denied(InputKind::Keyboard));
}

TEST(InjectErrorText, GivesEachVariantsText) {
  EXPECT_EQ(fmt::format("{}", InjectError{InjectError::NoMonitor{}}),
            "absolute mouse needs a monitor or window source");
  EXPECT_EQ(fmt::format("{}", InjectError{InjectError::Button{7}}), "unknown mouse button 7");
  EXPECT_EQ(fmt::format("{}", denied(InputKind::Gamepad)), "gamepad input not allowed");
  EXPECT_EQ(fmt::format("{}", InjectError{InjectError::PadIndex{9}}), "pad index 9 out of range");
  EXPECT_EQ(fmt::format("{}", InjectError{InjectError::Pad{PadError::NoSlot}}), "virtual pads unavailable: NoSlot");
  EXPECT_EQ(fmt::format("{}", refused(RefuseReason::HostShortcut)), "input refused: HostShortcut");
  EXPECT_EQ(fmt::format("{}", InjectError{InjectError::Unsupported{}}),
            "input injection is not available on this platform");
  EXPECT_EQ(fmt::format("{}", PadUnavailable{PadUnavailable::NoAccess{}}),
            "o controle virtual (uinput) não está disponível: sem acesso a /dev/uinput");
}

// The pixel a capture position names.
struct MapCase {
  const char* name;
  ScreenRect rect;
  std::uint16_t x;
  std::uint16_t y;
  ScreenPoint expected;
};

class MapAbsToScreen : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapAbsToScreen, NamesThePixel) {
  const auto& c = GetParam();
  EXPECT_EQ(map_abs_to_screen(c.rect, c.x, c.y), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Injector, MapAbsToScreen,
    ::testing::Values(MapCase{"top_left", {100, 50, 1920, 1080}, 0, 0, {100, 50}},
                      MapCase{"bottom_right", {100, 50, 1920, 1080}, 65535, 65535, {2019, 1129}},
                      MapCase{"top_right", {100, 50, 1920, 1080}, 65535, 0, {2019, 50}},
                      MapCase{"negative_origin", {-1920, 0, 1920, 1080}, 0, 65535, {-1920, 1079}},
                      // 2 × 32768 / 65535 = 1.00002 and 2 × 16384 / 65535 = 0.50001: nearest, then halves up.
                      MapCase{"half_rounds_away", {0, 0, 3, 3}, 32768, 16384, {1, 1}},
                      MapCase{"below_half", {0, 0, 2, 2}, 32767, 32767, {0, 0}},
                      MapCase{"at_half", {0, 0, 2, 2}, 32768, 32768, {1, 1}},
                      MapCase{"one_pixel", {7, 9, 1, 1}, 65535, 65535, {7, 9}},
                      MapCase{"empty", {7, 9, 0, 0}, 65535, 65535, {7, 9}},
                      MapCase{"saturates", {0, 0, 4294967295u, 1}, 65535, 0, {2147483647, 0}},
                      MapCase{"sum_saturates", {2147483000, 0, 100000, 1}, 65535, 0, {2147483647, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::input
