// The tray host probe and the tray itself against real components: a private D-Bus session with a
// StatusNotifierWatcher stand-in (python-dbusmock), the real indicator library registering with it, Xvfb with a
// system-tray selection owner, and a bus socket that accepts and never answers.
#include "app/desktop/tray.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "app/desktop/tray_icon.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/tray_host_peer.hpp"
#include "tests/support/xembed_tray_owner.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::tray {
namespace {

// The tray's options with the user's folders and bus as the process environment gives them, as `main` reads them.
TrayOptions options_from_environment() {
  TrayOptions options;
  options.desktop = runtime::desktop_env_from_environment();
  return options;
}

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
      EXPECT_EQ(sni_watcher_present(bus.address()), w != Watcher::None);
      EXPECT_EQ(xembed_tray_present(), x == X::Owner);
      EXPECT_EQ(probe_hosts(bus.address()), w != Watcher::None || x == X::Owner);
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
  const std::string address = "unix:path=" + path.string();
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sni_watcher_present(address, 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  // The frame's call returns at once while the probe waits on the silent bus; its answer lands later.
  HostWatch watch(runtime::system_clock(), [address] { return probe_hosts(address); });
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
  options.desktop = runtime::desktop_env_from_environment();
  options.indicator_libraries = {"libno-such-indicator.so.1", "libno-such-indicator-either.so.1"};
  options.probe = [] { return false; };
  auto tray = Tray::create({}, options);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "libayatana-appindicator3/libappindicator3 não encontrada");
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 64))) << "the theme icons are installed first";
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 256)));
}

using test::TrayHostPeer;

class TrayItem : public TrayHost {
 protected:
  // Runs `work` on a helper thread while this thread pumps the tray as the frame loop does (the item answers the
  // bus from this thread's GTK loop); the tray's answers other than "nothing" are collected.
  template <class F>
  auto pumped(Tray& tray, F work) {
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(10ms) != std::future_status::ready)
      note(tray.poll());
    return done.get();
  }
  // Pumps until the tray answers something or `limit` passes.
  void pump_for_answer(Tray& tray, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answers.empty() && std::chrono::steady_clock::now() < deadline) {
      note(tray.poll());
      std::this_thread::sleep_for(10ms);
    }
  }
  void note(std::uint8_t answer) {
    if (answer != kNoEvent) answers.push_back(answer);
  }

  // Makes the tray against a watcher and waits until the indicator registered its item; the item's bus name and
  // object path.
  std::optional<std::pair<std::string, std::string>> registered(test::SessionBus& bus, Tray& tray) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> calls;
    while (calls.empty() && std::chrono::steady_clock::now() < deadline) {
      note(tray.poll());
      calls = bus.calls("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "RegisterStatusNotifierItem");
      if (calls.empty()) std::this_thread::sleep_for(20ms);
    }
    if (calls.size() != 1) {
      ADD_FAILURE() << "registrations: " << calls.size();
      return std::nullopt;
    }
    // The argument is the item's object path on the program's own connection, e.g. [<'/org/ayatana/...'>].
    const auto first = calls[0].find('\'');
    const auto last = calls[0].rfind('\'');
    if (first == std::string::npos || last <= first) {
      ADD_FAILURE() << calls[0];
      return std::nullopt;
    }
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = own != nullptr ? g_dbus_connection_get_unique_name(own) : "";
    if (own != nullptr) g_object_unref(own);
    return std::make_pair(name, calls[0].substr(first + 1, last - first - 1));
  }

  std::vector<std::uint8_t> answers;
};

TEST_F(TrayItem, RegistersWithTheWatcherAndItsMenuAnswers) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.kde.StatusNotifierWatcher", {"--template", ZORVANE_SNI_WATCHER}));
  TempDir data;
  EnvGuard env;
  env.set("XDG_DATA_HOME", data.path().string());
  std::atomic<int> repaints = 0;
  auto tray = Tray::create([&] { ++repaints; }, options_from_environment());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(tray->poll_host()) << "the watcher is the tray's host";
  auto item = registered(bus, *tray);
  ASSERT_TRUE(item);
  const auto& [name, path] = *item;

  TrayHostPeer host(bus.address());
  const auto icons = theme_icon_path(data.path(), 64).parent_path().string();
  EXPECT_EQ(pumped(*tray, [&] { return host.item_property(name, path, "IconName"); }), "zorvane-app");
  EXPECT_EQ(pumped(*tray, [&] { return host.item_property(name, path, "IconThemePath"); }), icons);
  EXPECT_EQ(pumped(*tray, [&] { return host.item_property(name, path, "Status"); }), "Active");
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 64)));
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data.path(), 256)));

  const auto menu = pumped(*tray, [&] { return host.item_property(name, path, "Menu"); });
  ASSERT_FALSE(menu.empty());
  const auto entries = pumped(*tray, [&] { return host.menu_entries(name, menu); });
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(entries.contains("Abrir") && entries.contains("Revogar controle") && entries.contains("Sair"));

  // Two entries clicked within one frame, in either order: the revoke wins.
  for (const auto& [first, second] : {std::pair{"Revogar controle", "Abrir"}, std::pair{"Abrir", "Revogar controle"}}) {
    SCOPED_TRACE(fmt::format("{} then {}", first, second));
    ASSERT_TRUE(pumped(*tray, [&] { return host.click(name, menu, {entries.at(first), entries.at(second)}); }));
    pump_for_answer(*tray);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front(), static_cast<std::uint8_t>(TrayEvent::RevokeControl));
    // Let a second frame's answer, if the two clicks were split over frames, arrive before the next row.
    const auto settle = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < settle)
      note(tray->poll());
    answers.clear();
  }

  ASSERT_TRUE(pumped(*tray, [&] { return host.click(name, menu, {entries.at("Sair")}); }));
  pump_for_answer(*tray);
  EXPECT_EQ(answers, std::vector<std::uint8_t>{static_cast<std::uint8_t>(TrayEvent::Quit)});
  EXPECT_GE(repaints, 2) << "each menu event asks the window for a frame";
}

// A relative XDG_DATA_HOME is ignored: the icons go to ~/.local/share, and the item names that folder.
TEST_F(TrayItem, ARelativeDataFolderPutsTheIconsInTheHomeFolder) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.kde.StatusNotifierWatcher", {"--template", ZORVANE_SNI_WATCHER}));
  TempDir home;
  EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_DATA_HOME", "relative/data");
  auto tray = Tray::create({}, options_from_environment());
  ASSERT_TRUE(tray) << tray.error();
  auto item = registered(bus, *tray);
  ASSERT_TRUE(item);
  const auto data = home.path() / ".local/share";
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data, 64)));
  EXPECT_TRUE(std::filesystem::exists(theme_icon_path(data, 256)));
  EXPECT_FALSE(std::filesystem::exists("relative/data"));
  TrayHostPeer host(bus.address());
  EXPECT_EQ(pumped(*tray, [&] { return host.item_property(item->first, item->second, "IconThemePath"); }),
            theme_icon_path(data, 64).parent_path().string());
}

}  // namespace
}  // namespace zorvane::tray
