// Input capture over frames of a headless window: what reaches the session's input queue (held by the test),
// the key combinations, pausing, focus loss, the pointer grab and the hand-off rules.
#include <gtest/gtest.h>

#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

namespace pc = protocol::control;

constexpr unsigned kCtrlAlt = KMOD_LCTRL | KMOD_LALT;

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    controlled({9, 10});
    h.frame();
    drain();
  }
  // The members this viewer watches with a control grant.
  void controlled(std::vector<std::uint64_t> members) {
    h.write_state([&](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      s.member_views.clear();
      for (auto m : members) {
        session::MemberView v;
        v.member = m;
        v.control = session::ControlView{};
        s.member_views.push_back(std::move(v));
      }
    });
  }
  void start(std::uint64_t member, bool auto_relative = false) {
    h.app().input_capture_start(h.ctx(), member, input::capture::PointRect{0, 0, 640, 360},
                                input::capture::TextureRect{}, auto_relative);
  }
  std::vector<session::InputBatch> drain() {
    std::vector<session::InputBatch> out;
    while (auto b = h.fake.input.try_receive())
      out.push_back(std::move(*b));
    return out;
  }
  void frame() { h.window().frame(); }
  // A press and release with the physical and the logical key, as SDL gives them.
  void key(SDL_Scancode sc, unsigned mods = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) e.key.keysym.sym = 'a' + (sc - SDL_SCANCODE_A);
    if (sc == SDL_SCANCODE_ESCAPE) e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.mod = static_cast<Uint16>(mods);
    h.window().push(e);
    e.type = SDL_KEYUP;
    h.window().push(e);
    frame();
  }
  void focus_lost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    h.window().push(e);
    frame();
  }
  // The last grab asked for; `guest` keeps whether it asked for the guest grab as well.
  std::optional<framework::CursorGrab> last_grab() {
    std::optional<framework::CursorGrab> grab;
    for (const auto& c : h.ctx().viewport_commands) {
      if (const auto* g = std::get_if<framework::viewport::Grab>(&c)) {
        grab = g->grab;
        guest = g->guest;
      }
    }
    h.ctx().viewport_commands.clear();
    return grab;
  }
  static bool ends_with_release(const session::InputBatch& b) {
    return !b.messages.empty() && std::holds_alternative<pc::ReleaseAll>(b.messages.back());
  }
  static std::size_t count_keys(const session::InputBatch& b) {
    return static_cast<std::size_t>(std::count_if(b.messages.begin(), b.messages.end(), [](const auto& m) {
      return std::holds_alternative<pc::KeyDown>(m) || std::holds_alternative<pc::KeyUp>(m);
    }));
  }

  test::AppHarness h;
  bool guest = false;
};

TEST_F(Capture, AFrameWithoutInputSendsNothing) {
  start(9);
  for (int i = 0; i < 5; ++i)
    frame();
  EXPECT_TRUE(drain().empty());
  key(SDL_SCANCODE_A);
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].member, 9u);
  EXPECT_EQ(count_keys(sent[0]), 2u);
}

TEST_F(Capture, AFullQueueKeepsTheFramesAndSendsThemLaterInOrder) {
  start(9);
  // Fill the queue with the test's own batches.
  std::size_t filler = 0;
  while (h.app().waiting_batches.empty()) {
    h.app().send_input_batch(9, {pc::Ping{}});
    ++filler;
  }
  h.app().waiting_batches.clear();
  for (auto sc : {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C})
    key(sc);
  auto first = drain();
  EXPECT_EQ(first.size(), filler - 1);
  key(SDL_SCANCODE_D);
  auto later = drain();
  ASSERT_EQ(later.size(), 1u);
  std::vector<std::uint16_t> downs;
  for (const auto& m : later[0].messages)
    if (const auto* k = std::get_if<pc::KeyDown>(&m)) downs.push_back(k->scancode);
  // Set-1 codes of A, B, C, D.
  EXPECT_EQ(downs, (std::vector<std::uint16_t>{0x1E, 0x30, 0x2E, 0x20}));
}

TEST_F(Capture, PauseSendsOneReleaseThenNothingWhileCombinationsStillWork) {
  start(9);
  h.app().input_capture_pause(h.ctx());
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(ends_with_release(sent[0]));
  EXPECT_EQ(last_grab(), framework::CursorGrab::None);
  EXPECT_FALSE(guest) << "a paused capture lets the keyboard go";
  key(SDL_SCANCODE_A);
  frame();
  EXPECT_TRUE(drain().empty());
  // F8 with Ctrl+Alt while paused still cycles the overlay; F9 resumes.
  const auto before = h.app().settings.stats_overlay;
  key(SDL_SCANCODE_F8, kCtrlAlt);
  EXPECT_NE(h.app().settings.stats_overlay, before);
  key(SDL_SCANCODE_F9, kCtrlAlt);
  ASSERT_TRUE(h.app().input_capture);
  EXPECT_FALSE(h.app().input_capture->paused);
  EXPECT_TRUE(drain().empty());
}

TEST_F(Capture, FocusLossActiveOrPausedReleasesAndEnds) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "active");
    start(9);
    key(SDL_SCANCODE_A);
    if (paused) h.app().input_capture_pause(h.ctx());
    drain();
    focus_lost();
    auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(ends_with_release(sent[0]));
    EXPECT_FALSE(h.app().input_capture);
    EXPECT_EQ(last_grab(), framework::CursorGrab::None);
    EXPECT_FALSE(guest);
  }
}

TEST_F(Capture, TheCombinationsNeverReachTheHost) {
  start(9);
  const auto first = h.app().settings.stats_overlay;
  for (int i = 0; i < 3; ++i)
    key(SDL_SCANCODE_F8, kCtrlAlt);
  EXPECT_EQ(h.app().settings.stats_overlay, first);
  key(SDL_SCANCODE_F9, kCtrlAlt);   // pause: a release batch only
  key(SDL_SCANCODE_F9, kCtrlAlt);   // resume
  key(SDL_SCANCODE_F11, kCtrlAlt);  // release and stop
  EXPECT_FALSE(h.app().input_capture);
  // No press of a combination reaches the host. (Its release goes out as an unheld key-up, which the
  // translation sends by design and the host ignores.)
  for (const auto& b : drain()) {
    for (const auto& m : b.messages)
      EXPECT_FALSE(std::holds_alternative<pc::KeyDown>(m));
  }
}

TEST_F(Capture, ReleaseWithNoHeldKeysStillSendsReleaseAll) {
  start(9);
  h.app().input_capture_release(h.ctx());
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(ends_with_release(sent[0]));
  EXPECT_FALSE(h.app().input_capture);
  // Stop alone sends nothing.
  start(9);
  h.app().input_capture_stop(h.ctx());
  EXPECT_TRUE(drain().empty());
}

TEST_F(Capture, AutoWithoutAutoRelativeIsAbsolute) {
  last_grab();
  start(9, false);
  EXPECT_EQ(last_grab(), framework::CursorGrab::None);
  EXPECT_TRUE(guest) << "absolute capture: the guest grab holds keyboard and pointer";
  h.window().move_to(ImVec2(320, 180));
  frame();
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_FALSE(sent[0].messages.empty());
  EXPECT_TRUE(std::holds_alternative<pc::MouseAbs>(sent[0].messages.back()));
  // Auto with the flag: the pointer is locked.
  start(10, true);
  EXPECT_EQ(last_grab(), framework::CursorGrab::Locked);
  EXPECT_TRUE(guest);
}

TEST_F(Capture, ReplacingAByBReleasesAFirstAndAsWaitingInputNeverReachesB) {
  start(9);
  key(SDL_SCANCODE_A);
  drain();
  // A full queue: A's next input waits.
  while (h.app().waiting_batches.empty())
    h.app().send_input_batch(9, {pc::Ping{}});
  h.app().waiting_batches.clear();
  key(SDL_SCANCODE_B);
  start(10);
  key(SDL_SCANCODE_C);
  ASSERT_EQ(h.app().waiting_batches.size(), 2u);
  drain();
  frame();
  auto sent = drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].member, 9u);
  EXPECT_TRUE(ends_with_release(sent[0]));
  EXPECT_EQ(sent[1].member, 10u);
  for (const auto& m : sent[1].messages)
    EXPECT_FALSE(std::holds_alternative<pc::ReleaseAll>(m));
  EXPECT_EQ(count_keys(sent[1]), 2u);
}

TEST_F(Capture, EndingControlStopsCaptureAndDropsItsWaitingBatch) {
  start(9);
  while (h.app().waiting_batches.empty())
    h.app().send_input_batch(9, {pc::Ping{}});
  controlled({10});
  frame();
  EXPECT_FALSE(h.app().input_capture);
  EXPECT_TRUE(h.app().waiting_batches.empty());
}

TEST_F(Capture, EscapeDuringActiveCaptureDoesNotLeaveFullScreen) {
  // Full screen shows a watched member; without one the room screen leaves it at once.
  h.app().fullscreen = true;
  h.app().focused_member = 9;
  start(9);
  key(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(h.app().fullscreen);
  h.app().input_capture_pause(h.ctx());
  key(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(h.app().fullscreen);
}

}  // namespace
}  // namespace zorvane::ui
