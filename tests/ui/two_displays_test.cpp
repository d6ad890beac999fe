// A host and a viewer, each the program's real window on an X server of its own, in one room of the local room
// server. The host transmits its screen; the viewer clicks "Assistir" and then the row's control button; the host's
// panel opens by itself and the host clicks "Permitir controle"; the viewer's tile shows "CONTROLANDO", a click on
// the picture captures the input and a typed key reaches the host's injector.
//
// One process holds one SDL video subsystem and one toolkit context, so the viewer is this same binary started
// again with "--viewer": it starts its own Xvfb, drives its window and ends with status 0 when every step held.
// The host side is the test itself.
#include <fcntl.h>
#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/input/session_bridge.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/injector.hpp"
#include "app/session/session_options.hpp"
#include "app/ui/preview/control_menu.hpp"
#include "app/ui/room/member_row.hpp"
#include "app/ui/screens.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xvfb_window.hpp"

extern char** environ;

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRoom = "duas-telas";
// The viewer's last step waits for this file: the host has seen the key.
constexpr const char* kKeySeen = "key-seen";
constexpr std::uint32_t kAmber = 0xD97706;
// Dotted member tokens of "Ana" and "Bia"; the local server reads their names and does not check signatures.
constexpr const char* kHostToken = "v2.3.QW5h.x.y.sig";
constexpr const char* kViewerToken = "v2.7.Qmlh.x.y.sig";

// The tile of the only watched stream: the 16:9 fit of the area right of the 324-point sidebar and above the
// 112-point bar, 16 points inside, in a window of `w` × `h` points.
ImRect single_tile(float w, float h) {
  return room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(w - 16, h - 112 - 16)));
}

// Pixels of exactly `colour` inside `area` (points) of a read-back.
std::size_t count_colour(const renderer::capture::CapturedImage& image, ImRect area, float ppp, std::uint32_t colour) {
  std::size_t n = 0;
  const auto x0 = static_cast<std::uint32_t>(std::max(area.Min.x * ppp, 0.0f));
  const auto y0 = static_cast<std::uint32_t>(std::max(area.Min.y * ppp, 0.0f));
  const auto x1 = std::min(static_cast<std::uint32_t>(area.Max.x * ppp), image.width);
  const auto y1 = std::min(static_cast<std::uint32_t>(area.Max.y * ppp), image.height);
  for (auto y = y0; y < y1; ++y)
    for (auto x = x0; x < x1; ++x)
      n += test_window::Window::pixel(image, x, y) == colour ? 1 : 0;
  return n;
}

// The viewer's side, run in the child process; each failed step prints why and ends with 1.
int run_viewer(const std::string& url, const fs::path& dir) {
  auto fail = [](const std::string& why) {
    std::cout << "viewer: " << why << std::endl;
    return 1;
  };
  test_window::use_private_home(dir / "viewer");
  test::XvfbDesktop desktop(1280, 800, {{"V1", {0, 0, 1280, 800}}}, true);
  if (!desktop.ready()) return fail("Xvfb did not start");
  test_window::Window w(dir / "viewer");
  if (!w.open()) return fail("the window did not open: " + w.error());
  auto& app = w.app();
  Xtest xtest;
  if (!xtest.ok()) return fail("no XTEST");
  app.settings.url = url;
  app.settings.room = kRoom;
  // A member without a token is a guest, who is offered no control.
  app.settings.token = kViewerToken;
  // The grant leaves the tile in the room's grid, so a click on it is what captures (by default it would go full
  // screen and capture at once).
  app.settings.auto_fullscreen_on_control = false;
  app.join_room();

  // The host's row offers "Assistir"; the click goes through the X server.
  if (!w.pump([&] { return w.access().find(ControlRole::Button, "Assistir") != nullptr; }, 90s))
    return fail("no \"Assistir\" on the host's row\n" + w.dump());
  const auto host = [&]() -> std::optional<std::uint64_t> {
    if (!app.last_copy || app.last_copy->streams.empty()) return std::nullopt;
    return app.last_copy->streams.front();
  }();
  if (!host) return fail("no stream listed");
  w.click(xtest, ControlRole::Button, "Assistir");
  if (!w.pump(
          [&] {
            auto found = app.stream_videos.records().find(VideoKey::stream(*host));
            return found != app.stream_videos.records().end() && found->second.last_counter > 5;
          },
          90s))
    return fail("the watched stream drew no pictures\n" + w.dump());
  auto watching = w.screenshot("viewer-watching");
  if (!watching) return fail("no read-back");

  // The row's control button asks for control; the host's answer makes the view a controlled one.
  const auto ask = std::string(badge_label({false, false, BadgeKind::Control}));
  if (!w.click(xtest, ControlRole::Button, ask)) return fail("no control button on the row\n" + w.dump());
  std::cout << "viewer: control asked" << std::endl;
  auto controlled = [&] {
    return app.last_copy && !app.last_copy->member_views.empty() && app.last_copy->member_views.front().control &&
           app.last_copy->member_views.front().control->channels_open;
  };
  if (!w.pump(controlled, 120s)) return fail("control was never granted\n" + w.dump());
  std::cout << "viewer: control granted" << std::endl;
  const auto released = std::string(badge_label({true, false, BadgeKind::Control}));
  if (!w.pump([&] { return w.access().find(ControlRole::Button, released) != nullptr; }, 10s))
    return fail("the row's control button does not offer the release\n" + w.dump());

  // Over the picture the heads-up display shows the amber "CONTROLANDO" badge beside the live one.
  const float ppp = w.ppp();
  const ImRect tile =
      single_tile(static_cast<float>(watching->width) / ppp, static_cast<float>(watching->height) / ppp);
  const ImRect hud_top(tile.Min, ImVec2(tile.Max.x, tile.Min.y + 80));
  // The badge is 96 × 18 points with rounded ends and white text on it.
  const auto badge = static_cast<std::size_t>(96 * 18 * ppp * ppp / 2);
  // The display fades in once a frame has taken a move and fades out 3 s after the last one: on a loaded machine a
  // read-back can come before the X server has passed the move on, or after a slow frame let the display fade, so
  // the pointer keeps moving until a read-back shows the badge.
  w.move_to(xtest, tile.GetCenter());
  std::size_t amber = 0;
  const auto badge_deadline = std::chrono::steady_clock::now() + 60s;
  for (int step = 0; amber < badge && std::chrono::steady_clock::now() < badge_deadline; ++step) {
    w.move_to(xtest, ImVec2(tile.GetCenter().x + 20 + static_cast<float>(step % 2), tile.GetCenter().y + 10));
    auto shot = w.screenshot("viewer-controlling");
    if (!shot) return fail("no read-back");
    amber = count_colour(*shot, hud_top, ppp, kAmber);
  }
  if (amber < badge) return fail("no \"CONTROLANDO\" badge on the tile: " + std::to_string(amber) + " amber pixels");
  std::cout << "viewer: badge pixels " << amber << std::endl;

  // A click on the picture captures the input for that host.
  w.click_at(xtest, tile.GetCenter());
  if (!w.pump([&] { return app.input_capture && app.input_capture->target == *host; }, 10s))
    return fail("the click did not capture the input\n" + w.dump());
  std::cout << "viewer: captured" << std::endl;

  // Over the captured picture the host's own pointer image is drawn where the viewer's pointer is.
  w.move_to(xtest, ImVec2(tile.GetCenter().x + 30, tile.GetCenter().y + 20));
  auto host_pointer = [&] {
    const auto& views = app.last_copy->member_views;
    return !views.empty() && views.front().cursor && views.front().cursor->shape && app.remote_cursors.size() == 1 &&
           app.input_capture && app.input_capture->cursor_drawn;
  };
  if (!w.pump(host_pointer, 30s)) {
    const auto& views = app.last_copy->member_views;
    const bool cursor = !views.empty() && views.front().cursor.has_value();
    return fail(fmt::format("the host's pointer image is not drawn: cursor {} shape {} textures {}", cursor,
                            cursor && views.front().cursor->shape != nullptr, app.remote_cursors.size()));
  }
  w.screenshot("viewer-host-pointer");
  std::cout << "viewer: host pointer drawn" << std::endl;

  // Near the top edge the control button reveals its menu, whose header names the control.
  const auto* menu_button = w.access().find(ControlRole::Button, "Menu do controle");
  if (menu_button == nullptr) return fail("no control button at the top\n" + w.dump());
  w.move_to(xtest, menu_button->centre());
  if (!w.pump([&] { return w.access().find(ControlRole::Label, "CONTROLANDO") != nullptr; }, 10s))
    return fail("the control menu does not say \"CONTROLANDO\"\n" + w.dump());
  w.screenshot("viewer-menu");
  // Back over the picture, still captured, a key goes to the host; typed again until the host has seen one.
  w.move_to(xtest, tile.GetCenter());
  if (!app.input_capture) return fail("the capture ended before the key");
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!fs::exists(dir / kKeySeen)) {
    if (std::chrono::steady_clock::now() > deadline) {
      const auto& c = *app.last_copy->member_views.front().control;
      return fail(fmt::format("the host never saw the key: sent {} injected {} refused {} blocked {}", c.inputs_sent,
                              c.inputs_injected, c.input_refusals, c.input_blocked));
    }
    xtest.type("k");
    w.pump_for(2s);
  }
  std::cout << "viewer: key seen by the host" << std::endl;
  w.screenshot("viewer-done");
  w.close();
  return 0;
}

// Starts this binary as the viewer with its output in `log`.
pid_t start_viewer(const std::string& url, const fs::path& dir, const fs::path& log) {
  return test::spawn_logged({"/proc/self/exe", "--viewer", url, dir.string()}, log);
}

using test::tail_of;

// The kinds of message the injector got from `sender`, in order, for failure messages.
std::string injected_kinds(const session::host_input::InjectionLog& log, std::uint64_t sender) {
  std::string out = "injected:";
  for (const auto& e : log.snapshot()) {
    if (e.sender == sender) out += fmt::format(" {}", e.message.index());
  }
  return out;
}

TEST(TwoDisplays, AViewerTakesControlOfTheHostThroughBothWindows) {
  ::unsetenv("ZORVANE_TEST_AUTO_GRANT");
  gst_init(nullptr, nullptr);
  const fs::path dir = fs::path(::testing::TempDir()) / ("two-displays-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  test_window::use_private_home(dir / "host");
  test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  test::XvfbDesktop desktop(1280, 800, {{"H1", {0, 0, 1280, 800}}}, true);
  ASSERT_TRUE(desktop.ready());

  // The host's session as the program makes it, but with an injector that records instead of typing.
  auto injections = std::make_shared<session::host_input::InjectionLog>();
  test_window::Window w(dir / "host");
  ASSERT_TRUE(w.open([&](AppOptions& options) {
    options.services.session_spawn = [injections](session::WakeHook now, session::WakeHook soon, bool) {
      auto session_options = input::session_options(runtime::desktop_env_from_environment());
      session_options.injector = session::host_input::recording_injectors(injections);
      return session::spawn(std::move(now), std::move(soon), std::move(session_options));
    };
  })) << w.error();
  auto& app = w.app();
  app.settings.url = server.url();
  app.settings.room = kRoom;
  app.settings.token = kHostToken;
  app.join_room();
  ASSERT_TRUE(w.pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::InRoom; }, 40s));
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.audio = false;
  preset.layers = false;
  preset.kbps = 2000;
  preset.mode = settings::PresetMode::RemoteControl;
  ASSERT_TRUE(app.send_session_command(session::command::StartLive{sources.front(), preset, std::nullopt}));
  ASSERT_TRUE(w.pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::Live; }, 90s))
      << w.dump();

  const fs::path viewer_log = dir / "viewer.log";
  const pid_t viewer = start_viewer(server.url(), dir, viewer_log);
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

  // Steps of the host wait for the viewer, and give up as soon as it has ended.
  int status = 0;
  bool viewer_ended = false;
  auto waiting = [&](auto pred) {
    return [&, pred] {
      if (pred()) return true;
      if (!viewer_ended && ::waitpid(viewer, &status, WNOHANG) == viewer) {
        viewer_ended = true;
        reap.pid = -1;
      }
      return viewer_ended;
    };
  };

  // The request opens the panel by itself: the test only watches.
  EXPECT_FALSE(app.host_panel.open);
  auto requested = [&] { return app.host_panel.open && !app.last_copy->control_requests.empty(); };
  w.pump(waiting(requested), 180s);
  ASSERT_TRUE(requested()) << w.dump() << "\n" << tail_of(viewer_log);
  const auto viewer_id = app.last_copy->control_requests.front().session;
  ASSERT_TRUE(w.pump([&] { return w.access().find(ControlRole::Button, "Permitir controle") != nullptr; }, 10s))
      << w.dump();
  w.screenshot("host-request");
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(w.click(xtest, ControlRole::Button, "Permitir controle"));

  // The viewer's "k" arrives at the injector under the viewer's id, as the key's set-1 scancode.
  const auto k = input::capture::scancode_for(SDL_SCANCODE_K);
  ASSERT_TRUE(k);
  auto key_from_viewer = [&] {
    for (const auto& e : injections->snapshot()) {
      const auto* down = std::get_if<protocol::control::KeyDown>(&e.message);
      if (e.sender == viewer_id && down != nullptr && down->scancode == k->first && down->extended == k->second)
        return true;
    }
    return false;
  };
  w.pump(waiting(key_from_viewer), 240s);
  ASSERT_TRUE(key_from_viewer()) << injected_kinds(*injections, viewer_id) << "\n" << tail_of(viewer_log);
  std::ofstream(dir / kKeySeen) << "1";
  // The panel lists the controller among those playing on this screen.
  EXPECT_TRUE(w.pump([&] { return w.access().find(ControlRole::Label, "JOGANDO NA SUA TELA") != nullptr; }, 10s))
      << w.dump();
  w.screenshot("host-controlled");

  w.pump(waiting([] { return false; }), 60s);
  ASSERT_TRUE(viewer_ended) << tail_of(viewer_log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail_of(viewer_log);
  std::cout << "screenshots in " << dir << std::endl;
}

}  // namespace
}  // namespace zorvane::ui

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--viewer") return zorvane::ui::run_viewer(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
