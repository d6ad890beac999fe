// The room screens in the real window on Xvfb (llvmpipe), read back as pixels: the own transmission's preview
// shows its picture, the host panel casts a shadow, and the full-screen display names the delay the viewer feels.
// With real sessions on the local room server: a host nobody watches yet shows its capture and is live, its notices
// read as the user's, and a watching window counts the pictures it puts on screen.
// Each test leaves a screenshot in its folder.
#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/room/toolbar.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/ui/room_states.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace cmd = session::command;

struct Rgb {
  int r, g, b;
};

Rgb rgb_at(const renderer::capture::CapturedImage& image, float x, float y) {
  const auto px = static_cast<std::uint32_t>(x);
  const auto py = static_cast<std::uint32_t>(y);
  const auto* p = image.rgba.data() + (static_cast<std::size_t>(py) * image.width + px) * 4;
  return {p[0], p[1], p[2]};
}

int luminance(Rgb c) {
  return (c.r * 299 + c.g * 587 + c.b * 114) / 1000;
}

using test_room::member;

class ScreensOnXvfb : public XvfbWindowTest {
 protected:
  ScreensOnXvfb() : XvfbWindowTest("screens") {}
  void open_light() {
    XvfbWindowTest::open([&](AppOptions& app) { stand_in_session(app); });
    ASSERT_TRUE(state);
    app().settings.theme = settings::ThemeMode::Light;
  }
  App& app() { return static_cast<App&>(window->app()); }
  ImVec2 display() const { return ImGui::GetIO().DisplaySize; }
  float ppp() { return window->context().pixels_per_point(); }
  // Screenshots of the next frames until one satisfies `pred` (the picture has reached the screen), else the last.
  template <class P>
  std::shared_ptr<const renderer::capture::CapturedImage> screenshot_when(const std::string& name, P pred) {
    std::shared_ptr<const renderer::capture::CapturedImage> shot;
    pump([&] {
      shot = screenshot(name);
      return shot != nullptr && pred(*shot);
    });
    return shot;
  }
  // Frames until the accessibility record holds the control.
  bool shown(ControlRole role, std::string_view label) {
    window->context().repaint->request();
    return pump([&] { return find(role, label) != nullptr; });
  }
};

// An RGBA picture in two colours, left half and right half, as the camera preview branch hands it over.
decode::DecodedFrame halves(std::uint32_t width, std::uint32_t height, Rgb left_colour = {230, 20, 20},
                            Rgb right_colour = {20, 20, 230}) {
  const auto hex = [](Rgb c) { return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b); };
  return test_room::picture(width, height, [&](std::uint32_t x, std::uint32_t) {
    return x < width / 2 ? hex(left_colour) : hex(right_colour);
  });
}

TEST_F(ScreensOnXvfb, TheOwnPreviewShowsThePicture) {
  open_light();
  auto slot = std::make_shared<decode::FrameSlot>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(1);
  slot->put(halves(320, 180));
  state->modify([&](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::Live;
    s.own_session = 5;
    s.members = {member(5, "Ana"), member(9, "Bruno")};
    s.live.emplace();
    s.live->fps = 30;
    s.live->height = 1080;
    s.live_preview.emplace(slot, counter);
  });
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] { return app().last_copy && app().last_copy->live_preview.has_value(); }));
  // The box: 240 × 135 points at the watch area's bottom-right corner, 12 points in.
  const ImVec2 corner(display().x - 16, display().y - 112 - 16);
  const ImVec2 box_min(corner.x - 252, corner.y - 147);
  const float s = ppp();
  auto shot = screenshot_when("own-preview", [&](const renderer::capture::CapturedImage& image) {
    return rgb_at(image, (box_min.x + 60) * s, (box_min.y + 90) * s).r > 180;
  });
  ASSERT_TRUE(shot);
  const Rgb left = rgb_at(*shot, (box_min.x + 60) * s, (box_min.y + 90) * s);
  const Rgb right = rgb_at(*shot, (box_min.x + 180) * s, (box_min.y + 90) * s);
  EXPECT_GT(left.r, 180) << left.r << "," << left.g << "," << left.b;
  EXPECT_LT(left.b, 80);
  EXPECT_GT(right.b, 180) << right.r << "," << right.g << "," << right.b;
  EXPECT_LT(right.r, 80);

  // A newer picture replaces it.
  slot->put(halves(320, 180, {20, 220, 20}, {20, 220, 20}));
  counter->fetch_add(1);
  window->context().repaint->request();
  auto green = screenshot_when("own-preview-next", [&](const renderer::capture::CapturedImage& image) {
    return rgb_at(image, (box_min.x + 60) * s, (box_min.y + 90) * s).g > 180;
  });
  ASSERT_TRUE(green);
  const Rgb after = rgb_at(*green, (box_min.x + 60) * s, (box_min.y + 90) * s);
  EXPECT_GT(after.g, 180) << after.r << "," << after.g << "," << after.b;
  EXPECT_LT(after.r, 80);
}

TEST_F(ScreensOnXvfb, TheHostPanelCastsAShadowOnTheLightBackground) {
  open_light();
  app().can_inject = [] { return true; };
  state->modify([&](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::Live;
    s.own_session = 5;
    s.remote_control = true;
    s.live.emplace();
    s.live->mode = 1;
    s.members = {member(5, "Ana"), member(7, "Caio"), member(8, "Dani")};
    s.watchers = {{5, {7, 8}}};
    s.control_players = {{{session::PlayerEntry{7, true, true, false}}, 5}};
  });
  app().host_panel.open = true;
  window->context().repaint->request();
  // Shown, and its size settled (it fits its content).
  ImVec2 last_size(0, 0);
  ASSERT_TRUE(pump([&] {
    const ImGuiWindow* panel = ImGui::FindWindowByName("host-panel");
    if (panel == nullptr || !panel->Active || panel->Size.y <= 100) return false;
    const bool settled = panel->Size.x == last_size.x && panel->Size.y == last_size.y;
    last_size = panel->Size;
    return settled;
  })) << zorvane::test::access_dump(window->context().access.last());
  const ImGuiWindow* panel = ImGui::FindWindowByName("host-panel");
  const ImVec2 at = panel->Pos;
  const ImVec2 size = panel->Size;
  auto shot = screenshot("host-panel");
  ASSERT_TRUE(shot);
  const float s = ppp();
  const float x = at.x + size.x - 60;
  const float bottom = at.y + size.y;
  ASSERT_LT((bottom + 60) * s, static_cast<float>(shot->height));
  const int near = luminance(rgb_at(*shot, x * s, (bottom + 6) * s));
  const int far = luminance(rgb_at(*shot, x * s, (bottom + 60) * s));
  EXPECT_LT(near + 8, far) << "just below the panel " << near << ", further down " << far;
  const int inside = luminance(rgb_at(*shot, x * s, (bottom - 20) * s));
  EXPECT_GT(inside, near) << "the panel itself is light";
}

TEST_F(ScreensOnXvfb, TheFullScreenDisplayShowsTheVideoDelay) {
  open_light();
  auto view = test_room::playing(9, halves(1280, 720));
  view.fps = 60;
  view.codec = "H264";
  view.rtt_ms = 17;
  latency_trace::LatencySummary summary;
  summary.stages.emplace_back("captura → textura", latency_trace::StageLatency{41.6f, 60, 30});
  summary.frames = 30;
  view.latency = summary;
  state->modify([&](session::SharedSessionState& s) {
    test_room::watching(s, {member(5, "Ana"), member(9, "Bruno")}, view);
  });
  app().focused_member = 9;
  app().fullscreen = true;
  Xtest xtest;
  ASSERT_TRUE(wait_placed(xtest));
  const auto [ox, oy] = xtest.origin(x11_window());
  const float s = ppp();
  xtest.move(ox + static_cast<int>(600 * s), oy + static_cast<int>(300 * s));
  ASSERT_TRUE(pump([&] { return std::abs(ImGui::GetIO().MousePos.x - 600) < 2; }));
  xtest.move(ox + static_cast<int>(640 * s), oy + static_cast<int>(320 * s));
  ASSERT_TRUE(shown(ControlRole::Button, "vídeo 42 ms")) << zorvane::test::access_dump(window->context().access.last());
  auto shot = screenshot("fullscreen-hud");
  ASSERT_TRUE(shot);
  EXPECT_EQ(find(ControlRole::Button, "rede 17 ms"), nullptr);
}

// --- Real sessions ---

class RoomOnXvfb : public ScreensOnXvfb {
 protected:
  bool join(const zorvane::test::RoomServerProcess& server, const std::string& room, const std::string& name) {
    app().settings.url = server.url();
    app().settings.room = room;
    app().settings.nickname = name;
    app().join_room();
    return pump([&] { return app().last_copy && app().last_copy->phase == session::SessionPhase::InRoom; }, 60s);
  }
  std::string notices() { return app().last_copy ? zorvane::testing::notices_of(*app().last_copy) : std::string(); }
  std::string dump() { return zorvane::test::access_dump(window->context().access.last()); }
};

// The window transmits before anybody watches: live at once with its capture's size and rate in its own row; the
// member already in the room reads its name in the start notice; the grant of control to that member, a change
// the session makes itself, reads as one, and a transmission without sound names none.
TEST_F(RoomOnXvfb, AHostNobodyWatchesIsLiveAndItsNoticesReadAsTheUsers) {
  gst_init(nullptr, nullptr);
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  zorvane::testing::SessionMember viewer;
  ASSERT_TRUE(viewer.join(server, "palco", "Bia"));
  const auto viewer_id = viewer.state().own_session.value_or(0);

  XvfbWindowTest::open();
  ASSERT_TRUE(join(server, "palco", "Ana"));
  const auto host_id = app().last_copy->own_session.value_or(0);
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  ASSERT_TRUE(app().send_session_command(cmd::StartLive{sources.front(), preset, std::nullopt}));
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "AO VIVO") != nullptr; }, 60s))
      << "the pill still says " << (find(ControlRole::Label, "INICIANDO") ? "INICIANDO" : "?") << "\n"
      << notices();
  ASSERT_TRUE(pump(
      [&] {
        const auto& c = *app().last_copy;
        return c.live && c.live->height > 0;
      },
      60s))
      << notices();
  const auto& copy = *app().last_copy;
  for (const auto& w : copy.watchers)
    EXPECT_TRUE(w.stream != host_id || w.sessions.empty()) << "nobody watches yet";
  const protocol::Member* own = nullptr;
  for (const auto& m : copy.members)
    if (m.session == host_id) own = &m;
  ASSERT_NE(own, nullptr);
  const std::string details = room::member_row_for(copy, *own, true, true).details;
  EXPECT_TRUE(std::regex_match(details, std::regex("[0-9]+p30 · .+"))) << details;
  screenshot("host-nobody-watches");

  EXPECT_TRUE(viewer.wait_notice("Ana começou a transmitir")) << zorvane::testing::notices_of(viewer.state());
  EXPECT_EQ(zorvane::testing::SessionMember::count_notices(viewer.state(), fmt::format("membro {}", host_id)), 0u);
  EXPECT_NE(notices().find("transmitindo H.264 com x264enc (software)\n"), std::string::npos) << notices();
  EXPECT_EQ(notices().find("e áudio Opus"), std::string::npos) << notices();

  // Watched and controlled: the grant hides the pointer, a change of the capture the session makes itself.
  ASSERT_TRUE(viewer.watch(host_id));
  ASSERT_TRUE(viewer.wait_for(zorvane::testing::decoded_at_least(1), 90s))
      << zorvane::testing::notices_of(viewer.state());
  ASSERT_TRUE(viewer.send(cmd::RequestControl{host_id, false}));
  ASSERT_TRUE(pump(
      [&] {
        const auto& r = app().last_copy->control_requests;
        return std::any_of(r.begin(), r.end(), [&](const auto& e) { return e.session == viewer_id; });
      },
      60s));
  ASSERT_TRUE(app().send_session_command(cmd::GrantControl{viewer_id, {true, true, true}}));
  ASSERT_TRUE(pump([&] { return notices().find("transmissão alterada:") != std::string::npos; }, 60s)) << notices();
  EXPECT_EQ(notices().find("18446744073709551615"), std::string::npos) << notices();
  EXPECT_TRUE(std::regex_search(notices(), std::regex("transmissão alterada: revisão [0-9]+\n"))) << notices();
  bool toasted = false;
  for (const auto& t : app().toasts)
    toasted = toasted || t.text.starts_with("transmissão alterada: revisão ");
  EXPECT_TRUE(toasted);
}

// The window watches a real transmission: the pictures it puts on screen are counted, so the figures of the
// quick telemetry and the diagnostics are not 0 while the picture moves.
TEST_F(RoomOnXvfb, AWatchingWindowCountsThePicturesItShows) {
  gst_init(nullptr, nullptr);
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  zorvane::testing::SessionMember host;
  ASSERT_TRUE(host.join(server, "cinema", "Bia"));
  const auto host_id = host.state().own_session.value_or(0);
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  ASSERT_TRUE(host.send(cmd::StartLive{sources.front(), preset, std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const session::SharedSessionState& s) {
    return s.phase == session::SessionPhase::Live;
  })) << zorvane::testing::notices_of(host.state());

  XvfbWindowTest::open();
  ASSERT_TRUE(join(server, "cinema", "Ana"));
  ASSERT_TRUE(pump(
      [&] {
        const auto& st = app().last_copy->streams;
        return std::find(st.begin(), st.end(), host_id) != st.end();
      },
      60s));
  ASSERT_TRUE(app().send_session_command(cmd::WatchMember{host_id, false}));
  auto view = [&]() -> const session::MemberView* {
    for (const auto& v : app().last_copy->member_views)
      if (v.member == host_id) return &v;
    return nullptr;
  };
  ASSERT_TRUE(pump(
      [&] {
        const auto* v = view();
        return v != nullptr && v->decoded_frames && v->decoded_frames->load() > 10;
      },
      90s))
      << notices();
  // The desktop is still, so the host sends few new pictures: the window repaints each one it gets.
  EXPECT_TRUE(pump(
      [&] {
        const auto* v = view();
        return v != nullptr && v->shown_fps > 0;
      },
      30s))
      << "shown " << (view() ? view()->shown_fps : -1) << "\n"
      << notices();
  screenshot("watching");
}

}  // namespace
}  // namespace zorvane::ui
