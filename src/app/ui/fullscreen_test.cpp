// Full screen: which monitor it moves to, what leaving puts back and in which order, control grants that enter
// and end it, and hiding into the tray from it.
#include <SDL2/SDL_scancode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime/logging.hpp"
#include "app/ui/test_support.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui {
namespace {

using test::AppHarness;
using test::of_kind;
namespace fs = settings::fullscreen;
namespace vp = framework::viewport;

capture::MonitorInfo monitor(std::string device, std::string name, std::int32_t x, std::int32_t y, std::uint32_t w,
                             std::uint32_t h, bool primary = false) {
  return capture::MonitorInfo{std::move(device), std::move(name), x, y, w, h, primary};
}

// The commands as text, so a whole sequence compares at once.
std::vector<std::string> command_texts(const std::vector<framework::ViewportCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands)
    out.push_back(framework::viewport_command_text(c));
  return out;
}

TEST(FullscreenTarget, MonitorChoiceTable) {
  const auto left = monitor("DP-1", "Dell", 0, 0, 1920, 1080);
  const auto right = monitor("HDMI-1", "LG", 1920, 0, 2560, 1440, true);
  const auto far = monitor("DP-2", "Acer", 4480, 200, 1920, 1080);
  using Point = std::optional<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    const char* what;
    settings::FullscreenMonitor setting;
    std::vector<capture::MonitorInfo> monitors;
    Point target;
  } cases[] = {
      {"primary at (1920, 0)", fs::Primary{}, {left, right}, std::pair{1952, 32}},
      {"no primary, one at the origin", fs::Primary{}, {far, left}, std::pair{32, 32}},
      {"no primary, none at the origin", fs::Primary{}, {far}, std::pair{0, 0}},
      {"no monitors listed", fs::Primary{}, {}, std::pair{0, 0}},
      {"the window's own monitor", fs::Window{}, {left, right}, std::nullopt},
      {"window without monitors", fs::Window{}, {}, std::nullopt},
      {"device and size", fs::Chosen{"DP-2", "x", 1920, 1080}, {left, right, far}, std::pair{4512, 232}},
      {"device of another size, then the name",
       fs::Chosen{"DP-1", "Acer", 1280, 720},
       {left, far, right},
       std::pair{4512, 232}},
      {"gone: the primary", fs::Chosen{"VGA-1", "Old", 1024, 768}, {left, right}, std::pair{1952, 32}},
      {"gone without a primary: the fallback", fs::Chosen{"VGA-1", "Old", 1024, 768}, {far, left}, std::pair{32, 32}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fullscreen_target(c.setting, c.monitors), c.target) << c.what;
}

class Fullscreen : public ::testing::Test {
 protected:
  Fullscreen() : h({1280, 720}, [this](AppOptions& o) { o.services.list_monitors = [this] { return monitors; }; }) {
    h.frame();
    h.ctx().viewport_commands.clear();
  }
  std::vector<std::string> pending() { return command_texts(std::exchange(h.app().pending_viewport, {})); }
  std::vector<std::string> sent() { return command_texts(std::exchange(h.ctx().viewport_commands, {})); }
  void control(std::uint64_t member, bool asked, bool keyboard) {
    h.write_state([=](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      session::MemberView v;
      v.member = member;
      v.control.emplace();
      v.control->asked = asked;
      v.control->keyboard = keyboard;
      s.member_views = {v};
    });
  }

  std::vector<capture::MonitorInfo> monitors{monitor("DP-1", "Dell", 0, 0, 1920, 1080),
                                             monitor("HDMI-1", "LG", 1920, 0, 2560, 1440, true)};
  AppHarness h;
};

TEST_F(Fullscreen, ThePointIsInDesktopPixelsDividedByThePixelsPerPoint) {
  for (const float scale : {1.0f, 2.0f}) {
    h.ctx().display_scale = scale;
    h.app().enter_fullscreen(h.ctx(), 7, false);
    EXPECT_EQ(pending(), (std::vector<std::string>{fmt::format("OuterPosition([{}, {}])", 1952 / scale, 32 / scale),
                                                   "Fullscreen(true)"}))
        << scale;
    h.app().leave_fullscreen();
    (void)pending();
  }
}

TEST_F(Fullscreen, WindowSettingQueuesOnlyFullScreenAndLeavingOnlyItsEnd) {
  h.app().settings.fullscreen_monitor = fs::Window{};
  h.ctx().viewport.outer_rect = ImVec4(100, 50, 900, 650);
  h.ctx().viewport.maximized = true;
  h.app().enter_fullscreen(h.ctx(), 7, false);
  EXPECT_EQ(pending(), std::vector<std::string>{"Fullscreen(true)"});
  h.app().leave_fullscreen();
  EXPECT_EQ(pending(), std::vector<std::string>{"Fullscreen(false)"});
}

TEST_F(Fullscreen, LeavingPutsTheWindowBackInOrderQueuedOrSentAtOnce) {
  struct Case {
    bool with_context;
    std::optional<ImVec4> outer;
    bool maximized;
    std::vector<std::string> commands;
  } cases[] = {
      {false, ImVec4(100, 50, 900, 650), true, {"Fullscreen(false)", "OuterPosition([100, 50])", "Maximized(true)"}},
      {true, ImVec4(100, 50, 900, 650), true, {"Fullscreen(false)", "OuterPosition([100, 50])", "Maximized(true)"}},
      {false, ImVec4(-8, 12, 900, 650), false, {"Fullscreen(false)", "OuterPosition([-8, 12])"}},
      {false, std::nullopt, true, {"Fullscreen(false)", "Maximized(true)"}},
  };
  for (const auto& c : cases) {
    h.ctx().viewport.outer_rect = c.outer;
    h.ctx().viewport.maximized = c.maximized;
    h.app().enter_fullscreen(h.ctx(), 7, false);
    (void)pending();
    // A later window state is not what leaving restores.
    h.ctx().viewport.outer_rect = ImVec4(1920, 0, 4480, 1440);
    h.ctx().viewport.maximized = false;
    h.app().leave_fullscreen(c.with_context ? &h.ctx() : nullptr);
    EXPECT_EQ(c.with_context ? sent() : pending(), c.commands) << c.with_context << " " << c.maximized;
    EXPECT_TRUE(c.with_context ? pending().empty() : sent().empty());
    EXPECT_FALSE(h.app().saved_window);
  }
}

TEST_F(Fullscreen, ASecondEntryOnlyChangesTheFocusAndLeavingRestoresTheFirst) {
  for (const std::optional<std::uint64_t> before : {std::optional<std::uint64_t>(5), std::optional<std::uint64_t>()}) {
    h.app().focused_member = before;
    h.ctx().viewport.outer_rect = ImVec4(10, 20, 810, 620);
    LogCapture log(runtime::logger("zorvane_app::ui"));
    h.app().enter_fullscreen(h.ctx(), 7, false);
    (void)pending();
    h.ctx().viewport.outer_rect = ImVec4(1920, 0, 4480, 1440);
    h.app().enter_fullscreen(h.ctx(), 8, false);
    EXPECT_TRUE(pending().empty()) << "no command for the second entry";
    EXPECT_EQ(log.count("tela cheia"), 1u);
    EXPECT_EQ(h.app().focused_member, std::optional<std::uint64_t>(8));
    h.app().leave_fullscreen();
    EXPECT_EQ(h.app().focused_member, before);
    EXPECT_EQ(pending(), (std::vector<std::string>{"Fullscreen(false)", "OuterPosition([10, 20])"}));
  }
}

TEST_F(Fullscreen, CaptureIsAskedOnlyForAControlledMemberEnteredByHand) {
  struct Case {
    bool controlled;
    bool capture_setting;
    bool automatic;
    std::optional<std::uint64_t> capture;
    std::optional<std::uint64_t> automatic_member;
  } cases[] = {
      {false, true, false, std::nullopt, std::nullopt},
      {true, true, false, 7, std::nullopt},
      {true, false, false, std::nullopt, std::nullopt},
      {true, true, true, std::nullopt, 7},
  };
  for (const auto& c : cases) {
    h.app().controlled_members = c.controlled ? std::set<std::uint64_t>{7} : std::set<std::uint64_t>{};
    h.app().settings.capture_on_fullscreen = c.capture_setting;
    h.app().enter_fullscreen(h.ctx(), 7, c.automatic);
    EXPECT_EQ(h.app().pending_capture, c.capture) << c.controlled << c.capture_setting << c.automatic;
    EXPECT_EQ(h.app().auto_fullscreen_member, c.automatic_member);
    h.app().leave_fullscreen();
    EXPECT_FALSE(h.app().pending_capture);
    EXPECT_FALSE(h.app().auto_fullscreen_member);
  }
}

TEST_F(Fullscreen, AnAnsweredGrantEntersAndItsEndLeaves) {
  LogCapture log(runtime::logger("zorvane_app::ui"));
  control(7, true, true);
  h.frame();
  EXPECT_TRUE(log.saw("controle recebido stream=7"));
  EXPECT_TRUE(h.app().fullscreen);
  EXPECT_EQ(h.app().auto_fullscreen_member, std::optional<std::uint64_t>(7));
  EXPECT_EQ(h.app().focused_member, std::optional<std::uint64_t>(7));
  h.ctx().viewport_commands.clear();
  h.write_state([](session::SharedSessionState& s) { s.member_views[0].control.reset(); });
  h.frame();
  EXPECT_TRUE(log.saw("controle encerrado stream=7"));
  EXPECT_FALSE(h.app().fullscreen);
  EXPECT_FALSE(h.app().pending_capture);
  EXPECT_EQ(of_kind<vp::Fullscreen>(h.ctx().viewport_commands).size(), 1u);
}

TEST_F(Fullscreen, AnUnaskedGrantOrTheSettingOffLeavesTheWindowAlone) {
  for (const bool asked : {false, true}) {
    AppHarness g({1280, 720}, [this](AppOptions& o) { o.services.list_monitors = [this] { return monitors; }; });
    g.app().settings.auto_fullscreen_on_control = !asked;
    g.write_state([=](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      session::MemberView v;
      v.member = 7;
      v.control.emplace();
      v.control->asked = asked;
      s.member_views = {v};
    });
    g.frame();
    EXPECT_EQ(g.app().controlled_members, std::set<std::uint64_t>{7});
    EXPECT_FALSE(g.app().fullscreen) << asked;
  }
}

TEST_F(Fullscreen, EscapeLeavesAndRestoresTheWindow) {
  h.ctx().viewport.outer_rect = ImVec4(100, 50, 900, 650);
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.member_views.resize(1);
    s.member_views[0].member = 7;
  });
  h.frame();
  h.app().enter_fullscreen(h.ctx(), 7, false);
  h.frame();
  h.ctx().viewport_commands.clear();
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  EXPECT_FALSE(h.app().fullscreen);
  auto moves = sent();
  std::erase(moves, "Focus");
  EXPECT_EQ(moves, (std::vector<std::string>{"Fullscreen(false)", "OuterPosition([100, 50])"}));
}

TEST_F(Fullscreen, HidingLeavesFullScreenFirstAndASecondHideDoesNothing) {
  h.ctx().viewport.outer_rect = ImVec4(100, 50, 900, 650);
  h.ctx().viewport.maximized = true;
  h.app().settings.tray_stop_watching = true;
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.member_views.resize(3);
    s.member_views[0].member = 12;
    s.member_views[1].member = 4;
    s.member_views[2].member = 9;
  });
  h.frame();
  h.app().enter_fullscreen(h.ctx(), 4, false);
  (void)pending();
  (void)sent();
  (void)h.fake.drain();
  LogCapture log(runtime::logger("zorvane_app::ui"));
  h.app().hide_to_tray(h.ctx());
  // Sent at once: the frames of a hidden window end before the queued commands would go out.
  EXPECT_EQ(sent(), (std::vector<std::string>{"Fullscreen(false)", "OuterPosition([100, 50])", "Maximized(true)",
                                              "Visible(false)"}));
  EXPECT_TRUE(pending().empty());
  std::vector<std::uint64_t> unwatched;
  for (const auto& u : of_kind<session::command::UnwatchMember>(h.fake.drain()))
    unwatched.push_back(u.member);
  EXPECT_EQ(unwatched, (std::vector<std::uint64_t>{12, 4, 9})) << "one per view, in list order";
  EXPECT_FALSE(h.app().focused_member) << "the focus before full screen is cleared too";
  h.app().hide_to_tray(h.ctx());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(h.fake.drain().empty());
  EXPECT_EQ(log.count("janela na bandeja"), 1u);
}

}  // namespace
}  // namespace zorvane::ui
