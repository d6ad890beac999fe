#pragma once
// The window tests' shared set-up: a private home and runtime folder, an Xvfb desktop with openbox, the real SDL
// window drawn by llvmpipe, its accessibility record, XTEST clicks, screenshots read back, and an optional
// stand-in session whose state the test writes and whose commands it reads.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xtest_input.hpp"

namespace zorvane::ui {

class XvfbWindowTest : public ::testing::Test {
 protected:
  // `prefix` names the test's folder; the desktop is 1280 × 800 with one monitor.
  // `shared_desktop`: one X server for every test of the process, for tests whose libraries (GTK) stay bound to
  // the first display they opened.
  explicit XvfbWindowTest(std::string prefix, bool shared_desktop = false)
      : prefix_(std::move(prefix)), shared_desktop_(shared_desktop) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    home = fs::path(::testing::TempDir()) / (prefix_ + "-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("ZORVANE_HOTKEYS", "off", 1);
    // The update worker's automatic check must not ask the system resolver for the release server: a closed
    // loopback port answers at once (a program run by the tests inherits it).
    ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
    static std::unique_ptr<zorvane::test::XvfbDesktop> shared;
    auto make = [] {
      return std::make_unique<zorvane::test::XvfbDesktop>(
          1280, 800, std::vector<zorvane::test::MonitorSpec>{{"M1", {0, 0, 1280, 800}}}, true);
    };
    if (shared_desktop_) {
      if (!shared) shared = make();
      ASSERT_TRUE(shared->ready());
    } else {
      desktop = make();
      ASSERT_TRUE(desktop->ready());
    }
    renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  }
  void TearDown() override {
    window.reset();
    desktop.reset();
  }

  // Opens the window on the application record; `tweak` adjusts the record's options, `native` the window's.
  void open(std::function<void(AppOptions&)> tweak = {}, std::function<void(framework::NativeOptions&)> native = {}) {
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
      app.pending = pending;
      app.storage_dir = home / "data/zorvane-app";
      if (tweak) tweak(app);
      return std::make_unique<App>(creation, std::move(app));
    });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = std::move(*opened);
    window->context().access.set_enabled(true);
    ASSERT_TRUE(pump([&] { return window->frames_drawn() >= 2 && window->context().viewport.visible; }));
  }

  // Replaces the session thread by ends the test holds: `state` to publish, `commands` to read what was sent,
  // the command queue `capacity` long.
  void stand_in_session(AppOptions& app, std::size_t capacity = session::kCommandQueue) {
    app.services.session_spawn = [this, capacity](session::WakeHook repaint, session::WakeHook) {
      auto [commands_tx, commands_rx] = runtime::bounded<session::SessionCommand>(capacity);
      auto [input_tx, input_rx] = runtime::bounded<session::InputBatch>(session::kInputQueue);
      auto [state_tx, state_rx] = session::make_state_channel(std::move(repaint));
      state.emplace(std::move(state_tx));
      commands = std::move(commands_rx);
      input = std::move(input_rx);
      return session::SessionHandle{std::move(commands_tx), std::move(input_tx), std::move(state_rx)};
    };
  }

  // Steps frames 20 ms apart until `pred` holds; false after `limit`.
  template <class P>
  bool pump(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window->step(std::chrono::milliseconds(20));
    }
    return true;
  }

  const AccessNode* find(ControlRole role, std::string_view label) {
    return window->context().access.last().find(role, label);
  }

  xcb_window_t x11_window() { return static_cast<xcb_window_t>(window->native_handle().x11_window); }

  // Waits until the window manager has placed the window: its origin holds still for 300 ms.
  bool wait_placed(Xtest& xtest, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto last = xtest.origin(x11_window());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pump([] { return false; }, std::chrono::milliseconds(300));
      const auto now = xtest.origin(x11_window());
      if (now == last) return true;
      last = now;
    }
    return false;
  }

  // Clicks the centre of a described control through the X server, then lets frames run for 300 ms.
  void click(Xtest& xtest, ControlRole role, std::string_view label) {
    const auto* node = find(role, label);
    ASSERT_NE(node, nullptr) << zorvane::test::access_dump(window->context().access.last());
    const auto [ox, oy] = xtest.origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest.click(ox + static_cast<int>(node->centre().x * ppp), oy + static_cast<int>(node->centre().y * ppp));
    pump([] { return false; }, std::chrono::milliseconds(300));
  }

  // A screenshot of the next frame, also written beside the test's files.
  std::shared_ptr<const renderer::capture::CapturedImage> screenshot(const std::string& name) {
    window->context().screenshot_requests.push_back(std::any(1));
    window->context().repaint->request();
    std::shared_ptr<const renderer::capture::CapturedImage> image;
    pump([&] {
      for (auto& e : window->take_screenshots())
        image = e.image;
      return image != nullptr;
    });
    if (image) zorvane::test::write_png((home / (name + ".png")).string(), image->width, image->height, image->rgba);
    return image;
  }

  static std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }

  std::filesystem::path home;
  std::unique_ptr<zorvane::test::XvfbDesktop> desktop;
  std::shared_ptr<cli::PendingLink> pending = std::make_shared<cli::PendingLink>();
  std::unique_ptr<framework::NativeWindow> window;
  // The stand-in session's ends, once the window has started it.
  std::optional<session::StateSender> state;
  runtime::Receiver<session::SessionCommand> commands;
  runtime::Receiver<session::InputBatch> input;

 private:
  std::string prefix_;
  bool shared_desktop_ = false;
};

}  // namespace zorvane::ui
