#pragma once
// The window tests' shared set-up: a private home and runtime folder, an Xvfb desktop with openbox, the real SDL
// window drawn by llvmpipe, its accessibility record, XTEST clicks, screenshots read back, and an optional
// stand-in session whose state the test writes and whose commands it reads.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_window.hpp"

namespace zorvane::ui {

class XvfbWindowTest : public ::testing::Test {
 protected:
  // `prefix` names the test's folder; the desktop is 1280 × 800 with one monitor.
  // `shared_desktop`: one X server for every test of the process, for tests whose libraries (GTK) stay bound to
  // the first display they opened.
  explicit XvfbWindowTest(std::string prefix, bool shared_desktop = false)
      : prefix_(std::move(prefix)), shared_desktop_(shared_desktop) {}

  void SetUp() override {
    home =
        std::filesystem::path(::testing::TempDir()) / (prefix_ + "-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    test_window::use_private_home(home);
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
  }
  void TearDown() override {
    window.reset();
    desktop.reset();
  }

  // Opens the window on the application record; `tweak` adjusts the record's options, `native` the window's.
  void open(std::function<void(AppOptions&)> tweak = {}, std::function<void(framework::NativeOptions&)> native = {}) {
    auto opened = test_window::open_window(home, pending, tweak, native);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = std::move(*opened);
  }

  // Replaces the session thread by ends the test holds: `state` to publish, `commands` to read what was sent,
  // the command queue `capacity` long.
  void stand_in_session(AppOptions& app, std::size_t capacity = session::kCommandQueue) {
    app.services.session_spawn = [this, capacity](session::WakeHook repaint, session::WakeHook, bool) {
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
    return test_window::pump(*window, std::move(pred), limit);
  }

  const AccessNode* find(ControlRole role, std::string_view label) {
    return window->context().access.last().find(role, label);
  }

  xcb_window_t x11_window() { return test_window::x11_window(*window); }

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
    const auto [x, y] = test_window::on_screen(*window, xtest, node->centre());
    xtest.click(x, y);
    pump([] { return false; }, std::chrono::milliseconds(300));
  }

  // A screenshot of the next frame, also written beside the test's files.
  std::shared_ptr<const renderer::capture::CapturedImage> screenshot(const std::string& name) {
    return test_window::screenshot(*window, home, name);
  }

  static std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    return test_window::pixel(image, x, y);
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
