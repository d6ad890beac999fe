// The tray host probe and the tray itself against real components: a private D-Bus session with a
// StatusNotifierWatcher stand-in (python-dbusmock), Xvfb with a system-tray selection owner, and a bus socket that
// accepts and never answers.
#include "app/desktop/tray.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "app/desktop/tray_icon.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/xembed_tray_owner.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::tray {
namespace {

using namespace std::chrono_literals;
using runtime::testing::EnvGuard;
using runtime::testing::TempDir;

class TrayHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new test::XvfbDesktop(320, 240, {}, false); }
  static void TearDownTestSuite() { delete desktop_; }
  void SetUp() override { ASSERT_TRUE(desktop_->ready()); }

  static bool start_watcher(test::SessionBus& bus, const std::string& name) {
    return bus.start_mock(name, {name, "/StatusNotifierWatcher", name});
  }
  static test::XvfbDesktop* desktop_;
};

test::XvfbDesktop* TrayHost::desktop_ = nullptr;

TEST_F(TrayHost, ProbeMatrix) {
  enum class Watcher { Kde, Fdo, None };
  enum class X { Owner, NoOwner, NoDisplay };
  for (Watcher w : {Watcher::Kde, Watcher::Fdo, Watcher::None}) {
    test::SessionBus bus;
    ASSERT_TRUE(bus.ready());
    if (w == Watcher::Kde) {
      ASSERT_TRUE(start_watcher(bus, "org.kde.StatusNotifierWatcher"));
    }
    if (w == Watcher::Fdo) {
      ASSERT_TRUE(start_watcher(bus, "org.freedesktop.StatusNotifierWatcher"));
    }
    for (X x : {X::Owner, X::NoOwner, X::NoDisplay}) {
      SCOPED_TRACE(fmt::format("watcher {} x {}", static_cast<int>(w), static_cast<int>(x)));
      EnvGuard env;
      std::optional<test::XembedTrayOwner> owner;
      if (x == X::Owner) owner.emplace();
      if (x == X::NoDisplay) env.unset("DISPLAY");
      EXPECT_EQ(sni_watcher_present(), w != Watcher::None);
      EXPECT_EQ(xembed_tray_present(), x == X::Owner);
      EXPECT_EQ(probe_hosts(), w != Watcher::None || x == X::Owner);
    }
  }
}

// A bus that accepts the connection and never says a word costs the probe its limit, never more.
TEST_F(TrayHost, SilentBusIsNoWatcherWithinTheLimit) {
  TempDir dir;
  const auto path = dir.path() / "bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path.string());
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sni_watcher_present(500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  // The frame's call returns at once while the probe waits on the silent bus; its answer lands later.
  HostWatch watch(runtime::system_clock());
  test::XembedTrayOwner owner;
  before = std::chrono::steady_clock::now();
  watch.start(0ms);
  (void)watch.poll();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!watch.poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(watch.poll()) << "the X tray owner is found once the bus step gives up";
  ::close(listener);
}

TEST_F(TrayHost, MissingIndicatorLibrariesGiveTheText) {
  test::SessionBus bus;
  TempDir data;
  EnvGuard env;
  env.set("XDG_DATA_HOME", data.path().string());
  TrayOptions options;
  options.indicator_libraries = {"libno-such-indicator.so.1", "libno-such-indicator-either.so.1"};
  options.probe = [] { return false; };
  auto tray = Tray::create({}, options);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "libayatana-appindicator3/libappindicator3 não encontrada");
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 64))) << "the theme icons are installed first";
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 256)));
}

}  // namespace
}  // namespace zorvane::tray
