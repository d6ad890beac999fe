// Main-thread CPU time of a room-screen frame in the real window on Xvfb (llvmpipe) at 1280×720, against a frame
// of the same window that draws the same nine pictures with one label each:
// - the room: nine watched members with a picture each, twenty listed, the host panel open with four requests and
//   two players, one tile's heads-up display held up by its quick-telemetry flag, the detailed stats overlay chosen;
// - the same room with the diagnostics sheet open on a received feed that has 60 history samples.
// The same run also times both in the headless GUI core (no renderer), the GUI logic alone. Beside each time stands
// the process's resident memory once that frame was measured, the window and its renderer included.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/frame_core.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "app/ui/screens.hpp"
#include "renderer/log.hpp"
#include "tests/support/xvfb_desktop.hpp"

using namespace zorvane;

namespace {

// The program's window opens at 1280×720; every case here uses that size.
constexpr renderer::Extent kSize{1280, 720};
constexpr std::uint64_t kOwn = 1;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Resident memory of the process in MiB, from the kernel's page count; 0 when it cannot be read.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The area the room screen gives the watched pictures: right of the 300-pt sidebar, above the bottom bar.
ImRect watch_area() {
  const float left = 300 + 24;
  return ImRect(ImVec2(left + 16, 16), ImVec2(kSize.width - 16.0f, kSize.height - 112.0f - 16));
}

// Median CPU milliseconds of `frames` frames after a warm-up.
template <class Window>
double measure(Window& window, int frames) {
  for (int i = 0; i < 30; ++i)
    window.frame();
  std::vector<double> cpu;
  for (int i = 0; i < frames; ++i) {
    const double c0 = thread_cpu_seconds();
    window.frame();
    cpu.push_back((thread_cpu_seconds() - c0) * 1000);
  }
  std::sort(cpu.begin(), cpu.end());
  return cpu[cpu.size() / 2];
}

ui::framework::NativeOptions window_options(const std::filesystem::path& dir) {
  ui::framework::NativeOptions o;
  auto& create = std::get<renderer::setup::CreateNew>(o.gpu.setup.kind);
  create.adapter_selector = main::choose_gpu_adapter;
  create.device_descriptor = main::gpu_device_descriptor;
  o.gpu.desired_maximum_frame_latency = 1;
  o.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
  o.storage_dir = dir;
  return o;
}

// Nine pictures from one texture, each with its member's name: what a frame must draw at the least.
class PicturesApp final : public ui::framework::AppInterface {
 public:
  void update(ui::framework::Context& ctx) override {
    if (first_) {
      ctx.send_viewport_command(ui::framework::viewport::Visible{true});
      first_ = false;
    }
    if (!texture_) {
      renderer::ColorImage image;
      image.width = 16;
      image.height = 16;
      image.pixels.assign(16 * 16 * 4, 128);
      texture_ = ctx.textures.load("picture", std::move(image));
    }
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("pictures", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    auto* dl = ImGui::GetWindowDrawList();
    int i = 0;
    for (const auto& tile : ui::room::watch_layout(watch_area(), 9, std::nullopt)) {
      dl->AddImage(texture_.imgui_id(), tile.Min, tile.Max);
      const std::string label = fmt::format("Membro {}", ++i);
      dl->AddText(ImVec2(tile.Min.x + 12, tile.Min.y + 12), IM_COL32_WHITE, label.c_str());
    }
    ImGui::End();
  }
  bool persist_memory() const override { return false; }

 private:
  ui::framework::TextureHandle texture_;
  bool first_ = true;
};

session::SharedSessionState room_state() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::Live;
  s.own_session = kOwn;
  s.own_name = "Eu";
  s.remote_control = true;
  s.live.emplace();
  s.live->codec = "H.264";
  s.live->fps = 60;
  s.live->width = 1920;
  s.live->height = 1080;
  for (std::uint64_t id = kOwn; id < kOwn + 20; ++id) {
    protocol::Member m;
    m.session = id;
    m.name = id == kOwn ? "Eu" : fmt::format("Membro {}", id);
    m.client = protocol::ClientKind::App;
    s.members.push_back(m);
    if (id != kOwn) s.streams.push_back(id);
  }
  for (std::uint64_t id = kOwn + 1; id <= kOwn + 9; ++id) {
    session::MemberView v;
    v.member = id;
    v.state = session::playback::Playing{};
    v.codec = "H.264";
    v.decoder = "avdec_h264 (software)";
    v.width = 1920;
    v.height = 1080;
    v.layer_heights = {1080};
    v.fps = 59.9F;
    v.received_fps = 60;
    v.shown_fps = 60;
    v.bitrate_bps = 6'000'000;
    v.rtt_ms = 24;
    v.loss_pct = 0.2F;
    v.jitter_ms = 3;
    v.packets = 100'000;
    v.audio_playing = true;
    v.volume = 0.8F;
    v.video_jitter_counters = session::JitterCounters{100'000, 3, 1};
    v.av_offset_ms = 20;
    // A small decoded picture, uploaded once: the counter does not move afterwards.
    v.frame_slot = std::make_shared<decode::FrameSlot>();
    auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[64 * 36 * 4]());
    v.frame_slot->put(decode::DecodedFrame{
        std::nullopt, decode::PixelBuffer(std::shared_ptr<const std::uint8_t>(pixels, pixels.get()), 64 * 36 * 4), 64,
        36, decode::FrameFormat::Rgba8});
    v.decoded_frames = std::make_shared<std::atomic<std::uint64_t>>(1);
    for (int t = 0; t < 60; ++t)
      v.reception_history.push_back(nlohmann::json{{"t", t}, {"bitrate_bps", 6'000'000 + t * 1000}, {"fps", 60}});
    s.member_views.push_back(std::move(v));
  }
  for (std::uint64_t id = kOwn + 10; id < kOwn + 14; ++id)
    s.control_requests.push_back(session::ControlRequestEntry{id, protocol::ControlKind::Control});
  s.control_players.push_back(session::StreamPlayers{
      {session::PlayerEntry{kOwn + 14, true, true, false}, session::PlayerEntry{kOwn + 15, false, false, true}}, kOwn});
  return s;
}

// The session side the App talks to: a state channel the bench writes, command queues nobody serves.
struct FakeSession {
  ui::AppOptions options(const std::filesystem::path& dir) {
    ui::AppOptions o;
    o.pending = std::make_shared<cli::PendingLink>();
    o.storage_dir = dir;
    o.services.session_spawn = [this](session::WakeHook repaint, session::WakeHook, bool) {
      auto [commands_tx, commands_rx] = runtime::bounded<session::SessionCommand>(session::kCommandQueue);
      auto [input_tx, input_rx] = runtime::bounded<session::InputBatch>(session::kInputQueue);
      auto [state_tx, state_rx] = session::make_state_channel(std::move(repaint));
      state.emplace(std::move(state_tx));
      commands = std::move(commands_rx);
      input = std::move(input_rx);
      return session::SessionHandle{std::move(commands_tx), std::move(input_tx), std::move(state_rx)};
    };
    o.services.update_spawn = [this](std::function<void()>) {
      auto [commands_tx, commands_rx] = runtime::bounded<update::UpdateCommand>(4);
      auto [writer, reader] = runtime::make_broadcast<update::UpdateStatus>(update::status::Idle{});
      update_commands.emplace(std::move(commands_rx));
      update_status.emplace(std::move(writer));
      return update::UpdateHandle{std::move(commands_tx), std::move(reader)};
    };
    o.exit_process = [] {};
    o.services.presence_send = [](std::optional<ui::PresenceView>) { return true; };
    o.services.list_sources = [] { return std::vector<capture::CaptureSource>{}; };
    o.services.max_monitor_refresh = [] { return std::optional<std::uint32_t>(); };
    o.services.camera_scan = [](runtime::Sender<std::vector<capture::CaptureSource>>) {};
    return o;
  }
  void drain() {
    while (commands.try_receive()) {
    }
  }
  std::optional<session::StateSender> state;
  runtime::Receiver<session::SessionCommand> commands;
  runtime::Receiver<session::InputBatch> input;
  std::optional<runtime::Receiver<update::UpdateCommand>> update_commands;
  std::optional<runtime::BroadcastWriter<update::UpdateStatus>> update_status;
};

// Fills the room, opens the host panel and holds the first tile's display up.
template <class Window>
void enter_room(Window& window, ui::App& app, FakeSession& fake) {
  app.can_inject = [] { return true; };
  app.settings.stats_overlay = settings::Overlay::Detailed;
  fake.state->modify([](session::SharedSessionState& s) { s = room_state(); });
  for (int i = 0; i < 5; ++i)
    window.frame();
  app.host_panel.open = true;
  // The quick-telemetry flag holds the display up whatever the pointer does (its panel is not drawn yet).
  window.context().memory.insert_temp(ui::framework::Memory::id_of(fmt::format("preview-telemetry{}", kOwn + 1)), true);
  window.context().access.set_enabled(true);
  for (int i = 0; i < 5; ++i)
    window.frame();
  // What the frame holds, so that a figure is never taken of an empty room.
  const auto& last = window.context().access.last();
  // The health chip's figures are described only while the display is drawn.
  const bool hud = last.find(ui::ControlRole::Label, "1080p60 · H.264") != nullptr;
  const bool panel = ImGui::FindWindowByName("host-panel") != nullptr && ImGui::FindWindowByName("host-panel")->Active;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  fmt::print(stderr, "room frame {}x{}: {} controls described, heads-up display {}, host panel {}\n", size.x, size.y,
             last.nodes.size(), hud ? "shown" : "missing", panel ? "open" : "closed");
  window.context().access.set_enabled(false);
}

struct Figures {
  double pictures = 0;
  double room = 0;
  double sheet = 0;
  // Resident MiB right after each of the three was measured.
  double pictures_rss = 0;
  double room_rss = 0;
  double sheet_rss = 0;
};

template <class Window>
void room_and_sheet(Window& window, ui::App& app, FakeSession& fake, Figures& f, int frames) {
  enter_room(window, app, fake);
  f.room = measure(window, frames);
  f.room_rss = resident_mib();
  fake.drain();
  app.stats_sheet.member = kOwn + 2;
  app.stats_sheet.open = true;
  for (int i = 0; i < 5; ++i)
    window.frame();
  f.sheet = measure(window, frames);
  f.sheet_rss = resident_mib();
  fake.drain();
}

void print(const char* where, const Figures& f, int frames, bool goal) {
  const char* note = goal ? " (goal <= 2)" : "";
  fmt::print("{}:\n", where);
  fmt::print("  nine pictures, one label each: cpu {:.3f} ms (median of {}), RSS {:.1f} MiB\n", f.pictures, frames,
             f.pictures_rss);
  fmt::print(
      "  room (9 watched, 20 listed, host panel 4 requests / 2 players, one HUD): cpu {:.3f} ms, {:.2f} x{}, RSS "
      "{:.1f} "
      "MiB\n",
      f.room, f.room / f.pictures, note, f.room_rss);
  fmt::print(
      "  room with the diagnostics sheet on a received feed (60 samples): cpu {:.3f} ms, {:.2f} x{}, RSS {:.1f} MiB\n",
      f.sheet, f.sheet / f.pictures, note, f.sheet_rss);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("bench-ui-room-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::setenv("ZORVANE_HOTKEYS", "off", 1);
  // Nothing here may ask a name server: the update check, were one started, goes to a closed loopback port.
  ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  runtime::init_logging();
  spdlog::set_level(spdlog::level::err);
  renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  constexpr int kFrames = 300;

  Figures headless;
  {
    ui::framework::HeadlessWindow window(kSize);
    window.set_app(std::make_unique<PicturesApp>());
    headless.pictures = measure(window, kFrames);
    headless.pictures_rss = resident_mib();
  }
  {
    FakeSession fake;
    ui::framework::HeadlessWindow window(kSize);
    ui::framework::CreationContext creation{window.context(), nullptr, std::nullopt, std::nullopt};
    auto made = std::make_unique<ui::App>(creation, fake.options(dir / "headless"));
    ui::App& app = *made;
    window.set_app(std::move(made));
    room_and_sheet(window, app, fake, headless, kFrames);
  }

  test::XvfbDesktop desktop(
      kSize.width, kSize.height,
      {{"M1", {0, 0, static_cast<std::int32_t>(kSize.width), static_cast<std::int32_t>(kSize.height)}}}, false);
  if (!desktop.ready()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  Figures xvfb;
  {
    auto window = ui::framework::NativeWindow::open(
        window_options(dir / "pictures"),
        [](ui::framework::CreationContext&) { return std::make_unique<PicturesApp>(); });
    if (!window) {
      fmt::print(stderr, "{}\n", window.error());
      return 1;
    }
    const auto drawn = (*window)->frames_drawn();
    xvfb.pictures = measure(**window, kFrames);
    xvfb.pictures_rss = resident_mib();
    fmt::print(stderr, "pictures window: {} frames drawn while measured\n", (*window)->frames_drawn() - drawn);
  }
  {
    FakeSession fake;
    ui::App* app = nullptr;
    auto window =
        ui::framework::NativeWindow::open(window_options(dir / "room"), [&](ui::framework::CreationContext& c) {
          auto made = std::make_unique<ui::App>(c, fake.options(dir / "room"));
          app = made.get();
          return made;
        });
    if (!window || app == nullptr) {
      fmt::print(stderr, "{}\n", window ? "no app" : window.error());
      return 1;
    }
    const auto drawn = (*window)->frames_drawn();
    room_and_sheet(**window, *app, fake, xvfb, kFrames);
    fmt::print(stderr, "room window: {} frames drawn while measured\n", (*window)->frames_drawn() - drawn);
  }
  print("window on Xvfb (llvmpipe)", xvfb, kFrames, true);
  // The GUI logic alone: the baseline here is only a few microseconds, so its ratio has no goal.
  print("headless GUI core (no renderer)", headless, kFrames, false);
  std::filesystem::remove_all(dir);
  return 0;
}
