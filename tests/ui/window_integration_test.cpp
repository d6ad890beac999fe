// The window on a real X server (Xvfb, openbox) drawn by llvmpipe: in process with input by XTEST, and the
// program itself, each against the local room server.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/palette.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/test_host.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/room_states.hpp"
#include "tests/ui/x_view.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WindowOnXvfb : public XvfbWindowTest {
 protected:
  WindowOnXvfb() : XvfbWindowTest("window") {}

  // The whole X screen as GStreamer's X11 source sees it, RGBA rows from the top.
  std::optional<renderer::capture::CapturedImage> grab_screen() {
    gst_init(nullptr, nullptr);
    const char* display = std::getenv("DISPLAY");
    const std::string text = fmt::format(
        "ximagesrc display-name={} num-buffers=1 use-damage=false ! videoconvert ! video/x-raw,format=RGBA ! appsink "
        "name=out sync=false",
        display != nullptr ? display : ":0");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (pipeline == nullptr) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::optional<renderer::capture::CapturedImage> out;
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "try-pull-sample", static_cast<GstClockTime>(10 * GST_SECOND), &sample);
    if (sample != nullptr) {
      GstVideoInfo info;
      if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          renderer::capture::CapturedImage image;
          image.width = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
          image.height = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
          const auto stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
          for (std::uint32_t y = 0; y < image.height; ++y) {
            const auto* row = map.data + stride * y;
            image.rgba.insert(image.rgba.end(), row, row + std::size_t{image.width} * 4);
          }
          gst_buffer_unmap(buffer, &map);
          out = std::move(image);
        }
      }
      gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
  }
};

TEST_F(WindowOnXvfb, TheJoinScreenIsDrawnInTheThemeColours) {
  open();
  auto dark = screenshot("dark");
  ASSERT_TRUE(dark);
  ASSERT_GE(dark->width, 1000u);
  // The form column's panel, right of the theme selector's row.
  EXPECT_EQ(pixel(*dark, dark->width - 4, 4), 0x101214u);
  // The brand column.
  EXPECT_EQ(pixel(*dark, 4, dark->height / 2), 0x191B1Fu);
  auto& app = static_cast<App&>(window->app());
  app.settings.theme = settings::ThemeMode::Light;
  window->context().repaint->request();
  auto light = screenshot("light");
  ASSERT_TRUE(light);
  EXPECT_EQ(pixel(*light, light->width - 4, 4), 0xF3F4F6u);
}

TEST_F(WindowOnXvfb, TypedAndClickedByXtestJoinsAndClosingLeaves) {
  const std::string record = (home / "record.jsonl").string();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  open();
  auto& app = static_cast<App&>(window->app());
  app.settings.url = server.url();
  app.settings.room.clear();
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  click(xtest, ControlRole::TextInput, "Sala");
  xtest.type("equipe");
  pump([&] { return app.settings.room == "equipe"; }, 10s);
  click(xtest, ControlRole::TextInput, "Seu nome");
  xtest.type("Ana");
  pump([&] { return app.settings.nickname == "Ana"; }, 10s);
  EXPECT_EQ(app.settings.room, "equipe");
  EXPECT_EQ(app.settings.nickname, "Ana");
  click(xtest, ControlRole::Button, "Entrar na sala");
  ASSERT_TRUE(pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::InRoom; }))
      << zorvane::test::access_dump(window->context().access.last());
  screenshot("in-room");
  bool joined = false;
  for (const auto& line : zorvane::test::read_lines(record)) {
    if (line.find("\\\"type\\\":\\\"join\\\"") != std::string::npos && line.find("equipe") != std::string::npos &&
        line.find("Ana") != std::string::npos) {
      joined = true;
    }
  }
  EXPECT_TRUE(joined);
  window->close();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : zorvane::test::read_lines(record))
      left = left || line.find("\\\"type\\\":\\\"leave\\\"") != std::string::npos;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(left);
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->room, "equipe");
}

// A stream published through the room server by a real transmitting peer is watched and drawn by the window:
// the screenshot shows the source's colours, its top half red and its bottom half blue.
TEST_F(WindowOnXvfb, AWatchedStreamIsDrawnInTheSourceColours) {
  gst_init(nullptr, nullptr);
  auto video = testing::record_rtp(
      "videotestsrc pattern=red num-buffers=90 ! video/x-raw,width=320,height=120,framerate=30/1 ! m.sink_0 "
      "videotestsrc pattern=blue num-buffers=90 ! video/x-raw,width=320,height=120,framerate=30/1 ! m.sink_1 "
      "compositor name=m sink_1::ypos=120 ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert",
      "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay "
      "config-interval=-1 pt=96");
  ASSERT_TRUE(video.has_value()) << video.error();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  testing::TestHost host({.port = server.port(), .room = "video", .video = std::move(*video)});
  ASSERT_TRUE(testing::wait_until([&] { return host.session().has_value(); }));
  const auto host_id = *host.session();

  open();
  auto& app = static_cast<App&>(window->app());
  app.settings.url = server.url();
  app.settings.room = "video";
  app.settings.nickname = "Ana";
  app.join_room();
  ASSERT_TRUE(pump(
      [&] {
        return app.last_copy && std::find(app.last_copy->streams.begin(), app.last_copy->streams.end(), host_id) !=
                                    app.last_copy->streams.end();
      },
      30s));
  ASSERT_TRUE(app.send_session_command(session::command::WatchMember{host_id, false}));
  // Drawn: the stream's texture exists and several pictures have gone into it.
  ASSERT_TRUE(pump(
      [&] {
        auto found = app.stream_videos.records().find(VideoKey::stream(host_id));
        return found != app.stream_videos.records().end() && found->second.last_counter > 10;
      },
      60s))
      << "host: " << host.failure();
  const auto* record = &app.stream_videos.records().at(VideoKey::stream(host_id));
  EXPECT_EQ(record->size, (renderer::Extent{320, 240}));
  EXPECT_FALSE(record->source.has_value());

  auto shot = screenshot("watched");
  ASSERT_TRUE(shot);
  const float ppp = window->context().pixels_per_point();
  const float w = static_cast<float>(shot->width) / ppp;
  const float h = static_cast<float>(shot->height) / ppp;
  // The tile: the 16:9 fit of the area right of the 324-point sidebar and above the bar, 16 points inside.
  const ImRect tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(w - 16, h - 112 - 16)));
  const ImVec2 size = room::fit_picture(tile.GetSize(), 320, 240);
  const float left = tile.Min.x + (tile.GetWidth() - size.x) / 2;
  const float top = tile.Min.y + (tile.GetHeight() - size.y) / 2;
  auto at = [&](float fx, float fy) {
    return pixel(*shot, static_cast<std::uint32_t>((left + size.x * fx) * ppp),
                 static_cast<std::uint32_t>((top + size.y * fy) * ppp));
  };
  auto near = [](std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((got >> shift) & 0xFF);
      const int b = static_cast<int>((want >> shift) & 0xFF);
      if (std::abs(a - b) > 48) return false;
    }
    return true;
  };
  // Toasts sit over the picture's lower right corner.
  for (float fx : {0.1f, 0.5f, 0.7f}) {
    EXPECT_PRED2(near, at(fx, 0.25f), 0xFF0000u) << std::hex << at(fx, 0.25f);
    EXPECT_PRED2(near, at(fx, 0.6f), 0x0000FFu) << std::hex << at(fx, 0.6f);
  }
  // What the X server shows, grabbed by GStreamer's X11 source at the window's place on the screen.
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  const auto [ox, oy] = xtest.origin(x11_window());
  auto screen = grab_screen();
  ASSERT_TRUE(screen) << "ximagesrc";
  zorvane::test::write_png((home / "screen.png").string(), screen->width, screen->height, screen->rgba);
  auto on_screen = [&](float fx, float fy) {
    return pixel(*screen, static_cast<std::uint32_t>(ox + static_cast<int>((left + size.x * fx) * ppp)),
                 static_cast<std::uint32_t>(oy + static_cast<int>((top + size.y * fy) * ppp)));
  };
  EXPECT_PRED2(near, on_screen(0.5f, 0.25f), 0xFF0000u) << std::hex << on_screen(0.5f, 0.25f);
  EXPECT_PRED2(near, on_screen(0.5f, 0.6f), 0x0000FFu) << std::hex << on_screen(0.5f, 0.6f);
  // Beside the pillarboxed picture the tile is black, and outside the tile the room's background remains.
  EXPECT_EQ(pixel(*shot, static_cast<std::uint32_t>((tile.Min.x + (left - tile.Min.x) / 2) * ppp),
                  static_cast<std::uint32_t>((top + size.y / 2) * ppp)),
            0x000000u);
  EXPECT_EQ(pixel(*shot, static_cast<std::uint32_t>((324 + 8) * ppp), static_cast<std::uint32_t>((h / 2) * ppp)),
            0x101214u);

  // Unwatching drops the texture in the frame that no longer has the view.
  const auto id = record->texture_id;
  ASSERT_TRUE(app.send_session_command(session::command::UnwatchMember{host_id}));
  ASSERT_TRUE(pump([&] { return app.stream_videos.records().empty(); }, 30s));
  auto state = app.stream_videos.render_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->renderer->read()->texture(id), nullptr);
}

// The room screen from hand-built state: two members, the other one transmitting and watched. The picture is
// four coloured quadrants; a click on the row's watch button by XTEST stops watching.
TEST_F(WindowOnXvfb, TheRoomScreenListsTheMembersAndShowsTheWatchedPicture) {
  open([&](AppOptions& options) { stand_in_session(options); });
  ASSERT_TRUE(state);
  const std::array<std::uint32_t, 4> quadrants = {0xE53935, 0x43A047, 0x1E88E5, 0xFDD835};
  auto view = test_room::playing(9, test_room::picture(1280, 720, [&](std::uint32_t x, std::uint32_t y) {
                                   return quadrants[(y >= 720 / 2 ? 2 : 0) + (x >= 1280 / 2 ? 1 : 0)];
                                 }));
  view.received_fps = 30;
  view.codec = "H264";
  view.rtt_ms = 42.0f;
  state->modify([&](session::SharedSessionState& s) {
    test_room::watching(s, {test_room::member(5, "Ana"), test_room::member(9, "Bruno")}, view);
    s.remote_control = true;
  });
  auto& app = static_cast<App&>(window->app());
  ASSERT_TRUE(pump([&] {
    return window->context().access.last().find(ControlRole::Button, "Parar de assistir") != nullptr &&
           !app.stream_videos.records().empty();
  }));
  EXPECT_NE(window->context().access.last().find(ControlRole::Button, "Ana (você)"), nullptr);
  EXPECT_NE(window->context().access.last().find(ControlRole::Button, "Bruno"), nullptr);

  auto shot = screenshot("room");
  ASSERT_TRUE(shot);
  const float ppp = window->context().pixels_per_point();
  // The watch area: right of the 324-point sidebar panel, above the 112-point bar, 16 points inside.
  const float w = static_cast<float>(shot->width) / ppp;
  const float h = static_cast<float>(shot->height) / ppp;
  const ImRect tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(w - 16, h - 112 - 16)));
  const ImVec2 size = tile.GetSize();
  const float left = tile.Min.x;
  const float top = tile.Min.y;
  auto at = [&](float fx, float fy) {
    return pixel(*shot, static_cast<std::uint32_t>((left + size.x * fx) * ppp),
                 static_cast<std::uint32_t>((top + size.y * fy) * ppp));
  };
  auto near = [](std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0}) {
      if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 24)
        return false;
    }
    return true;
  };
  EXPECT_PRED2(near, at(0.25f, 0.25f), 0xE53935u) << std::hex << at(0.25f, 0.25f);
  EXPECT_PRED2(near, at(0.75f, 0.25f), 0x43A047u) << std::hex << at(0.75f, 0.25f);
  EXPECT_PRED2(near, at(0.25f, 0.6f), 0x1E88E5u) << std::hex << at(0.25f, 0.6f);
  // The sidebar card's fill between the rows and the footer, dark theme.
  EXPECT_EQ(pixel(*shot, static_cast<std::uint32_t>(150 * ppp), static_cast<std::uint32_t>((h - 112 - 12 - 60) * ppp)),
            theme::Palette::DARK.resolve(0x141822).hex());
  // What the X server shows.
  auto screen = grab_screen();
  ASSERT_TRUE(screen) << "ximagesrc";
  zorvane::test::write_png((home / "room-screen.png").string(), screen->width, screen->height, screen->rgba);

  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  while (commands.try_receive()) {
  }
  click(xtest, ControlRole::Button, "Parar de assistir");
  bool unwatched = false;
  ASSERT_TRUE(pump([&] {
    while (auto c = commands.try_receive())
      if (const auto* u = std::get_if<session::command::UnwatchMember>(&*c)) unwatched = unwatched || u->member == 9;
    return unwatched;
  }));
}

}  // namespace
}  // namespace zorvane::ui

namespace zorvane::ui {
namespace {

bool record_has(const std::string& record, std::initializer_list<std::string_view> parts) {
  for (const auto& line : zorvane::test::read_lines(record)) {
    bool all = true;
    for (auto p : parts)
      all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

template <class P>
bool wait_until(P pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An application that only shows its window on the first frame and asks for nothing after it.
class ShowOnly final : public framework::AppInterface {
 public:
  void update(framework::Context& ctx) override {
    if (first_) ctx.send_viewport_command(framework::viewport::Visible{true});
    first_ = false;
  }
  bool persist_memory() const override { return false; }

 private:
  bool first_ = true;
};

// The first pictures of a window just mapped can be lost on a busy X server; the framework draws the shown window
// again on its own, about a second later, without any input or request of the application.
TEST_F(WindowOnXvfb, AShownWindowIsDrawnAgainWithoutInput) {
  framework::NativeOptions options;
  auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
  create.adapter_selector = main::choose_gpu_adapter;
  create.device_descriptor = main::gpu_device_descriptor;
  options.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
  options.storage_dir = home / "data/zorvane-app";
  auto opened = framework::NativeWindow::open(std::move(options),
                                              [](framework::CreationContext&) { return std::make_unique<ShowOnly>(); });
  ASSERT_TRUE(opened.has_value()) << opened.error();
  window = std::move(*opened);
  ASSERT_TRUE(pump([&] { return window->context().viewport.visible && window->frames_drawn() >= 2; }));
  // Wait for a frame that comes after a quiet spell: the shown window's own redraw, not the burst of frames that
  // the mapping's events cause.
  auto drawn = window->frames_drawn();
  auto last = std::chrono::steady_clock::now();
  bool after_quiet = false;
  ASSERT_TRUE(pump(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (window->frames_drawn() != drawn) {
          drawn = window->frames_drawn();
          after_quiet = now - last >= 400ms;
          last = now;
        }
        return after_quiet;
      },
      30s))
      << "no frame after the first ones";
}

TEST_F(WindowOnXvfb, TheProgramJoinsByAForwardedLinkAndExitsOnClose) {
  const std::string record = (home / "record.jsonl").string();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  zorvane::test::ChildProcess program({ZORVANE_APP_PATH});
  XView x;
  std::optional<xcb_window_t> w;
  ASSERT_TRUE(wait_until([&] { return (w = x.find("zorvane-app")).has_value(); }, 30s));
  // The window carries the program's own 256 × 256 icon.
  EXPECT_EQ(x.icon_size(*w), (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{256u, 256u}}));
  const std::string link = "zorvane://join?server=" + server.url() + "&room=sala";
  EXPECT_EQ(zorvane::test::ChildProcess({ZORVANE_APP_PATH, link}).wait(), 0);
  EXPECT_TRUE(wait_until([&] { return record_has(record, {"\\\"type\\\":\\\"join\\\"", "sala"}); }, 30s));
  x.request_close(*w);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(record_has(record, {"\\\"type\\\":\\\"leave\\\""}));
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->room, "sala");
  EXPECT_EQ(saved->url, server.url());
}

// The opens of app.ron that the inotify descriptor `watch` has queued, read without waiting.
std::size_t opens_of_storage(int watch) {
  std::size_t n = 0;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t got = ::read(watch, buf, sizeof buf);
    if (got <= 0) return n;
    for (ssize_t at = 0; at < got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if ((ev->mask & IN_OPEN) != 0 && ev->len > 0 && std::string_view(ev->name) == "app.ron") ++n;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

// The program reads app.ron once before its window is up: the link registration, the presentation choices and the
// window's own entries all come from that one read.
TEST_F(WindowOnXvfb, TheProgramReadsItsPreferencesOnceAtStart) {
  const fs::path dir = home / "data/zorvane-app";
  settings::Settings stored;
  stored.nickname = "Ana";
  ASSERT_TRUE(settings::save_settings_file(dir, stored));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);
  zorvane::test::ChildProcess program({ZORVANE_APP_PATH});
  XView x;
  std::optional<xcb_window_t> w;
  ASSERT_TRUE(wait_until([&] { return (w = x.find("zorvane-app")).has_value(); }, 30s));
  // The reads at start all come before the window is made; the first save is 30 s after it.
  std::size_t opens = 0;
  EXPECT_TRUE(wait_until([&] { return (opens += opens_of_storage(watch)) >= 1; }, 30s));
  x.request_close(*w);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(opens, 1u) << "app.ron opened before the window closed";
  ::close(watch);
}

// The frames the server got on the connection that joined as `name`, oldest first.
std::vector<nlohmann::json> frames_of(const std::string& record, std::string_view name) {
  std::optional<std::uint64_t> connection;
  std::vector<nlohmann::json> out;
  for (const auto& line : zorvane::test::read_lines(record)) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    auto frame = nlohmann::json::parse(entry.value("frame", std::string()), nullptr, false);
    if (!frame.is_object()) continue;
    if (!connection && frame.value("type", "") == "join" && frame.value("name", "") == name)
      connection = entry.value("connection", std::uint64_t{0});
    if (connection && entry.value("connection", std::uint64_t{0}) == *connection) out.push_back(std::move(frame));
  }
  return out;
}

bool has_frame(const std::vector<nlohmann::json>& frames, std::string_view type) {
  return std::any_of(frames.begin(), frames.end(),
                     [&](const nlohmann::json& f) { return f.value("type", "") == type; });
}

// "Conexão direta (P2P)" as the program reads it from app.ron when a link opens its window: off, the join asks the
// server for its media relay only and offers no direct mesh.
TEST_F(WindowOnXvfb, TheProgramWithDirectConnectionsOffJoinsForTheRelayOnly) {
  const std::string record = (home / "record.jsonl").string();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  settings::Settings stored;
  stored.p2p_direct = false;
  stored.nickname = "Ana";
  ASSERT_TRUE(settings::save_settings_file(home / "data/zorvane-app", stored));
  zorvane::test::ChildProcess program({ZORVANE_APP_PATH});
  XView x;
  std::optional<xcb_window_t> w;
  ASSERT_TRUE(wait_until([&] { return (w = x.find("zorvane-app")).has_value(); }, 30s));
  const std::string link = "zorvane://join?server=" + server.url() + "&room=sala";
  EXPECT_EQ(zorvane::test::ChildProcess({ZORVANE_APP_PATH, link}).wait(), 0);
  // The last of the switches the program turns on after `joined`.
  std::vector<nlohmann::json> frames;
  EXPECT_TRUE(wait_until(
      [&] {
        frames = frames_of(record, stored.nickname);
        return has_frame(frames, "enable_room_updates");
      },
      30s));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().value("type", ""), "join");
  EXPECT_EQ(frames.front().value("route", ""), "sfu");
  EXPECT_FALSE(has_frame(frames, "enable_direct_mesh"));
  x.request_close(*w);
  EXPECT_EQ(program.wait(), 0);
}

// The window's own session watching a host that only takes direct routes: with "Conexão direta (P2P)" on the
// direct route carries the pictures; off, the join asks for the relay only and no direct route is ever answered.
struct DirectRow {
  const char* name;
  bool p2p_direct;
  friend void PrintTo(const DirectRow& row, std::ostream* os) { *os << row.name; }
};

class WindowDirectRoutes : public WindowOnXvfb, public ::testing::WithParamInterface<DirectRow> {};

TEST_P(WindowDirectRoutes, ThePreferenceDecidesTheRoute) {
  const auto& row = GetParam();
  gst_init(nullptr, nullptr);
  auto video =
      testing::record_rtp("videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1",
                          "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline "
                          "! rtph264pay name=pay config-interval=-1 pt=96");
  ASSERT_TRUE(video.has_value()) << video.error();
  const std::string record = (home / "record.jsonl").string();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  const std::string room = std::string("rota-") + row.name;
  testing::TestHost host({.port = server.port(), .room = room, .video = std::move(*video)});
  ASSERT_TRUE(testing::wait_until([&] { return host.session().has_value(); }));
  const auto host_id = *host.session();

  open();
  auto& app = static_cast<App&>(window->app());
  app.settings.url = server.url();
  app.settings.room = room;
  app.settings.nickname = "Ana";
  // Switched in the preferences before joining: the frames that follow hand it to the session.
  app.settings.p2p_direct = row.p2p_direct;
  const auto drawn = window->frames_drawn();
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] { return window->frames_drawn() >= drawn + 2; }));
  app.join_room();
  ASSERT_TRUE(pump(
      [&] {
        return app.last_copy && std::find(app.last_copy->streams.begin(), app.last_copy->streams.end(), host_id) !=
                                    app.last_copy->streams.end();
      },
      30s));
  ASSERT_TRUE(app.send_session_command(session::command::WatchMember{host_id, false}));
  std::vector<nlohmann::json> frames;
  if (row.p2p_direct) {
    ASSERT_TRUE(pump(
        [&] {
          auto found = app.stream_videos.records().find(VideoKey::stream(host_id));
          return found != app.stream_videos.records().end() && found->second.last_counter > 5;
        },
        60s))
        << "host: " << host.failure();
    frames = frames_of(record, "Ana");
    EXPECT_TRUE(has_frame(frames, "p2p_answer"));
    ASSERT_TRUE(app.last_copy && !app.last_copy->member_views.empty());
    EXPECT_EQ(app.last_copy->member_views.front().route_kind, std::optional<std::string_view>("p2p"));
  } else {
    // The relay's route: the window offers to the server, since the host takes no relay the pictures never come.
    ASSERT_TRUE(pump(
        [&] {
          frames = frames_of(record, "Ana");
          return has_frame(frames, "offer");
        },
        30s));
    EXPECT_FALSE(has_frame(frames, "p2p_answer"));
    EXPECT_FALSE(host.connected()) << "no direct route reached the host";
  }
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().value("route", ""), row.p2p_direct ? "auto" : "sfu");
  EXPECT_EQ(has_frame(frames, "enable_direct_mesh"), row.p2p_direct);
  EXPECT_TRUE(has_frame(frames, "enable_room_updates"));
}

INSTANTIATE_TEST_SUITE_P(Preference, WindowDirectRoutes,
                         ::testing::Values(DirectRow{"on", true}, DirectRow{"off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The preferences window over its dimming overlay, read back from the GPU.
TEST_F(WindowOnXvfb, PreferencesWindowOverItsOverlay) {
  open();
  auto before = screenshot("before-preferences");
  ASSERT_TRUE(before);
  auto& app = dynamic_cast<App&>(window->app());
  app.prefs_window.open = true;
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] {
    return window->context().access.last().find(ControlRole::Window, "Preferências") != nullptr;
  }));
  auto shot = screenshot("preferences");
  ASSERT_TRUE(shot);
  const auto* win = window->context().access.last().find(ControlRole::Window, "Preferências");
  ASSERT_NE(win, nullptr);
  const float ppp = window->context().pixels_per_point();
  auto at = [&](float x, float y) {
    return pixel(*shot, static_cast<std::uint32_t>(x * ppp), static_cast<std::uint32_t>(y * ppp));
  };
  // The window's own background inside; outside it the screen is darker than before the overlay.
  EXPECT_EQ(at((win->min.x + win->max.x) / 2, win->min.y + 8), theme::Palette::DARK.background.hex());
  const auto dimmed = at(4, 4);
  const auto plain = pixel(*before, static_cast<std::uint32_t>(4 * ppp), static_cast<std::uint32_t>(4 * ppp));
  for (int shift : {16, 8, 0})
    EXPECT_LE(dimmed >> shift & 0xFF, plain >> shift & 0xFF) << shift;
  EXPECT_NE(dimmed, plain);
  // The header, the navigation and the first page are drawn.
  const auto& frame = window->context().access.last();
  EXPECT_NE(frame.find(ControlRole::Button, "Fechar"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Selectable, "Avançado"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Label, "Servidor padrão"), nullptr);
}

}  // namespace
}  // namespace zorvane::ui

// The transmit dialog on the real window: drawn over the room in its own colour, and its start button clicked by
// XTEST makes the session transmit the listed monitor.
namespace zorvane::ui {
namespace {

TEST_F(WindowOnXvfb, TheTransmitDialogStartsATransmission) {
  gst_init(nullptr, nullptr);
  // This machine has no H.264 encoder of its own: a stand-in hardware one that works.
  ASSERT_TRUE(zorvane::test::install_fake_encoder("nvh264enc", zorvane::test::FakeEncoder::Works));
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  open();
  auto& app = static_cast<App&>(window->app());
  app.settings.url = server.url();
  app.settings.room = "palco";
  app.settings.nickname = "Bia";
  app.join_room();
  ASSERT_TRUE(pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::InRoom; }, 40s));
  app.transmit_window.open = true;
  ASSERT_TRUE(pump(
      [&] {
        const auto* start = window->context().access.last().find(ControlRole::Button, "Iniciar Transmissão");
        return start != nullptr && start->description.enabled;
      },
      40s))
      << zorvane::test::access_dump(window->context().access.last());
  auto shot = screenshot("transmit-dialog");
  ASSERT_TRUE(shot);
  const float ppp = window->context().pixels_per_point();
  // The modal is 560 points wide, centred; inside its 16-point margin only its own fill shows.
  const auto left = static_cast<std::uint32_t>((static_cast<float>(shot->width) / ppp / 2 - 280 + 6) * ppp);
  const auto mid = shot->height / 2;
  EXPECT_EQ(pixel(*shot, left, mid), 0x191B1Fu);
  EXPECT_NE(window->context().access.last().find(ControlRole::ComboBox, "Original"), nullptr);
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  click(xtest, ControlRole::Button, "Iniciar Transmissão");
  EXPECT_TRUE(pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::Live; }, 90s))
      << "the session transmits the chosen monitor";
  EXPECT_TRUE(pump([&] { return !app.transmit_window.open; })) << "the dialog closes once the session started";
  screenshot("transmitting");
}

}  // namespace
}  // namespace zorvane::ui
