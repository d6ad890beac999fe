#pragma once
// The program's window opened in this process on the current X display (an Xvfb the caller started), with the
// steps the window tests take: frames pumped until a condition holds, the renderer's read-back, and clicks by
// XTEST on described controls. The gtest fixture of tests/ui/xvfb_fixture.hpp is built on the same steps.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// Steps frames 20 ms apart until `pred` holds; false after `limit`.
template <class P>
bool pump(framework::NativeWindow& window, P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    window.step(std::chrono::milliseconds(20));
  }
  return true;
}

// Opens the program's window on the application record `tweak` adjusts (`native` adjusts the window's options);
// the window is shown and drawn twice when this answers it.
inline std::expected<std::unique_ptr<framework::NativeWindow>, std::string> open_window(
    const std::filesystem::path& home, std::shared_ptr<cli::PendingLink> pending,
    const std::function<void(AppOptions&)>& tweak = {},
    const std::function<void(framework::NativeOptions&)>& native = {}) {
  renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  framework::NativeOptions options;
  auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
  create.adapter_selector = main::choose_gpu_adapter;
  create.device_descriptor = main::gpu_device_descriptor;
  options.gpu.desired_maximum_frame_latency = 1;
  options.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
  options.storage_dir = home / "data/zorvane-app";
  if (native) native(options);
  auto opened = framework::NativeWindow::open(std::move(options), [&](framework::CreationContext& creation) {
    AppOptions app;
    app.pending = std::move(pending);
    app.storage_dir = home / "data/zorvane-app";
    if (tweak) tweak(app);
    return std::make_unique<App>(creation, std::move(app));
  });
  if (!opened) return std::unexpected(opened.error());
  auto& window = **opened;
  window.context().access.set_enabled(true);
  if (!pump(window, [&] { return window.frames_drawn() >= 2 && window.context().viewport.visible; }))
    return std::unexpected(std::string("the window was not shown"));
  return std::move(*opened);
}

// The next frame read back from the renderer, also written as `name`.png in `home`.
inline std::shared_ptr<const renderer::capture::CapturedImage> screenshot(framework::NativeWindow& window,
                                                                          const std::filesystem::path& home,
                                                                          const std::string& name) {
  window.context().screenshot_requests.push_back(std::any(1));
  window.context().repaint->request();
  std::shared_ptr<const renderer::capture::CapturedImage> image;
  pump(window, [&] {
    for (auto& e : window.take_screenshots())
      image = e.image;
    return image != nullptr;
  });
  if (image) test::write_png((home / (name + ".png")).string(), image->width, image->height, image->rgba);
  return image;
}

// One pixel of a read-back frame as 0xRRGGBB.
inline std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

inline xcb_window_t x11_window(framework::NativeWindow& window) {
  return static_cast<xcb_window_t>(window.native_handle().x11_window);
}

// The root-window pixel of a point of the window.
inline std::pair<int, int> on_screen(framework::NativeWindow& window, Xtest& xtest, ImVec2 point) {
  const auto [ox, oy] = xtest.origin(x11_window(window));
  const float ppp = window.context().pixels_per_point();
  return {ox + static_cast<int>(point.x * ppp), oy + static_cast<int>(point.y * ppp)};
}

class Window {
 public:
  explicit Window(std::filesystem::path home) : home_(std::move(home)) {}

  // Opens the window with the application record `tweak` adjusts; true once it is shown and drawn twice.
  bool open(const std::function<void(AppOptions&)>& tweak = {}) {
    auto opened = open_window(home_, std::make_shared<cli::PendingLink>(), tweak);
    if (!opened) {
      error_ = opened.error();
      return false;
    }
    window_ = std::move(*opened);
    return true;
  }
  const std::string& error() const { return error_; }

  App& app() { return static_cast<App&>(window_->app()); }
  framework::NativeWindow& native() { return *window_; }
  const AccessFrame& access() { return window_->context().access.last(); }
  std::string dump() { return test::access_dump(access()); }
  float ppp() { return window_->context().pixels_per_point(); }
  xcb_window_t x11_window() { return test_window::x11_window(*window_); }

  // Steps frames until `pred` holds or `limit` passes.
  template <class P>
  bool pump(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return test_window::pump(*window_, std::move(pred), limit);
  }
  void pump_for(std::chrono::milliseconds span) {
    pump([] { return false; }, span);
  }

  // The next frame read back from the renderer, also written as `name`.png in the home folder.
  std::shared_ptr<const renderer::capture::CapturedImage> screenshot(const std::string& name) {
    return test_window::screenshot(*window_, home_, name);
  }
  static std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    return test_window::pixel(image, x, y);
  }

  std::pair<int, int> on_screen(Xtest& xtest, ImVec2 point) { return test_window::on_screen(*window_, xtest, point); }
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
