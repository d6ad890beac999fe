// Main-thread CPU time of a room-screen frame in the headless GUI core (no GPU), against a frame that draws the same
// nine pictures with one label each:
// - the room: nine watched members, twenty listed, the host panel open with four requests and two players, one
//   tile's heads-up display shown under the pointer, the detailed stats overlay chosen;
// - the same room with the diagnostics sheet open on a received feed that has 60 history samples.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/frame_core.hpp"
#include "app/ui/screens.hpp"

using namespace zorvane;

namespace {

constexpr renderer::Extent kSize{1920, 1080};
constexpr std::uint64_t kOwn = 1;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The area the room screen gives the watched pictures: right of the 300-pt sidebar, above the bottom bar.
ImRect watch_area() {
  const float left = 300 + 24;
  return ImRect(ImVec2(left + 16, 16), ImVec2(kSize.width - 16.0f, kSize.height - 112.0f - 16));
}

// Median CPU milliseconds of `frames` frames after a warm-up. The pointer moves by one point over the first tile
// before each frame, so that the tile's heads-up display stays up however long the run.
double measure(ui::framework::HeadlessWindow& window, int frames) {
  const ImVec2 centre = ui::room::watch_layout(watch_area(), 9, std::nullopt).front().GetCenter();
  int step = 0;
  auto frame = [&] {
    window.move_to(ImVec2(centre.x + static_cast<float>(++step % 2), centre.y));
    window.frame();
  };
  for (int i = 0; i < 30; ++i)
    frame();
  std::vector<double> cpu;
  for (int i = 0; i < frames; ++i) {
    const double c0 = thread_cpu_seconds();
    frame();
    cpu.push_back((thread_cpu_seconds() - c0) * 1000);
  }
  std::sort(cpu.begin(), cpu.end());
  return cpu[cpu.size() / 2];
}

// Nine pictures from one texture, each with its member's name: what a frame must draw at the least.
class PicturesApp final : public ui::framework::AppInterface {
 public:
  void update(ui::framework::Context& ctx) override {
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
    for (int t = 0; t < 60; ++t)
      v.reception_history.push_back(nlohmann::json{{"t", t}, {"bitrate_bps", 6'000'000 + t * 1000}, {"fps", 60}});
    s.member_views.push_back(std::move(v));
  }
  for (std::uint64_t id = kOwn + 10; id < kOwn + 14; ++id)
    s.control_requests.push_back(session::ControlRequestEntry{id, protocol::ControlKind::Control});
  s.control_players.push_back(
      session::StreamPlayers{{session::PlayerEntry{kOwn + 14, true, true, false},
                              session::PlayerEntry{kOwn + 15, false, false, true}},
                             kOwn});
  return s;
}

// The program's App on the headless core, with a state channel the bench writes.
struct RoomWindow {
  explicit RoomWindow(const std::filesystem::path& dir) : window(kSize) {
    ui::AppOptions options;
    options.pending = std::make_shared<cli::PendingLink>();
    options.storage_dir = dir;
    options.services.session_spawn = [this](session::WakeHook repaint, session::WakeHook) {
      auto [commands_tx, commands_rx] = runtime::bounded<session::SessionCommand>(session::kCommandQueue);
      auto [input_tx, input_rx] = runtime::bounded<session::InputBatch>(session::kInputQueue);
      auto [state_tx, state_rx] = session::make_state_channel(std::move(repaint));
      state.emplace(std::move(state_tx));
      commands = std::move(commands_rx);
      input = std::move(input_rx);
      return session::SessionHandle{std::move(commands_tx), std::move(input_tx), std::move(state_rx)};
    };
    options.services.update_spawn = [this](std::function<void()>) {
      auto [commands_tx, commands_rx] = runtime::bounded<update::UpdateCommand>(4);
      auto [writer, reader] = runtime::make_broadcast<update::UpdateStatus>(update::status::Idle{});
      update_commands.emplace(std::move(commands_rx));
      update_status.emplace(std::move(writer));
      return update::UpdateHandle{std::move(commands_tx), std::move(reader)};
    };
    options.exit_process = [] {};
    options.services.presence_send = [](std::optional<ui::PresenceView>) { return true; };
    options.services.list_sources = [] { return std::vector<capture::CaptureSource>{}; };
    options.services.max_monitor_refresh = [] { return std::optional<std::uint32_t>(); };
    options.services.camera_scan = [](runtime::Sender<std::vector<capture::CaptureSource>>) {};
    ui::framework::CreationContext creation{window.context(), nullptr, std::nullopt, std::nullopt};
    auto made = std::make_unique<ui::App>(creation, std::move(options));
    app = made.get();
    window.set_app(std::move(made));
    app->can_inject = [] { return true; };
    app->settings.stats_overlay = settings::Overlay::Detailed;
    state->modify([](session::SharedSessionState& s) { s = room_state(); });
    window.frames_until_idle();
    app->host_panel_open = true;
    window.frames_until_idle();
  }
  void drain() {
    while (commands.try_receive()) {
    }
  }

  ui::framework::HeadlessWindow window;
  ui::App* app = nullptr;
  std::optional<session::StateSender> state;
  runtime::Receiver<session::SessionCommand> commands;
  runtime::Receiver<session::InputBatch> input;
  std::optional<runtime::Receiver<update::UpdateCommand>> update_commands;
  std::optional<runtime::BroadcastWriter<update::UpdateStatus>> update_status;
};

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("bench-ui-room-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::setenv("ZORVANE_HOTKEYS", "off", 1);
  ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  runtime::init_logging();
  spdlog::set_level(spdlog::level::warn);
  constexpr int kFrames = 300;

  double pictures = 0;
  {
    ui::framework::HeadlessWindow window(kSize);
    window.set_app(std::make_unique<PicturesApp>());
    pictures = measure(window, kFrames);
  }
  double room = 0;
  double sheet = 0;
  {
    RoomWindow w(dir / "room");
    room = measure(w.window, kFrames);
    w.drain();
    w.app->stats_member = kOwn + 2;
    w.app->stats_sheet_open = true;
    w.window.frames_until_idle();
    sheet = measure(w.window, kFrames);
    w.drain();
  }
  fmt::print("nine pictures, one label each: cpu {:.3f} ms (median of {})\n", pictures, kFrames);
  fmt::print("room screen (9 watched, 20 listed, host panel 4 requests / 2 players, one HUD): cpu {:.3f} ms\n", room);
  fmt::print("ratio (cpu): {:.2f} (goal <= 8)\n", room / pictures);
  fmt::print("room screen with the diagnostics sheet on a received feed (60 samples): cpu {:.3f} ms\n", sheet);
  fmt::print("ratio (cpu): {:.2f} (goal <= 8)\n", sheet / pictures);
  std::filesystem::remove_all(dir);
  return 0;
}
