#pragma once
// The program's window opened in this process on the current X display (an Xvfb the caller started), with the
// steps the window tests take: frames pumped until a condition holds, the renderer's read-back, and clicks by
// XTEST on described controls.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/ui/xtest_input.hpp"

namespace zorvane::ui::test_window {

// A home of its own under `home` (created empty), so two programs on one machine share no settings or runtime
// folder; the update check goes to a closed loopback port and no global hotkey is taken.
inline void use_private_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::remove_all(home);
  fs::create_directories(home / "data");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("ZORVANE_HOTKEYS", "off", 1);
  ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
}

class Window {
 public:
  explicit Window(std::filesystem::path home) : home_(std::move(home)) {
    renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  }

  // Opens the window with the application record `tweak` adjusts; true once it is shown and drawn twice.
  bool open(const std::function<void(AppOptions&)>& tweak = {}) {
    framework::NativeOptions options;
    auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
    create.adapter_selector = main::choose_gpu_adapter;
    create.device_descriptor = main::gpu_device_descriptor;
    options.gpu.desired_maximum_frame_latency = 1;
    options.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
    options.storage_dir = home_ / "data/zorvane-app";
    auto opened = framework::NativeWindow::open(std::move(options), [&](framework::CreationContext& creation) {
      AppOptions app;
      app.pending = std::make_shared<cli::PendingLink>();
      app.storage_dir = home_ / "data/zorvane-app";
      if (tweak) tweak(app);
      return std::make_unique<App>(creation, std::move(app));
    });
    if (!opened) {
      error_ = opened.error();
      return false;
    }
    window_ = std::move(*opened);
    window_->context().access.set_enabled(true);
    return pump([&] { return window_->frames_drawn() >= 2 && window_->context().viewport.visible; });
  }
  const std::string& error() const { return error_; }

  App& app() { return static_cast<App&>(window_->app()); }
  framework::NativeWindow& native() { return *window_; }
  const AccessFrame& access() { return window_->context().access.last(); }
  std::string dump() { return test::access_dump(access()); }
  float ppp() { return window_->context().pixels_per_point(); }
  xcb_window_t x11_window() { return static_cast<xcb_window_t>(window_->native_handle().x11_window); }

  // Steps frames until `pred` holds or `limit` passes.
  template <class P>
  bool pump(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window_->step(std::chrono::milliseconds(20));
    }
    return true;
  }
  void pump_for(std::chrono::milliseconds span) {
    pump([] { return false; }, span);
  }

  // The next frame read back from the renderer, also written as `name`.png in the home folder.
  std::shared_ptr<const renderer::capture::CapturedImage> screenshot(const std::string& name) {
    window_->context().screenshot_requests.push_back(std::any(1));
    window_->context().repaint->request();
    std::shared_ptr<const renderer::capture::CapturedImage> image;
    pump([&] {
      for (auto& e : window_->take_screenshots())
        image = e.image;
      return image != nullptr;
    });
    if (image) test::write_png((home_ / (name + ".png")).string(), image->width, image->height, image->rgba);
    return image;
  }

  static std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }

  // The root-window pixel of a point of the window.
  std::pair<int, int> on_screen(Xtest& xtest, ImVec2 point) {
    const auto [ox, oy] = xtest.origin(x11_window());
    return {ox + static_cast<int>(point.x * ppp()), oy + static_cast<int>(point.y * ppp())};
  }
  void click_at(Xtest& xtest, ImVec2 point) {
    const auto [x, y] = on_screen(xtest, point);
    xtest.click(x, y);
    pump_for(std::chrono::milliseconds(300));
  }
  void move_to(Xtest& xtest, ImVec2 point) {
    const auto [x, y] = on_screen(xtest, point);
    xtest.move(x, y);
    pump_for(std::chrono::milliseconds(300));
  }
  // Clicks the centre of a described control; false when the last frame has none.
  bool click(Xtest& xtest, ControlRole role, std::string_view label) {
    const auto* node = access().find(role, label);
    if (node == nullptr) return false;
    click_at(xtest, node->centre());
    return true;
  }

  void close() { window_.reset(); }

 private:
  std::filesystem::path home_;
  std::unique_ptr<framework::NativeWindow> window_;
  std::string error_;
};

}  // namespace zorvane::ui::test_window
