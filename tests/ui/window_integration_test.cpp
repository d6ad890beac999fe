// The window on a real X server (Xvfb, openbox) drawn by llvmpipe: in process with input by XTEST, and the
// program itself, each against the local room server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xtest_input.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class WindowOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::path(::testing::TempDir()) / ("window-" + std::to_string(::getpid()) + "-" + test_name());
    fs::remove_all(home);
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("ZORVANE_HOTKEYS", "off", 1);
    desktop =
        std::make_unique<test::XvfbDesktop>(1280, 800, std::vector<test::MonitorSpec>{{"M1", {0, 0, 1280, 800}}}, true);
    ASSERT_TRUE(desktop->ready());
    renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });
  }
  void TearDown() override {
    window.reset();
    desktop.reset();
  }

  void open(std::function<void(AppOptions&)> tweak = {}) {
    framework::NativeOptions options;
    auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
    create.adapter_selector = main::choose_gpu_adapter;
    create.device_descriptor = main::gpu_device_descriptor;
    options.gpu.desired_maximum_frame_latency = 1;
    options.gpu.present_mode = renderer::PresentMode::AutoNoVsync;
    options.storage_dir = home / "data/zorvane-app";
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

  template <class P>
  bool pump(P pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window->step(20ms);
    }
    return true;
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
    if (image) test::write_png((home / (name + ".png")).string(), image->width, image->height, image->rgba);
    return image;
  }

  static std::uint32_t pixel(const renderer::capture::CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }

  xcb_window_t x11_window() { return static_cast<xcb_window_t>(window->native_handle().x11_window); }

  // Clicks the centre of a described control through the X server.
  void click(Xtest& xtest, ControlRole role, std::string_view label) {
    const auto* node = window->context().access.last().find(role, label);
    ASSERT_NE(node, nullptr) << test::access_dump(window->context().access.last());
    const auto [ox, oy] = xtest.origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest.click(ox + static_cast<int>(node->centre().x * ppp), oy + static_cast<int>(node->centre().y * ppp));
    pump([] { return false; }, 300ms);
  }

  fs::path home;
  std::unique_ptr<test::XvfbDesktop> desktop;
  std::shared_ptr<cli::PendingLink> pending = std::make_shared<cli::PendingLink>();
  std::unique_ptr<framework::NativeWindow> window;
};

TEST_F(WindowOnXvfb, TheJoinScreenIsDrawnInTheThemeColours) {
  open();
  auto dark = screenshot("dark");
  ASSERT_TRUE(dark);
  ASSERT_GE(dark->width, 1000u);
  // The form column's panel, right of the theme selector's row.
  EXPECT_EQ(pixel(*dark, dark->width - 4, 4), 0x101214u);
  // The brand column.
  EXPECT_EQ(pixel(*dark, 4, dark->height / 2), 0x191B1Fu);
  auto& app = static_cast<App&>(window->app());
  app.settings.theme = settings::ThemeMode::Light;
  window->context().repaint->request();
  auto light = screenshot("light");
  ASSERT_TRUE(light);
  EXPECT_EQ(pixel(*light, light->width - 4, 4), 0xF3F4F6u);
}

TEST_F(WindowOnXvfb, TypedAndClickedByXtestJoinsAndClosingLeaves) {
  const std::string record = (home / "record.jsonl").string();
  test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  open();
  auto& app = static_cast<App&>(window->app());
  app.settings.url = server.url();
  app.settings.room.clear();
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  click(xtest, ControlRole::TextInput, "Sala");
  xtest.type("equipe");
  pump([&] { return app.settings.room == "equipe"; }, 10s);
  click(xtest, ControlRole::TextInput, "Seu nome");
  xtest.type("Ana");
  pump([&] { return app.settings.nickname == "Ana"; }, 10s);
  EXPECT_EQ(app.settings.room, "equipe");
  EXPECT_EQ(app.settings.nickname, "Ana");
  click(xtest, ControlRole::Button, "Entrar na sala");
  ASSERT_TRUE(pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::InRoom; }))
      << test::access_dump(window->context().access.last());
  screenshot("in-room");
  bool joined = false;
  for (const auto& line : test::read_lines(record)) {
    if (line.find("\\\"type\\\":\\\"join\\\"") != std::string::npos && line.find("equipe") != std::string::npos &&
        line.find("Ana") != std::string::npos) {
      joined = true;
    }
  }
  EXPECT_TRUE(joined);
  window->close();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : test::read_lines(record))
      left = left || line.find("\\\"type\\\":\\\"leave\\\"") != std::string::npos;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(left);
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->room, "equipe");
}

}  // namespace
}  // namespace zorvane::ui

namespace zorvane::ui {
namespace {

// The X connection of the test: finds the program's window and asks it to close as a window manager would.
class WindowFinder {
 public:
  WindowFinder() : c_(xcb_connect(nullptr, nullptr)) {}
  ~WindowFinder() { xcb_disconnect(c_); }
  WindowFinder(const WindowFinder&) = delete;
  WindowFinder& operator=(const WindowFinder&) = delete;

  xcb_atom_t atom(std::string_view name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                    nullptr);
    xcb_atom_t a = XCB_ATOM_NONE;
    if (r != nullptr) a = r->atom;
    std::free(r);
    return a;
  }
  // A managed window whose WM_CLASS names `klass`.
  std::optional<xcb_window_t> find(std::string_view klass) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    auto* list = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::optional<xcb_window_t> out;
    if (list != nullptr) {
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(list));
      for (int i = 0; i < xcb_get_property_value_length(list) / 4 && !out; ++i) {
        auto* cls = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, ids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        if (cls != nullptr) {
          std::string value(static_cast<const char*>(xcb_get_property_value(cls)),
                            static_cast<std::size_t>(xcb_get_property_value_length(cls)));
          if (value.find(klass) != std::string::npos) out = ids[i];
          std::free(cls);
        }
      }
      std::free(list);
    }
    return out;
  }
  void request_close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
};

bool record_has(const std::string& record, std::initializer_list<std::string_view> parts) {
  for (const auto& line : test::read_lines(record)) {
    bool all = true;
    for (auto p : parts)
      all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

template <class P>
bool wait_until(P pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST_F(WindowOnXvfb, TheProgramJoinsByAForwardedLinkAndExitsOnClose) {
  const std::string record = (home / "record.jsonl").string();
  test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(server.ready());
  test::ChildProcess program({ZORVANE_APP_PATH});
  WindowFinder x;
  std::optional<xcb_window_t> w;
  ASSERT_TRUE(wait_until([&] { return (w = x.find("zorvane-app")).has_value(); }, 30s));
  const std::string link = "zorvane://join?server=" + server.url() + "&room=sala";
  EXPECT_EQ(test::ChildProcess({ZORVANE_APP_PATH, link}).wait(), 0);
  EXPECT_TRUE(wait_until([&] { return record_has(record, {"\\\"type\\\":\\\"join\\\"", "sala"}); }, 30s));
  x.request_close(*w);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(record_has(record, {"\\\"type\\\":\\\"leave\\\""}));
  auto saved = settings::load_settings_file(home / "data/zorvane-app");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->room, "sala");
  EXPECT_EQ(saved->url, server.url());
}

}  // namespace
}  // namespace zorvane::ui
