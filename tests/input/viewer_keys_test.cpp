// The key sweep from the viewer's window to the host's X server, for the keys beside letters, digits and the
// function keys: each SDL key through the viewer's translation and the host's injector on a real X server (Xvfb),
// read back as the X key code (the Linux key code + 8) that a client of the test's own receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/input/injector.hpp"
#include "app/runtime/desktop_env.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"
// After the injector's header: inside namespace input, the viewer's `capture` hides the media one it names.
#include "app/input/capture.hpp"

namespace zorvane {
namespace {

struct ViewerKeyCase {
  const char* name;
  SDL_Scancode key;
  std::uint8_t keycode;
};

class ViewerKeys : public ::testing::TestWithParam<ViewerKeyCase> {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(1280, 720, std::vector<test::MonitorSpec>{}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    fixture_ = std::make_unique<test::X11InputFixture>();
    ASSERT_TRUE(fixture_->ok());
    fixture_->listen_everywhere();
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> fixture_;
};

std::unique_ptr<test::XvfbDesktop> ViewerKeys::desktop_;

TEST_P(ViewerKeys, ReachTheHostsScreen) {
  const auto& c = GetParam();
  input::capture::InputCapture viewer;
  std::vector<SDL_Event> events(2);
  for (int i = 0; i < 2; ++i) {
    events[i].type = i == 0 ? SDL_KEYDOWN : SDL_KEYUP;
    events[i].key.type = events[i].type;
    events[i].key.keysym.scancode = c.key;
  }
  // A lock key is pressed twice, so that the server's lock state is as it was.
  const bool lock =
      c.key == SDL_SCANCODE_CAPSLOCK || c.key == SDL_SCANCODE_NUMLOCKCLEAR || c.key == SDL_SCANCODE_SCROLLLOCK;
  if (lock) {
    const auto once = events;
    events.insert(events.end(), once.begin(), once.end());
  }
  ASSERT_EQ(input::capture::translate_events(viewer, events, 1), input::capture::CaptureRequest::None);
  const auto messages = input::capture::flush_motion(viewer);
  ASSERT_EQ(messages.size(), lock ? 4u : 2u) << "the viewer sends nothing for " << c.name;

  input::Injector injector(capture::source::Monitor{"M", 0, 1280, 720, 0, 0}, {},
                           runtime::desktop_env_from_environment());
  injector.set_permissions({{7, {true, true, false}}});
  for (const auto& m : messages)
    ASSERT_TRUE(injector.inject(7, {true, true, false}, m)) << c.name;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto type = i % 2 == 0 ? std::uint8_t{XCB_KEY_PRESS} : std::uint8_t{XCB_KEY_RELEASE};
    const auto e = fixture_->next_key_or_button();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->type, type) << c.name;
    EXPECT_EQ(e->detail, c.keycode) << c.name;
  }
  EXPECT_FALSE(fixture_->key_down(c.keycode));
}

INSTANTIATE_TEST_SUITE_P(
    X11, ViewerKeys,
    ::testing::Values(
        ViewerKeyCase{"caps_lock", SDL_SCANCODE_CAPSLOCK, 66}, ViewerKeyCase{"num_lock", SDL_SCANCODE_NUMLOCKCLEAR, 77},
        ViewerKeyCase{"scroll_lock", SDL_SCANCODE_SCROLLLOCK, 78}, ViewerKeyCase{"keypad_7", SDL_SCANCODE_KP_7, 79},
        ViewerKeyCase{"keypad_8", SDL_SCANCODE_KP_8, 80}, ViewerKeyCase{"keypad_9", SDL_SCANCODE_KP_9, 81},
        ViewerKeyCase{"keypad_minus", SDL_SCANCODE_KP_MINUS, 82}, ViewerKeyCase{"keypad_4", SDL_SCANCODE_KP_4, 83},
        ViewerKeyCase{"keypad_5", SDL_SCANCODE_KP_5, 84}, ViewerKeyCase{"keypad_6", SDL_SCANCODE_KP_6, 85},
        ViewerKeyCase{"keypad_plus", SDL_SCANCODE_KP_PLUS, 86}, ViewerKeyCase{"keypad_1", SDL_SCANCODE_KP_1, 87},
        ViewerKeyCase{"keypad_2", SDL_SCANCODE_KP_2, 88}, ViewerKeyCase{"keypad_3", SDL_SCANCODE_KP_3, 89},
        ViewerKeyCase{"keypad_0", SDL_SCANCODE_KP_0, 90}, ViewerKeyCase{"keypad_period", SDL_SCANCODE_KP_PERIOD, 91},
        ViewerKeyCase{"keypad_multiply", SDL_SCANCODE_KP_MULTIPLY, 63},
        ViewerKeyCase{"keypad_enter", SDL_SCANCODE_KP_ENTER, 104},
        ViewerKeyCase{"keypad_divide", SDL_SCANCODE_KP_DIVIDE, 106},
        ViewerKeyCase{"print_screen", SDL_SCANCODE_PRINTSCREEN, 107}, ViewerKeyCase{"pause", SDL_SCANCODE_PAUSE, 127},
        ViewerKeyCase{"menu", SDL_SCANCODE_APPLICATION, 135}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane
