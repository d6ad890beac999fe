// The viewer's keyboard and pointer grab on a real X server, seen from another client that tries to grab too.
#include <SDL.h>
#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/input/grab.hpp"
#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"

using zorvane::test::LogCapture;

namespace zorvane::input::grab {
namespace {

using namespace std::chrono_literals;

// Another client's grabs, each undone at once when it succeeded.
class OtherClient {
 public:
  OtherClient() : fixture_() {
    if (!fixture_.ok()) return;
    xcb_connection_t* c = fixture_.connection();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, fixture_.root(), 1500, 800, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window_);
    fixture_.sync();
  }

  std::uint8_t try_keyboard() {
    xcb_connection_t* c = fixture_.connection();
    auto* r = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const std::uint8_t status = r != nullptr ? r->status : 0xFF;
    std::free(r);
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    fixture_.sync();
    return status;
  }

  std::uint8_t grab_pointer() {
    xcb_connection_t* c = fixture_.connection();
    auto* r = xcb_grab_pointer_reply(c,
                                     xcb_grab_pointer(c, 1, window_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    const std::uint8_t status = r != nullptr ? r->status : 0xFF;
    std::free(r);
    return status;
  }
  void ungrab_pointer() {
    xcb_ungrab_pointer(fixture_.connection(), XCB_CURRENT_TIME);
    fixture_.sync();
  }
  std::uint8_t try_pointer() {
    const std::uint8_t status = grab_pointer();
    if (status == XCB_GRAB_STATUS_SUCCESS) ungrab_pointer();
    return status;
  }

  // Both grabs succeed, once the server has carried out another client's ungrab (requests of two clients are
  // not ordered).
  bool eventually_grabs() {
    return test::TestWindows::eventually(
        [&] { return try_keyboard() == XCB_GRAB_STATUS_SUCCESS && try_pointer() == XCB_GRAB_STATUS_SUCCESS; });
  }

  // The mouse moved to (x, y), as the hardware would (a warp is not held by a grab's confinement).
  void move_mouse(std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(fixture_.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, fixture_.root(), x, y, 0);
    fixture_.sync();
    std::this_thread::sleep_for(100ms);
  }

  // A key pressed and let go, as the hardware would.
  void tap_key(std::uint8_t keycode) {
    xcb_test_fake_input(fixture_.connection(), XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(fixture_.connection(), XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    fixture_.sync();
  }

  test::X11InputFixture& fixture() { return fixture_; }

 private:
  test::X11InputFixture fixture_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

class GuestGrabX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(1920, 1080, std::vector<test::MonitorSpec>{}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    own_ = std::make_unique<test::X11InputFixture>();
    other_ = std::make_unique<OtherClient>();
    ASSERT_TRUE(own_->ok() && other_->fixture().ok());
  }

  // The program's window: a viewable one of its own connection, as the main window would be.
  xcb_window_t main_window() {
    xcb_connection_t* c = own_->connection();
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, own_->root(), 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    own_->sync();
    return w;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> own_;
  std::unique_ptr<OtherClient> other_;
};

std::unique_ptr<test::XvfbDesktop> GuestGrabX11::desktop_;

TEST_F(GuestGrabX11, ActiveGrabHoldsKeyboardAndPointerUntilOff) {
  auto grab = setup(own_->connection(), main_window());
  ASSERT_TRUE(grab);
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_SUCCESS);

  set_active(*grab, true, false);
  ASSERT_TRUE(grab->active());
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_EQ(other_->try_pointer(), XCB_GRAB_STATUS_ALREADY_GRABBED);

  set_active(*grab, true, false);  // already so: nothing changes
  EXPECT_TRUE(grab->active());
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);

  set_active(*grab, false, false);
  EXPECT_FALSE(grab->active());
  EXPECT_TRUE(other_->eventually_grabs());
}

TEST_F(GuestGrabX11, DroppedGrabLetsGo) {
  auto grab = setup(own_->connection(), main_window());
  ASSERT_TRUE(grab);
  set_active(*grab, true, false);
  ASSERT_TRUE(grab->active());
  grab.reset();
  EXPECT_TRUE(other_->eventually_grabs());
}

TEST_F(GuestGrabX11, FailedGrabLatchesUntilSwitchedOff) {
  LogCapture log(runtime::logger("zorvane_app::input::grab"), {.level = spdlog::level::trace});
  auto grab = setup(own_->connection(), main_window());
  ASSERT_TRUE(grab);
  ASSERT_EQ(other_->grab_pointer(), XCB_GRAB_STATUS_SUCCESS);

  set_active(*grab, true, false);
  EXPECT_FALSE(grab->active());
  EXPECT_TRUE(grab->failed());
  EXPECT_TRUE(log.saw("grab X11 do convidado falhou"));
  EXPECT_TRUE(log.saw("ponteiro: AlreadyGrabbed"));
  // The keyboard grab made before the pointer failed is undone.
  EXPECT_TRUE(test::TestWindows::eventually([&] { return other_->try_keyboard() == XCB_GRAB_STATUS_SUCCESS; }));

  other_->ungrab_pointer();
  set_active(*grab, true, false);
  EXPECT_FALSE(grab->active()) << "no new attempt while the capture stays on";
  EXPECT_EQ(log.count("grab X11 do convidado falhou"), 1u);
  EXPECT_TRUE(other_->eventually_grabs());

  set_active(*grab, false, false);
  EXPECT_FALSE(grab->failed());
  set_active(*grab, true, false);
  EXPECT_TRUE(grab->active());
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  set_active(*grab, false, false);
}

TEST_F(GuestGrabX11, NoDisplayGivesNoGrab) {
  xcb_connection_t* none = xcb_connect(":999", nullptr);
  EXPECT_FALSE(setup(none, 1));
  xcb_disconnect(none);
  EXPECT_FALSE(setup(static_cast<SDL_Window*>(nullptr)));
}

// Beside SDL: in relative mode SDL grabs and confines the pointer on its own connection, the guest grab keeps the
// keyboard; back in absolute mode the guest grab holds both.
TEST_F(GuestGrabX11, SdlRelativeModeKeepsTheKeyboardGrabAndConfinesThePointer) {
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("zorvane", 100, 100, 400, 300, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ASSERT_TRUE(x11_window_of(window));

  // Without a window manager the window gets the focus only when asked; SDL's relative mode needs it.
  const bool focused = test::TestWindows::eventually(
      [&] {
        SDL_SetWindowInputFocus(window);
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
        }
        return SDL_GetKeyboardFocus() == window;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(focused);

  // On SDL's own connection, as the shell takes it.
  auto grab = setup(window);
  ASSERT_TRUE(grab);
  set_active(*grab, true, true);
  ASSERT_TRUE(grab->active());
  EXPECT_TRUE(grab->relative());
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
  // The mouse cannot take the pointer out of the window while SDL confines it. Checked first: the X server drops
  // the confinement when another client's pointer grab is refused.
  other_->move_mouse(1700, 900);
  const auto p = other_->fixture().pointer();
  EXPECT_GE(p.x, 100);
  EXPECT_LT(p.x, 500);
  EXPECT_GE(p.y, 100);
  EXPECT_LT(p.y, 400);
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_EQ(other_->try_pointer(), XCB_GRAB_STATUS_ALREADY_GRABBED);

  set_active(*grab, true, false);
  EXPECT_TRUE(grab->active());
  EXPECT_FALSE(grab->relative());
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  EXPECT_EQ(other_->try_keyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_EQ(other_->try_pointer(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  other_->move_mouse(1700, 900);
  EXPECT_TRUE(test::TestWindows::eventually([&] { return other_->fixture().pointer().x == 1700; }))
      << "an absolute grab does not confine";
  // What the grab holds still reaches the window: the X server reports grabbed input only to the grabbing client,
  // and that is SDL's.
  bool key = false;
  bool motion = false;
  EXPECT_TRUE(test::TestWindows::eventually([&] {
    other_->tap_key(38);
    other_->move_mouse(static_cast<std::int16_t>(key ? 1600 : 1650), 850);
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      key = key || e.type == SDL_KEYDOWN;
      motion = motion || e.type == SDL_MOUSEMOTION;
    }
    return key && motion;
  })) << "key "
      << key << " motion " << motion;

  set_active(*grab, false, false);
  EXPECT_FALSE(grab->active());
  EXPECT_TRUE(other_->eventually_grabs());

  grab.reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace zorvane::input::grab
