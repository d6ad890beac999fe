// The viewer's translation of SDL events into control messages, over synthetic events.
#include "app/input/capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/input/backend.hpp"

namespace zorvane::input::capture {
namespace {

namespace ctl = protocol::control;
using Messages = std::vector<protocol::ControlMessage>;

SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, std::uint16_t mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.type = e.type;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event motion(int x, int y, int xrel = 0, int yrel = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.type = SDL_MOUSEMOTION;
  e.motion.windowID = 1;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event button(bool down, std::uint8_t b, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.type = e.type;
  e.button.windowID = 1;
  e.button.button = b;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event wheel(float x, float y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.type = SDL_MOUSEWHEEL;
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}

SDL_Event window(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.type = SDL_WINDOWEVENT;
  e.window.windowID = 1;
  e.window.event = static_cast<std::uint8_t>(id);
  return e;
}

SDL_Event of_type(std::uint32_t type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

// A short name of each event the interface keeps, to compare lists.
std::string name_of(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      return "motion";
    case SDL_MOUSEBUTTONDOWN:
      return "down";
    case SDL_MOUSEBUTTONUP:
      return "up";
    case SDL_KEYDOWN:
      return "key";
    case SDL_TEXTINPUT:
      return "text";
    case SDL_QUIT:
      return "quit";
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
          return "leave";
        case SDL_WINDOWEVENT_FOCUS_LOST:
          return "focus_lost";
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          return "focus_gained";
        default:
          return "window";
      }
    default:
      return "other";
  }
}

constexpr std::uint16_t kCtrlAlt = KMOD_LCTRL | KMOD_LALT;

// The video fills (0, 0)–(1000, 500) with the whole frame; the control button sits at (400, 0)–(600, 40).
InputCapture fresh(PointerMode mode = PointerMode::Absolute) {
  InputCapture c;
  c.target = 9;
  c.video = PointRect{0, 0, 1000, 500};
  c.texture = TextureRect{0, 0, 1, 1};
  c.ui_rect = PointRect{400, 0, 600, 40};
  c.pointer_mode = mode;
  return c;
}

struct FrameCase {
  const char* name;
  std::function<void(InputCapture&)> setup;
  std::vector<SDL_Event> events;
  Messages sent;
  CaptureRequest code = CaptureRequest::None;
  std::vector<std::string> kept = {};
  float ppp = 1;
};

class TranslateFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TranslateFrame, SendsAndKeeps) {
  const auto& c = GetParam();
  InputCapture capture = fresh();
  if (c.setup) c.setup(capture);
  auto events = c.events;
  EXPECT_EQ(translate_events(capture, events, c.ppp), c.code);
  EXPECT_EQ(flush_motion(capture), c.sent);
  std::vector<std::string> kept;
  for (const auto& e : events)
    kept.push_back(name_of(e));
  EXPECT_EQ(kept, c.kept);
  EXPECT_TRUE(capture.queue.empty());
}

auto relative = [](InputCapture& c) { c.pointer_mode = PointerMode::Relative; };
auto zoomed = [](InputCapture& c) { c.texture = TextureRect{0.25f, 0.25f, 0.75f, 0.75f}; };

INSTANTIATE_TEST_SUITE_P(
    Capture, TranslateFrame,
    ::testing::Values(
        FrameCase{"key_press_and_release",
                  {},
                  {key(true, SDL_SCANCODE_A, SDLK_a), key(false, SDL_SCANCODE_A, SDLK_a)},
                  {ctl::KeyDown{0, 30, false}, ctl::KeyUp{0, 30, false}}},
        FrameCase{"extended_keys",
                  {},
                  {key(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL), key(true, SDL_SCANCODE_LGUI, SDLK_LGUI),
                   key(true, SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS), key(true, SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS),
                   key(true, SDL_SCANCODE_AC_BACK, SDLK_AC_BACK)},
                  {ctl::KeyDown{0, 29, true}, ctl::KeyDown{0, 91, true}, ctl::KeyDown{0, 78, false},
                   ctl::KeyDown{0, 86, false}, ctl::KeyDown{0, 106, true}}},
        // SDL has no copy event: Ctrl+C is Control and C, each its own key.
        FrameCase{"ctrl_c",
                  {},
                  {key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL), key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL),
                   key(false, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL)},
                  {ctl::KeyDown{0, 29, false}, ctl::KeyDown{0, 46, false}, ctl::KeyUp{0, 46, false},
                   ctl::KeyUp{0, 29, false}}},
        FrameCase{"repeats_send_nothing",
                  {},
                  {key(true, SDL_SCANCODE_B, SDLK_b), key(true, SDL_SCANCODE_B, SDLK_b, KMOD_NONE, true),
                   key(true, SDL_SCANCODE_B, SDLK_b, KMOD_NONE, true)},
                  {ctl::KeyDown{0, 48, false}}},
        FrameCase{"release_of_key_pressed_before_capture",
                  {},
                  {key(false, SDL_SCANCODE_Z, SDLK_z)},
                  {ctl::KeyUp{0, 44, false}}},
        FrameCase{"keys_without_entry_send_nothing",
                  {},
                  {key(true, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN), key(true, SDL_SCANCODE_COPY, SDLK_COPY),
                   key(true, SDL_SCANCODE_PASTE, SDLK_PASTE), key(true, SDL_SCANCODE_MUTE, SDLK_MUTE)},
                  {}},
        FrameCase{
            "lock_keys",
            {},
            {key(true, SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK), key(true, SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR),
             key(true, SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK)},
            {ctl::KeyDown{0, 58, false}, ctl::KeyDown{0, 69, false}, ctl::KeyDown{0, 70, false}}},
        FrameCase{"keypad",
                  {},
                  {key(true, SDL_SCANCODE_KP_7, SDLK_KP_7), key(true, SDL_SCANCODE_KP_0, SDLK_KP_0),
                   key(true, SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD), key(true, SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS),
                   key(true, SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY),
                   key(true, SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE), key(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER)},
                  {ctl::KeyDown{0, 71, false}, ctl::KeyDown{0, 82, false}, ctl::KeyDown{0, 83, false},
                   ctl::KeyDown{0, 74, false}, ctl::KeyDown{0, 55, false}, ctl::KeyDown{0, 53, true},
                   ctl::KeyDown{0, 28, true}}},
        FrameCase{"print_screen_pause_and_menu",
                  {},
                  {key(true, SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN), key(true, SDL_SCANCODE_PAUSE, SDLK_PAUSE),
                   key(true, SDL_SCANCODE_APPLICATION, SDLK_APPLICATION)},
                  {ctl::KeyDown{0, 55, true}, ctl::KeyDown{0, 57629, false}, ctl::KeyDown{0, 93, true}}},
        FrameCase{"text_sends_nothing", {}, {of_type(SDL_TEXTINPUT), of_type(SDL_TEXTEDITING)}, {}},
        FrameCase{"ctrl_alt_f9_pauses", {}, {key(true, SDL_SCANCODE_F9, SDLK_F9, kCtrlAlt)}, {}, CaptureRequest::Pause},
        FrameCase{"ctrl_alt_shift_f8_cycles_stats",
                  {},
                  {key(true, SDL_SCANCODE_F8, SDLK_F8, kCtrlAlt | KMOD_LSHIFT)},
                  {},
                  CaptureRequest::CycleStats},
        FrameCase{
            "ctrl_alt_f11_stops", {}, {key(true, SDL_SCANCODE_F11, SDLK_F11, kCtrlAlt)}, {}, CaptureRequest::Stop},
        FrameCase{
            "ctrl_f11_is_a_key", {}, {key(true, SDL_SCANCODE_F11, SDLK_F11, KMOD_LCTRL)}, {ctl::KeyDown{0, 87, false}}},
        FrameCase{"focus_lost_stops",
                  {},
                  {window(SDL_WINDOWEVENT_FOCUS_GAINED), window(SDL_WINDOWEVENT_FOCUS_LOST)},
                  {},
                  CaptureRequest::Stop,
                  {"focus_gained", "focus_lost"}},
        FrameCase{"other_events_stay",
                  {},
                  {of_type(SDL_QUIT), window(SDL_WINDOWEVENT_RESIZED)},
                  {},
                  CaptureRequest::None,
                  {"quit", "window"}},
        FrameCase{"left_and_top_edge", {}, {motion(0, 0)}, {ctl::MouseAbs{0, 0, 0}}},
        FrameCase{"right_and_bottom_edge", {}, {motion(1000, 500)}, {ctl::MouseAbs{0, 65535, 65535}}},
        FrameCase{"outside_sends_no_position", {}, {motion(10, 10), motion(1001, 20)}, {}},
        FrameCase{"zoomed_centre", zoomed, {motion(500, 250)}, {ctl::MouseAbs{0, 32768, 32768}}},
        FrameCase{"zoomed_corner", zoomed, {motion(0, 500)}, {ctl::MouseAbs{0, 16384, 49151}}},
        FrameCase{"empty_video", [](InputCapture& c) { c.video = PointRect{5, 5, 5, 5}; }, {motion(5, 5)}, {}},
        FrameCase{"buttons_before_the_position",
                  {},
                  {motion(100, 100), button(true, SDL_BUTTON_LEFT, 200, 100), button(false, SDL_BUTTON_LEFT, 250, 100)},
                  {ctl::Button{0, 1, true}, ctl::Button{0, 1, false}, ctl::MouseAbs{0, 16384, 13107}}},
        FrameCase{"button_codes",
                  {},
                  {button(true, SDL_BUTTON_RIGHT, 1, 1), button(true, SDL_BUTTON_MIDDLE, 1, 1),
                   button(true, SDL_BUTTON_X1, 1, 1), button(true, SDL_BUTTON_X2, 1, 1), button(true, 6, 1, 1)},
                  {ctl::Button{0, 2, true}, ctl::Button{0, 3, true}, ctl::Button{0, 4, true}, ctl::Button{0, 5, true},
                   ctl::MouseAbs{0, 66, 131}},
                  CaptureRequest::None,
                  {"down"}},
        FrameCase{"click_on_the_ui_stays",
                  {},
                  {motion(500, 20), button(true, SDL_BUTTON_LEFT, 500, 20), button(false, SDL_BUTTON_LEFT, 500, 20)},
                  {},
                  CaptureRequest::None,
                  {"motion", "down", "up"}},
        FrameCase{"ui_edges_are_inside",
                  {},
                  {motion(400, 0), motion(600, 40)},
                  {},
                  CaptureRequest::None,
                  {"motion", "motion"}},
        FrameCase{"drag_out_of_the_ui_stays_until_release",
                  {},
                  {button(true, SDL_BUTTON_LEFT, 500, 20), motion(100, 300), button(false, SDL_BUTTON_LEFT, 100, 300),
                   motion(120, 300)},
                  {ctl::MouseAbs{0, 7864, 39321}},
                  CaptureRequest::None,
                  {"down", "motion", "up", "leave"}},
        FrameCase{"press_on_video_release_over_ui",
                  {},
                  {button(true, SDL_BUTTON_LEFT, 100, 100), motion(500, 20), button(false, SDL_BUTTON_LEFT, 500, 20)},
                  {ctl::Button{0, 1, true}, ctl::Button{0, 1, false}, ctl::MouseAbs{0, 32768, 2621}}},
        FrameCase{"leaving_the_ui_puts_a_pointer_gone",
                  {},
                  {motion(500, 20), motion(500, 200), motion(510, 200)},
                  {ctl::MouseAbs{0, 33423, 26214}},
                  CaptureRequest::None,
                  {"motion", "leave"}},
        FrameCase{"pointer_gone_stays", {}, {window(SDL_WINDOWEVENT_LEAVE)}, {}, CaptureRequest::None, {"leave"}},
        FrameCase{"relative_motion_sums_the_frame",
                  relative,
                  {motion(10, 10, 3, -1), motion(11, 12, 4, -2), motion(500, 20, 1, 0)},
                  {ctl::MouseMove{0, 8, -3}},
                  CaptureRequest::None,
                  {"motion"}},
        FrameCase{"wheel_line", {}, {wheel(0, 1)}, {ctl::Wheel{0, 0, 120}}},
        FrameCase{"wheel_flipped", {}, {wheel(-1, 2, true)}, {ctl::Wheel{0, 120, -240}}},
        FrameCase{"wheel_over_the_ui_goes_to_the_host",
                  {},
                  {motion(500, 20), wheel(0, -3)},
                  {ctl::Wheel{0, 0, -360}},
                  CaptureRequest::None,
                  {"motion"}},
        FrameCase{"half_line_waits", {}, {wheel(0, 0.5f)}, {}},
        // SDL's positions are pixels: at 2 pixels a point the video's bottom-right corner is at (2000, 1000).
        FrameCase{"scaled_right_and_bottom_edge",
                  {},
                  {motion(2000, 1000)},
                  {ctl::MouseAbs{0, 65535, 65535}},
                  CaptureRequest::None,
                  {},
                  2},
        FrameCase{
            "scaled_centre", {}, {motion(750, 375)}, {ctl::MouseAbs{0, 32768, 32768}}, CaptureRequest::None, {}, 1.5},
        FrameCase{"scaled_click_on_the_ui_stays",
                  {},
                  {motion(750, 30), button(true, SDL_BUTTON_LEFT, 750, 30), button(false, SDL_BUTTON_LEFT, 750, 30)},
                  {},
                  CaptureRequest::None,
                  {"motion", "down", "up"},
                  1.5},
        FrameCase{"scaled_click_beside_the_ui_goes_to_the_host",
                  {},
                  {button(true, SDL_BUTTON_LEFT, 1000, 30), button(false, SDL_BUTTON_LEFT, 1000, 30)},
                  {ctl::Button{0, 1, true}, ctl::Button{0, 1, false}, ctl::MouseAbs{0, 43690, 2621}},
                  CaptureRequest::None,
                  {},
                  1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Capture, HeldKeysFollowPressesAndReleases) {
  InputCapture c = fresh();
  std::vector<SDL_Event> events{key(true, SDL_SCANCODE_A, SDLK_a), key(true, SDL_SCANCODE_RALT, SDLK_RALT),
                                key(false, SDL_SCANCODE_A, SDLK_a)};
  translate_events(c, events, 1);
  EXPECT_EQ(c.held_keys, (std::set<HeldKey>{{56, true}}));
}

TEST(Capture, WheelHalvesAddUpAcrossFrames) {
  InputCapture c = fresh();
  std::vector<SDL_Event> events{wheel(0, 0.5f)};
  translate_events(c, events, 1);
  EXPECT_TRUE(flush_motion(c).empty());
  events = {wheel(0.25f, 0.5f)};
  translate_events(c, events, 1);
  EXPECT_EQ(flush_motion(c), (Messages{ctl::Wheel{0, 0, 120}}));
  EXPECT_FLOAT_EQ(c.wheel.x, 0.25f);
  EXPECT_FLOAT_EQ(c.wheel.y, 0.0f);
}

TEST(Capture, RelativeFlushCarriesTheFraction) {
  InputCapture c = fresh(PointerMode::Relative);
  for (int i = 0; i < 10; ++i)
    c.motion.x += 0.4f;
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseMove{0, 4, 0}}));
  EXPECT_NEAR(c.motion.x, 0.0f, 1e-5);

  c.motion = PointF{0.4f, 0};
  EXPECT_TRUE(flush_motion(c).empty());
  EXPECT_FLOAT_EQ(c.motion.x, 0.4f);

  // What the clamp cuts off is not carried.
  c.motion = PointF{40000.2f, -3};
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseMove{0, 32767, -3}}));
  EXPECT_NEAR(c.motion.x, 0.2f, 0.01f);
  EXPECT_FLOAT_EQ(c.motion.y, 0.0f);
}

TEST(Capture, AutoModeIsRelativeWhileTheHostHidesItsPointer) {
  InputCapture c = fresh(PointerMode::Auto);
  std::vector<SDL_Event> events{motion(100, 100, 5, 5)};
  translate_events(c, events, 1);
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseAbs{0, 6554, 13107}}));
  c.auto_relative = true;
  events = {motion(100, 100, 5, 5)};
  translate_events(c, events, 1);
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseMove{0, 5, 5}}));
}

TEST(Capture, AbsoluteFramesDoNotStoreRawMotionForLater) {
  InputCapture c = fresh(PointerMode::Absolute);
  std::vector<SDL_Event> events{motion(100, 100, 300, 200), motion(120, 110, 20, 10)};
  translate_events(c, events, 1);
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseAbs{0, 7864, 14418}}));
  c.pointer_mode = PointerMode::Relative;
  events = {motion(121, 110, 1, 0)};
  translate_events(c, events, 1);
  EXPECT_EQ(flush_motion(c), (Messages{ctl::MouseMove{0, 1, 0}}));
}

TEST(Capture, PausedCaptureSendsNothingAndResumes) {
  InputCapture c = fresh();
  std::vector<SDL_Event> events{key(true, SDL_SCANCODE_F9, SDLK_F9, kCtrlAlt)};
  ASSERT_EQ(translate_events(c, events, 1), CaptureRequest::Pause);
  c.paused = true;

  events = {key(true, SDL_SCANCODE_A, SDLK_a), motion(700, 300, 4, 4), wheel(0, 2), of_type(SDL_TEXTINPUT),
            button(true, SDL_BUTTON_LEFT, 710, 310)};
  EXPECT_EQ(translate_events(c, events, 1), CaptureRequest::None);
  EXPECT_EQ(events.size(), 5u);
  EXPECT_TRUE(c.pointer_over_ui);
  ASSERT_TRUE(c.last_pointer);
  EXPECT_FLOAT_EQ(c.last_pointer->x, 710);
  EXPECT_TRUE(c.queue.empty());
  EXPECT_FLOAT_EQ(c.motion.x, 0);
  EXPECT_FLOAT_EQ(c.wheel.y, 0);

  events = {window(SDL_WINDOWEVENT_LEAVE)};
  translate_events(c, events, 1);
  EXPECT_FALSE(c.last_pointer);
  EXPECT_FALSE(c.pointer_over_ui);

  events = {key(true, SDL_SCANCODE_F8, SDLK_F8, kCtrlAlt), key(true, SDL_SCANCODE_F9, SDLK_F9, kCtrlAlt)};
  EXPECT_EQ(translate_events(c, events, 1), CaptureRequest::Resume);
  EXPECT_TRUE(events.empty());

  events = {key(true, SDL_SCANCODE_F11, SDLK_F11, kCtrlAlt)};
  EXPECT_EQ(translate_events(c, events, 1), CaptureRequest::Stop);
  events = {window(SDL_WINDOWEVENT_FOCUS_LOST)};
  EXPECT_EQ(translate_events(c, events, 1), CaptureRequest::Stop);
  EXPECT_EQ(events.size(), 1u);
}

// The view and the control button read the last pointer against rectangles in points, paused or not.
TEST(Capture, TheLastPointerIsInPoints) {
  for (const bool paused : {false, true}) {
    InputCapture c = fresh();
    c.paused = paused;
    std::vector<SDL_Event> events{motion(900, 60)};
    translate_events(c, events, 1.5f);
    ASSERT_TRUE(c.last_pointer) << paused;
    EXPECT_FLOAT_EQ(c.last_pointer->x, 600) << paused;
    EXPECT_FLOAT_EQ(c.last_pointer->y, 40) << paused;
  }
}

TEST(Capture, ReleaseForgetsEverythingAndSendsReleaseAll) {
  InputCapture c = fresh(PointerMode::Relative);
  std::vector<SDL_Event> events{key(true, SDL_SCANCODE_A, SDLK_a), button(true, SDL_BUTTON_LEFT, 100, 100),
                                motion(1, 1, 7, 7), wheel(0, 0.5f)};
  translate_events(c, events, 1);
  EXPECT_EQ(release_batch(c), (Messages{ctl::KeyDown{0, 30, false}, ctl::Button{0, 1, true}, ctl::ReleaseAll{}}));
  EXPECT_TRUE(c.held_keys.empty());
  EXPECT_EQ(c.host_buttons, 0);
  EXPECT_FLOAT_EQ(c.motion.x, 0);
  EXPECT_FLOAT_EQ(c.wheel.y, 0);
}

// Every key the viewer sends must be one the host can press.
TEST(Capture, EveryKeySentHasAHostKeyCode) {
  for (const auto& [scancode, extended] : sent_keys())
    EXPECT_TRUE(scancode_to_evdev(scancode, extended).has_value()) << scancode << (extended ? " ext" : "");
}

}  // namespace
}  // namespace zorvane::input::capture
