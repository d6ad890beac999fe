// Remote input aimed at the program's own window is refused on a real X server under a reparenting window
// manager: openbox puts every client window into a frame of its own, which carries no process id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "app/input/injector.hpp"
#include "app/input/x11_backend.hpp"
#include "app/runtime/desktop_env.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::input {
namespace {

namespace ctl = protocol::control;

constexpr std::uint64_t kViewer = 5;
constexpr protocol::ControlPermissions kAll{true, true, true};

class OwnWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(1920, 1080, std::vector<test::MonitorSpec>{}, true);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb and openbox must start";
    fixture_ = std::make_unique<test::X11InputFixture>();
    windows_ = std::make_unique<test::TestWindows>();
    ASSERT_TRUE(fixture_->ok() && windows_->ok());
    injector_ = std::make_unique<Injector>(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0}, PadFactory{},
                                           runtime::desktop_env_from_environment());
    injector_->set_permissions({{kViewer, kAll}});
  }
  void TearDown() override {
    injector_.reset();
    for (auto w : made_)
      windows_->destroy(w);
  }

  // A managed window, once openbox has framed it; `frame` is the root's child that holds it.
  struct Framed {
    xcb_window_t client = XCB_WINDOW_NONE;
    xcb_window_t frame = XCB_WINDOW_NONE;
    std::int16_t centre_x = 0;
    std::int16_t centre_y = 0;
  };
  Framed framed(std::optional<std::uint32_t> pid) {
    Framed out;
    out.client = windows_->window("janela", "Janela", pid, 300, 200, 0x336699);
    made_.push_back(out.client);
    xcb_connection_t* c = fixture_->connection();
    EXPECT_TRUE(test::TestWindows::eventually([&] {
      auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, out.client), nullptr);
      if (t == nullptr) return false;
      out.frame = t->parent;
      std::free(t);
      auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, out.client), nullptr);
      const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      return out.frame != fixture_->root() && viewable;
    })) << "openbox frames the window";
    auto* p = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, out.client, fixture_->root(), 150, 100),
                                              nullptr);
    if (p != nullptr) {
      out.centre_x = p->dst_x;
      out.centre_y = p->dst_y;
      std::free(p);
    }
    return out;
  }

  // The server moves the pointer's window after the position: wait until it is over `child` (of the root).
  void move_pointer(std::int16_t x, std::int16_t y, xcb_window_t child) {
    fixture_->warp(x, y);
    EXPECT_TRUE(test::TestWindows::eventually([&] { return fixture_->pointer().child == child; }))
        << "pointer over " << child;
  }

  InjectResult send(const ctl::ControlMessage& m) { return injector_->inject(kViewer, kAll, m); }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> fixture_;
  std::unique_ptr<test::TestWindows> windows_;
  std::unique_ptr<Injector> injector_;
  std::vector<xcb_window_t> made_;
};

std::unique_ptr<test::XvfbDesktop> OwnWindow::desktop_;

const InjectError kOwnWindow{InjectError::Refused{RefuseReason::OwnWindow}};

TEST_F(OwnWindow, FramedWindowOfThisProcessRefusesClicksAndKeys) {
  const Framed own = framed(static_cast<std::uint32_t>(::getpid()));
  move_pointer(own.centre_x, own.centre_y, own.frame);
  fixture_->focus(own.client);

  // The frame under the pointer is not marked as the program's: a probe that stopped there would let input in.
  auto backend = x11::X11Backend::open();
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->window_is_own(own.frame), false);
  EXPECT_EQ(backend->window_is_own(own.client), true);

  EXPECT_EQ(send(ctl::Button{0, 1, true}).error(), kOwnWindow);
  EXPECT_EQ(send(ctl::Wheel{0, 0, 120}).error(), kOwnWindow);
  EXPECT_EQ(send(ctl::KeyDown{0, 30, false}).error(), kOwnWindow);
  EXPECT_EQ(injector_->counters().refused, 3u);
}

TEST_F(OwnWindow, WindowOfAnotherProcessAndTheRootPass) {
  const Framed other = framed(static_cast<std::uint32_t>(::getpid()) + 1);
  move_pointer(other.centre_x, other.centre_y, other.frame);
  fixture_->focus(other.client);
  EXPECT_TRUE(send(ctl::Button{0, 1, true}));
  EXPECT_TRUE(send(ctl::Button{0, 1, false}));
  EXPECT_TRUE(send(ctl::KeyDown{0, 30, false}));
  EXPECT_TRUE(send(ctl::KeyUp{0, 30, false}));

  const Framed unmarked = framed(std::nullopt);
  move_pointer(unmarked.centre_x, unmarked.centre_y, unmarked.frame);
  fixture_->focus(unmarked.client);
  EXPECT_TRUE(send(ctl::Button{0, 3, true}));
  EXPECT_TRUE(send(ctl::Button{0, 3, false}));
  EXPECT_TRUE(send(ctl::KeyDown{0, 31, false}));
  EXPECT_TRUE(send(ctl::KeyUp{0, 31, false}));

  move_pointer(1900, 1060, XCB_WINDOW_NONE);
  fixture_->focus(fixture_->root());
  EXPECT_TRUE(send(ctl::Button{0, 1, true}));
  EXPECT_TRUE(send(ctl::Button{0, 1, false}));
  EXPECT_TRUE(send(ctl::KeyDown{0, 32, false}));
  EXPECT_TRUE(send(ctl::KeyUp{0, 32, false}));
  EXPECT_EQ(injector_->counters().refused, 0u);
}

// A held key is released even when the program's window took the focus meanwhile: nothing stays pressed.
TEST_F(OwnWindow, ReleaseOfAHeldKeyIsNeverRefused) {
  const Framed other = framed(static_cast<std::uint32_t>(::getpid()) + 1);
  fixture_->focus(other.client);
  ASSERT_TRUE(send(ctl::KeyDown{0, 30, false}));
  const Framed own = framed(static_cast<std::uint32_t>(::getpid()));
  fixture_->focus(own.client);
  EXPECT_TRUE(send(ctl::KeyUp{0, 30, false}));
  EXPECT_EQ(send(ctl::KeyUp{0, 30, false}).error(), kOwnWindow);
  EXPECT_FALSE(fixture_->key_down(38));
}

// Focus on the pointer root sends each key to the window under the pointer. A window manager such as openbox
// never lets the focus stay there (it gives it back to a managed window at once), so this runs on a desktop of
// its own without one, with the frame a reparenting manager would make drawn by the test: a window without a
// process id holding the program's window.
class PointerRootFocus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(1920, 1080, std::vector<test::MonitorSpec>{}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    fixture_ = std::make_unique<test::X11InputFixture>();
    ASSERT_TRUE(fixture_->ok());
    xcb_connection_t* c = fixture_->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    frame_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame_, fixture_->root(), 100, 100, 310, 230, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    client_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, client_, frame_, 5, 25, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    constexpr std::string_view kPid = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, kPid.size(), kPid.data()), nullptr);
    ASSERT_NE(atom, nullptr);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client_, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(atom);
    xcb_map_window(c, client_);
    xcb_map_window(c, frame_);
    fixture_->sync();
    injector_ = std::make_unique<Injector>(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0}, PadFactory{},
                                           runtime::desktop_env_from_environment());
    injector_->set_permissions({{kViewer, kAll}});
  }
  void TearDown() override {
    injector_.reset();
    if (fixture_ && fixture_->ok()) {
      xcb_destroy_window(fixture_->connection(), frame_);
      fixture_->sync();
    }
  }

  void move_pointer(std::int16_t x, std::int16_t y, xcb_window_t child) {
    fixture_->warp(x, y);
    EXPECT_TRUE(test::TestWindows::eventually([&] { return fixture_->pointer().child == child; }))
        << "pointer over " << child;
  }
  InjectResult send(const ctl::ControlMessage& m) { return injector_->inject(kViewer, kAll, m); }
  bool focus_is_pointer_root() {
    xcb_connection_t* c = fixture_->connection();
    auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool yes = f != nullptr && f->focus == XCB_INPUT_FOCUS_POINTER_ROOT;
    std::free(f);
    return yes;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> fixture_;
  std::unique_ptr<Injector> injector_;
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  xcb_window_t client_ = XCB_WINDOW_NONE;
};

std::unique_ptr<test::XvfbDesktop> PointerRootFocus::desktop_;

TEST_F(PointerRootFocus, FocusOnThePointerRootFollowsThePointer) {
  move_pointer(250, 200, frame_);
  fixture_->focus(XCB_INPUT_FOCUS_POINTER_ROOT);
  ASSERT_TRUE(focus_is_pointer_root());
  EXPECT_EQ(send(ctl::KeyDown{0, 30, false}).error(), kOwnWindow);

  move_pointer(1900, 1060, XCB_WINDOW_NONE);
  EXPECT_TRUE(send(ctl::KeyDown{0, 30, false}));
  EXPECT_TRUE(send(ctl::KeyUp{0, 30, false}));

  // Over the frame's border the key reaches the frame, which is nobody's.
  move_pointer(102, 102, frame_);
  EXPECT_TRUE(send(ctl::KeyDown{0, 31, false}));
  EXPECT_TRUE(send(ctl::KeyUp{0, 31, false}));

  move_pointer(250, 200, frame_);
  EXPECT_EQ(send(ctl::KeyDown{0, 32, false}).error(), kOwnWindow);
  EXPECT_TRUE(focus_is_pointer_root()) << "nothing took the focus meanwhile";
  EXPECT_EQ(injector_->counters().refused, 2u);
  EXPECT_FALSE(fixture_->key_down(38));
}

// With the focus on a window, a key goes to the window under the pointer when that one is inside it: the focus on
// the root, or on the frame of the program's window, lets the pointer choose.
TEST_F(PointerRootFocus, FocusOnAnAncestorFollowsThePointerInsideIt) {
  struct Row {
    const char* what;
    bool on_frame;  // else on the root
    std::int16_t x, y;
    bool over_frame;
    bool refused;
  };
  const Row rows[] = {
      {"root, pointer over the program", false, 250, 200, true, true},
      {"root, pointer elsewhere", false, 1900, 1060, false, false},
      {"frame, pointer over the program", true, 250, 200, true, true},
      {"frame, pointer on its border", true, 102, 102, true, false},
      {"frame, pointer elsewhere", true, 1900, 1060, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    move_pointer(row.x, row.y, row.over_frame ? frame_ : xcb_window_t{XCB_WINDOW_NONE});
    fixture_->focus(row.on_frame ? frame_ : fixture_->root());
    if (row.refused) {
      EXPECT_EQ(send(ctl::KeyDown{0, 30, false}).error(), kOwnWindow);
    } else {
      EXPECT_TRUE(send(ctl::KeyDown{0, 30, false}));
      EXPECT_TRUE(send(ctl::KeyUp{0, 30, false}));
    }
  }
  EXPECT_EQ(injector_->counters().refused, 2u);
}

}  // namespace
}  // namespace zorvane::input
