// The "input-wayland" thread against a RemoteDesktop portal stand-in on a private session bus and an EIS
// stand-in on the socket the portal hands out, with the fake kernel for the uinput fallbacks. No compositor runs:
// the back-end choice only reads WAYLAND_DISPLAY's presence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "app/input/injector.hpp"
#include "app/input/uinput/uinput_backend.hpp"
#include "app/input/wayland/eis.hpp"
#include "app/input/wayland/remote_desktop.hpp"
#include "app/input/wayland/wayland_backend.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_kernel.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/session_bus.hpp"

using zorvane::test::LogCapture;

namespace zorvane::input::wayland {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ready());
    env.set("WAYLAND_DISPLAY", "wayland-test");
    log_path = dir.path() / "log.jsonl";
    fifo = dir.path() / "commands";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    absolute_pointer_ready().store(false);
  }
  void TearDown() override {
    backend.reset();
    // The detached thread lets its uinput devices go once it sees the queue closed.
    wait_until([&] { return kernel.live_devices().empty(); });
    std::this_thread::sleep_for(100ms);
    mock.reset();
  }

  void start_portal(json config) {
    mock =
        std::make_unique<test::ChildProcess>(std::vector<std::string>{"/usr/bin/python3", ZORVANE_REMOTE_DESKTOP_MOCK,
                                                                      config.dump(), log_path.string(), fifo.string()},
                                             test::ChildOutput::Read);
    auto line = mock->line();
    ASSERT_TRUE(line && *line == "ready");
  }
  void spawn_backend() {
    backend = spawn();
    ASSERT_TRUE(backend);
  }
  void command(const std::string& c) {
    std::ofstream f(fifo);
    f << c << "\n";
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(log_path);
    std::string l;
    while (std::getline(in, l))
      if (!l.empty()) out.push_back(json::parse(l));
    return out;
  }
  // The stand-in's records of one request ("ei_keyboard.key"), or the portal's of one method.
  std::vector<json> of(const std::string& name) const {
    std::vector<json> out;
    for (const auto& l : lines()) {
      if (l.contains("method") && l["method"] == name) out.push_back(l);
      if (l.contains("iface") && std::string(l["iface"]) + "." + std::string(l["req"]) == name) out.push_back(l);
    }
    return out;
  }
  bool wait_for(const std::string& name, std::size_t count = 1) {
    return wait_until([&] { return of(name).size() >= count; });
  }
  InjectResult inject(std::vector<InjectEvent> batch) { return backend->inject(batch); }
  bool wait_ended() {
    return wait_until([&] { return !inject({event::Motion{0, 0}}).has_value(); });
  }

  runtime::testing::EnvGuard env;
  test::SessionBus bus;
  runtime::testing::TempDir dir;
  std::filesystem::path log_path;
  std::filesystem::path fifo;
  std::unique_ptr<test::ChildProcess> mock;
  test::FakeKernel kernel;
  LogCapture log{runtime::logger("zorvane_app::input::wayland"), {.level = spdlog::level::trace}};
  std::unique_ptr<WaylandBackend> backend;
};

json keyboard_and_pointer(bool resume = true) {
  return {{"devices",
           {{{"name", "virtual"},
             {"interfaces", {"ei_keyboard", "ei_pointer", "ei_pointer_absolute", "ei_button", "ei_scroll"}},
             {"region", {0, 0, 3840, 1080}},
             {"resume", resume}}}}};
}

TEST_F(Wayland, EisSessionAsTheProtocolDefinesIt) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer(false)}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_seat.bind"));
  // Handshake order, name and context.
  std::vector<std::string> handshake;
  for (const auto& l : lines())
    if (l.contains("iface") && l["iface"] == "ei_handshake") handshake.push_back(l["req"]);
  ASSERT_GE(handshake.size(), 4u);
  EXPECT_EQ(handshake.front(), "handshake_version");
  EXPECT_EQ(handshake.back(), "finish");
  EXPECT_EQ(of("ei_handshake.name").at(0)["args"][0], "zorvane-app");
  EXPECT_EQ(of("ei_handshake.context_type").at(0)["args"][0], 2);
  // The five capabilities only: no touchscreen (0x40).
  EXPECT_EQ(of("ei_seat.bind").at(0)["args"][0], 0x2 | 0x4 | 0x8 | 0x10 | 0x20);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(of("ei_device.start_emulating").empty());
  command("resume");
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  const int first = of("ei_device.start_emulating").at(0)["args"][1];
  command("pause");
  command("resume");
  ASSERT_TRUE(wait_for("ei_device.start_emulating", 2));
  EXPECT_GT(of("ei_device.start_emulating").at(1)["args"][1].get<int>(), first);
  EXPECT_TRUE(absolute_pointer_ready().load());

  ASSERT_TRUE(
      inject({event::Absolute{65535, 65535}, event::WheelV{120}, event::Key{false, true, 30},
              event::Key{false, false, 30}, event::Button{0, true}, event::Button{0, false}, event::Motion{5, -3}}));
  ASSERT_TRUE(wait_for("ei_device.frame", 7));
  auto abs = of("ei_pointer_absolute.motion_absolute").at(0)["args"];
  EXPECT_FLOAT_EQ(abs[0].get<float>(), 3839.0f);
  EXPECT_FLOAT_EQ(abs[1].get<float>(), 1079.0f);
  EXPECT_EQ(of("ei_scroll.scroll_discrete").at(0)["args"], json({0, -120}));
  EXPECT_EQ(of("ei_keyboard.key").size(), 2u);
  EXPECT_EQ(of("ei_button.button").at(0)["args"], json({0x110, 1}));
  // A frame after every event, stamped with CLOCK_MONOTONIC microseconds.
  std::vector<std::string> order;
  for (const auto& l : lines()) {
    if (!l.contains("iface") || l["iface"] == "ei_handshake" || l["iface"] == "ei_seat") continue;
    if (l["req"] == "start_emulating") continue;
    order.push_back(l["req"]);
  }
  ASSERT_EQ(order.size(), 14u);
  for (std::size_t i = 1; i < order.size(); i += 2)
    EXPECT_EQ(order[i], "frame");
  for (const auto& f : of("ei_device.frame")) {
    const std::int64_t stamp = f["args"][1];
    const std::int64_t seen = f["t"];
    EXPECT_LT(std::llabs(seen - stamp), 1'000'000);
  }
  command("ping");
  EXPECT_TRUE(wait_for("ei_pingpong.done"));
  // The keyboard's keymap descriptor was not kept.
  std::size_t keymaps = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().find("memfd:keymap") != std::string::npos) ++keymaps;
  }
  EXPECT_EQ(keymaps, 0u);
}

TEST_F(Wayland, RequestsCarryTheirOptionsAndFreshTokens) {
  start_portal({{"version", 2}, {"early", {"CreateSession", "SelectDevices"}}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ConnectToEIS"));
  auto create = of("CreateSession").at(0)["options"];
  auto select = of("SelectDevices").at(0)["options"];
  auto start = of("Start").at(0);
  EXPECT_EQ(select["types"], 3);
  EXPECT_EQ(select["persist_mode"], 1);
  EXPECT_FALSE(select.contains("restore_token"));
  EXPECT_EQ(start["args"][1], "");
  std::set<std::string> tokens{create["handle_token"], create["session_handle_token"], select["handle_token"],
                               start["options"]["handle_token"]};
  EXPECT_EQ(tokens.size(), 4u);
}

TEST_F(Wayland, InputBeforeAnyResumedDeviceIsHeldThenInjectedInOrder) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer(false)}});
  spawn_backend();
  ASSERT_TRUE(inject({event::Key{false, true, 30}, event::Key{false, true, 31}, event::Key{false, false, 30}}));
  ASSERT_TRUE(wait_for("ei_seat.bind"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(of("ei_keyboard.key").empty());
  command("resume");
  ASSERT_TRUE(wait_for("ei_keyboard.key", 3));
  auto keys = of("ei_keyboard.key");
  EXPECT_EQ(keys[0]["args"], json({30, 1}));
  EXPECT_EQ(keys[1]["args"], json({31, 1}));
  EXPECT_EQ(keys[2]["args"], json({30, 0}));
}

TEST_F(Wayland, RevokedWhileTheDialogIsOpenOnlyReleasesArrive) {
  start_portal({{"version", 2}, {"hold_start", true}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("Start"));
  ASSERT_TRUE(inject({event::Key{false, true, 30}, event::Motion{4, 4}, event::Button{0, true}}));
  backend->drop_queued();
  ASSERT_TRUE(inject({event::Key{false, false, 30}, event::Button{0, false}}));
  command("release");
  ASSERT_TRUE(wait_for("ei_button.button"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(of("ei_keyboard.key").size(), 1u);
  EXPECT_EQ(of("ei_keyboard.key").at(0)["args"], json({30, 0}));
  EXPECT_EQ(of("ei_button.button").size(), 1u);
  EXPECT_EQ(of("ei_button.button").at(0)["args"], json({0x110, 0}));
  EXPECT_TRUE(of("ei_pointer.motion_relative").empty());
}

class WaylandStartRefused : public Wayland, public ::testing::WithParamInterface<int> {};

TEST_P(WaylandStartRefused, EndsTheThreadWithoutUinput) {
  start_portal({{"version", 2}, {"start_code", GetParam()}});
  spawn_backend();
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(log.saw("RemoteDesktop start recusado"));
  EXPECT_TRUE(kernel.devices().empty());
  EXPECT_EQ(inject({event::Key{false, true, 30}}), unsupported());
  EXPECT_TRUE(wait_for("Session.Close"));
}

// 1: the user cancelled the dialog; 2: it ended otherwise.
INSTANTIATE_TEST_SUITE_P(Codes, WaylandStartRefused, ::testing::Values(1, 2));

TEST_F(Wayland, VersionOneUsesUinputWhenItCan) {
  start_portal({{"version", 1}});
  spawn_backend();
  ASSERT_TRUE(inject({event::Key{false, true, 30}, event::Key{false, false, 30}}));
  ASSERT_TRUE(wait_until([&] {
    auto kb = kernel.device(uinput::kKeyboardName);
    return kb && kernel.with(kb, [](test::FakeUinput& u) { return u.input_events().size(); }) == 2;
  }));
  EXPECT_TRUE(of("ConnectToEIS").empty());
  EXPECT_TRUE(log.saw("portal sem EIS; tentando uinput antes do D-Bus"));
}

TEST_F(Wayland, VersionOneWithoutUinputUsesTheNotifyMethods) {
  kernel.open_error = EACCES;
  start_portal({{"version", 1}});
  spawn_backend();
  ASSERT_TRUE(inject({event::Key{false, true, 30}, event::Button{1, true}, event::WheelV{360}, event::WheelH{-50},
                      event::Absolute{5, 5}, event::Motion{2, 3}}));
  ASSERT_TRUE(wait_for("NotifyPointerMotion"));
  EXPECT_EQ(of("NotifyKeyboardKeycode").at(0)["args"], json({of("Start").at(0)["args"][0], 30, 1}));
  EXPECT_EQ(of("NotifyPointerButton").at(0)["args"][1], 273);
  auto axes = of("NotifyPointerAxisDiscrete");
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_EQ(axes[0]["args"][1], 0);
  EXPECT_EQ(axes[0]["args"][2], -3);
  EXPECT_EQ(axes[1]["args"][1], 1);
  EXPECT_EQ(axes[1]["args"][2], -1);
  EXPECT_EQ(of("NotifyPointerMotion").at(0)["args"][1], 2.0);
  EXPECT_TRUE(of("ConnectToEIS").empty());
}

TEST_F(Wayland, NoPortalUsesUinput) {
  spawn_backend();
  ASSERT_TRUE(inject({event::Motion{1, 1}}));
  ASSERT_TRUE(wait_until([&] {
    auto p = kernel.device(uinput::kPointerName);
    return p && !kernel.with(p, [](test::FakeUinput& u) { return u.events.empty(); });
  }));
  EXPECT_TRUE(log.saw("portal RemoteDesktop indisponível; tentando uinput"));
}

TEST_F(Wayland, NoPortalNoUinputEndsWithTheWarning) {
  kernel.open_error = ENOENT;
  spawn_backend();
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(log.saw("uinput indisponível (sem /dev/uinput): controle Wayland desligado"));
}

TEST_F(Wayland, DroppingTheBackEndSendsItsReleasesThenDisconnects) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  ASSERT_TRUE(inject({event::Key{false, true, 42}}));
  {
    // The injector's last batch, then it is gone.
    zorvane::capture::CaptureSource source = zorvane::capture::source::Monitor{};
    Injector injector(std::move(backend), PadFactory{}, source, std::nullopt);
    injector.set_permissions({{7, {}}});
    ASSERT_TRUE(injector.inject(7, {}, protocol::control::KeyDown{0, 30, false}));
  }
  ASSERT_TRUE(wait_for("ei_connection.disconnect"));
  auto keys = of("ei_keyboard.key");
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.back()["args"][1], 0);  // releases came before the disconnect
  EXPECT_TRUE(wait_for("Session.Close"));
  EXPECT_TRUE(wait_for("-.eof"));
}

TEST_F(Wayland, TextInABatchIsRefusedAtOnce) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  EXPECT_EQ(inject({event::Key{false, true, 30}, event::Text{true, 'a'}}), unsupported());
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(of("ei_keyboard.key").empty());
}

TEST_F(Wayland, InputWhileTheDeviceIsPausedIsNotReplayed) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  command("pause");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(inject({event::Key{false, true, 30}}));
  std::this_thread::sleep_for(100ms);
  command("resume");
  ASSERT_TRUE(wait_for("ei_device.start_emulating", 2));
  ASSERT_TRUE(inject({event::Key{false, true, 31}}));
  ASSERT_TRUE(wait_for("ei_keyboard.key"));
  std::this_thread::sleep_for(100ms);
  auto keys = of("ei_keyboard.key");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["args"], json({31, 1}));
  EXPECT_TRUE(log.saw("evento EIS não injetado"));
}

TEST_F(Wayland, RevokedBeforeAnyDeviceResumedOnlyReleasesArrive) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer(false)}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_seat.bind"));
  ASSERT_TRUE(inject({event::Key{false, true, 30}, event::WheelV{120}}));
  std::this_thread::sleep_for(100ms);  // now in the EIS pending queue
  backend->drop_queued();
  ASSERT_TRUE(inject({event::Key{false, false, 30}}));
  command("resume");
  ASSERT_TRUE(wait_for("ei_keyboard.key"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(of("ei_keyboard.key").size(), 1u);
  EXPECT_EQ(of("ei_keyboard.key").at(0)["args"], json({30, 0}));
  EXPECT_TRUE(of("ei_scroll.scroll_discrete").empty());
}

TEST_F(Wayland, TheCapturedRegionPlacesAbsoluteMotion) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  backend->set_region(ScreenRect{1920, 0, 1920, 1080});
  ASSERT_TRUE(inject({event::Absolute{0, 0}, event::Absolute{65535, 65535}}));
  ASSERT_TRUE(wait_for("ei_pointer_absolute.motion_absolute", 2));
  auto abs = of("ei_pointer_absolute.motion_absolute");
  EXPECT_EQ(abs[0]["args"], json({1920.0, 0.0}));
  EXPECT_EQ(abs[1]["args"], json({3839.0, 1079.0}));
}

TEST_F(Wayland, TheServerDisconnectingEndsTheThread) {
  start_portal({{"version", 2}, {"eis", keyboard_and_pointer()}});
  spawn_backend();
  ASSERT_TRUE(wait_for("ei_device.start_emulating"));
  ASSERT_TRUE(wait_until([] { return absolute_pointer_ready().load(); }));
  command("disconnect");
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(log.saw("EIS desconectado"));
  EXPECT_FALSE(absolute_pointer_ready().load());
  EXPECT_TRUE(wait_for("Session.Close"));
  // No uinput fallback after an EIS session.
  EXPECT_TRUE(kernel.devices().empty());
}

TEST(WaylandAbsolute, InsideTheRegion) {
  auto [x, y] = absolute_point(32768, 0, 0, 0, 2560, 1440);
  EXPECT_NEAR(x, 1279.52f, 0.01f);
  EXPECT_EQ(y, 0.0f);
  auto [x2, y2] = absolute_point(70000, 65535, -100, 50, 1, 0);
  EXPECT_EQ(x2, -100.0f);
  EXPECT_EQ(y2, 50.0f);
}

TEST(WaylandWheel, StepsOfTheNotifyPath) {
  EXPECT_EQ(wheel_steps(360), 3);
  EXPECT_EQ(wheel_steps(-120), -1);
  EXPECT_EQ(wheel_steps(50), 1);
  EXPECT_EQ(wheel_steps(-119), -1);
  EXPECT_EQ(wheel_steps(0), 0);
}

}  // namespace
}  // namespace zorvane::input::wayland
