// The host's side of a real session thread: a transmission of an Xvfb monitor through the local room server.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/media/capture_source.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/session_options.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/scripted_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

// A member spoken for by the test: the viewer side of the room protocol, without media.
class ScriptedViewer : public test::ScriptedMember {
 public:
  explicit ScriptedViewer(std::uint16_t port) : ScriptedMember(port, 20s) {}
};

class HostSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    log_ = std::make_shared<host_input::InjectionLog>();
    SessionOptions options;
    options.injector = host_input::recording_injectors(log_);
    if (virtual_time_) options.clock = &clock_;
    handle_.emplace(spawn({}, {}, std::move(options)));
  }
  void TearDown() override {
    if (!handle_) return;
    handle_->commands = runtime::Sender<SessionCommand>{};
    handle_->input = runtime::Sender<InputBatch>{};
    (void)wait_for([&](const SharedSessionState&) { return handle_->state.is_closed(); }, 15s);
  }

  template <class P>
  bool wait_for(P pred, std::chrono::nanoseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred(handle_->state.copy())) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      handle_->state.wait_changed(left);
    }
  }

  // The server answered the publication with its route (the session's own "aguardando rota" comes before it).
  static bool server_has_publication(const SharedSessionState& s) {
    return s.phase == SessionPhase::Live && s.route_label && *s.route_label != "aguardando rota";
  }

  static auto has_notice(std::string text) {
    return [text = std::move(text)](const SharedSessionState& s) {
      return std::find(s.notices.begin(), s.notices.end(), text) != s.notices.end();
    };
  }

  command::StartLive monitor_transmission() {
    auto sources =
        capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
    EXPECT_FALSE(sources.empty());
    settings::Preset preset;
    preset.audio = false;
    preset.layers = false;
    preset.kbps = 2000;
    return {sources.front(), preset, std::nullopt};
  }

  // Ana joins `room` and transmits; once the server has the publication (as a real viewer would see it listed
  // first), the scripted viewer Bia joins and watches her. Answers Ana's member id.
  SessionId transmit_and_watch(test::RoomServerProcess& rs, const std::string& room_name, ScriptedViewer& viewer) {
    EXPECT_TRUE(send_command(*handle_, command::Join{rs.url(), room_name, std::nullopt, "Ana", std::nullopt}));
    EXPECT_TRUE(wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }));
    const SessionId host = handle_->state.copy().own_session.value_or(0);
    EXPECT_TRUE(send_command(*handle_, monitor_transmission()));
    EXPECT_TRUE(wait_for(server_has_publication));
    auto room = protocol::is_valid_room_id(room_name);
    EXPECT_TRUE(room);
    if (!room) return host;
    protocol::client::Join join{*room};
    join.name = "Bia";
    viewer.send(join);
    EXPECT_TRUE(viewer.until<protocol::server::Joined>());
    viewer.send(protocol::client::Watch{1, host, std::nullopt});
    return host;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::shared_ptr<host_input::InjectionLog> log_;
  // Set before SetUp: the session then runs on `clock_`, which outlives it.
  bool virtual_time_ = false;
  runtime::ManualClock clock_;
  std::optional<SessionHandle> handle_;
};

// The host on virtual time: its seconds pass when the test moves the clock, and each step is waited out until the
// session is idle again.
class HostSessionOnVirtualTime : public HostSession {
 protected:
  void SetUp() override {
    virtual_time_ = true;
    HostSession::SetUp();
  }
  void advance(std::chrono::nanoseconds step) {
    ASSERT_TRUE(clock_.wait_until_idle(1));
    clock_.advance(step);
    ASSERT_TRUE(clock_.wait_until_idle(1));
  }
};

std::unique_ptr<test::XvfbDesktop> HostSession::desktop_;

TEST_F(HostSession, StartWaitsForARouteAndStopTellsTheServer) {
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  ASSERT_TRUE(send_command(*handle_, command::Join{rs.url(), "sala-host", std::nullopt, "Ana", std::nullopt}));
  ASSERT_TRUE(wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }));
  ASSERT_TRUE(send_command(*handle_, monitor_transmission()));
  ASSERT_TRUE(wait_for([](const SharedSessionState& s) {
    return s.phase == SessionPhase::Live && s.route_label && s.route_label->starts_with("pendente época ");
  })) << "the server answers publish with a pending route";
  auto s = handle_->state.copy();
  EXPECT_EQ(s.live_encoder_label, "x264enc (software)");
  ASSERT_TRUE(s.live);
  EXPECT_EQ(s.live->codec, "H.264");
  EXPECT_FALSE(s.live_connected);

  ASSERT_TRUE(send_command(*handle_, command::StopLive{}));
  ASSERT_TRUE(wait_for(has_notice("transmissão parada")));
  s = handle_->state.copy();
  EXPECT_EQ(s.phase, SessionPhase::InRoom);
  EXPECT_FALSE(s.live);
  EXPECT_FALSE(s.route_label);
}

TEST_F(HostSession, ADirectViewerGetsAnOfferOfTheTransmissionsCodec) {
  // A room without a media relay: every watch takes the direct route.
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--direct-only"});
  ASSERT_TRUE(rs.ready());
  ScriptedViewer viewer(rs.port());
  const SessionId host = transmit_and_watch(rs, "sala-p2p", viewer);
  auto offer = viewer.until<protocol::server::P2pOffer>();
  ASSERT_TRUE(offer) << "the host prepares a direct leg and offers it";
  EXPECT_EQ(offer->stream, host);
  EXPECT_NE(offer->sdp.find("m=video"), std::string::npos);
  EXPECT_NE(offer->sdp.find("H264/90000"), std::string::npos);
  EXPECT_EQ(offer->sdp.find("VP9/90000"), std::string::npos) << "a leg offers only its own codec family";
  EXPECT_TRUE(wait_for([&](const SharedSessionState& s) {
    return std::any_of(s.notices.begin(), s.notices.end(),
                       [](const std::string& n) { return n.find(": oferta enviada") != std::string::npos; });
  }));
  EXPECT_TRUE(wait_for([&](const SharedSessionState& s) {
    return s.route_label && *s.route_label == fmt::format("p2p época {}", offer->epoch);
  }));
}

// A viewer that takes the direct offer and never answers it: 10 s later the host gives the route up, so the
// server can carry the watch through the media relay.
TEST_F(HostSessionOnVirtualTime, ADirectRouteWithoutMediaForTenSecondsIsGivenUpOnce) {
  const std::string record = ::testing::TempDir() + "/silent-direct-" + std::to_string(::getpid()) + ".jsonl";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record, "--direct-only"});
  ASSERT_TRUE(rs.ready());
  ScriptedViewer viewer(rs.port());
  transmit_and_watch(rs, "sala-muda", viewer);
  auto offer = viewer.until<protocol::server::P2pOffer>();
  ASSERT_TRUE(offer);
  const auto given_up = [&](const SharedSessionState& s) {
    const auto prefix = fmt::format("conexão direta sem mídia em 10 s (época {}): ", offer->epoch);
    return static_cast<std::size_t>(
        std::count_if(s.notices.begin(), s.notices.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
  };
  // The route was offered before the clock first moved.
  advance(9s);
  EXPECT_EQ(given_up(handle_->state.copy()), 0u) << "not before the route had 10 s for its media";
  advance(2s);
  ASSERT_EQ(given_up(handle_->state.copy()), 1u);
  const auto p2p_failed = [&] {
    std::size_t n = 0;
    for (const auto& line : test::read_lines(record)) {
      if (line.find(R"(\"type\":\"p2p_failed\")") != std::string::npos &&
          line.find(fmt::format(R"(\"epoch\":{})", offer->epoch)) != std::string::npos)
        ++n;
    }
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (p2p_failed() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p2p_failed(), 1u);
  // The leg is gone: later ticks give no second notice or p2p_failed for it.
  advance(10s);
  EXPECT_EQ(given_up(handle_->state.copy()), 1u);
  EXPECT_EQ(p2p_failed(), 1u);
  std::filesystem::remove(record);
}

}  // namespace
}  // namespace zorvane::session
