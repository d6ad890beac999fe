// The host panel's control-request notification on a private session bus with python-dbusmock's notification
// daemon: a requester's name reaches a markup server escaped and a plain server as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui/host_panel/host_panel.hpp"
#include "app/ui/test_support.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/ui/room_states.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;

TEST(HostPanelNotification, TheNameIsEscapedOnlyForAServerThatReadsMarkup) {
  struct Case {
    std::string capabilities;
    std::string body_start;
  };
  const Case cases[] = {
      {"body", "<'<b>A&B</b> quer controlar a sua tela"},
      {"body body-markup", "<'&lt;b&gt;A&amp;B&lt;/b&gt; quer controlar a sua tela"},
  };
  for (const auto& c : cases) {
    zorvane::test::SessionBus bus;
    ASSERT_TRUE(bus.ready()) << "dbus-daemon must start";
    ASSERT_TRUE(bus.start_mock("org.freedesktop.Notifications", {"--template", "notification_daemon", "-p",
                                                                 R"({"capabilities": ")" + c.capabilities + "\"}"}));
    test::AppHarness h(renderer::Extent{1280, 900});
    h.app().can_inject = [] { return true; };
    h.write_state([](session::SharedSessionState& s) {
      test_room::live_host(
          s, {test_room::member(5, "Eu", std::nullopt), test_room::member(8, "<b>A&B</b>", std::nullopt)});
      s.control_requests = {{8, protocol::ControlKind::Control}};
    });
    // Not in front: the request is notified.
    h.frame();
    EXPECT_TRUE(h.app().host_panel.open);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bus.notify_calls().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    const auto calls = bus.notify_calls();
    ASSERT_EQ(calls.size(), 1u) << c.capabilities;
    EXPECT_NE(calls[0].find(c.body_start), std::string::npos) << calls[0];
  }
}

}  // namespace
}  // namespace zorvane::ui
