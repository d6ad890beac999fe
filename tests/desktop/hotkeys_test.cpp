// Global hotkeys on a real X server: Xvfb, key presses made with XTEST, and a second client that holds a
// combination first.
#include "app/desktop/hotkeys.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <thread>

#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/xvfb_desktop.hpp"

using zorvane::test::LogCapture;

namespace zorvane::hotkeys {
namespace {

using namespace std::chrono_literals;

constexpr xcb_keysym_t kControl = 0xffe3, kAlt = 0xffe9, kShift = 0xffe1, kNumLock = 0xff7f, kCapsLock = 0xffe5;
constexpr xcb_keysym_t kF7 = 0xffc4, kF9 = 0xffc6, kF10 = 0xffc7, kF12 = 0xffc9;

// A client of the test's own that presses keys through XTEST and can grab a key before the program does.
class Keyboard {
 public:
  Keyboard() {
    c_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    symbols_ = xcb_key_symbols_alloc(c_);
  }
  ~Keyboard() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
  }
  xcb_keycode_t code(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    xcb_keycode_t k = codes != nullptr ? codes[0] : 0;
    std::free(codes);
    return k;
  }
  void key(xcb_keysym_t sym, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(sym), XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_flush(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip: it is in
  }
  void combo(xcb_keysym_t sym, bool down) {
    if (down) {
      for (auto m : {kControl, kAlt, kShift})
        key(m, true);
      key(sym, true);
    } else {
      key(sym, false);
      for (auto m : {kShift, kAlt, kControl})
        key(m, false);
    }
  }
  void tap(xcb_keysym_t sym) {
    key(sym, true);
    key(sym, false);
  }
  // Grabs Ctrl+Alt+Shift+`sym` with every lock state, as another program would.
  void grab(xcb_keysym_t sym) {
    for (int locks : {0, int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
      xcb_grab_key(c_, 1, root_,
                   XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | static_cast<std::uint16_t>(locks),
                   code(sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

template <class F>
bool hotkey_eventually(F done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return done();
}

class Hotkey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new test::XvfbDesktop(320, 240, {}, false); }
  static void TearDownTestSuite() { delete desktop_; }
  void SetUp() override { ASSERT_TRUE(desktop_->ready()) << "Xvfb must start"; }

  Hotkeys start(std::size_t capacity = 16, x11::GrabOptions options = {}) {
    auto [sender, receiver] = runtime::bounded<session::SessionCommand>(capacity);
    receiver_ = std::move(receiver);
    auto hotkeys = Hotkeys::start(std::move(sender), options);
    EXPECT_TRUE(hotkeys) << (hotkeys ? "" : hotkeys.error());
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      auto registered = hotkeys->register_hotkey(slot, kDefaultTexts[slot]);
      EXPECT_TRUE(registered) << (registered ? "" : registered.error());
    }
    return std::move(*hotkeys);
  }
  std::vector<session::SessionCommand> drain() {
    std::vector<session::SessionCommand> out;
    for (auto c = receiver_.try_receive(); c; c = receiver_.try_receive())
      out.push_back(std::move(*c));
    return out;
  }
  // Waits for exactly one command, then for nothing more.
  std::optional<session::SessionCommand> one() {
    std::vector<session::SessionCommand> got;
    if (!hotkey_eventually([&] {
          for (auto& c : drain())
            got.push_back(std::move(c));
          return !got.empty();
        }))
      return std::nullopt;
    std::this_thread::sleep_for(300ms);
    for (auto& c : drain())
      got.push_back(std::move(c));
    EXPECT_EQ(got.size(), 1u);
    return got.front();
  }

  static test::XvfbDesktop* desktop_;
  runtime::Receiver<session::SessionCommand> receiver_;
  Keyboard keys_;
};

test::XvfbDesktop* Hotkey::desktop_ = nullptr;

TEST_F(Hotkey, DefaultsSendTheirCommandsOnPressNotRelease) {
  auto hotkeys = start();
  struct Row {
    xcb_keysym_t key;
    std::size_t index;
  };
  const Row rows[] = {{kF10, session::SessionCommand(session::command::SaveClip{}).index()},
                      {kF12, session::SessionCommand(session::command::RevokeAllControl{}).index()},
                      {kF7, session::SessionCommand(session::command::SwitchMonitor{}).index()}};
  for (const auto& row : rows) {
    keys_.combo(row.key, true);
    auto got = one();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->index(), row.index);
    if (auto* clip = std::get_if<session::command::SaveClip>(&*got)) {
      EXPECT_FALSE(clip->member) << "the own one";
    }
    if (auto* sw = std::get_if<session::command::SwitchMonitor>(&*got)) {
      EXPECT_EQ(sw->step, 1);
    }
    keys_.combo(row.key, false);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(drain().empty()) << "a release sends nothing";
  }
}

TEST_F(Hotkey, LocksDoNotHideAHotkey) {
  auto hotkeys = start();
  keys_.tap(kNumLock);
  keys_.tap(kCapsLock);
  keys_.combo(kF10, true);
  keys_.combo(kF10, false);
  auto got = one();
  keys_.tap(kNumLock);
  keys_.tap(kCapsLock);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<session::command::SaveClip>(*got));
}

// A combination held down is one press, through XKB's detectable auto-repeat and through the fallback that drops
// the release/press pairs of one time stamp.
TEST_F(Hotkey, AHeldCombinationIsOnePress) {
  for (bool detectable : {true, false}) {
    SCOPED_TRACE(detectable);
    auto hotkeys = start(16, x11::GrabOptions{detectable});
    keys_.combo(kF12, true);
    std::this_thread::sleep_for(1500ms);  // several auto-repeat periods
    keys_.combo(kF12, false);
    auto got = one();
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::holds_alternative<session::command::RevokeAllControl>(*got));
  }
}

TEST_F(Hotkey, ACombinationAnotherClientHoldsIsRefusedAndTheOldOneStays) {
  Keyboard other;
  other.grab(kF9);
  auto hotkeys = start();
  auto taken = hotkeys.register_hotkey(0, "Ctrl+Alt+Shift+F9");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("não registrado"), std::string::npos) << taken.error();
  EXPECT_EQ(hotkeys.text(0), "Ctrl+Alt+Shift+F10");
  keys_.combo(kF10, true);
  keys_.combo(kF10, false);
  auto got = one();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<session::command::SaveClip>(*got));
}

TEST_F(Hotkey, AFullQueueDropsThePressWithAWarning) {
  LogCapture log(runtime::logger("zorvane_app::hotkeys"), {.level = spdlog::level::trace});
  auto hotkeys = start(1);
  for (int i = 0; i < 2; ++i) {
    keys_.combo(kF10, true);
    keys_.combo(kF10, false);
  }
  ASSERT_TRUE(hotkey_eventually([&] { return log.saw("sessão ocupada: atalho descartado"); }));
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Hotkey, ReservedListFollowsTheRegistrations) {
  auto hotkeys = start();
  auto list = input::host_shortcut_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (input::ShortcutCombo{true, true, true, false, 68, false})) << "F10 is set-1 code 68";
  ASSERT_TRUE(hotkeys.register_hotkey(2, "Ctrl+Alt+Shift+KeyA"));
  EXPECT_EQ(input::host_shortcut_list()[2], (input::ShortcutCombo{true, true, true, false, 30, false}));
}

}  // namespace
}  // namespace zorvane::hotkeys
