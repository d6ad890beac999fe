// Desktop notifications against python-dbusmock's notification daemon on a private session bus.
#include "app/desktop/notify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/gdbus_call.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/session_bus.hpp"

using zorvane::test::LogCapture;

namespace zorvane::notify::linux {
namespace {

using namespace std::chrono_literals;
using runtime::testing::EnvGuard;
using runtime::testing::TempDir;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

template <class F>
bool notify_eventually(F done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return done();
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ready()) << "dbus-daemon must start";
    // A stand-in opener on PATH that records each folder it is given.
    std::filesystem::create_directory(bin_.path() / "bin");
    auto opener = bin_.path() / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (bin_.path() / "opened.txt").string()
                          << "\"\n";
    ::chmod(opener.c_str(), 0755);
    env_.set("PATH", (bin_.path() / "bin").string() + ":/usr/bin:/bin");
  }
  bool start_daemon(std::string capabilities = "") {
    std::vector<std::string> args = {"--template", "notification_daemon"};
    if (!capabilities.empty()) {
      args.push_back("-p");
      args.push_back(R"({"capabilities": ")" + capabilities + "\"}");
    }
    return bus_.start_mock(kName, args);
  }
  std::vector<std::string> notify_calls() { return bus_.calls(kName, kPath, "Notify"); }
  std::string opened() { return read(bin_.path() / "opened.txt"); }

  test::SessionBus bus_;
  TempDir bin_;
  EnvGuard env_;
};

TEST_F(Notifications, ExactArgumentsOfTheThreeKinds) {
  ASSERT_TRUE(start_daemon("body"));
  clip_saved("/videos/Zorvane/clip 1.mp4", bus_.address());
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 1; }));
  control_request("Ana", false, bus_.address());
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 2; }));
  control_request("Bia", true, bus_.address());
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 3; }));
  show("clipe não salvo", build_notification("Clipe não salvo", "disco cheio"), std::nullopt, bus_.address());
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 4; }));
  auto calls = notify_calls();
  const std::string tail = "<{'desktop-entry': <'zorvane-app'>}>, <-1>]";
  EXPECT_EQ(calls[0],
            "[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Clipe salvo'>, <'clip 1.mp4'>, "
            "<['default', 'Abrir pasta']>, " +
                tail);
  EXPECT_EQ(calls[1],
            "[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Pedido de controle'>, "
            "<'Ana quer controlar a sua tela\\nResponda no painel do zorvane (canto direito da sala)'>, "
            "<@as []>, " +
                tail);
  EXPECT_EQ(calls[2],
            "[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Pedido de controle'>, "
            "<'Bia quer jogar na sua tela (controle de jogo)\\nResponda no painel do zorvane (canto "
            "direito da sala)'>, <@as []>, " +
                tail);
  EXPECT_EQ(calls[3],
            "[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Clipe não salvo'>, <'disco cheio'>, <@as []>, " + tail);
}

TEST_F(Notifications, NamesAreEscapedOnlyForAServerThatReadsMarkup) {
  ASSERT_TRUE(start_daemon("body"));
  send_and_wait("pedido de controle", build_notification("s", "<b>&"), std::nullopt, bus_.address());
  ASSERT_EQ(notify_calls().size(), 1u);
  EXPECT_NE(notify_calls()[0].find("<'<b>&'>"), std::string::npos) << notify_calls()[0];
}

TEST_F(Notifications, MarkupServerGetsTheNameEscaped) {
  ASSERT_TRUE(start_daemon("body body-markup"));
  send_and_wait("pedido de controle", build_notification("s", "<b>&"), std::nullopt, bus_.address());
  ASSERT_EQ(notify_calls().size(), 1u);
  EXPECT_NE(notify_calls()[0].find("<'&lt;b&gt;&amp;'>"), std::string::npos) << notify_calls()[0];
}

// The thread waits for its own notification's answer: another id is ignored, its own "default" opens the folder.
TEST_F(Notifications, DefaultActionOpensTheFolderOnce) {
  ASSERT_TRUE(start_daemon());
  TempDir clips;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    send_and_wait("clipe salvo", build_notification("Clipe salvo", "c.mp4"), clips.path(), bus_.address(), 60s);
    done = true;
  });
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 1; }));
  std::this_thread::sleep_for(200ms);  // the reply reaches the thread before the answer
  bus_.emit(kName, kPath, kName, "ActionInvoked", "us", g_variant_new("(us)", 77u, "default"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "another notification's action ended the wait";
  bus_.emit(kName, kPath, kName, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  ASSERT_TRUE(notify_eventually([&] { return done.load(); }));
  waiter.join();
  ASSERT_TRUE(notify_eventually([&] { return !opened().empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(opened(), clips.path().string() + "\n");
}

TEST_F(Notifications, ClosedNotificationEndsTheThreadWithoutOpening) {
  ASSERT_TRUE(start_daemon());
  TempDir clips;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    send_and_wait("clipe salvo", build_notification("Clipe salvo", "c.mp4"), clips.path(), bus_.address(), 60s);
    done = true;
  });
  ASSERT_TRUE(notify_eventually([&] { return notify_calls().size() == 1; }));
  std::this_thread::sleep_for(200ms);
  bus_.emit(kName, kPath, kName, "NotificationClosed", "uu", g_variant_new("(uu)", 1u, 2u));
  ASSERT_TRUE(notify_eventually([&] { return done.load(); }));
  waiter.join();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(opened(), "");
}

TEST_F(Notifications, NoServiceIsOneWarningNamingTheNotification) {
  LogCapture log(runtime::logger("zorvane_app::notify::linux"), {.level = spdlog::level::trace});
  send_and_wait("clipe salvo", build_notification("Clipe salvo", "c.mp4"), std::nullopt, bus_.address());
  EXPECT_EQ(log.count("notificação não mostrada"), 1u);
  EXPECT_EQ(log.count("what=\"clipe salvo\""), 1u) << (log.lines().empty() ? "" : log.lines().back());
}

// The bus address as the start read it: unset or empty is no bus, without a connection attempt; anything else
// is tried as written.
TEST(SessionBusAddress, ConnectsOnlyToTheAddressGiven) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  TempDir dir;
  struct Row {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> error;  // none: connected; "*": some error of the connection itself
  };
  const Row rows[] = {
      {"unset", std::nullopt, "sem barramento de sessão"},
      {"empty", std::string(), "sem barramento de sessão"},
      {"the private bus", bus.address(), std::nullopt},
      {"no socket there", "unix:path=" + (dir.path() / "absent").string(), "*"},
  };
  for (const auto& row : rows) {
    desktop::PrivateContext ctx;
    auto connected = desktop::connect_session_bus(ctx, row.address, 5s);
    if (!row.error) {
      EXPECT_TRUE(connected.has_value()) << row.name << ": " << connected.error();
    } else {
      ASSERT_FALSE(connected.has_value()) << row.name;
      if (*row.error == "*") {
        EXPECT_NE(connected.error(), "sem barramento de sessão") << row.name;
      } else {
        EXPECT_EQ(connected.error(), *row.error) << row.name;
      }
    }
  }
}

}  // namespace
}  // namespace zorvane::notify::linux
