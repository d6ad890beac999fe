// Drives the real zorvane-roomserver over loopback with a scripted WebSocket client. Every frame the server
// writes goes through the program's own reader, protocol::deserialize_server_message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

namespace zorvane::roomserver {
namespace {

using namespace itest;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace protocol;
namespace cm = protocol::client;
namespace sm = protocol::server;
using boost::system::error_code;

std::vector<Layer> two_layers() {
  return {Layer{.rid = "720", .width = 1280, .height = 720, .kbps = 2500},
          Layer{.rid = "360", .width = 640, .height = 360, .kbps = 600}};
}

const ColorSpec kColor{.depth = BitDepth::Eight,
                       .primaries = ColorPrimaries::Bt709,
                       .transfer = TransferFunction::Bt709,
                       .matrix = MatrixCoefficients::Bt709,
                       .range = ColorRange::Limited,
                       .chroma = ChromaSubsampling::C420,
                       .mastering = {},
                       .light = {}};

const std::string kOfferSdp =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=60\r\n";
const std::string kAnswerSdp = "v=0\r\no=- 2 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";

// "Helena" in unpadded URL-safe Base64, inside a version-2 dotted token.
const std::string kDottedToken = "v2.5.SGVsZW5h.a.b.c";

class RoomServerTest : public ::testing::Test {
 protected:
  explicit RoomServerTest(std::vector<std::string> flags = {}) : server_(std::move(flags)) {}
  void SetUp() override { kinds_seen().clear(); }

  // Joins and returns the joined message.
  sm::Joined join(Client& c, const std::string& room, std::optional<std::string> name,
                  std::optional<std::string> device = {}, std::optional<std::string> token = {}) {
    c.send(join_message(room, std::move(name), std::move(device), std::move(token)));
    return c.expect<sm::Joined>();
  }

  // A host publishing and a viewer in the same room: their joins and announcements already read.
  struct Pair {
    std::unique_ptr<Client> host;
    std::unique_ptr<Client> viewer;
    SessionId host_id = 0;
    SessionId viewer_id = 0;
  };

  Pair publishing_pair(ServerProcess& server, const std::vector<ClientMessage>& host_enables = {},
                       const std::vector<ClientMessage>& viewer_enables = {}) {
    Pair p{std::make_unique<Client>(server.port()), std::make_unique<Client>(server.port()), 0, 0};
    p.host_id = join(*p.host, "sala-1", "Ana").session_id;
    for (const auto& m : host_enables)
      p.host->send(m);
    p.viewer_id = join(*p.viewer, "sala-1", "Bia").session_id;
    p.host->expect<sm::MemberJoined>();
    for (const auto& m : viewer_enables)
      p.viewer->send(m);
    p.host->send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {.low_latency = true}});
    p.host->expect<sm::Route>();
    p.viewer->expect<sm::StreamStarted>();
    return p;
  }

  // The viewer watches the host; both routes and watcher lists read. Gives the epoch.
  std::uint64_t watch(Pair& p, std::optional<std::uint64_t> attempt = 7) {
    p.viewer->send(cm::Watch{.watch_attempt = attempt, .stream = p.host_id, .max_height = {}});
    auto route = p.viewer->expect<sm::Route>();
    p.viewer->expect<sm::StreamWatchers>();
    p.host->expect<sm::Route>();
    p.host->expect<sm::StreamWatchers>();
    return route.epoch;
  }

  // A round trip that proves nothing else was queued before its answer.
  static void sync(Client& c) {
    c.send(cm::ShareToken{});
    c.expect<sm::ShareToken>();
  }

  ServerProcess server_;
};

// The server without its media relay, as part of the tests of the program's direct routes.
class DirectOnlyRoomServerTest : public RoomServerTest {
 protected:
  DirectOnlyRoomServerTest() : RoomServerTest({"--direct-only"}) {}
};

TEST_F(RoomServerTest, JoinedCarriesEveryField) {
  Client host(server_.port());
  auto first = join(host, "sala-1", "Ana", "device-ana-0001");
  EXPECT_NE(first.session_id, 0u);
  EXPECT_EQ(first.room_id.text(), "sala-1");
  EXPECT_EQ(first.name, "Ana");
  EXPECT_TRUE(first.guest);
  EXPECT_TRUE(first.reception_updates && first.live_reconfigure && first.remote_control);
  EXPECT_TRUE(first.direct_mesh && first.direct_layers && first.media_report);
  EXPECT_FALSE(first.direct_only || first.supervisor);
  EXPECT_EQ(first.capabilities, (RoomCapabilities{.sfu = true, .whip = true}));
  EXPECT_TRUE(first.streams.empty());
  ASSERT_EQ(first.members.size(), 1u);
  EXPECT_EQ(first.members[0].session, first.session_id);
  EXPECT_EQ(first.members[0].client, ClientKind::App);
  EXPECT_EQ(first.members[0].platform, "linux");
  EXPECT_EQ(first.members[0].version, "0.8.4");
  ASSERT_TRUE(first.members[0].device_tag.has_value());
  EXPECT_EQ(first.members[0].device_tag->find("device-ana"), std::string::npos) << "the device id stays private";

  host.send(cm::EnableRemoteControl{});
  host.send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {.low_latency = true}});
  host.expect<sm::Route>();

  Client viewer(server_.port());
  auto second = join(viewer, "sala-1", {}, {}, kDottedToken);
  EXPECT_EQ(second.name, "Helena") << "the name comes from the dotted token";
  EXPECT_FALSE(second.guest);
  host.expect<sm::MemberJoined>();
  viewer.send(cm::EnableRemoteControl{});
  viewer.send(cm::Watch{.watch_attempt = 1, .stream = first.session_id, .max_height = {}});
  viewer.expect<sm::Route>();
  viewer.expect<sm::StreamWatchers>();
  host.expect<sm::Route>();
  host.expect<sm::StreamWatchers>();
  host.send(cm::ControlGrant{.controller = second.session_id, .permissions = {}});
  host.expect<sm::ControlState>();
  viewer.expect<sm::ControlState>();

  Client third(server_.port());
  auto joined = join(third, "sala-1", "Caio");
  EXPECT_EQ(joined.streams, std::vector<SessionId>{first.session_id});
  ASSERT_EQ(joined.members.size(), 3u);
  EXPECT_EQ(joined.members[0].session, first.session_id);
  EXPECT_EQ(joined.members[1].name, "Helena");
  EXPECT_FALSE(joined.members[1].guest);
  EXPECT_EQ(joined.members[2].session, joined.session_id);
  ASSERT_EQ(joined.watchers.size(), 1u);
  EXPECT_EQ(joined.watchers[0],
            (protocol::StreamWatchers{.stream = first.session_id, .watchers = {second.session_id}}));
  ASSERT_EQ(joined.layers.size(), 1u);
  EXPECT_EQ(joined.layers[0], (StreamLayers{.stream = first.session_id, .layers = two_layers()}));
  ASSERT_EQ(joined.colors.size(), 1u);
  EXPECT_EQ(joined.colors[0], (StreamColor{.stream = first.session_id, .color = kColor}));
  ASSERT_EQ(joined.stream_capabilities.size(), 1u);
  EXPECT_TRUE(joined.stream_capabilities[0].capabilities.low_latency);
  ASSERT_EQ(joined.controllers.size(), 1u);
  EXPECT_EQ(joined.controllers[0].stream, first.session_id);
  EXPECT_EQ(entries_or_single(joined.controllers[0]),
            (std::vector<Player>{Player{.session = second.session_id, .permissions = {}}}));
}

TEST_F(RoomServerTest, MembersJoiningAndLeavingReachTheOthers) {
  Client a(server_.port());
  Client b(server_.port());
  Client c(server_.port());
  const auto a_id = join(a, "sala-1", "Ana").session_id;
  const auto b_id = join(b, "sala-1", "Bia", "device-bia-0001").session_id;
  auto announced = a.expect<sm::MemberJoined>();
  EXPECT_EQ(announced.session, b_id);
  EXPECT_EQ(announced.name, "Bia");
  EXPECT_TRUE(announced.guest);
  EXPECT_EQ(announced.client, ClientKind::App);
  EXPECT_TRUE(announced.device_tag.has_value());
  EXPECT_EQ(announced.platform, "linux");
  EXPECT_EQ(announced.version, "0.8.4");
  const auto c_id = join(c, "sala-1", "Caio").session_id;
  EXPECT_EQ(a.expect<sm::MemberJoined>().session, c_id);
  EXPECT_EQ(b.expect<sm::MemberJoined>().session, c_id);
  EXPECT_NE(a_id, b_id);

  b.send(cm::Leave{});
  EXPECT_EQ(a.expect<sm::MemberLeft>().session, b_id);
  EXPECT_EQ(c.expect<sm::MemberLeft>().session, b_id);
  EXPECT_EQ(b.read_to_end(), websocket::error::closed);
  EXPECT_EQ(b.close_reason().code, websocket::close_code::normal);

  // Another room hears nothing of this one.
  Client d(server_.port());
  auto other = join(d, "sala-2", "Duda");
  EXPECT_EQ(other.members.size(), 1u);
  sync(a);
}

TEST_F(RoomServerTest, PublishAnnouncesTheStreamAndGivesThePendingRoute) {
  Client host(server_.port());
  Client viewer(server_.port());
  const auto host_id = join(host, "sala-1", "Ana").session_id;
  join(viewer, "sala-1", "Bia");
  host.expect<sm::MemberJoined>();
  host.send(cm::EnableLiveUpdates{});
  host.send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {.low_latency = true}});
  auto route = host.expect<sm::Route>();
  EXPECT_EQ(route.stream, host_id);
  EXPECT_EQ(route.mode, RouteMode::Pending);
  EXPECT_FALSE(route.peer || route.watch_attempt);
  auto state = host.expect<sm::PublicationState>().state;
  EXPECT_EQ(state.stream, host_id);
  EXPECT_EQ(state.revision, 1u);
  EXPECT_FALSE(state.request_id);
  auto started = viewer.expect<sm::StreamStarted>();
  EXPECT_EQ(started,
            (sm::StreamStarted{
                .stream = host_id, .layers = two_layers(), .color = kColor, .capabilities = {.low_latency = true}}));

  host.send(cm::Publish{});
  host.expect_error(ErrorCode::AlreadyPublishing);

  // A live change against the current revision is confirmed with the next one; a stale one is refused.
  host.send(cm::UpdatePublication{.publication_id = state.publication_id,
                                  .request_id = 11,
                                  .expected_revision = 1,
                                  .config = {.layers = {}, .fps = 60, .audio_enabled = true}});
  auto confirmed = host.expect<sm::PublicationState>().state;
  EXPECT_EQ(confirmed.revision, 2u);
  EXPECT_EQ(confirmed.request_id, 11u);
  EXPECT_EQ(confirmed.config.fps, 60u);
  host.send(cm::UpdatePublication{.publication_id = state.publication_id,
                                  .request_id = 12,
                                  .expected_revision = 1,
                                  .config = {.layers = {}, .fps = 30, .audio_enabled = true}});
  auto rejected = host.expect<sm::PublicationUpdateRejected>();
  EXPECT_EQ(rejected.request_id, 12u);
  EXPECT_EQ(rejected.revision, 2u);
  // After unanswered updates the client asks again with enable_live_updates: the current state comes back.
  host.send(cm::EnableLiveUpdates{});
  EXPECT_EQ(host.expect<sm::PublicationState>().state.revision, 2u);

  host.send(cm::Unpublish{});
  EXPECT_EQ(viewer.expect<sm::StreamStopped>().stream, host_id);
  host.send(cm::Unpublish{});
  host.expect_error(ErrorCode::NotPublishing);
}

TEST_F(DirectOnlyRoomServerTest, WatchRoutesBothSidesDirectlyWithOneEpoch) {
  auto p = publishing_pair(server_);
  p.viewer->send(cm::Watch{.watch_attempt = 7, .stream = p.host_id, .max_height = {}});
  auto to_viewer = p.viewer->expect<sm::Route>();
  EXPECT_EQ(to_viewer.watch_attempt, 7u);
  EXPECT_EQ(to_viewer.stream, p.host_id);
  EXPECT_EQ(to_viewer.mode, RouteMode::P2p);
  EXPECT_EQ(to_viewer.peer, p.host_id);
  auto to_host = p.host->expect<sm::Route>();
  EXPECT_FALSE(to_host.watch_attempt);
  EXPECT_EQ(to_host.stream, p.host_id);
  EXPECT_EQ(to_host.mode, RouteMode::P2p);
  EXPECT_EQ(to_host.peer, p.viewer_id);
  EXPECT_EQ(to_host.epoch, to_viewer.epoch);
  EXPECT_EQ(p.host->expect<sm::StreamWatchers>(), (sm::StreamWatchers{.stream = p.host_id, .watchers = {p.viewer_id}}));
  p.viewer->expect<sm::StreamWatchers>();

  p.viewer->send(cm::Watch{.watch_attempt = 8, .stream = p.host_id, .max_height = {}});
  p.viewer->expect_error(ErrorCode::AlreadyWatching);
  p.viewer->send(cm::Watch{.watch_attempt = 8, .stream = 999999, .max_height = {}});
  p.viewer->expect_error(ErrorCode::UnknownStream);

  // Without direct mesh the host takes one direct viewer; with no relay the next one is turned away.
  Client third(server_.port());
  join(third, "sala-1", "Caio");
  p.host->expect<sm::MemberJoined>();
  p.viewer->expect<sm::MemberJoined>();
  third.send(cm::Watch{.watch_attempt = 1, .stream = p.host_id, .max_height = {}});
  auto closed = third.expect<sm::MediaClosed>();
  EXPECT_EQ(closed.reason, "watcher_limit");
  EXPECT_EQ(closed.watch_attempt, 1u);

  // A member that refuses direct routes has no route at all without a relay.
  Client sfu_only(server_.port());
  sfu_only.send(join_message("sala-1", "Duda", {}, {}, RoutePreference::Sfu));
  sfu_only.expect<sm::Joined>();
  p.host->expect<sm::MemberJoined>();
  p.viewer->expect<sm::MemberJoined>();
  sfu_only.send(cm::Watch{.watch_attempt = {}, .stream = p.host_id, .max_height = {}});
  EXPECT_EQ(sfu_only.expect<sm::MediaClosed>().reason, "p2p_failed");

  p.viewer->send(cm::Unwatch{.stream = p.host_id});
  EXPECT_EQ(p.host->expect<sm::P2pClose>(), (sm::P2pClose{.stream = p.host_id, .epoch = to_host.epoch}));
  EXPECT_TRUE(p.host->expect<sm::StreamWatchers>().watchers.empty());
  p.viewer->send(cm::Unwatch{.stream = p.host_id});
  p.viewer->expect<sm::StreamWatchers>();
  p.viewer->expect_error(ErrorCode::NotWatching);
}

TEST_F(RoomServerTest, SeveralDirectViewersWithDirectMesh) {
  auto p = publishing_pair(server_, {cm::EnableDirectMesh{}});
  const auto first = watch(p);
  Client third(server_.port());
  const auto third_id = join(third, "sala-1", "Caio").session_id;
  p.host->expect<sm::MemberJoined>();
  p.viewer->expect<sm::MemberJoined>();
  third.send(cm::Watch{.watch_attempt = 1, .stream = p.host_id, .max_height = {}});
  auto route = third.expect<sm::Route>();
  EXPECT_EQ(route.mode, RouteMode::P2p);
  EXPECT_NE(route.epoch, first);
  EXPECT_EQ(p.host->expect<sm::Route>().peer, third_id);
  EXPECT_EQ(p.host->expect<sm::StreamWatchers>().watchers, (std::vector<SessionId>{p.viewer_id, third_id}));
}

TEST_F(RoomServerTest, DirectNegotiationIsForwarded) {
  auto p = publishing_pair(server_, {cm::EnableDirectLayers{}}, {cm::EnableReceptionUpdates{}});
  const auto epoch = watch(p);

  p.host->send(cm::P2pOffer{.stream = p.host_id, .epoch = epoch, .sdp = kOfferSdp});
  EXPECT_EQ(p.viewer->expect<sm::P2pOffer>(), (sm::P2pOffer{.stream = p.host_id, .epoch = epoch, .sdp = kOfferSdp}));
  auto reception = p.viewer->expect<sm::ReceptionState>();
  EXPECT_EQ(reception, (sm::ReceptionState{.stream = p.host_id,
                                           .epoch = epoch,
                                           .watch_attempt = 7,
                                           .state = CodecCompatibility::Compatible,
                                           .codec = {.name = "VP8", .clock_rate = 90000, .fmtp = "max-fr=60"}}));
  p.viewer->send(cm::P2pAnswer{.stream = p.host_id, .epoch = epoch, .sdp = kAnswerSdp});
  EXPECT_EQ(p.host->expect<sm::P2pAnswer>(), (sm::P2pAnswer{.stream = p.host_id, .epoch = epoch, .sdp = kAnswerSdp}));
  p.host->send(cm::P2pIceCandidate{.stream = p.host_id,
                                   .epoch = epoch,
                                   .candidate = "candidate:1 1 udp 1 127.0.0.1 5000 typ host",
                                   .sdp_mid = "0",
                                   .sdp_m_line_index = 0});
  EXPECT_EQ(p.viewer->expect<sm::P2pIceCandidate>().candidate, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");

  // Both sides report the working route; nothing answers that.
  p.host->send(cm::RouteConnected{.stream = p.host_id, .epoch = epoch, .path = RoutePath::Direct});
  p.viewer->send(cm::RouteConnected{.stream = p.host_id, .epoch = epoch, .path = RoutePath::Direct});
  sync(*p.host);
  sync(*p.viewer);

  // Only the two ends of the epoch may speak on it.
  p.viewer->send(cm::P2pOffer{.stream = p.host_id, .epoch = epoch, .sdp = kOfferSdp});
  p.viewer->expect_error(ErrorCode::RouteMismatch);
  p.host->send(cm::P2pOffer{.stream = p.host_id, .epoch = epoch + 100, .sdp = kOfferSdp});
  p.host->expect_error(ErrorCode::RouteMismatch);

  p.viewer->send(cm::SetLayer{.stream = p.host_id, .max_height = 360});
  EXPECT_EQ(p.host->expect<sm::DirectLayer>(),
            (sm::DirectLayer{.stream = p.host_id, .epoch = epoch, .max_height = 360}));
  p.viewer->send(cm::SetLayer{.stream = p.host_id, .max_height = {}});
  EXPECT_FALSE(p.host->expect<sm::DirectLayer>().max_height);

  // A restart of the reception is the relay's job, not a direct route's.
  p.viewer->send(cm::RestartReception{
      .stream = p.host_id, .epoch = epoch, .expected_attempt = 7, .next_attempt = 8, .request_id = 3});
  EXPECT_EQ(p.viewer->expect<sm::ReceptionRestartRejected>().reason, RestartRejectReason::WrongRoute);
}

TEST_F(DirectOnlyRoomServerTest, P2pFailedClosesTheMediaAndTheDirectLeg) {
  auto p = publishing_pair(server_);
  const auto epoch = watch(p);
  p.viewer->send(cm::P2pFailed{.stream = p.host_id, .epoch = epoch});
  EXPECT_EQ(p.viewer->expect<sm::MediaClosed>(),
            (sm::MediaClosed{.watch_attempt = 7, .stream = p.host_id, .reason = "p2p_failed"}));
  EXPECT_EQ(p.host->expect<sm::P2pClose>(), (sm::P2pClose{.stream = p.host_id, .epoch = epoch}));
  EXPECT_TRUE(p.host->expect<sm::StreamWatchers>().watchers.empty());
  p.viewer->expect<sm::StreamWatchers>();
  // The other side's late report of the same route finds it gone and changes nothing.
  p.host->send(cm::P2pFailed{.stream = p.host_id, .epoch = epoch});
  sync(*p.host);
  sync(*p.viewer);
}

TEST_F(RoomServerTest, ControlRequestGrantAndStateReachHostAndViewers) {
  auto p = publishing_pair(server_, {cm::EnableRemoteControl{}}, {cm::EnableRemoteControl{}});
  watch(p);
  Client player(server_.port());
  const auto player_id = join(player, "sala-1", "Caio").session_id;
  p.host->expect<sm::MemberJoined>();
  p.viewer->expect<sm::MemberJoined>();
  player.send(cm::EnableRemoteControl{});

  p.viewer->send(cm::ControlRequest{.stream = p.host_id, .kind = ControlKind::Control});
  EXPECT_EQ(p.host->expect<sm::ControlRequested>(),
            (sm::ControlRequested{.session = p.viewer_id, .kind = ControlKind::Control}));
  p.host->send(cm::ControlGrant{.controller = p.viewer_id, .permissions = {}});
  auto on_host = p.host->expect<sm::ControlState>().state;
  auto on_viewer = p.viewer->expect<sm::ControlState>().state;
  EXPECT_EQ(on_host, on_viewer);
  // A lone controller travels in the short form: no player list, the controller and its permissions.
  EXPECT_EQ(on_host,
            (protocol::ControlState{
                .stream = p.host_id, .controller = p.viewer_id, .grant = 1, .permissions = {}, .players = {}}));

  player.send(cm::ControlRequest{.stream = p.host_id, .kind = ControlKind::Play});
  EXPECT_EQ(p.host->expect<sm::ControlRequested>().kind, ControlKind::Play);
  const ControlPermissions pad_only{.keyboard = false, .mouse = false, .gamepad = true};
  p.host->send(cm::ControlGrant{.controller = player_id, .permissions = pad_only});
  auto both = p.host->expect<sm::ControlState>().state;
  EXPECT_EQ(both.controller, p.viewer_id);
  EXPECT_GT(both.grant, 1u);
  EXPECT_EQ(both.players, (std::vector<Player>{Player{.session = p.viewer_id, .permissions = {}},
                                               Player{.session = player_id, .permissions = pad_only}}));
  EXPECT_EQ(p.viewer->expect<sm::ControlState>().state, both);
  EXPECT_EQ(player.expect<sm::ControlState>().state, both) << "a player that does not watch still hears";

  // The controller ends its own control; the player keeps its game pad.
  p.viewer->send(cm::ControlRevoke{.stream = p.host_id, .session = {}});
  auto after = p.host->expect<sm::ControlState>().state;
  EXPECT_FALSE(after.controller);
  EXPECT_EQ(after.players, (std::vector<Player>{Player{.session = player_id, .permissions = pad_only}}));
  p.viewer->expect<sm::ControlState>();
  player.expect<sm::ControlState>();

  p.host->send(cm::ControlSet{.controller = player_id, .permissions = {}});
  EXPECT_EQ(p.host->expect<sm::ControlState>().state.controller, player_id);
  p.viewer->expect<sm::ControlState>();
  player.expect<sm::ControlState>();

  p.host->send(cm::ControlRevoke{.stream = p.host_id, .session = {}});
  auto none = p.host->expect<sm::ControlState>().state;
  EXPECT_TRUE(entries_or_single(none).empty());
}

TEST_F(RoomServerTest, OnlyTheHostDecidesControl) {
  auto p = publishing_pair(server_, {cm::EnableRemoteControl{}}, {cm::EnableRemoteControl{}});
  watch(p);
  Client other(server_.port());
  const auto other_id = join(other, "sala-1", "Caio").session_id;
  p.host->expect<sm::MemberJoined>();
  p.viewer->expect<sm::MemberJoined>();

  // A member that is not transmitting cannot hand out anyone's control, not even to itself.
  p.viewer->send(cm::ControlGrant{.controller = p.viewer_id, .permissions = {}});
  p.viewer->expect_error(ErrorCode::Forbidden);
  p.viewer->send(cm::ControlSet{.controller = p.host_id, .permissions = {}});
  p.viewer->expect_error(ErrorCode::Forbidden);
  p.host->send(cm::ControlSet{.controller = p.viewer_id, .permissions = {}});
  p.host->expect_error(ErrorCode::NotController);

  p.host->send(cm::ControlGrant{.controller = p.viewer_id, .permissions = {}});
  p.host->expect<sm::ControlState>();
  p.viewer->expect<sm::ControlState>();
  // A viewer takes away only its own control.
  other.send(cm::ControlRevoke{.stream = p.host_id, .session = p.viewer_id});
  other.expect_error(ErrorCode::Forbidden);
  other.send(cm::ControlRevoke{.stream = p.host_id, .session = {}});
  other.expect_error(ErrorCode::NotController);

  // A member whose program has no remote control is neither granted nor asked.
  p.host->send(cm::ControlGrant{.controller = other_id, .permissions = {}});
  p.host->expect_error(ErrorCode::ControlUnsupported);
  Client host2(server_.port());
  const auto host2_id = join(host2, "sala-1", "Duda").session_id;
  host2.send(cm::Publish{});
  host2.expect<sm::Route>();
  p.viewer->send(cm::ControlRequest{.stream = host2_id, .kind = ControlKind::Control});
  // The join and the start of host2's stream come first.
  EXPECT_EQ(p.viewer->until<sm::Error>().code, ErrorCode::ControlUnsupported);
}

TEST_F(RoomServerTest, TokensAreHandedOutAndChecked) {
  Client a(server_.port());
  join(a, "sala-1", "Ana");
  a.send(cm::WhipToken{.color = kColor});
  auto whip = a.expect<sm::WhipToken>();
  EXPECT_EQ(whip.token.size(), 32u);
  EXPECT_EQ(whip.expires_in_secs, 600u);
  a.send(cm::ShareToken{});
  auto share = a.expect<sm::ShareToken>();
  ASSERT_TRUE(share.token.has_value());
  EXPECT_TRUE(share.token->starts_with("s1."));
  a.send(cm::ShareToken{});
  EXPECT_NE(a.expect<sm::ShareToken>().token, share.token);

  Client guest(server_.port());
  auto joined = join(guest, "sala-1", "Convidada", {}, share.token);
  EXPECT_FALSE(joined.guest);
  EXPECT_EQ(joined.name, "Convidada");

  struct Bad {
    const char* room;
    std::string token;
  };
  for (const auto& bad : {Bad{"sala-1", "s1.nao-emitido"}, Bad{"sala-2", *share.token}, Bad{"sala-1", "qualquer"},
                          Bad{"sala-1", "v2.5.SGVsZW5h.a.b"}}) {
    Client c(server_.port());
    c.send(join_message(bad.room, "X", {}, bad.token));
    c.expect_error(ErrorCode::InvalidToken);
  }
}

TEST_F(DirectOnlyRoomServerTest, RefusesWhatItCannotRead) {
  Client c(server_.port());
  c.send(cm::Ping{});
  c.expect_error(ErrorCode::NotJoined);
  c.send_text("isto não é json");
  c.expect_error(ErrorCode::InvalidMessage);
  c.send_text(R"({"type":"join","room_id":"sala 1","route":"auto"})");
  EXPECT_EQ(c.expect_error(ErrorCode::InvalidMessage).message, "room_id must be 1..=64 chars of [A-Za-z0-9_-]");
  c.send_binary("\x01\x02");
  c.expect_error(ErrorCode::InvalidMessage);
  join(c, "sala-1", "Ana");
  c.send(join_message("sala-1", "Ana"));
  c.expect_error(ErrorCode::AlreadyJoined);
  c.send(cm::Offer{.watch_attempt = {}, .stream = 1, .sdp = kOfferSdp});
  c.expect_error(ErrorCode::SfuUnavailable);
}

TEST_F(RoomServerTest, PingFramesAreAnsweredWithPong) {
  Client c(server_.port());
  join(c, "sala-1", "Ana");
  c.ping();
  c.send(cm::Ping{});
  sync(c);
  EXPECT_EQ(c.pongs, 1);
}

TEST_F(RoomServerTest, ANewConnectionOfTheSameDeviceReplacesTheOld) {
  Client other(server_.port());
  join(other, "sala-1", "Bia");
  Client old(server_.port());
  const auto old_id = join(old, "sala-1", "Ana", "device-ana-0001").session_id;
  other.expect<sm::MemberJoined>();
  Client fresh(server_.port());
  const auto fresh_id = join(fresh, "sala-1", "Ana", "device-ana-0001").session_id;
  EXPECT_TRUE(old.expect<sm::Kicked>().replaced);
  EXPECT_EQ(old.read_to_end(), websocket::error::closed);
  EXPECT_EQ(other.expect<sm::MemberLeft>().session, old_id);
  EXPECT_EQ(other.expect<sm::MemberJoined>().session, fresh_id);
}

TEST_F(RoomServerTest, AHostThatLeavesEndsItsStreamAfterLeaving) {
  auto p = publishing_pair(server_);
  watch(p);
  p.host->send(cm::Leave{});
  EXPECT_EQ(p.viewer->expect<sm::MemberLeft>().session, p.host_id);
  EXPECT_EQ(p.viewer->expect<sm::StreamStopped>().stream, p.host_id);
  // A viewer that drops its connection is gone from the host's watchers too.
  auto q = publishing_pair(server_);
  watch(q);
  q.viewer.reset();
  auto closed = q.host->expect<sm::P2pClose>();
  EXPECT_EQ(closed.stream, q.host_id);
  EXPECT_TRUE(q.host->expect<sm::StreamWatchers>().watchers.empty());
  EXPECT_EQ(q.host->expect<sm::MemberLeft>().session, q.viewer_id);
}

TEST_F(RoomServerTest, ShuttingDownClosesEveryRoom) {
  Client c(server_.port());
  join(c, "sala-1", "Ana");
  server_.terminate();
  auto kicked = c.expect<sm::Kicked>();
  EXPECT_EQ(kicked.reason, "sala fechada");
  EXPECT_FALSE(kicked.replaced);
  EXPECT_EQ(c.read_to_end(), websocket::error::closed);
}

TEST_F(RoomServerTest, RecordsEveryClientFrameWithoutTheToken) {
  Client c(server_.port());
  c.send(join_message("sala-1", "Ana", {}, kDottedToken));
  const auto id = c.expect<sm::Joined>().session_id;
  c.send_text(R"({"type":"ping","extra":[1, 2]})");
  sync(c);
  auto lines = server_.record();
  ASSERT_EQ(lines.size(), 3u);
  const auto join_frame = nlohmann::json::parse(lines[0]["frame"].get<std::string>());
  EXPECT_EQ(join_frame["token"], "***");
  EXPECT_EQ(join_frame["name"], "Ana");
  EXPECT_TRUE(lines[0]["session"].is_null());
  EXPECT_EQ(lines[1]["frame"], R"({"type":"ping","extra":[1, 2]})") << "recorded byte for byte";
  EXPECT_EQ(lines[1]["session"], id);
  EXPECT_EQ(lines[2]["frame"], R"({"type":"share_token"})");
  EXPECT_EQ(lines[0]["connection"], lines[2]["connection"]);
  EXPECT_EQ(read_file(server_.record_path()).find(kDottedToken), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(server_.record_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- clients that do harm ----

// A field of /proc/<pid>/status in kB ("VmHWM" is the peak resident size).
std::size_t status_kb(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// User and system CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  return std::stol(f.at(11)) + std::stol(f.at(12));  // utime and stime: fields 14 and 15 of the line
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST_F(RoomServerTest, AStuckClientSendingLargeBadFramesIsNotEchoed) {
  Client stuck(server_.port());
  join(stuck, "sala-1", "Ana");
  const auto before = status_kb(server_.pid(), "VmHWM");
  // Each frame is refused with an error naming the value; until now the whole value came back each time and
  // waited in the outbox of a client that never reads.
  const std::string frame = R"({"type":"watch","stream":")" + std::string(1000000, 'A') + R"("})";
  for (int i = 0; i < 100; ++i)
    stuck.send_text(frame);
  stuck.send(cm::ShareToken{});
  auto error = stuck.expect_error(ErrorCode::InvalidMessage);
  EXPECT_TRUE(error.message.starts_with(R"(invalid type: string "AAAA)")) << error.message.substr(0, 80);
  EXPECT_LE(error.message.size(), 260u);
  stuck.until<sm::ShareToken>();
  const auto grown_mib = (status_kb(server_.pid(), "VmHWM") - before) / 1024;
  EXPECT_LT(grown_mib, 48u) << "the server grew by " << grown_mib << " MiB";
}

TEST_F(RoomServerTest, AViewerThatStopsReadingIsDroppedPastItsOutboxBytes) {
  Pair p{std::make_unique<Client>(server_.port()), std::make_unique<Client>(server_.port(), 16384), 0, 0};
  p.host_id = join(*p.host, "sala-1", "Ana").session_id;
  p.viewer_id = join(*p.viewer, "sala-1", "Bia").session_id;
  p.host->expect<sm::MemberJoined>();
  p.host->send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {.low_latency = true}});
  p.host->expect<sm::Route>();
  p.viewer->expect<sm::StreamStarted>();
  const auto epoch = watch(p);

  // 64 offers of almost 1 MiB each for a viewer that reads none of them while they come.
  Deadline deadline({p.host.get(), p.viewer.get()}, std::chrono::seconds(120));
  const std::string sdp = kOfferSdp + "a=x:" + std::string(1000000, 'a') + "\r\n";
  for (int i = 0; i < 64; ++i)
    p.host->send(cm::P2pOffer{.stream = p.host_id, .epoch = epoch, .sdp = sdp});
  EXPECT_EQ(p.host->until<sm::MemberLeft>().session, p.viewer_id) << "the stuck viewer left the room";

  int offers = 0;
  try {
    for (;;) {
      if (std::holds_alternative<sm::P2pOffer>(p.viewer->recv())) ++offers;
    }
  } catch (const std::runtime_error&) {
  }
  EXPECT_LT(offers, 64) << "everything was queued for it";
  EXPECT_NE(server_.output().find("não lê o que recebe: derrubada"), std::string::npos);
}

TEST_F(RoomServerTest, DisplayNamesAndOtherFreeTextsHaveALimit) {
  Client c(server_.port());
  c.send(join_message("sala-1", std::string(257, 'n')));
  EXPECT_EQ(c.expect_error(ErrorCode::InvalidMessage).message, "name longo demais: 257 bytes (máximo 256)");
  auto long_version = join_message("sala-1", "Ana");
  long_version.version = std::string(300, 'v');
  c.send(long_version);
  EXPECT_EQ(c.expect_error(ErrorCode::InvalidMessage).message, "version longo demais: 300 bytes (máximo 256)");
  EXPECT_EQ(join(c, "sala-1", std::string(256, 'n')).name, std::string(256, 'n'));

  c.send(cm::Publish{.layers = std::vector<Layer>(17, Layer{.rid = "q", .width = 1, .height = 1, .kbps = 1}),
                     .color = kColor,
                     .capabilities = {}});
  EXPECT_EQ(c.expect_error(ErrorCode::InvalidMessage).message, "camadas demais: 17 (máximo 16)");
  c.send(cm::Publish{.layers = {Layer{.rid = std::string(300, 'r'), .width = 1, .height = 1, .kbps = 1}},
                     .color = kColor,
                     .capabilities = {}});
  EXPECT_EQ(c.expect_error(ErrorCode::InvalidMessage).message, "rid longo demais: 300 bytes (máximo 256)");
  c.send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {}});
  c.expect<sm::Route>();
}

// A plain TCP connection that sends nothing: the server accepts it and waits for its request.
int raw_connection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect falhou");
  return fd;
}

TEST(RoomServerLimits, OutOfDescriptorsItPausesAndLogsOnce) {
  ServerProcess server;
  // Room for one more descriptor: the first connection takes it, the next ones wait unaccepted.
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"))
    ++open_now;
  const rlimit limit{.rlim_cur = open_now + 1, .rlim_max = open_now + 1};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  std::vector<int> held = {raw_connection(server.port())};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 3; ++i)
    held.push_back(raw_connection(server.port()));

  const auto ticks_before = cpu_ticks(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu_seconds =
      static_cast<double>(cpu_ticks(server.pid()) - ticks_before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto out = server.output();
  EXPECT_EQ(count_of(out, "accept falhou"), 1u) << out.substr(0, 400);
  EXPECT_LT(cpu_seconds, 0.5) << "the accept loop spins";

  // Once descriptors are free again, accepting resumes by itself.
  for (int fd : held)
    ::close(fd);
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.expect<sm::Joined>();
  EXPECT_NE(server.output().find("accept voltou a funcionar"), std::string::npos);
}

// ---- scenario flags ----

TEST(RoomServerFlags, DirectOnlyRoomsAnnounceNoMediaServer) {
  ServerProcess server({"--direct-only"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  auto joined = c.expect<sm::Joined>();
  EXPECT_TRUE(joined.direct_only);
  EXPECT_EQ(joined.capabilities, (RoomCapabilities{.sfu = false, .whip = true}));
}

TEST(RoomServerFlags, SilentJoinNeverAnswers) {
  ServerProcess server({"--silent-join"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.send(cm::ShareToken{});
  c.expect_error(ErrorCode::NotJoined);  // the first frame back: no joined came before it
}

TEST(RoomServerFlags, PreJoinedNoiseComesBeforeJoined) {
  ServerProcess server({"--pre-joined-noise"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  int others = 0;
  for (;;) {
    auto m = c.recv();
    if (std::holds_alternative<sm::Joined>(m)) break;
    ++others;
  }
  EXPECT_GE(others, 1);
}

TEST(RoomServerFlags, ErrorOnJoinAnswersWithThatCode) {
  ServerProcess server({"--error-on-join", "room_closed"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.expect_error(ErrorCode::RoomClosed);
}

TEST(RoomServerFlags, KickAfterRemovesTheMember) {
  ServerProcess server({"--kick-after", "1"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.expect<sm::Joined>();
  auto kicked = c.expect<sm::Kicked>();
  EXPECT_FALSE(kicked.replaced);
  EXPECT_NE(kicked.reason, "sala fechada");
  EXPECT_EQ(c.read_to_end(), websocket::error::closed);
}

TEST(RoomServerFlags, DropAfterEndsTheConnectionWithoutCloseFrame) {
  ServerProcess server({"--drop-after", "1"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.expect<sm::Joined>();
  const auto ec = c.read_to_end();
  EXPECT_NE(ec, websocket::error::closed);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST(RoomServerFlags, BadFrameAfterSendsSomethingUnreadable) {
  ServerProcess server({"--bad-frame-after", "1"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  c.expect<sm::Joined>();
  EXPECT_FALSE(deserialize_server_message(c.recv_text()).has_value());
}

TEST(RoomServerFlags, NoRemoteControlRefusesRequests) {
  ServerProcess server({"--no-remote-control"});
  Client host(server.port());
  Client viewer(server.port());
  host.send(join_message("sala-1", "Ana"));
  const auto host_id = host.expect<sm::Joined>().session_id;
  viewer.send(join_message("sala-1", "Bia"));
  EXPECT_FALSE(viewer.expect<sm::Joined>().remote_control);
  host.send(cm::EnableRemoteControl{});
  host.send(cm::Publish{});
  viewer.expect<sm::StreamStarted>();
  viewer.send(cm::ControlRequest{.stream = host_id, .kind = ControlKind::Control});
  viewer.expect_error(ErrorCode::ControlUnsupported);
}

TEST(RoomServerFlags, WhipDisabledRefusesWhipTokens) {
  ServerProcess server({"--whip-disabled"});
  Client c(server.port());
  c.send(join_message("sala-1", "Ana"));
  EXPECT_FALSE(c.expect<sm::Joined>().capabilities->whip);
  c.send(cm::WhipToken{});
  c.expect_error(ErrorCode::WhipDisabled);
}

TEST(RoomServerFlags, IceServersFromTheCommandLineGoWithEveryRoute) {
  ServerProcess server({"--ice-server", "stun:127.0.0.1:3478", "--ice-server", "turn:127.0.0.1:3478?transport=udp",
                        "--ice-username", "zorvane", "--ice-credential", "segredo-de-teste"});
  Client host(server.port());
  host.send(join_message("sala-1", "Ana"));
  host.expect<sm::Joined>();
  host.send(cm::Publish{});
  const std::vector<IceServer> expected = {
      IceServer{.urls = {"stun:127.0.0.1:3478"}, .username = {}, .credential = {}},
      IceServer{
          .urls = {"turn:127.0.0.1:3478?transport=udp"}, .username = "zorvane", .credential = "segredo-de-teste"}};
  EXPECT_EQ(host.expect<sm::Route>().ice_servers, expected);
}

TEST(RoomServerFlags, WithoutIceServersNoneAreHandedOut) {
  ServerProcess server;
  Client host(server.port());
  host.send(join_message("sala-1", "Ana"));
  host.expect<sm::Joined>();
  host.send(cm::Publish{});
  EXPECT_TRUE(host.expect<sm::Route>().ice_servers.empty());
}

TEST(RoomServerFlags, HelpIsInPortuguese) {
  const std::string command = std::string(ZORVANE_ROOMSERVER_PATH) + " --help";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, out))
    text.append(buffer, n);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_NE(text.find("Uso: zorvane-roomserver [opções]"), std::string::npos) << text;
  EXPECT_NE(text.find("--kick-after SEGUNDOS"), std::string::npos);
}

TEST(RoomServerFlags, CertificateAndKeyServeWss) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("roomserver-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cert = (dir / "cert.pem").string();
  const auto key = (dir / "key.pem").string();
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl não gerou o certificado de teste";
  ServerProcess server({"--cert", cert, "--key", key});

  // Verification stays on: the test certificate is the only authority this client trusts.
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.load_verify_file(cert);
  tls.set_verify_mode(asio::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, tls);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
  ASSERT_TRUE(SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost"));
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake("localhost", "/ws");
  ws.text(true);
  ws.write(asio::buffer(serialize_client_message(join_message("sala-1", "Ana"))));
  beast::flat_buffer buffer;
  ws.read(buffer);
  auto message = deserialize_server_message(beast::buffers_to_string(buffer.data()));
  ASSERT_TRUE(message.has_value()) << message.error().message;
  EXPECT_TRUE(std::holds_alternative<sm::Joined>(*message));
  std::filesystem::remove_all(dir);
}

// ---- every kind this server writes, read back by the program's reader ----

// The HTTP status the server answers a WebSocket upgrade with (101 when it accepts).
int upgrade_status(std::uint16_t port) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  websocket::response_type response;
  error_code ec;
  ws.handshake(response, "127.0.0.1", "/ws", ec);
  return response.result_int();
}

TEST(RoomServerFlags, RoomUpdatedRepeatsTheCapabilitiesAfterEachJoin) {
  ServerProcess server({"--room-updated-after", "1"});
  Client c(server.port());
  Deadline deadline({&c}, std::chrono::seconds(30));
  c.send(join_message("sala-1", "Ana"));
  EXPECT_EQ(c.expect<sm::Joined>().capabilities, (RoomCapabilities{.sfu = true, .whip = true}));
  EXPECT_EQ(c.until<sm::RoomUpdated>().capabilities, (RoomCapabilities{.sfu = true, .whip = true}));
}

TEST(RoomServerFlags, CloseAfterSendsACloseFrameWithOrWithoutItsCode) {
  for (const auto& [flag, code] : {std::pair{"1:4000", 4000}, std::pair{"1", 0}}) {
    ServerProcess server({"--close-after", flag});
    Client c(server.port());
    Deadline deadline({&c}, std::chrono::seconds(30));
    c.send(join_message("sala-1", "Ana"));
    c.expect<sm::Joined>();
    EXPECT_EQ(c.read_to_end(), websocket::error::closed) << flag;
    EXPECT_EQ(c.close_reason().code, code) << flag;
  }
}

TEST(RoomServerFlags, RefuseUpgradeAnswersTheNextUpgradesWithItsStatus) {
  ServerProcess server({"--refuse-upgrade", "503:2"});
  EXPECT_EQ(upgrade_status(server.port()), 101);
  EXPECT_EQ(upgrade_status(server.port()), 503);
  EXPECT_EQ(upgrade_status(server.port()), 503);
  EXPECT_EQ(upgrade_status(server.port()), 101);
}

TEST(RoomServerFlags, IgnoreUpdatePublicationLeavesUpdatesUnanswered) {
  ServerProcess server({"--ignore-update-publication"});
  Client host(server.port());
  Deadline deadline({&host}, std::chrono::seconds(30));
  host.send(join_message("sala-1", "Ana"));
  host.expect<sm::Joined>();
  host.send(cm::EnableLiveUpdates{});
  host.send(cm::Publish{.layers = two_layers(), .color = kColor, .capabilities = {}});
  host.expect<sm::Route>();
  const auto state = host.expect<sm::PublicationState>().state;
  host.send(cm::UpdatePublication{.publication_id = state.publication_id,
                                  .request_id = 11,
                                  .expected_revision = 1,
                                  .config = {.layers = {}, .fps = 60, .audio_enabled = true}});
  // What comes next is the answer to what was sent after it.
  host.send(cm::ShareToken{});
  host.expect<sm::ShareToken>();
}

TEST_F(DirectOnlyRoomServerTest, EveryKindTheServerWritesIsReadable) {
  {
    ServerProcess noisy({"--pre-joined-noise"});
    Client c(noisy.port());
    c.send(join_message("sala-1", "Ana"));
    while (!std::holds_alternative<sm::Joined>(c.recv())) {
    }
  }
  auto p = publishing_pair(server_, {cm::EnableLiveUpdates{}, cm::EnableRemoteControl{}, cm::EnableDirectLayers{}},
                           {cm::EnableRemoteControl{}, cm::EnableReceptionUpdates{}});
  p.host->expect<sm::PublicationState>();
  p.host->send(cm::UpdatePublication{.publication_id = 999, .request_id = 1, .expected_revision = 1, .config = {}});
  p.host->expect<sm::PublicationUpdateRejected>();
  const auto epoch = watch(p);
  p.host->send(cm::P2pOffer{.stream = p.host_id, .epoch = epoch, .sdp = kOfferSdp});
  p.viewer->expect<sm::P2pOffer>();
  p.viewer->expect<sm::ReceptionState>();
  p.viewer->send(cm::P2pAnswer{.stream = p.host_id, .epoch = epoch, .sdp = kAnswerSdp});
  p.host->expect<sm::P2pAnswer>();
  p.viewer->send(cm::P2pIceCandidate{
      .stream = p.host_id, .epoch = epoch, .candidate = "candidate:1", .sdp_mid = {}, .sdp_m_line_index = {}});
  p.host->expect<sm::P2pIceCandidate>();
  p.viewer->send(cm::SetLayer{.stream = p.host_id, .max_height = 360});
  p.host->expect<sm::DirectLayer>();
  p.viewer->send(cm::RestartReception{
      .stream = p.host_id, .epoch = epoch, .expected_attempt = 7, .next_attempt = 8, .request_id = 1});
  p.viewer->expect<sm::ReceptionRestartRejected>();
  p.viewer->send(cm::ControlRequest{.stream = p.host_id, .kind = ControlKind::Play});
  p.host->expect<sm::ControlRequested>();
  p.host->send(cm::ControlGrant{.controller = p.viewer_id, .permissions = {}});
  p.host->expect<sm::ControlState>();
  p.viewer->expect<sm::ControlState>();
  p.viewer->send(cm::WhipToken{});
  p.viewer->expect<sm::WhipToken>();
  sync(*p.viewer);
  p.viewer->send(cm::Unwatch{.stream = 424242});
  p.viewer->expect<sm::Error>();
  p.viewer->send(cm::P2pFailed{.stream = p.host_id, .epoch = epoch});
  p.viewer->expect<sm::MediaClosed>();
  p.host->until<sm::P2pClose>();
  p.host->send(cm::Unpublish{});
  p.viewer->until<sm::StreamStopped>();
  Client twin(server_.port());
  join(twin, "sala-1", "Ana", "device-x-000001");
  p.host->until<sm::MemberJoined>();
  Client twin2(server_.port());
  join(twin2, "sala-1", "Ana", "device-x-000001");
  twin.expect<sm::Kicked>();
  p.host->until<sm::MemberLeft>();

  const std::set<std::size_t> expected = {index_of<sm::ReceptionState>(),
                                          index_of<sm::ReceptionRestartRejected>(),
                                          index_of<sm::PublicationState>(),
                                          index_of<sm::PublicationUpdateRejected>(),
                                          index_of<sm::Joined>(),
                                          index_of<sm::RoomUpdated>(),
                                          index_of<sm::MemberJoined>(),
                                          index_of<sm::MemberLeft>(),
                                          index_of<sm::StreamStarted>(),
                                          index_of<sm::StreamStopped>(),
                                          index_of<sm::StreamWatchers>(),
                                          index_of<sm::DirectLayer>(),
                                          index_of<sm::Kicked>(),
                                          index_of<sm::MediaClosed>(),
                                          index_of<sm::Error>(),
                                          index_of<sm::Route>(),
                                          index_of<sm::P2pOffer>(),
                                          index_of<sm::P2pAnswer>(),
                                          index_of<sm::P2pIceCandidate>(),
                                          index_of<sm::P2pClose>(),
                                          index_of<sm::WhipToken>(),
                                          index_of<sm::ShareToken>(),
                                          index_of<sm::ControlRequested>(),
                                          index_of<sm::ControlState>()};
  EXPECT_EQ(kinds_seen(), expected);
}

}  // namespace
}  // namespace zorvane::roomserver
