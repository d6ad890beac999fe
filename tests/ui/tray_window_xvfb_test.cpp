// The window beside the desktop as the X server shows it: closed into a tray host (a StatusNotifierWatcher
// stand-in on a private bus, the real indicator library) it is unmapped and the tray's menu maps it again or ends
// the program without other input; without a tray host the close ends the window. While hidden, a control request
// still reaches the desktop's notification daemon once. "Link para OBS" puts the link on the X clipboard. Capture
// hides the local pointer (the X server's cursor over the window) and draws the host's, and a host who left leaves
// neither its pointer nor the capture frame on the tile.
#include <X11/keysym.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop/tray.hpp"
#include "app/input/cursor_shape.hpp"
#include "app/ui/app.hpp"
#include "app/ui/screens.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/test_host.hpp"
#include "tests/support/tray_host_peer.hpp"
#include "tests/ui/room_states.hpp"
#include "tests/ui/x_view.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

// The tray's options with the user's folders and bus as the process environment gives them, as `main` reads them.
tray::TrayOptions options_from_environment() {
  tray::TrayOptions options;
  options.desktop = runtime::desktop_env_from_environment();
  return options;
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kBackground = 0x101214;
constexpr std::uint32_t kAmber = 0xF59E0B;
constexpr std::uint32_t kBeam = 0xFF00FF;

std::uint32_t rgb(const renderer::capture::CapturedImage& image, int x, int y) {
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= image.width || static_cast<std::uint32_t>(y) >= image.height)
    return 0xFFFFFFFF;
  const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

std::size_t count_colour(const renderer::capture::CapturedImage& image, ImRect area, float ppp, std::uint32_t c) {
  std::size_t n = 0;
  for (int y = static_cast<int>(area.Min.y * ppp); y < static_cast<int>(area.Max.y * ppp); ++y)
    for (int x = static_cast<int>(area.Min.x * ppp); x < static_cast<int>(area.Max.x * ppp); ++x)
      n += rgb(image, x, y) == c ? 1 : 0;
  return n;
}

// The desktop's tray as the window gets it, kept reachable so the test can wait for its host probe.
class TestTray final : public TrayLink {
 public:
  explicit TestTray(tray::Tray tray) : tray_(std::move(tray)) {}
  std::uint8_t poll() override { return tray_.poll(); }
  bool poll_host() override { return tray_.poll_host(); }

 private:
  tray::Tray tray_;
};

class TrayOnXvfb : public XvfbWindowTest {
 protected:
  // GTK keeps the display it opened first: every test of the binary shares one X server.
  TrayOnXvfb() : XvfbWindowTest("tray", true) {}

  void TearDown() override {
    window.reset();
    XvfbWindowTest::TearDown();
  }

  // The window with the desktop's tray on the private bus, a stand-in session and a recorded process exit.
  void open_with_tray() {
    open([&](AppOptions& app) {
      stand_in_session(app);
      app.services.tray_new =
          [this](std::function<void()> repaint) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
        auto made = tray::Tray::create(std::move(repaint), options_from_environment());
        if (!made) return std::unexpected(made.error());
        auto link = std::make_unique<TestTray>(std::move(*made));
        tray = link.get();
        return link;
      };
      app.exit_process = [this] { ++exits; };
    });
  }
  App& app() { return static_cast<App&>(window->app()); }

  // Runs `work` (a call the item answers from the window's GTK pump) while the window steps as it would.
  template <class F>
  auto while_running(F work, std::chrono::seconds limit = 30s) {
    auto done = std::async(std::launch::async, std::move(work));
    pump([&] { return done.wait_for(0ms) == std::future_status::ready; }, limit);
    return done.get();
  }

  // The item registered with the watcher; its menu entries by label.
  std::map<std::string, std::int32_t> menu(zorvane::test::TrayHostPeer& host,
                                           std::pair<std::string, std::string>& item) {
    std::optional<std::pair<std::string, std::string>> found;
    EXPECT_TRUE(pump([&] { return (found = zorvane::test::registered_item(bus)).has_value(); }, 30s));
    if (!found) return {};
    item = *found;
    const auto path = while_running([&] { return host.item_property(item.first, item.second, "Menu"); });
    menu_path = path;
    return while_running([&] { return host.menu_entries(item.first, path); });
  }

  // Whether the tray's host probe has found the watcher (asked on this thread, as the frame loop does).
  bool tray_host() { return tray != nullptr && tray->poll_host(); }

  zorvane::test::SessionBus bus;
  TestTray* tray = nullptr;
  std::string menu_path;
  int exits = 0;
};

TEST_F(TrayOnXvfb, ClosingUnmapsTheWindowAndAbrirMapsItAgain) {
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.kde.StatusNotifierWatcher", {"--template", ZORVANE_SNI_WATCHER}));
  open_with_tray();
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  zorvane::test::TrayHostPeer host(bus.address());
  std::pair<std::string, std::string> item;
  const auto entries = menu(host, item);
  ASSERT_TRUE(entries.contains("Abrir")) << entries.size();
  ASSERT_TRUE(pump([&] { return tray_host(); }, 20s));

  XView x;
  ASSERT_TRUE(x.viewable(x11_window()));
  const auto [ox, oy] = xtest.origin(x11_window());
  // A spot of the join screen's right half, filled with the room background.
  const int px = ox + 620;
  const int py = oy + 690;
  auto shown = x.screen();
  zorvane::test::write_png((home / "tray-shown.png").string(), shown.width, shown.height, shown.rgba);
  ASSERT_EQ(rgb(shown, px, py), kBackground);

  x.request_close(x11_window());
  ASSERT_TRUE(pump([&] { return !x.viewable(x11_window()); }, 20s)) << "the window stays on the screen";
  EXPECT_TRUE(app().hidden_in_tray);
  EXPECT_FALSE(window->closed());
  auto hidden = x.screen();
  zorvane::test::write_png((home / "tray-hidden.png").string(), hidden.width, hidden.height, hidden.rgba);
  EXPECT_NE(rgb(hidden, px, py), kBackground) << "the window's picture is gone from the screen";
  // Hidden frames go on; the window stays unmapped through them.
  const auto frames = window->frames_drawn();
  ASSERT_TRUE(pump([&] { return window->frames_drawn() >= frames + 4; }, 20s));
  EXPECT_FALSE(x.viewable(x11_window()));

  ASSERT_TRUE(while_running([&] { return host.click(item.first, menu_path, {entries.at("Abrir")}); }));
  ASSERT_TRUE(pump([&] { return x.viewable(x11_window()) && !app().hidden_in_tray; }, 20s));
  const auto after = window->frames_drawn();
  ASSERT_TRUE(pump([&] { return window->frames_drawn() >= after + 3; }, 20s));
  ASSERT_TRUE(wait_placed(xtest));
  const auto [ax, ay] = xtest.origin(x11_window());
  auto again = x.screen();
  zorvane::test::write_png((home / "tray-again.png").string(), again.width, again.height, again.rgba);
  EXPECT_EQ(rgb(again, ax + 620, ay + 690), kBackground);
  EXPECT_EQ(exits, 0);
}

TEST_F(TrayOnXvfb, WithoutATrayHostTheCloseEndsTheWindow) {
  ASSERT_TRUE(bus.ready());
  open_with_tray();
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  XView x;
  ASSERT_TRUE(x.viewable(x11_window()));
  ASSERT_NE(tray, nullptr) << "the tray exists, only its host is missing";
  EXPECT_FALSE(tray_host());
  const auto w = x11_window();
  app().settings.room = "sala-sem-bandeja";
  x.request_close(w);
  ASSERT_TRUE(pump([&] { return window->closed(); }, 20s)) << "the close was turned into hiding";
  EXPECT_FALSE(x.viewable(w));
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  ASSERT_TRUE(saved) << "the exit path wrote the settings";
  EXPECT_EQ(saved->room, "sala-sem-bandeja");
}

// An idle shown window draws no frame; the menu's "Sair" must still end the program.
TEST_F(TrayOnXvfb, SairEndsAnIdleWindow) {
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.kde.StatusNotifierWatcher", {"--template", ZORVANE_SNI_WATCHER}));
  open_with_tray();
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  zorvane::test::TrayHostPeer host(bus.address());
  std::pair<std::string, std::string> item;
  const auto entries = menu(host, item);
  ASSERT_TRUE(entries.contains("Sair"));
  // Idle: no frame is owed to anyone.
  ASSERT_TRUE(pump([&] { return !window->context().repaint->deadline().has_value(); }, 20s))
      << "the window never became idle";
  const auto frames = window->frames_drawn();
  auto clicked =
      std::async(std::launch::async, [&] { return host.click(item.first, menu_path, {entries.at("Sair")}); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (exits == 0 && std::chrono::steady_clock::now() < deadline)
    window->step(20ms);
  EXPECT_EQ(exits, 1) << "frames drawn since the click: " << window->frames_drawn() - frames;
  // The item answers the click from the same pump.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (clicked.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
    window->step(20ms);
  ASSERT_EQ(clicked.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(clicked.get());
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  EXPECT_TRUE(saved) << "the exit path wrote the settings";
}

TEST_F(TrayOnXvfb, AControlRequestWhileInTheTrayIsNotifiedOnce) {
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.kde.StatusNotifierWatcher", {"--template", ZORVANE_SNI_WATCHER}));
  ASSERT_TRUE(bus.start_mock("org.freedesktop.Notifications", {"--template", "notification_daemon"}));
  open_with_tray();
  app().can_inject = [] { return true; };
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  ASSERT_TRUE(state);
  state->modify([](session::SharedSessionState& s) {
    test_room::live_host(s, {test_room::member(5, "Eu", std::nullopt), test_room::member(8, "Dora", std::nullopt)});
  });
  ASSERT_TRUE(pump([&] { return app().last_copy && app().last_copy->phase == session::SessionPhase::Live; }));
  ASSERT_TRUE(pump([&] { return tray_host(); }, 20s));
  XView x;
  x.request_close(x11_window());
  ASSERT_TRUE(pump([&] { return !x.viewable(x11_window()); }, 20s));
  ASSERT_TRUE(bus.notify_calls().empty());

  state->modify([](session::SharedSessionState& s) { s.control_requests = {{8, protocol::ControlKind::Control}}; });
  ASSERT_TRUE(pump([&] { return !bus.notify_calls().empty(); }, 30s)) << "no notification while in the tray";
  // Later hidden frames see the same request and tell nobody again.
  const auto frames = window->frames_drawn();
  ASSERT_TRUE(pump([&] { return window->frames_drawn() >= frames + 8; }, 30s));
  const auto calls = bus.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("Dora quer controlar a sua tela"), std::string::npos) << calls[0];
  EXPECT_FALSE(x.viewable(x11_window())) << "the request does not bring the window back";
}

// The real session against the local room server, a member transmitting: its row's "Link para OBS" puts the
// session's link on the X clipboard, where another program reads it, and the toast says so.
TEST_F(TrayOnXvfb, LinkParaObsPutsTheLinkOnTheClipboard) {
  gst_init(nullptr, nullptr);
  auto video = testing::record_rtp(
      "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert",
      "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay "
      "config-interval=-1 pt=96");
  ASSERT_TRUE(video.has_value()) << video.error();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  testing::TestHost host({.port = server.port(), .room = "sala-link", .video = std::move(*video)});
  ASSERT_TRUE(testing::wait_until([&] { return host.session().has_value(); }));
  open();
  app().settings.url = server.url();
  app().settings.room = "sala-link";
  app().settings.nickname = "Ana";
  app().join_room();
  ASSERT_TRUE(pump(
      [&] {
        return find(ControlRole::Button, "Bia") != nullptr && app().last_copy && !app().last_copy->streams.empty();
      },
      40s))
      << zorvane::test::access_dump(window->context().access.last());
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  const auto* row = find(ControlRole::Button, "Bia");
  ASSERT_NE(row, nullptr);
  const auto [ox, oy] = xtest.origin(x11_window());
  const float ppp = window->context().pixels_per_point();
  xtest.click(ox + static_cast<int>(row->centre().x * ppp), oy + static_cast<int>(row->centre().y * ppp), 3);
  ASSERT_TRUE(pump([&] { return find(ControlRole::Button, "Link para OBS") != nullptr; }, 10s))
      << zorvane::test::access_dump(window->context().access.last());
  // Hovered first, as a hand on the mouse does, then clicked.
  const auto* entry = find(ControlRole::Button, "Link para OBS");
  const int ex = ox + static_cast<int>(entry->centre().x * ppp);
  const int ey = oy + static_cast<int>(entry->centre().y * ppp);
  xtest.move(ex, ey);
  pump([] { return false; }, 300ms);
  screenshot("obs-link-menu");
  xtest.click(ex, ey);
  ASSERT_TRUE(pump([&] { return app().last_copy && app().last_copy->share_token.has_value(); }, 20s));
  const std::string link = *app().last_copy->share_token;
  EXPECT_TRUE(link.starts_with(fmt::format("http://127.0.0.1:{}/?room=sala-link", server.port()))) << link;
  ASSERT_TRUE(pump([&] {
    return find(ControlRole::Label, "Link do OBS copiado: cole numa Fonte de navegador") != nullptr;
  })) << "the toast is drawn";
  screenshot("obs-link");
  XView x;
  const auto copied = while_running([&] { return x.clipboard(); });
  ASSERT_TRUE(copied.has_value()) << "nobody answered for the clipboard";
  EXPECT_EQ(*copied, link);
}

// A 4 × 20 magenta bar with its hot spot in the middle: the host's I-beam.
std::shared_ptr<session::CursorShape> beam() {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4 * 20; ++i) {
    for (std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xFF}})
      rgba.push_back(b);
  }
  auto png = input::cursor::encode_png(rgba, 4, 20, 8179);
  auto shape = std::make_shared<session::CursorShape>();
  shape->serial = 1;
  shape->hot_x = 2;
  shape->hot_y = 10;
  shape->width = 4;
  shape->height = 20;
  if (png) shape->png = std::move(*png);
  return shape;
}

class CaptureOnXvfb : public TrayOnXvfb {
 protected:
  // A room with Bia's stream watched and controlled by this viewer: a grey picture, the host's pointer inside the
  // shared area with an I-beam image.
  void controlled_room() {
    open([&](AppOptions& a) { stand_in_session(a); });
    ASSERT_TRUE(state);
    auto view =
        test_room::playing(9, test_room::picture(320, 180, [](std::uint32_t, std::uint32_t) { return 0x808080u; }));
    view.control.emplace();
    view.control->keyboard = true;
    view.control->mouse = true;
    view.control->channels_open = true;
    view.cursor.emplace();
    view.cursor->shape = beam();
    view.cursor->flags = 3;  // inside the shared area, visible
    view.cursor->x = 16384;
    view.cursor->y = 16384;
    state->modify([&](session::SharedSessionState& s) {
      test_room::watching(s, {test_room::member(5, "Ana", std::nullopt), test_room::member(9, "Bia", std::nullopt)},
                          view);
      s.remote_control = true;
    });
    ASSERT_TRUE(pump([&] { return !app().stream_videos.records().empty(); }, 20s));
    xtest_.emplace();
    ASSERT_TRUE(wait_placed(*xtest_));
    const auto size = window->context().viewport.inner_size_points;
    tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(size.x - 16, size.y - 112 - 16)));
  }
  ImVec2 at(float dx, float dy) { return ImVec2(tile.GetCenter().x + dx, tile.GetCenter().y + dy); }
  void move(ImVec2 p) {
    const auto [ox, oy] = xtest_->origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest_->move(ox + static_cast<int>(p.x * ppp), oy + static_cast<int>(p.y * ppp));
    pump([] { return false; }, 300ms);
  }
  void capture() {
    move(at(0, 0));
    const auto [ox, oy] = xtest_->origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest_->click(ox + static_cast<int>(tile.GetCenter().x * ppp), oy + static_cast<int>(tile.GetCenter().y * ppp));
    ASSERT_TRUE(pump([&] { return app().input_capture.has_value(); }, 10s));
    move(at(37, 23));
  }
  // Pixels of the host's I-beam within 30 points of `p`.
  std::size_t beam_near(const renderer::capture::CapturedImage& shot, ImVec2 p) {
    const float ppp = window->context().pixels_per_point();
    return count_colour(shot, ImRect(ImVec2(p.x - 30, p.y - 30), ImVec2(p.x + 30, p.y + 30)), ppp, kBeam);
  }
  std::size_t amber_frame(const renderer::capture::CapturedImage& shot) {
    const float ppp = window->context().pixels_per_point();
    return count_colour(shot, tile, ppp, kAmber);
  }

  // Made once the test's X server runs.
  std::optional<Xtest> xtest_;
  ImRect tile;
};

// Over the captured picture the viewer sees the host's I-beam where its own pointer is, and not its own arrow; the
// release gives the arrow back.
TEST_F(CaptureOnXvfb, CaptureHidesTheLocalPointerAndDrawsTheHosts) {
  controlled_room();
  if (HasFatalFailure()) return;
  XView x;
  move(at(-60, -40));
  ASSERT_GT(x.opaque_cursor_pixels(), 0u) << "the viewer's own pointer before the capture";
  capture();
  ASSERT_TRUE(pump([&] { return x.opaque_cursor_pixels() == 0; }, 10s))
      << "the X server still shows the viewer's pointer over the captured picture";
  auto shot = screenshot("capture-pointer");
  ASSERT_TRUE(shot);
  EXPECT_GT(beam_near(*shot, at(37, 23)), 40u) << "the host's I-beam at the viewer's pointer";
  EXPECT_GT(amber_frame(*shot), 100u) << "the capture frame";

  // With the local pointer hidden for the whole capture, over the control button it is back all the same, so the
  // button is used with it; back over the picture it is hidden again.
  app().settings.host_cursor = settings::HostCursor::Hidden;
  const auto* button = find(ControlRole::Button, "Menu do controle");
  ASSERT_NE(button, nullptr) << zorvane::test::access_dump(window->context().access.last());
  move(button->centre());
  EXPECT_TRUE(pump([&] { return x.opaque_cursor_pixels() > 0; }, 10s)) << "no pointer over the control button";
  ASSERT_TRUE(app().input_capture.has_value());
  move(at(37, 23));
  EXPECT_TRUE(pump([&] { return x.opaque_cursor_pixels() == 0; }, 10s));

  xtest_->chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F11});
  ASSERT_TRUE(pump([&] { return !app().input_capture.has_value(); }, 10s));
  move(at(30, 20));
  EXPECT_TRUE(pump([&] { return x.opaque_cursor_pixels() > 0; }, 10s)) << "the release gives the pointer back";
}

// The host leaves while captured: its tile waits for it with neither the host's pointer nor the capture frame, and
// the viewer's pointer is back, without the release keys.
TEST_F(CaptureOnXvfb, AHostWhoLeftLeavesNoPointerAndNoCaptureFrame) {
  controlled_room();
  if (HasFatalFailure()) return;
  XView x;
  capture();
  ASSERT_TRUE(pump([&] { return x.opaque_cursor_pixels() == 0; }, 10s));
  auto before = screenshot("host-present");
  ASSERT_TRUE(before);
  ASSERT_GT(amber_frame(*before), 100u);
  ASSERT_GT(beam_near(*before, at(37, 23)), 40u);
  // The waiting tile as the session publishes it once the host has left.
  state->modify([](session::SharedSessionState& s) {
    s.members.pop_back();
    s.streams.clear();
    auto& view = s.member_views.front();
    view.state = session::playback::Waiting{"Bia"};
    view.frame_slot.reset();
    view.decoded_frames.reset();
    view.control.reset();
    view.cursor.reset();
  });
  ASSERT_TRUE(pump([&] { return !app().input_capture.has_value(); }, 10s)) << "the capture outlived the host";
  const auto frames = window->frames_drawn();
  ASSERT_TRUE(pump([&] { return window->frames_drawn() >= frames + 3; }, 10s));
  auto after = screenshot("host-left");
  ASSERT_TRUE(after);
  EXPECT_EQ(amber_frame(*after), 0u);
  EXPECT_EQ(beam_near(*after, at(37, 23)), 0u);
  EXPECT_TRUE(pump([&] { return x.opaque_cursor_pixels() > 0; }, 10s)) << "the viewer's pointer is back";
}

}  // namespace
}  // namespace zorvane::ui
