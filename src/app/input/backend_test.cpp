#include "app/input/backend.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/input/own_window.hpp"

namespace zorvane::input {
namespace {

struct EvdevCase {
  const char* name;
  std::uint16_t scancode;
  bool extended;
  std::optional<std::uint16_t> code;
};

class ScancodeToEvdev : public ::testing::TestWithParam<EvdevCase> {};

TEST_P(ScancodeToEvdev, GivesTheLinuxKeyCode) {
  const auto& c = GetParam();
  EXPECT_EQ(scancode_to_evdev(c.scancode, c.extended), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Backend, ScancodeToEvdev,
    ::testing::Values(EvdevCase{"escape", 1, false, 1}, EvdevCase{"escape_extended", 1, true, 1},
                      EvdevCase{"enter", 28, false, 28}, EvdevCase{"keypad_enter", 28, true, 96},
                      EvdevCase{"left_ctrl", 29, false, 29}, EvdevCase{"right_ctrl", 29, true, 97},
                      EvdevCase{"slash", 53, false, 53}, EvdevCase{"keypad_slash", 53, true, 98},
                      EvdevCase{"right_shift_extended", 54, true, 54}, EvdevCase{"keypad_asterisk", 55, false, 55},
                      EvdevCase{"print_screen", 55, true, 99}, EvdevCase{"right_alt", 56, true, 100},
                      EvdevCase{"scroll_lock", 70, false, 70}, EvdevCase{"keypad_7", 71, false, 71},
                      EvdevCase{"home", 71, true, 102}, EvdevCase{"keypad_minus_extended", 74, true, std::nullopt},
                      EvdevCase{"keypad_5_extended", 76, true, std::nullopt},
                      EvdevCase{"keypad_plus_extended", 78, true, std::nullopt}, EvdevCase{"down", 80, true, 108},
                      EvdevCase{"delete", 83, true, 111}, EvdevCase{"keypad_dot", 83, false, 83},
                      EvdevCase{"sysrq", 84, false, 99}, EvdevCase{"sysrq_extended", 84, true, 99},
                      EvdevCase{"unassigned_85", 85, false, std::nullopt}, EvdevCase{"key_102nd", 86, false, 86},
                      EvdevCase{"f12", 88, false, 88}, EvdevCase{"unassigned_89", 89, false, std::nullopt},
                      EvdevCase{"left_super_plain", 91, false, std::nullopt}, EvdevCase{"left_super", 91, true, 125},
                      EvdevCase{"right_super", 92, true, 126}, EvdevCase{"menu", 93, true, 127},
                      EvdevCase{"unassigned_94", 94, true, std::nullopt}, EvdevCase{"f13", 100, false, 183},
                      EvdevCase{"f19", 106, false, 189}, EvdevCase{"f23", 110, false, 193},
                      EvdevCase{"f24", 118, false, 194}, EvdevCase{"browser_back", 106, true, 158},
                      EvdevCase{"f13_extended", 100, true, std::nullopt},
                      EvdevCase{"unassigned_111", 111, false, std::nullopt}, EvdevCase{"pause", 57629, false, 119},
                      EvdevCase{"pause_extended", 57629, true, 119}, EvdevCase{"zero", 0, false, std::nullopt},
                      EvdevCase{"large", 57630, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoBackend, RefusesEveryBatchAndTellsTheOwnWindowFromTheFlags) {
  NoBackend b;
  EXPECT_EQ(b.inject({}).error(), (InjectError{InjectError::Unsupported{}}));
  const InjectEvent e = event::Key{false, true, 30};
  EXPECT_EQ(b.inject({&e, 1}).error(), (InjectError{InjectError::Unsupported{}}));
  EXPECT_FALSE(b.takes_capture_coordinates());
  EXPECT_FALSE(b.window_rect(1));
  EXPECT_TRUE(b.host_shortcuts().combinations.empty());

  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  auto window_event = [&](SDL_WindowEventID id) {
    ev.window.event = static_cast<std::uint8_t>(id);
    note_own_window_event(ev);
  };
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  window_event(SDL_WINDOWEVENT_LEAVE);
  const FocusProbe keyboard{FocusProbe::Kind::KeyboardFocus, 0, 0};
  const FocusProbe pointer{FocusProbe::Kind::PointerAt, 5, 5};
  EXPECT_FALSE(b.is_own_window(keyboard));
  EXPECT_FALSE(b.is_own_window(pointer));
  window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_TRUE(b.is_own_window(keyboard));
  EXPECT_FALSE(b.is_own_window(pointer));
  window_event(SDL_WINDOWEVENT_ENTER);
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_FALSE(b.is_own_window(keyboard));
  EXPECT_TRUE(b.is_own_window(FocusProbe{FocusProbe::Kind::Pointer, 0, 0}));
  window_event(SDL_WINDOWEVENT_LEAVE);
  EXPECT_FALSE(b.is_own_window(pointer));
}

}  // namespace
}  // namespace zorvane::input
