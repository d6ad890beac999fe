// A host transmitting an Xvfb monitor and a viewer watching it through the media relay, both real sessions joined
// as the headless drivers join, while the room server process goes away and comes back on its port: behind a
// listener that closes every connection meanwhile, and in an order where the viewer is back before the host.
#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/headless/headless.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/closing_listener.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
using Member = zorvane::testing::SessionMember;
using Clock = std::chrono::steady_clock;
using zorvane::testing::decoded_frames;
using zorvane::testing::notices_of;

bool in_room(const SharedSessionState& s) {
  return s.phase == SessionPhase::InRoom || s.phase == SessionPhase::Live;
}

// The viewer's first view plays `host`'s stream and has decoded `n` pictures of it.
auto plays(SessionId host, std::uint64_t n) {
  return [host, n](const SharedSessionState& s) {
    return !s.member_views.empty() && s.member_views.front().member == host &&
           std::holds_alternative<playback::Playing>(s.member_views.front().state) && decoded_frames(s) >= n;
  };
}

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class ServerRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  ServerRestart() : viewer(relayed()) {}

  static SessionOptions relayed() {
    SessionOptions o;
    o.p2p_direct = false;
    return o;
  }

  // The host joins through `host_url` and transmits; the viewer joins through `viewer_url` and plays it.
  void start(const std::string& host_url, const std::string& viewer_url) {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    ASSERT_TRUE(host.send(headless::headless_join(host_url, "sala-volta", std::nullopt)));
    ASSERT_TRUE(host.wait_for(in_room)) << notices();
    auto sources =
        capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
    ASSERT_FALSE(sources.empty());
    ASSERT_TRUE(host.send(command::StartLive{sources.front(), zorvane::testing::test_preset(), std::nullopt}));
    ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; })) << notices();
    host_id = *host.state().own_session;
    ASSERT_TRUE(viewer.send(headless::headless_join(viewer_url, "sala-volta", std::nullopt)));
    ASSERT_TRUE(viewer.watch(host_id)) << notices();
    ASSERT_TRUE(viewer.wait_for(plays(host_id, 1), 90s)) << notices();
  }

  // Both are back: the host transmits again and the viewer plays the host's new stream, 30 pictures of it. Prints
  // when each was back in the room and when the first picture came, counted from `since` (`since_text`).
  void expect_both_back(Clock::time_point since, const char* what, const char* since_text,
                        bool viewer_was_back = false) {
    std::optional<long long> host_back, host_live, viewer_back;
    if (viewer_was_back) viewer_back = 0;
    const auto limit = Clock::now() + 120s;
    while ((!host_back || !host_live || !viewer_back) && Clock::now() < limit) {
      if (!host_back && in_room(host.state())) host_back = ms_since(since);
      if (!host_live && host.state().phase == SessionPhase::Live) host_live = ms_since(since);
      if (!viewer_back && in_room(viewer.state())) viewer_back = ms_since(since);
      // Whichever is not back yet is waited on, a little at a time, so that the other's return is seen too.
      if (!host_live) {
        host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; }, 20ms);
      } else if (!viewer_back) {
        viewer.wait_for(in_room, 20ms);
      }
    }
    ASSERT_TRUE(host_back && host_live && viewer_back) << notices();
    const SessionId again = *host.state().own_session;
    ASSERT_TRUE(viewer.wait_for(plays(again, 1), 90s)) << notices();
    const auto first_frame = ms_since(since);
    EXPECT_TRUE(viewer.wait_for(plays(again, 30), 60s)) << notices();
    EXPECT_EQ(viewer.state().member_views.size(), 1u);
    std::printf("[%s] %s: host na sala em %lld ms (transmitindo em %lld ms), %s, primeiro quadro em %lld ms\n", what,
                since_text, *host_back, *host_live,
                viewer_was_back ? "espectador já na sala" : fmt::format("espectador em {} ms", *viewer_back).c_str(),
                first_frame);
  }

  std::string notices() { return "viewer:\n" + notices_of(viewer.state()) + "host:\n" + notices_of(host.state()); }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  Member host;
  Member viewer;
  SessionId host_id = 0;
};

std::unique_ptr<test::XvfbDesktop> ServerRestart::desktop_;

TEST_F(ServerRestart, BothMembersComeBackPastAListenerThatClosesTheUpgrade) {
  auto rs = std::make_unique<test::RoomServerProcess>(ZORVANE_ROOMSERVER_PATH, std::vector<std::string>{});
  ASSERT_TRUE(rs->ready());
  const auto port = rs->port();
  ASSERT_NO_FATAL_FAILURE(start(rs->url(), rs->url()));
  const auto url = rs->url();

  rs->kill();
  test::ClosingListener listener(port, test::CloseKind::AfterRequest);
  ASSERT_TRUE(listener.ready());
  // Each member's first attempt meets the listener and is followed by another.
  auto retried = [](const SharedSessionState& s) {
    return s.phase == SessionPhase::Idle || (s.reconnect && s.reconnect->attempt >= 2);
  };
  ASSERT_TRUE(host.wait_for(retried, 30s)) << notices();
  ASSERT_TRUE(viewer.wait_for(retried, 30s)) << notices();
  ASSERT_EQ(host.state().phase, SessionPhase::Reconnecting) << notices();
  ASSERT_EQ(viewer.state().phase, SessionPhase::Reconnecting) << notices();
  EXPECT_GE(listener.closed(), 2u);
  listener.stop();

  const auto restarting = Clock::now();
  rs = std::make_unique<test::RoomServerProcess>(
      ZORVANE_ROOMSERVER_PATH, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(rs->ready());
  ASSERT_EQ(rs->url(), url);
  ASSERT_NO_FATAL_FAILURE(expect_both_back(restarting, "ouvinte que fecha", "depois da volta do servidor"));
}

TEST_F(ServerRestart, AWatchResumesWhenTheViewerIsBackBeforeTheHost) {
  auto rs = std::make_unique<test::RoomServerProcess>(ZORVANE_ROOMSERVER_PATH, std::vector<std::string>{});
  ASSERT_TRUE(rs->ready());
  const auto port = rs->port();
  // The host reaches the server through a proxy, which holds it back while the viewer rejoins.
  test::SwitchingProxy proxy(port);
  ASSERT_TRUE(proxy.ready());
  ASSERT_NO_FATAL_FAILURE(start(proxy.url(), rs->url()));
  const SessionId old_host = host_id;
  const SessionId old_viewer = *viewer.state().own_session;
  ASSERT_LT(old_host, old_viewer);

  proxy.forward(false);
  rs->kill();
  const auto restarted = Clock::now();
  rs = std::make_unique<test::RoomServerProcess>(
      ZORVANE_ROOMSERVER_PATH, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(rs->ready());
  // The viewer is back first, and its watch waits for the host.
  ASSERT_TRUE(viewer.wait_for(
      [](const SharedSessionState& s) {
        return in_room(s) && !s.member_views.empty() &&
               std::holds_alternative<playback::Waiting>(s.member_views.front().state);
      },
      120s))
      << notices();
  const auto viewer_back = ms_since(restarted);
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState& s) { return s.reconnect && proxy.refused() >= 1; }, 30s))
      << notices();
  ASSERT_EQ(host.state().phase, SessionPhase::Reconnecting) << notices();
  EXPECT_EQ(*viewer.state().own_session, 1u) << "the viewer took the first session id of the new server";

  proxy.forward(true);
  std::printf(
      "[espectador antes do host] espectador na sala %lld ms depois da volta do servidor, o host liberado "
      "%lld ms depois\n",
      viewer_back, ms_since(restarted));
  // From here on the times count from when the host could reach the server again.
  ASSERT_NO_FATAL_FAILURE(
      expect_both_back(Clock::now(), "espectador antes do host", "depois da liberação do host", true));
  EXPECT_NE(*host.state().own_session, old_host) << "the host came back under another session id";
}

}  // namespace
}  // namespace zorvane::session
