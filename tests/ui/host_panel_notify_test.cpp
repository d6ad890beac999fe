// The host panel's control-request notification on a private session bus with python-dbusmock's notification
// daemon: a requester's name reaches a markup server escaped and a plain server as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui/host_panel/host_panel.hpp"
#include "app/ui/test_support.hpp"
#include "tests/support/session_bus.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> notify_calls(zorvane::test::SessionBus& bus) {
  return bus.calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
}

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
      s.phase = session::SessionPhase::Live;
      s.own_session = 5;
      s.remote_control = true;
      s.live.emplace();
      protocol::Member self;
      self.session = 5;
      self.name = "Eu";
      protocol::Member asker;
      asker.session = 8;
      asker.name = "<b>A&B</b>";
      s.members = {self, asker};
      s.control_requests = {{8, protocol::ControlKind::Control}};
    });
    // Not in front: the request is notified.
    h.frame();
    EXPECT_TRUE(h.app().host_panel.open);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (notify_calls(bus).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    const auto calls = notify_calls(bus);
    ASSERT_EQ(calls.size(), 1u) << c.capabilities;
    EXPECT_NE(calls[0].find(c.body_start), std::string::npos) << calls[0];
  }
}

}  // namespace
}  // namespace zorvane::ui
