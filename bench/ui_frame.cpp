// Main-thread cost of a frame of the idle join screen against an empty frame (clear and present), on Xvfb with
// llvmpipe at 1280×720; a whole 1920×1080 RGBA8 texture update in that window's renderer against a memcpy of the
// same pixels; and how many frames the idle window draws in 5 s.
#include <GLES3/gl3.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "renderer/log.hpp"
#include "tests/support/xvfb_desktop.hpp"

using namespace zorvane;

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class EmptyApp final : public ui::framework::AppInterface {
 public:
  void update(ui::framework::Context& ctx) override {
    if (first_) {
      ctx.send_viewport_command(ui::framework::viewport::Visible{true});
      first_ = false;
    }
  }
  bool persist_memory() const override { return false; }

 private:
  bool first_ = true;
};

ui::framework::NativeOptions options(const std::filesystem::path& dir) {
  ui::framework::NativeOptions o;
  auto& create = std::get<renderer::setup::CreateNew>(o.gpu.setup.kind);
  create.adapter_selector = main::choose_gpu_adapter;
  create.device_descriptor = main::gpu_device_descriptor;
  o.gpu.desired_maximum_frame_latency = 1;
  o.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
  o.storage_dir = dir;
  return o;
}

struct Cost {
  double cpu_ms = 0;
  double wall_ms = 0;
};

Cost measure(ui::framework::NativeWindow& window, int frames) {
  for (int i = 0; i < 20; ++i)
    window.frame();
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int i = 0; i < frames; ++i) {
    const double c0 = thread_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    window.frame();
    cpu.push_back((thread_cpu_seconds() - c0) * 1000);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Upload {
  double update_ms = 0;
  double update_cpu_ms = 0;
  double memcpy_ms = 0;
};

// A streamed picture: the same user texture rewritten whole each time, finished on the GPU before the clock stops,
// against a memcpy of the same bytes into a buffer of the same size.
Upload measure_upload(ui::framework::NativeWindow& window, int rounds) {
  constexpr std::uint32_t kWidth = 1920;
  constexpr std::uint32_t kHeight = 1080;
  auto image = std::make_shared<renderer::ColorImage>();
  image->width = kWidth;
  image->height = kHeight;
  image->pixels.resize(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] = static_cast<std::uint8_t>(i * 7);
  const renderer::ImageDelta delta{image, {}, std::nullopt};
  auto state = window.painter().render_state();
  if (!state || !state->device || !state->renderer) return {};
  auto& device = *state->device;
  const auto id = renderer::TextureId::managed(0xB0B0);
  device.make_current();
  state->renderer->write()->update_texture(device, id, delta);
  glFinish();
  std::vector<double> update;
  std::vector<double> update_cpu;
  for (int i = 0; i < rounds; ++i) {
    const double c0 = thread_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    state->renderer->write()->update_texture(device, id, delta);
    glFinish();
    update.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    update_cpu.push_back((thread_cpu_seconds() - c0) * 1000);
  }
  state->renderer->write()->free_texture(id);
  std::vector<std::uint8_t> destination(image->pixels.size(), 1);
  std::vector<double> copy;
  for (int i = 0; i < rounds; ++i) {
    const auto w0 = std::chrono::steady_clock::now();
    std::memcpy(destination.data(), image->pixels.data(), image->pixels.size());
    asm volatile("" : : "r"(destination.data()) : "memory");
    copy.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
  }
  return {median(update), median(update_cpu), median(copy)};
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("bench-ui-frame-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::setenv("ZORVANE_HOTKEYS", "off", 1);
  // Nothing here may ask a name server: the update check, were one started, goes to a closed loopback port.
  ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  runtime::init_logging();
  spdlog::set_level(spdlog::level::warn);
  renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  test::XvfbDesktop desktop(1280, 720, {{"M1", {0, 0, 1280, 720}}}, false);
  if (!desktop.ready()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  Cost empty;
  {
    auto window = ui::framework::NativeWindow::open(
        options(dir / "empty"), [](ui::framework::CreationContext&) { return std::make_unique<EmptyApp>(); });
    if (!window) {
      fmt::print(stderr, "{}\n", window.error());
      return 1;
    }
    empty = measure(**window, 200);
  }
  Cost join;
  std::uint64_t idle_frames = 0;
  Upload upload;
  {
    auto window = ui::framework::NativeWindow::open(options(dir / "join"), [](ui::framework::CreationContext& c) {
      ui::AppOptions app;
      app.pending = std::make_shared<cli::PendingLink>();
      return std::make_unique<ui::App>(c, std::move(app));
    });
    if (!window) {
      fmt::print(stderr, "{}\n", window.error());
      return 1;
    }
    join = measure(**window, 200);
    // Let the first frames' repaints settle, then count what an idle window draws.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < settle)
      (*window)->step(std::chrono::milliseconds(50));
    const auto before = (*window)->frames_drawn();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
      (*window)->step(std::chrono::milliseconds(100));
    idle_frames = (*window)->frames_drawn() - before;
    upload = measure_upload(**window, 100);
  }
  fmt::print("empty frame:       cpu {:.3f} ms  wall {:.3f} ms (median of 200)\n", empty.cpu_ms, empty.wall_ms);
  fmt::print("join screen frame: cpu {:.3f} ms  wall {:.3f} ms (median of 200)\n", join.cpu_ms, join.wall_ms);
  fmt::print("ratio (cpu): {:.2f} (goal <= 2)\n", join.cpu_ms / empty.cpu_ms);
  fmt::print("frames drawn in 5 idle seconds: {}\n", idle_frames);
  fmt::print("update_texture 1920x1080 rgba8: wall {:.3f} ms  cpu {:.3f} ms; memcpy {:.3f} ms (medians of 100)\n",
             upload.update_ms, upload.update_cpu_ms, upload.memcpy_ms);
  fmt::print("ratio (update_texture / memcpy): {:.2f} (goal <= 1.5)\n",
             upload.memcpy_ms > 0 ? upload.update_ms / upload.memcpy_ms : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
