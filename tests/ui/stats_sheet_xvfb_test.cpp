// The diagnostics sheet in the real window on Xvfb (llvmpipe), clicked by XTEST: the copied report is read back
// from the X clipboard through SDL.
#include <SDL2/SDL_clipboard.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>

#include "app/runtime/clock.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "app/ui/stats/report.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xtest_input.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SheetOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::path(::testing::TempDir()) /
           ("sheet-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("ZORVANE_HOTKEYS", "off", 1);
    ::setenv("ZORVANE_UPDATE_URL", "https://127.0.0.1:9/update.json", 1);
    desktop =
        std::make_unique<test::XvfbDesktop>(1280, 800, std::vector<test::MonitorSpec>{{"M1", {0, 0, 1280, 800}}}, true);
    ASSERT_TRUE(desktop->ready());
    renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  }
  void TearDown() override {
    window.reset();
    desktop.reset();
  }

  void open() {
    framework::NativeOptions options;
    auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
    create.adapter_selector = main::choose_gpu_adapter;
    create.device_descriptor = main::gpu_device_descriptor;
    options.gpu.desired_maximum_frame_latency = 1;
    options.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
    options.storage_dir = home / "data/zorvane-app";
    auto opened = framework::NativeWindow::open(std::move(options), [&](framework::CreationContext& creation) {
      AppOptions app;
      app.pending = std::make_shared<cli::PendingLink>();
      app.storage_dir = home / "data/zorvane-app";
      app.clock = &clock;
      app.services.session_spawn = [&](session::WakeHook repaint, session::WakeHook) {
        auto [commands_tx, commands_rx] = runtime::bounded<session::SessionCommand>(session::kCommandQueue);
        auto [input_tx, input_rx] = runtime::bounded<session::InputBatch>(session::kInputQueue);
        auto [state_tx, state_rx] = session::make_state_channel(std::move(repaint));
        state.emplace(std::move(state_tx));
        commands = std::move(commands_rx);
        input = std::move(input_rx);
        return session::SessionHandle{std::move(commands_tx), std::move(input_tx), std::move(state_rx)};
      };
      return std::make_unique<App>(creation, std::move(app));
    });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = std::move(*opened);
    window->context().access.set_enabled(true);
    ASSERT_TRUE(pump([&] { return window->frames_drawn() >= 2 && window->context().viewport.visible; }));
  }

  template <class P>
  bool pump(P pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window->step(20ms);
    }
    return true;
  }

  const AccessNode* find(ControlRole role, std::string_view label) {
    return window->context().access.last().find(role, label);
  }

  void click(Xtest& xtest, ControlRole role, std::string_view label) {
    const auto* node = find(role, label);
    ASSERT_NE(node, nullptr) << test::access_dump(window->context().access.last());
    const auto [ox, oy] = xtest.origin(static_cast<xcb_window_t>(window->native_handle().x11_window));
    const float ppp = window->context().pixels_per_point();
    xtest.click(ox + static_cast<int>(node->centre().x * ppp), oy + static_cast<int>(node->centre().y * ppp));
    pump([] { return false; }, 300ms);
  }

  std::shared_ptr<const renderer::capture::CapturedImage> screenshot(const std::string& name) {
    window->context().screenshot_requests.push_back(std::any(1));
    window->context().repaint->request();
    std::shared_ptr<const renderer::capture::CapturedImage> image;
    pump([&] {
      for (auto& e : window->take_screenshots())
        image = e.image;
      return image != nullptr;
    });
    if (image) test::write_png((home / (name + ".png")).string(), image->width, image->height, image->rgba);
    return image;
  }

  fs::path home;
  runtime::ManualClock clock{runtime::WallTime{std::chrono::seconds{1'718'000'000}}};
  std::unique_ptr<test::XvfbDesktop> desktop;
  std::optional<session::StateSender> state;
  runtime::Receiver<session::SessionCommand> commands;
  runtime::Receiver<session::InputBatch> input;
  std::unique_ptr<framework::NativeWindow> window;
};

TEST_F(SheetOnXvfb, TheCopiedReportIsOnTheClipboardAndTheToastShows) {
  open();
  ASSERT_TRUE(state);
  state->modify([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    protocol::Member ana;
    ana.session = 5;
    ana.name = "Ana";
    ana.client = protocol::ClientKind::App;
    protocol::Member bruno;
    bruno.session = 9;
    bruno.name = "Bruno";
    bruno.client = protocol::ClientKind::Web;
    s.members = {ana, bruno};
    s.streams = {9};
    session::MemberView view;
    view.member = 9;
    view.state = session::playback::Playing{};
    view.width = 1920;
    view.height = 1080;
    view.layer_heights = {1080};
    view.fps = 59.94F;
    view.received_fps = 60;
    view.shown_fps = 60;
    view.bitrate_bps = 6'200'000;
    view.codec = "H.264";
    view.decoder = "avdec_h264";
    view.rtt_ms = 75.0F;
    view.reception_history = {nlohmann::json{{"t", 1}}};
    s.member_views = {view};
  });
  auto& app = static_cast<App&>(window->app());
  app.stats_member = 9;
  app.stats_sheet_open = true;
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "Recepção degradada. Verifique perda e latência.") != nullptr; }))
      << test::access_dump(window->context().access.last());
  EXPECT_NE(find(ControlRole::Label, "Bruno · navegador"), nullptr);
  auto shot = screenshot("sheet");
  ASSERT_TRUE(shot);

  Xtest xtest;
  click(xtest, ControlRole::Button, "Copiar Diagnóstico WebRTC");
  ASSERT_TRUE(pump([&] {
    return std::any_of(app.toasts.begin(), app.toasts.end(),
                       [](const Toast& t) { return t.text == "Diagnóstico copiado"; });
  }));
  ASSERT_TRUE(SDL_HasClipboardText());
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  const std::string copied(text);
  SDL_free(text);
  EXPECT_EQ(copied, stats::diagnostic_report(*app.last_copy, StreamKey(std::uint64_t{9}), clock.wall_now()).dump());
  EXPECT_NE(copied.find("\"timestamp_unix_ms\":1718000000000"), std::string::npos);
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "Diagnóstico copiado") != nullptr; }))
      << "the toast is drawn";
}

}  // namespace
}  // namespace zorvane::ui
