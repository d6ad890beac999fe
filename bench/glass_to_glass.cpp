// Glass to glass: from a change painted on the host's screen to the viewer's screen showing it. The host is
// `zorvane-app --publish` transmitting an Xvfb screen of 1280×720 at 60 fps with software H.264 in the
// remote-control mode; on that screen a window of this bench covers everything and is painted one colour of a
// palette at a time. The viewer is the program's real window on an X server of its own, opened by this binary
// started again with "--viewer" (one process holds one SDL video subsystem) and stepped as the program's own loop
// steps it; the bench reads a square of the viewer's X screen under the picture until it has the colour. Both
// sides stamp with the same monotonic clock of this machine.
//
// With the argument "leitura" the viewer instead asks the renderer for a read-back of every frame it presents and
// says when the picture's colour changes. That read-back keeps the window drawing every frame and draws each one
// twice (into the captured texture, then onto the surface), which under llvmpipe doubles what a frame costs: the
// figure is then the bench's as much as the program's.
//
// The viewer receives as a user who drives the host does: with the reception preference "Baixa latência", which
// the remote-control stream announces, so the watch has no jitter buffer. With the argument "padrao" it keeps the
// default preference instead ("Padrão": jitter buffer and a clocked frame sink), to show what that mode costs.
//
// Each paint waits for the viewer to show the previous colour, then a little longer by a step that does not repeat
// with the capture's period, so the paints fall on every phase of the host's capture. Prints p50 and p95 of the
// paint-to-shown time against the goal of one frame at 60 Hz, and where each marker's time went: both programs
// trace their frames ("frame_tx", "frame_rx" in their telemetry), joined by the capture time the host stated. The
// logs and telemetry stay in the temporary folder with G2G_KEEP set.
#include <fmt/format.h>
#include <gst/gst.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/diag/telemetry_log.hpp"
#include "app/ui/screens.hpp"
#include "bench/bench_stats.hpp"
#include "bench/latency_split.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xvfb_window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zorvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kRoom = "vidro";
constexpr std::uint32_t kHostWidth = 1280;
constexpr std::uint32_t kHostHeight = 720;
constexpr std::uint32_t kViewerWidth = 1600;
constexpr std::uint32_t kViewerHeight = 900;
constexpr int kMarkers = 150;
// Far apart in every channel, so the encoder's and the scaler's rounding cannot move one onto another.
constexpr std::uint32_t kPalette[] = {0xE02020, 0x20C020, 0x2040E0, 0xE0E020, 0x20E0E0, 0xE020E0};
constexpr std::size_t kColours = std::size(kPalette);

std::int64_t mono_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The reception preference the viewer watches with.
enum class Reception { LowLatency, Default };

// How the bench sees that the viewer presented a colour: the renderer's read-back of every presented frame, or a
// read of the viewer's X screen under the picture, which leaves the window to draw only when it has something new,
// as it does for a user.
enum class Seen { ReadBack, Screen };

// The mean 0xRRGGBB of `n` × `n` pixels of the root window of `c` around (`x`, `y`); none when the read fails.
std::optional<std::uint32_t> screen_colour(xcb_connection_t* c, int x, int y, int n) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* reply =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x - n / 2),
                                        static_cast<std::int16_t>(y - n / 2), static_cast<std::uint16_t>(n),
                                        static_cast<std::uint16_t>(n), ~0U),
                          nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::uint32_t> mean;
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply));
  if (length >= static_cast<std::size_t>(n * n) * 4) {
    const auto* p = xcb_get_image_data(reply);
    std::uint32_t sum[3] = {0, 0, 0};
    for (int i = 0; i < n * n; ++i) {
      // 32-bit pixels, blue first.
      for (int ch = 0; ch < 3; ++ch)
        sum[ch] += p[i * 4 + 2 - ch];
    }
    const auto count = static_cast<std::uint32_t>(n * n);
    mean = (sum[0] / count) << 16 | (sum[1] / count) << 8 | (sum[2] / count);
  }
  std::free(reply);
  return mean;
}

// The palette entry nearest to `rgb`, when it is near enough to be that colour at all.
std::optional<std::size_t> palette_index(std::uint32_t rgb) {
  std::optional<std::size_t> best;
  int best_distance = 90;
  for (std::size_t i = 0; i < kColours; ++i) {
    int d = 0;
    for (int shift : {16, 8, 0})
      d += std::abs(static_cast<int>((rgb >> shift) & 0xFF) - static_cast<int>((kPalette[i] >> shift) & 0xFF));
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// ---- the viewer: this binary again, with its own X server and the program's window ----

volatile std::sig_atomic_t g_stop = 0;

// The tile of the only watched stream: the 16:9 fit of the area right of the 324-point sidebar and above the
// 112-point bar, 16 points inside, in a window of `w` × `h` points.
ImRect single_tile(float w, float h) {
  return ui::room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(w - 16, h - 112 - 16)));
}

// The mean colour of a square of the picture a quarter in from its top left corner, clear of the controls the
// tile draws in its middle and the notices at its right.
std::uint32_t middle_colour(const renderer::capture::CapturedImage& image, ImRect tile, float ppp) {
  const auto cx = static_cast<std::uint32_t>((tile.Min.x + tile.GetWidth() / 4) * ppp);
  const auto cy = static_cast<std::uint32_t>((tile.Min.y + tile.GetHeight() / 4) * ppp);
  std::uint32_t sum[3] = {0, 0, 0};
  std::uint32_t n = 0;
  for (std::uint32_t y = cy - 8; y < cy + 8 && y < image.height; ++y) {
    for (std::uint32_t x = cx - 8; x < cx + 8 && x < image.width; ++x) {
      const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      for (int c = 0; c < 3; ++c)
        sum[c] += p[c];
      ++n;
    }
  }
  if (n == 0) return 0;
  return (sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n);
}

int run_viewer(const std::string& url, const fs::path& dir, Reception reception, Seen seen_by) {
  auto fail = [](const std::string& why) {
    fmt::print("viewer: {}\n", why);
    std::fflush(stdout);
    return 1;
  };
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  ui::test_window::use_private_home(dir / "viewer");
  ::setenv("XDG_STATE_HOME", (dir / "viewer" / "state").c_str(), 1);
  // The window's frames go to the telemetry as the program writes them with the latency trace on.
  latency_trace::init_from_env();
  telemetry_log::start();
  test::XvfbDesktop desktop(kViewerWidth, kViewerHeight, {{"V1", {0, 0, kViewerWidth, kViewerHeight}}}, true);
  if (!desktop.ready()) return fail("Xvfb did not start");
  ui::test_window::Window w(dir / "viewer");
  if (!w.open()) return fail("the window did not open: " + w.error());
  auto& app = w.app();
  ui::Xtest xtest;
  if (!xtest.ok()) return fail("no XTEST");
  app.settings.url = url;
  app.settings.room = kRoom;
  app.settings.low_latency_watch = reception == Reception::LowLatency;
  app.join_room();
  if (!w.pump([&] { return w.access().find(ui::ControlRole::Button, "Assistir") != nullptr; }, 90s))
    return fail("no \"Assistir\" on the host's row");
  if (!app.last_copy || app.last_copy->streams.empty()) return fail("no stream listed");
  const auto host = app.last_copy->streams.front();
  w.click(xtest, ui::ControlRole::Button, "Assistir");
  if (!w.pump(
          [&] {
            auto found = app.stream_videos.records().find(ui::VideoKey::stream(host));
            return found != app.stream_videos.records().end() && found->second.last_counter > 30;
          },
          90s))
    return fail("the watched stream drew no pictures");
  const auto& views = app.last_copy->member_views;
  const auto view = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.member == host; });
  if (view == views.end()) return fail("no view of the watched stream");
  if (view->low_latency != (reception == Reception::LowLatency))
    return fail(fmt::format("the watch runs with low_latency={}", view->low_latency));
  fmt::print("watching {}\n", view->low_latency ? "controle remoto (sem jitter buffer)" : "com jitter buffer");
  auto first = w.screenshot("viewer-watching");
  if (!first) return fail("no read-back");
  const float ppp = w.ppp();
  const ImRect tile = single_tile(static_cast<float>(first->width) / ppp, static_cast<float>(first->height) / ppp);
  // Away from the picture, so no hover state draws over it.
  xtest.move(1, static_cast<int>(kViewerHeight) - 2);
  const auto [sx, sy] = w.on_screen(xtest, ImVec2(tile.Min.x + tile.GetWidth() / 4, tile.Min.y + tile.GetHeight() / 4));
  fmt::print("screen {} {} {}\n", std::getenv("DISPLAY"), sx, sy);
  fmt::print("ready\n");
  std::fflush(stdout);

  // The window runs as the program runs it; each presented frame carries a read-back request with its number,
  // and its present time is kept until its image comes back.
  auto& native = w.native();
  std::map<std::uint64_t, Clock::time_point> presented;
  std::optional<std::uint64_t> pending;
  std::uint64_t next = 0;
  std::optional<std::size_t> shown;
  // How long a step that drew took (the wait for the frame's turn, the frame and its present) and how far apart
  // the presents were.
  std::vector<double> step_ms;
  std::vector<double> interval_ms;
  std::optional<Clock::time_point> last_present;
  while (g_stop == 0) {
    if (seen_by == Seen::Screen) {
      // As the program's own loop steps it.
      const auto drawn = native.frames_drawn();
      const auto stepped = Clock::now();
      if (!native.step(1000ms)) break;
      if (native.frames_drawn() > drawn) {
        const auto now = Clock::now();
        if (last_present) {
          interval_ms.push_back(std::chrono::duration<double, std::milli>(now - *last_present).count());
          step_ms.push_back(std::chrono::duration<double, std::milli>(now - std::max(stepped, *last_present)).count());
        }
        last_present = now;
      }
      continue;
    }
    if (!pending) {
      native.context().screenshot_requests.push_back(std::any(next));
      pending = next++;
    }
    const auto drawn = native.frames_drawn();
    const auto stepped = Clock::now();
    if (!native.step(1000ms)) break;
    if (native.frames_drawn() > drawn) {
      const auto now = Clock::now();
      presented[*pending] = now;
      pending.reset();
      if (last_present) {
        step_ms.push_back(std::chrono::duration<double, std::milli>(now - stepped).count());
        interval_ms.push_back(std::chrono::duration<double, std::milli>(now - *last_present).count());
      }
      last_present = now;
    }
    for (auto& shot : native.take_screenshots()) {
      const auto* number = std::any_cast<std::uint64_t>(&shot.user_data);
      if (number == nullptr || !shot.image) continue;
      auto at = presented.find(*number);
      if (at == presented.end()) continue;
      const auto colour = palette_index(middle_colour(*shot.image, tile, ppp));
      if (colour && colour != shown) {
        shown = colour;
        fmt::print("seen {} {} {}\n", *colour, mono_ns(at->second), mono_ns(Clock::now()));
        std::fflush(stdout);
      }
      presented.erase(presented.begin(), std::next(at));
    }
  }
  fmt::print(
      "window {} frames: step that drew p50 {:.2f} ms p95 {:.2f} ms, present interval p50 {:.2f} ms p95 {:.2f} ms\n",
      step_ms.size(), bench::percentile(step_ms, 0.5), bench::percentile(step_ms, 0.95),
      bench::percentile(interval_ms, 0.5), bench::percentile(interval_ms, 0.95));
  std::fflush(stdout);
  w.close();
  return 0;
}

// ---- the host side: the marker window, the program's headless host, the room server ----

class Marker {
 public:
  Marker() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kHostWidth, kHostHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    xcb_map_window(c_, window_);
    sync();
    ok_ = true;
  }
  ~Marker() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }
  bool ok() const { return ok_; }

  struct Painted {
    // When the fill request left.
    Clock::time_point sent;
    // When a read of the screen first gave the colour back: the X server has it, so a capture from then on sees it.
    Clock::time_point shown;
  };

  // Fills the window with `rgb`.
  Painted paint(std::uint32_t rgb) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(kHostWidth), static_cast<std::uint16_t>(kHostHeight)};
    Painted painted;
    painted.sent = Clock::now();
    xcb_poly_fill_rectangle(c_, window_, gc_, 1, &all);
    xcb_flush(c_);
    for (int tries = 0; tries < 1000 && pixel() != rgb; ++tries) {
    }
    painted.shown = Clock::now();
    return painted;
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // The 0xRRGGBB of one pixel in the middle of the window as the X server holds it.
  std::uint32_t pixel() {
    auto* reply = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, kHostWidth / 2, kHostHeight / 2, 1, 1, ~0U), nullptr);
    if (reply == nullptr) return ~0U;
    std::uint32_t rgb = ~0U;
    if (xcb_get_image_data_length(reply) >= 4) {
      std::memcpy(&rgb, xcb_get_image_data(reply), 4);
      rgb &= 0xFFFFFF;
    }
    std::free(reply);
    return rgb;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  bool ok_ = false;
};

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A monotonic instant of this machine as microseconds since the epoch, as the traces stamp their wall times.
struct WallOffset {
  std::int64_t us = 0;
  WallOffset() {
    const auto mono = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count() - mono_ns(mono) / 1000;
  }
  double wall_us(std::int64_t mono_ns_value) const { return static_cast<double>(mono_ns_value) / 1000.0 + us; }
};

// One marker's way, each instant on the monotonic clock in ns.
struct MarkerTimes {
  std::int64_t sent = 0;
  std::int64_t shown_on_host = 0;
  std::int64_t presented = 0;
  std::int64_t read_back = 0;
};

// The stages of the markers whose frames both traces describe. A marker's first frame is the first one the host
// captured after its X server had the colour; the window's share runs from that frame's decoding to the first
// texture upload of it or of a later frame (the window draws the newest picture it has), and from that upload to
// the marker being shown.
std::string marker_stages(const std::vector<MarkerTimes>& markers, const fs::path& host_telemetry,
                          const fs::path& viewer_telemetry, const WallOffset& offset, Seen seen_by) {
  const auto rx = bench::read_records(viewer_telemetry, "frame_rx");
  const auto splits = bench::split_frames(bench::read_records(host_telemetry, "frame_tx"), rx);
  struct Upload {
    double t_texture_us;
    std::uint64_t t_capture_us;
  };
  std::vector<Upload> uploads;
  for (const auto& r : rx) {
    const auto texture = r.find("t_texture_us");
    const auto capture = r.find("t_capture_us");
    if (texture == r.end() || !texture->is_number_unsigned() || capture == r.end() || !capture->is_number_unsigned())
      continue;
    uploads.push_back({static_cast<double>(texture->get<std::uint64_t>()), capture->get<std::uint64_t>()});
  }
  std::sort(uploads.begin(), uploads.end(),
            [](const Upload& a, const Upload& b) { return a.t_texture_us < b.t_texture_us; });

  const char* kNames[] = {"paint → host X server has it",
                          "→ next capture stamp",
                          "capture → encoded (host)",
                          "encoded → decoded (wire, viewer)",
                          "decoded → taken into the window's texture",
                          seen_by == Seen::Screen ? "texture → on the viewer's X screen" : "texture → presented",
                          "= paint → shown",
                          "presented → read-back seen (bench)"};
  constexpr std::size_t kRows = std::size(kNames);
  std::array<std::vector<double>, kRows> rows;
  std::size_t joined = 0;
  std::size_t first_shown = 0;
  for (const auto& m : markers) {
    const double shown_on_host_us = offset.wall_us(m.shown_on_host);
    const double presented_us = offset.wall_us(m.presented);
    auto first = std::find_if(splits.begin(), splits.end(), [&](const bench::FrameSplit& f) {
      return static_cast<double>(f.t_capture_us) >= shown_on_host_us;
    });
    if (first == splits.end()) continue;
    auto taken = std::find_if(uploads.begin(), uploads.end(),
                              [&](const Upload& u) { return u.t_capture_us + 2 >= first->t_capture_us; });
    if (taken == uploads.end() || taken->t_texture_us > presented_us) continue;
    const Upload& upload = *taken;
    ++joined;
    if (upload.t_capture_us <= first->t_capture_us + 2) ++first_shown;
    const double encoded = first->stages[static_cast<std::size_t>(bench::Stage::CaptureToEncoded)];
    const double decoded_us = static_cast<double>(first->t_capture_us) + first->total_ms * 1000.0;
    const double values[kRows] = {static_cast<double>(m.shown_on_host - m.sent) / 1e6,
                                  (static_cast<double>(first->t_capture_us) - shown_on_host_us) / 1000.0,
                                  encoded,
                                  first->total_ms - encoded,
                                  (upload.t_texture_us - decoded_us) / 1000.0,
                                  (presented_us - upload.t_texture_us) / 1000.0,
                                  static_cast<double>(m.presented - m.sent) / 1e6,
                                  static_cast<double>(m.read_back - m.presented) / 1e6};
    for (std::size_t i = 0; i < kRows; ++i)
      rows[i].push_back(values[i]);
  }
  std::string out = fmt::format(
      "  per marker, {} of {} joined to both traces ({} taken into the texture with their first frame):\n  "
      "{:<38}{:>9}{:>9}\n",
      joined, markers.size(), first_shown, "stage (ms)", "p50", "p95");
  for (std::size_t i = 0; i < kRows - (seen_by == Seen::Screen ? 1 : 0); ++i) {
    out += fmt::format("  {:<38}{:>9.2f}{:>9.2f}\n", kNames[i], bench::percentile(rows[i], 0.5),
                       bench::percentile(rows[i], 0.95));
  }
  return out;
}

int run_host(const fs::path& work, Reception reception, Seen seen_by) {
  test::XvfbDesktop desktop(kHostWidth, kHostHeight, {{"MON-A", {0, 0, kHostWidth, kHostHeight}}}, false);
  if (!desktop.ready()) return fmt::print(stderr, "glass_to_glass: Xvfb did not start\n"), 1;
  Marker marker;
  if (!marker.ok()) return fmt::print(stderr, "glass_to_glass: no marker window\n"), 1;
  marker.paint(0);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  if (!rs.ready()) return fmt::print(stderr, "glass_to_glass: roomserver did not start\n"), 1;

  const fs::path host_state = work / "host";
  fs::create_directories(host_state);
  ::setenv("ZORVANE_CAPTURE", "x11", 1);
  ::setenv("ZORVANE_TRACE_LATENCY", "1", 1);
  ::setenv("XDG_STATE_HOME", host_state.c_str(), 1);
  test::ChildProcess host({ZORVANE_APP_BINARY, "--publish", rs.url(), kRoom, "600", "-", "h264", "mudo", "6000",
                           "simples", "60", "controle"},
                          test::ChildOutput::Read);
  bool transmitting = false;
  for (const auto deadline = Clock::now() + 60s; !transmitting && Clock::now() < deadline;) {
    auto line = host.line(5s);
    if (line && line->starts_with("transmitindo ")) transmitting = true;
  }
  if (!transmitting) return fmt::print(stderr, "glass_to_glass: the host did not start transmitting\n"), 1;

  test::ChildProcess viewer(
      {"/proc/self/exe", "--viewer", rs.url(), work.string(), reception == Reception::LowLatency ? "baixa" : "padrao",
       seen_by == Seen::Screen ? "tela" : "leitura"},
      test::ChildOutput::Read);
  std::string viewer_display;
  int screen_x = 0;
  int screen_y = 0;
  bool ready = false;
  std::string said;
  std::string watching;
  for (const auto deadline = Clock::now() + 180s; !ready && Clock::now() < deadline;) {
    auto line = viewer.line(10s);
    if (!line) continue;
    said += *line + "\n";
    if (line->starts_with("watching ")) watching = line->substr(9);
    if (line->starts_with("screen ")) std::istringstream(line->substr(7)) >> viewer_display >> screen_x >> screen_y;
    ready = *line == "ready";
  }
  if (!ready) return fmt::print(stderr, "glass_to_glass: the viewer did not start watching:\n{}", said), 1;

  xcb_connection_t* viewer_screen = nullptr;
  if (seen_by == Seen::Screen) {
    viewer_screen = xcb_connect(viewer_display.c_str(), nullptr);
    if (xcb_connection_has_error(viewer_screen) != 0)
      return fmt::print(stderr, "glass_to_glass: no connection to the viewer's display {}\n", viewer_display), 1;
  }
  const WallOffset offset;
  std::vector<MarkerTimes> markers;
  std::vector<double> latencies_ms;
  int missed = 0;
  std::size_t colour = 0;
  const std::string at_start = load();
  for (int i = 0; i < kMarkers; ++i) {
    const std::size_t previous = colour;
    colour = (colour + 1 + static_cast<std::size_t>(i) % (kColours - 1)) % kColours;
    if (viewer_screen != nullptr) {
      // After a marker the viewer did not show in time its screen may still hold an older colour: never paint that
      // one, or it would count as shown at once.
      const auto on_screen = screen_colour(viewer_screen, screen_x, screen_y, 16);
      const auto stale = on_screen ? palette_index(*on_screen) : std::nullopt;
      while (colour == previous || (stale && colour == *stale))
        colour = (colour + 1) % kColours;
    }
    // 0 to 16 ms more after the last colour was shown, in steps of 1.7 ms that do not repeat with 16.7 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(1700 * ((i * 7) % 10)));
    const auto painted = marker.paint(kPalette[colour]);
    bool seen = false;
    while (viewer_screen != nullptr && !seen && Clock::now() < painted.sent + 1s) {
      const auto colour_now = screen_colour(viewer_screen, screen_x, screen_y, 16);
      const auto at = Clock::now();
      if (colour_now && palette_index(*colour_now) == colour) {
        latencies_ms.push_back(static_cast<double>(mono_ns(at) - mono_ns(painted.sent)) / 1e6);
        markers.push_back({mono_ns(painted.sent), mono_ns(painted.shown), mono_ns(at), mono_ns(at)});
        seen = true;
      } else {
        // A read every 0.25 ms costs the viewer's X server little and the figure at most that.
        std::this_thread::sleep_for(250us);
      }
    }
    for (const auto deadline = painted.sent + 1s; viewer_screen == nullptr && !seen && Clock::now() < deadline;) {
      auto line = viewer.line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) + 1ms);
      if (!line) break;
      std::istringstream in(*line);
      std::string word;
      std::size_t index = 0;
      std::int64_t at = 0;
      std::int64_t read_back = 0;
      if (!(in >> word >> index >> at >> read_back) || word != "seen" || index != colour) continue;
      latencies_ms.push_back(static_cast<double>(at - mono_ns(painted.sent)) / 1e6);
      markers.push_back({mono_ns(painted.sent), mono_ns(painted.shown), at, read_back});
      seen = true;
    }
    if (!seen) ++missed;
  }
  const std::string at_end = load();
  // Both programs end, so every record they traced is in their telemetry.
  if (viewer_screen != nullptr) xcb_disconnect(viewer_screen);
  viewer.stop();
  host.stop();
  std::string window_line;
  while (auto line = viewer.line(1s)) {
    if (line->starts_with("window ")) window_line = *line;
  }
  if (latencies_ms.empty()) return fmt::print(stderr, "glass_to_glass: the viewer showed no marker\n"), 1;
  const double p50 = bench::percentile(latencies_ms, 0.5);
  const double p95 = bench::percentile(latencies_ms, 0.95);
  fmt::print(
      "glass to glass, {}x{} at 60 fps, software H.264, watched {}, seen by {}, {} markers shown ({} not shown within "
      "1 s):\n",
      kHostWidth, kHostHeight, watching,
      seen_by == Seen::Screen ? "reading the viewer's X screen" : "the renderer's read-back of every frame",
      latencies_ms.size(), missed);
  fmt::print("  p50 {:.2f} ms, p95 {:.2f} ms, min {:.2f} ms, max {:.2f} ms (goal p50 ≤ 16.7 ms)\n", p50, p95,
             *std::min_element(latencies_ms.begin(), latencies_ms.end()),
             *std::max_element(latencies_ms.begin(), latencies_ms.end()));
  fmt::print("{}", marker_stages(markers, host_state / "zorvane-app" / "telemetry",
                                 work / "viewer" / "state" / "zorvane-app" / "telemetry", offset, seen_by));
  if (!window_line.empty()) fmt::print("  viewer's {}\n", window_line);
  fmt::print("  load average at the start {}, at the end {}\n", at_start, at_end);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--viewer") {
    return run_viewer(argv[2], argv[3],
                      std::string_view(argv[4]) == "padrao" ? Reception::Default : Reception::LowLatency,
                      std::string_view(argv[5]) == "tela" ? Seen::Screen : Seen::ReadBack);
  }
  // [padrao] [leitura]: the default reception preference; the renderer's read-back instead of the viewer's screen.
  Reception reception = Reception::LowLatency;
  Seen seen_by = Seen::Screen;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "padrao") reception = Reception::Default;
    if (std::string_view(argv[i]) == "leitura") seen_by = Seen::ReadBack;
  }
  gst_init(nullptr, nullptr);
  const fs::path work = fs::temp_directory_path() / fmt::format("glass-to-glass-{}", ::getpid());
  fs::create_directories(work);
  const int status = run_host(work, reception, seen_by);
  std::error_code ec;
  if (status == 0 && !std::getenv("G2G_KEEP")) fs::remove_all(work, ec);
  return status;
}
