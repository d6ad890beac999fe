// Remote control from a scaled window to a scaled desktop, each on an X server of its own. The host is a session
// with the program's XTEST injector transmitting a 2560 × 1440 monitor; the viewer is the program's window, at
// 150 % interface scale or on a desktop that asks for 200 % ("Xft.dpi: 192", on both sides). The viewer watches,
// takes control, captures the input with a click on the picture, opens the control menu from the pointer at the top
// and clicks its button, then clicks at the picture's right edge: the host's X server sees that click, the first
// one to reach it, at its own right edge.
//
// One process holds one SDL video subsystem and one toolkit context, so the viewer is this same binary started
// again with "--viewer": it starts its own Xvfb, drives its window and ends with status 0 when every step held.
#include <SDL2/SDL_video.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/input/session_bridge.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/session.hpp"
#include "app/ui/screens.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xvfb_window.hpp"

extern char** environ;

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kHostWidth = 2560;
constexpr std::uint32_t kHostHeight = 1440;
// The viewer's last step waits for this file: the host has seen the click.
constexpr const char* kClickSeen = "click-seen";

// How the viewer's window is scaled.
struct Scale {
  const char* name;
  std::uint32_t ui_percent;          // the "Escala da interface" setting
  const char* resources;             // the X resources of both servers
  std::uint32_t screen_w, screen_h;  // the viewer's screen
  float ppp;                         // pixels per point that follow
};

constexpr Scale kScales[] = {
    {"interface_150", 150, "", 1920, 1200, 1.5f},
    {"desktop_dpi_192", 100, "Xft.dpi:\t192\n", 2560, 1600, 2.0f},
};

void PrintTo(const Scale& scale, std::ostream* os) {
  *os << scale.name;
}

const Scale* scale_named(std::string_view name) {
  for (const auto& s : kScales) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The tile of the only watched stream: the 16:9 fit of the area right of the 324-point sidebar and above the
// 112-point bar, 16 points inside, in a window of `w` × `h` points.
ImRect single_tile(float w, float h) {
  return room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(w - 16, h - 112 - 16)));
}

int run_viewer(const Scale& scale, const std::string& url, const fs::path& dir) {
  auto fail = [](const std::string& why) {
    std::cout << "viewer: " << why << std::endl;
    return 1;
  };
  test_window::use_private_home(dir / "viewer");
  test::XvfbDesktop desktop(scale.screen_w, scale.screen_h, {{"V1", {0, 0, scale.screen_w, scale.screen_h}}}, true);
  if (!desktop.ready()) return fail("Xvfb did not start");
  {
    test::TestWindows resources;
    resources.set_resources(scale.resources);
  }
  test_window::Window w(dir / "viewer");
  if (!w.open()) return fail("the window did not open: " + w.error());
  auto& app = w.app();
  Xtest xtest;
  if (!xtest.ok()) return fail("no XTEST");
  app.settings.ui_scale = scale.ui_percent;
  app.settings.url = url;
  app.settings.room = "escala";
  // A member without a token is a guest, who is offered no control.
  app.settings.token = "v2.7.Qmlh.x.y.sig";
  app.settings.auto_fullscreen_on_control = false;
  // A window of 1280 × 750 points, the room's usual layout.
  if (!w.pump([&] { return std::abs(w.ppp() - scale.ppp) < 0.01f; }, 10s))
    return fail("the window draws at " + std::to_string(w.ppp()) + " pixels a point");
  SDL_SetWindowSize(w.native().sdl_window(), static_cast<int>(1280 * scale.ppp), static_cast<int>(750 * scale.ppp));
  if (!w.pump([&] { return w.native().context().viewport.inner_size_points.x == 1280.0f; }, 20s))
    return fail("the window did not take its size");
  app.join_room();

  if (!w.pump([&] { return w.access().find(ControlRole::Button, "Assistir") != nullptr; }, 90s))
    return fail("no \"Assistir\" on the host's row\n" + w.dump());
  const auto host = app.last_copy->streams.front();
  w.click(xtest, ControlRole::Button, "Assistir");
  if (!w.pump(
          [&] {
            auto found = app.stream_videos.records().find(VideoKey::stream(host));
            return found != app.stream_videos.records().end() && found->second.last_counter > 3;
          },
          90s))
    return fail("the watched stream drew no pictures\n" + w.dump());
  app.send_session_command(session::command::RequestControl{host, false});
  // Positions on the picture, whatever the host says of its pointer.
  app.pointer_modes[host] = input::capture::PointerMode::Absolute;
  auto controlled = [&] {
    return app.last_copy && !app.last_copy->member_views.empty() && app.last_copy->member_views.front().control &&
           app.last_copy->member_views.front().control->channels_open;
  };
  if (!w.pump(controlled, 120s)) return fail("control was never granted\n" + w.dump());

  // A click on the picture captures the input; the press stays with the window.
  const ImVec2 size = w.native().context().viewport.inner_size_points;
  const ImRect tile = single_tile(size.x, size.y);
  std::cout << fmt::format("viewer: window {} × {} points, tile [{}, {}, {}, {}]", size.x, size.y, tile.Min.x,
                           tile.Min.y, tile.Max.x, tile.Max.y)
            << std::endl;
  w.move_to(xtest, tile.GetCenter());
  w.move_to(xtest, ImVec2(tile.GetCenter().x + 20, tile.GetCenter().y + 10));
  w.screenshot("viewer-controlled");
  w.click_at(xtest, tile.GetCenter());
  if (!w.pump([&] { return app.input_capture && app.input_capture->target == host; }, 10s))
    return fail("the click did not capture the input\n" + w.dump());

  // The pointer at the control button shows its menu; a click on the button stays with the window.
  const auto* button = w.access().find(ControlRole::Button, "Menu do controle");
  if (button == nullptr) return fail("no control button at the top\n" + w.dump());
  const ImVec2 at_button = button->centre();
  w.move_to(xtest, at_button);
  if (!w.pump([&] { return w.access().find(ControlRole::Label, "CONTROLANDO") != nullptr; }, 10s))
    return fail("the pointer at the control button did not open its menu\n" + w.dump());
  w.screenshot("viewer-menu");
  w.click_at(xtest, at_button);
  if (!app.input_capture) return fail("the click on the control button ended the capture");

  // One pixel inside the picture's right edge, half way down.
  const auto video = app.input_capture->video;
  const ImVec2 edge(video.max_x - 1.0f / scale.ppp, (video.min_y + video.max_y) / 2);
  std::cout << fmt::format("viewer: video [{}, {}, {}, {}] points, click at ({}, {})", video.min_x, video.min_y,
                           video.max_x, video.max_y, edge.x, edge.y)
            << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(dir / kClickSeen)) {
    if (std::chrono::steady_clock::now() > deadline) return fail("the host never saw the click");
    if (!app.input_capture) return fail("the capture ended");
    // The pointer gets there first: a batch sends its buttons ahead of its position.
    w.move_to(xtest, edge);
    w.click_at(xtest, edge);
    w.pump([&] { return fs::exists(dir / kClickSeen); }, 1s);
  }
  w.screenshot("viewer-done");
  w.close();
  return 0;
}

pid_t start_viewer(const Scale& scale, const std::string& url, const fs::path& dir, const fs::path& log) {
  return test::spawn_logged({"/proc/self/exe", "--viewer", scale.name, url, dir.string()}, log);
}

using test::tail_of;

class ScaledControl : public ::testing::TestWithParam<Scale> {};

TEST_P(ScaledControl, AClickAtThePicturesRightEdgeLandsAtTheHostsRightEdge) {
  const Scale& scale = GetParam();
  gst_init(nullptr, nullptr);
  const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("scaled-control-{}-{}", scale.name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  test::XvfbDesktop desktop(kHostWidth, kHostHeight, {{"H1", {0, 0, kHostWidth, kHostHeight}}}, false);
  ASSERT_TRUE(desktop.ready());
  {
    test::TestWindows resources;
    resources.set_resources(scale.resources);
  }
  test::X11InputFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.listen_everywhere();
  fixture.warp(10, 10);

  // The host: the program's session with its XTEST injector, transmitting the whole monitor.
  testing::SessionMember host(input::session_options(runtime::desktop_env_from_environment()));
  ASSERT_TRUE(host.join(server, "escala", "Ana"));
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(std::get<capture::source::Monitor>(sources.front()),
            (capture::source::Monitor{"H1", 0, kHostWidth, kHostHeight, 0, 0}));
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.audio = false;
  preset.layers = false;
  preset.kbps = 2000;
  preset.fps = 15;
  preset.height = 720;
  preset.mode = settings::PresetMode::RemoteControl;
  ASSERT_TRUE(host.send(session::command::StartLive{sources.front(), preset, std::nullopt}));
  ASSERT_TRUE(
      host.wait_for([](const session::SharedSessionState& s) { return s.phase == session::SessionPhase::Live; }, 90s));

  const fs::path viewer_log = dir / "viewer.log";
  const pid_t viewer = start_viewer(scale, server.url(), dir, viewer_log);
  ASSERT_GT(viewer, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{viewer};
  int status = 0;
  auto viewer_ended = [&] {
    if (reap.pid > 0 && ::waitpid(viewer, &status, WNOHANG) == viewer) reap.pid = -1;
    return reap.pid <= 0;
  };

  // The viewer asks; the host grants keyboard and mouse.
  std::optional<session::SessionId> viewer_id;
  ASSERT_TRUE(host.wait_for(
      [&](const session::SharedSessionState& s) {
        if (!s.control_requests.empty()) viewer_id = s.control_requests.front().session;
        return viewer_id.has_value() || viewer_ended();
      },
      240s));
  ASSERT_TRUE(viewer_id) << tail_of(viewer_log);
  ASSERT_TRUE(host.send(session::command::GrantControl{*viewer_id, {true, true, false}}));

  // The first button that reaches the host's screen is the click at the picture's right edge: the capture's first
  // click and the click on the control button stayed with the viewer's window.
  std::optional<test::InputEvent> press;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!press && !viewer_ended() && std::chrono::steady_clock::now() < deadline) {
    auto e = fixture.next_event(2s);
    if (e && e->type == XCB_BUTTON_PRESS) press = e;
  }
  ASSERT_TRUE(press) << tail_of(viewer_log);
  std::ofstream(dir / kClickSeen) << "1";
  EXPECT_EQ(press->detail, 1);
  EXPECT_NEAR(press->root_x, kHostWidth - 1, 3) << tail_of(viewer_log);
  EXPECT_NEAR(press->root_y, kHostHeight / 2, 4) << tail_of(viewer_log);
  const auto pointer = fixture.pointer();
  EXPECT_NEAR(pointer.x, kHostWidth - 1, 3);

  while (!viewer_ended() && std::chrono::steady_clock::now() < deadline)
    fixture.next_event(1s);
  ASSERT_TRUE(viewer_ended()) << tail_of(viewer_log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail_of(viewer_log);
  std::cout << "screenshots in " << dir << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Viewer, ScaledControl, ::testing::ValuesIn(kScales),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::ui

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--viewer") {
    const auto* scale = zorvane::ui::scale_named(argv[2]);
    return scale == nullptr ? 2 : zorvane::ui::run_viewer(*scale, argv[3], argv[4]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
