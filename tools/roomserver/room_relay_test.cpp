// The room model's relayed routes against a fake relay: which routes, answers and states each member gets.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "room.hpp"

namespace zorvane::roomserver {
namespace {

using namespace protocol;
namespace cm = protocol::client;
namespace sm = protocol::server;

class FakeTransport final : public Transport {
 public:
  void send(ConnectionId to, std::string text) override {
    auto message = deserialize_server_message(text);
    if (!message) throw std::runtime_error("quadro ilegível: " + text);
    inbox[to].push_back(std::move(*message));
  }
  void close(ConnectionId who) override { closed.insert(who); }
  void join_received(ConnectionId) override {}

  std::map<ConnectionId, std::deque<ServerMessage>> inbox;
  std::set<ConnectionId> closed;
};

class FixedTokens final : public TokenSource {
 public:
  std::string next() override { return "00112233445566778899aabbccddeeff"; }
};

// Answers what it is told to and notes what the room asked of it.
class FakeRelay final : public MediaRelay {
 public:
  std::expected<std::string, OfferRefusal> open_publishing(SessionId stream, ConnectionId, std::string_view offer,
                                                           const std::vector<Layer>& layers, bool) override {
    if (offer == "ilegível") return std::unexpected(OfferRefusal::Unreadable);
    publishing.insert(stream);
    layers_of[stream] = layers;
    return "answer-host";
  }
  std::expected<ViewerAnswer, OfferRefusal> open_viewer(SessionId stream, SessionId viewer, ConnectionId,
                                                        std::string_view offer,
                                                        std::optional<std::uint32_t> max_height) override {
    if (offer == "ilegível") return std::unexpected(OfferRefusal::Unreadable);
    if (offer == "sem-codec") return std::unexpected(OfferRefusal::CodecUnsupported);
    viewers.insert({stream, viewer});
    caps[{stream, viewer}] = max_height;
    return ViewerAnswer{.sdp = "answer-viewer", .rung = max_height && *max_height < 720 ? 1u : 0u};
  }
  void close_publishing(SessionId stream) override {
    publishing.erase(stream);
    closed.push_back({stream, stream});
  }
  void close_viewer(SessionId stream, SessionId viewer) override {
    viewers.erase({stream, viewer});
    closed.push_back({stream, viewer});
  }
  std::optional<std::size_t> set_max_height(SessionId stream, SessionId viewer,
                                            std::optional<std::uint32_t> max_height) override {
    caps[{stream, viewer}] = max_height;
    return max_height && *max_height < 720 ? 1u : 0u;
  }
  std::vector<std::pair<SessionId, std::size_t>> set_layers(SessionId stream,
                                                            const std::vector<Layer>& layers) override {
    layers_of[stream] = layers;
    std::vector<std::pair<SessionId, std::size_t>> out;
    for (const auto& [s, v] : viewers)
      if (s == stream) out.emplace_back(v, 0);
    return out;
  }
  bool rekey(SessionId stream, SessionId viewer) override {
    if (!connected) return false;
    rekeyed.push_back({stream, viewer});
    return true;
  }
  std::optional<SafeCodecSpec> stream_codec(SessionId stream) const override {
    if (!publishing.contains(stream)) return std::nullopt;
    return SafeCodecSpec{.name = "H264", .clock_rate = 90000, .fmtp = "packetization-mode=1"};
  }

  std::set<SessionId> publishing;
  std::set<std::pair<SessionId, SessionId>> viewers;
  std::map<std::pair<SessionId, SessionId>, std::optional<std::uint32_t>> caps;
  std::map<SessionId, std::vector<Layer>> layers_of;
  std::vector<std::pair<SessionId, SessionId>> closed;
  std::vector<std::pair<SessionId, SessionId>> rekeyed;
  bool connected = true;
};

template <class T>
constexpr std::size_t index_of() {
  std::size_t index = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::is_same_v<T, std::variant_alternative_t<I, ServerMessage>> ? (index = I, true) : false) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<ServerMessage>>{});
  return index;
}

const std::vector<Layer> kLayers = {Layer{.rid = "720", .width = 1280, .height = 720, .kbps = 2500},
                                    Layer{.rid = "360", .width = 640, .height = 360, .kbps = 600}};

struct Joiner {
  ConnectionId connection;
  SessionId session;
};

class RoomRelay : public ::testing::Test {
 protected:
  using Member = Joiner;

  Member join(const std::string& name, RoutePreference route = RoutePreference::Auto,
              std::vector<ClientMessage> enables = {cm::EnableReceptionUpdates{}}) {
    const ConnectionId c = next_connection_++;
    room_.on_open(c);
    send(c, cm::Join{.room_id = *is_valid_room_id("sala-1"), .route = route, .name = name});
    auto joined = take<sm::Joined>(c);
    for (const auto& m : enables)
      send(c, m);
    drain_all();
    return Member{c, joined.session_id};
  }

  void send(ConnectionId c, const ClientMessage& m) { room_.on_text(c, serialize_client_message(m)); }

  template <class T>
  T take(ConnectionId c) {
    auto& box = transport_.inbox[c];
    while (!box.empty()) {
      auto m = std::move(box.front());
      box.pop_front();
      if (auto* t = std::get_if<T>(&m)) return std::move(*t);
      if (!skip(m))
        throw std::runtime_error(std::string("esperado ") + std::string(kServerMessageTypes[index_of<T>()]) +
                                 ", veio " + std::string(kServerMessageTypes[m.index()]));
    }
    throw std::runtime_error(std::string("nada para ") + std::string(kServerMessageTypes[index_of<T>()]));
  }
  // Room chatter the tests do not look at.
  static bool skip(const ServerMessage& m) {
    return std::holds_alternative<sm::MemberJoined>(m) || std::holds_alternative<sm::StreamWatchers>(m) ||
           std::holds_alternative<sm::StreamStarted>(m) || std::holds_alternative<sm::PublicationState>(m);
  }
  // No message but chatter is waiting for the member.
  bool quiet(ConnectionId c) {
    for (const auto& m : transport_.inbox[c])
      if (!skip(m)) return false;
    return true;
  }
  void drain_all() {
    for (auto& [c, box] : transport_.inbox)
      box.clear();
  }
  ErrorCode error_of(ConnectionId c) { return take<sm::Error>(c).code; }

  Member publish(const std::string& name, RoutePreference route = RoutePreference::Auto) {
    auto host = join(name, route, {cm::EnableDirectLayers{}});
    send(host.connection, cm::Publish{.layers = kLayers});
    return host;
  }

  Options options_;
  FakeTransport transport_;
  FixedTokens tokens_;
  FakeRelay relay_;
  RoomServer room_{options_, transport_, tokens_, &relay_};
  ConnectionId next_connection_ = 1;
};

TEST_F(RoomRelay, AHostThatAsksForTheRelayGoesThroughItFromPublish) {
  auto host = publish("Ana", RoutePreference::Sfu);
  auto route = take<sm::Route>(host.connection);
  EXPECT_EQ(route.mode, RouteMode::Sfu);
  EXPECT_FALSE(route.peer);
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  auto answer = take<sm::Answer>(host.connection);
  EXPECT_EQ(answer, (sm::Answer{.watch_attempt = {}, .stream = host.session, .sdp = "answer-host"}));
  EXPECT_EQ(relay_.layers_of[host.session], kLayers);

  auto viewer = join("Bia");
  send(viewer.connection, cm::Watch{.watch_attempt = 4, .stream = host.session, .max_height = 360});
  auto to_viewer = take<sm::Route>(viewer.connection);
  EXPECT_EQ(to_viewer.mode, RouteMode::Sfu);
  EXPECT_EQ(to_viewer.watch_attempt, 4u);
  EXPECT_NE(to_viewer.epoch, route.epoch);
  EXPECT_TRUE(quiet(host.connection));  // the host's route stays as it is

  send(viewer.connection, cm::Offer{.watch_attempt = 4, .stream = host.session, .sdp = "offer-viewer"});
  EXPECT_EQ(take<sm::Answer>(viewer.connection),
            (sm::Answer{.watch_attempt = 4, .stream = host.session, .sdp = "answer-viewer"}));
  auto state = take<sm::ReceptionState>(viewer.connection);
  EXPECT_EQ(state.state, CodecCompatibility::Compatible);
  EXPECT_EQ(state.epoch, to_viewer.epoch);
  EXPECT_EQ(state.watch_attempt, 4u);
  EXPECT_EQ(state.codec.name, "H264");
  EXPECT_EQ(take<sm::StreamLayer>(viewer.connection),
            (sm::StreamLayer{.stream = host.session, .current = "360", .available = kLayers}));
  EXPECT_EQ((relay_.caps[{host.session, viewer.session}]), 360u);
}

TEST_F(RoomRelay, P2pFailedMovesTheHostThenEveryViewerWithNewEpochs) {
  auto host = publish("Ana");
  send(host.connection, cm::EnableDirectMesh{});
  auto pending = take<sm::Route>(host.connection);
  EXPECT_EQ(pending.mode, RouteMode::Pending);
  auto a = join("Bia");
  auto b = join("Caio");
  send(a.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  send(b.connection, cm::Watch{.watch_attempt = 2, .stream = host.session, .max_height = {}});
  const auto direct_a = take<sm::Route>(a.connection);
  const auto direct_b = take<sm::Route>(b.connection);
  ASSERT_EQ(direct_a.mode, RouteMode::P2p);
  ASSERT_EQ(direct_b.mode, RouteMode::P2p);
  drain_all();

  send(a.connection, cm::P2pFailed{.stream = host.session, .epoch = direct_a.epoch});
  auto to_host = take<sm::Route>(host.connection);
  auto to_a = take<sm::Route>(a.connection);
  auto to_b = take<sm::Route>(b.connection);
  for (const auto* r : {&to_host, &to_a, &to_b})
    EXPECT_EQ(r->mode, RouteMode::Sfu);
  EXPECT_EQ(to_a.watch_attempt, 1u);
  EXPECT_EQ(to_b.watch_attempt, 2u);
  const std::set<std::uint64_t> epochs{to_host.epoch, to_a.epoch, to_b.epoch, direct_a.epoch, direct_b.epoch};
  EXPECT_EQ(epochs.size(), 5u) << "each relayed leg gets an epoch of its own";
  EXPECT_TRUE(quiet(a.connection)) << "nothing is closed: the watch goes on through the relay";

  // The other side's report of the same route finds nothing direct left; later watches are relayed at once.
  send(host.connection, cm::P2pFailed{.stream = host.session, .epoch = direct_b.epoch});
  EXPECT_TRUE(quiet(host.connection));
  EXPECT_TRUE(quiet(b.connection));
  auto c = join("Duda");
  send(c.connection, cm::Watch{.watch_attempt = 3, .stream = host.session, .max_height = {}});
  EXPECT_EQ(take<sm::Route>(c.connection).mode, RouteMode::Sfu);
  EXPECT_TRUE(quiet(host.connection));
}

// The scenario of a host whose route goes back to pending: once, when its second direct route carried media (the
// host's own route_connected); the viewers keep their watches and a later p2p_failed moves them to the relay.
TEST_F(RoomRelay, TheHostsRouteGoesBackToPendingOnceTwoDirectRoutesCarriedMedia) {
  options_.route_pending_after_direct = 2;
  auto host = publish("Ana");
  send(host.connection, cm::EnableDirectMesh{});
  const auto first = take<sm::Route>(host.connection);
  auto a = join("Bia");
  auto b = join("Caio");
  send(a.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  send(b.connection, cm::Watch{.watch_attempt = 2, .stream = host.session, .max_height = {}});
  const auto direct_a = take<sm::Route>(a.connection);
  const auto direct_b = take<sm::Route>(b.connection);
  drain_all();

  // A viewer's report and the first route do not count.
  send(a.connection, cm::RouteConnected{.stream = host.session, .epoch = direct_a.epoch, .path = {}});
  send(host.connection, cm::RouteConnected{.stream = host.session, .epoch = direct_a.epoch, .path = {}});
  EXPECT_TRUE(quiet(host.connection));
  send(host.connection, cm::RouteConnected{.stream = host.session, .epoch = direct_b.epoch, .path = {}});
  const auto pending = take<sm::Route>(host.connection);
  EXPECT_EQ(pending.mode, RouteMode::Pending);
  EXPECT_EQ(pending.stream, host.session);
  EXPECT_NE(pending.epoch, first.epoch);
  EXPECT_TRUE(quiet(a.connection));
  EXPECT_TRUE(quiet(b.connection));

  // It plays once; the viewers' watches are still there for their fallback.
  send(host.connection, cm::RouteConnected{.stream = host.session, .epoch = direct_b.epoch, .path = {}});
  EXPECT_TRUE(quiet(host.connection));
  send(b.connection, cm::P2pFailed{.stream = host.session, .epoch = direct_b.epoch});
  EXPECT_EQ(take<sm::Route>(host.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(a.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(b.connection).mode, RouteMode::Sfu);
}

TEST_F(RoomRelay, AViewerThatAsksForTheRelayMovesADirectStream) {
  auto host = publish("Ana");
  (void)take<sm::Route>(host.connection);
  auto direct = join("Bia");
  send(direct.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  ASSERT_EQ(take<sm::Route>(direct.connection).mode, RouteMode::P2p);
  drain_all();
  auto relayed = join("Caio", RoutePreference::Sfu);
  send(relayed.connection, cm::Watch{.watch_attempt = 2, .stream = host.session, .max_height = {}});
  EXPECT_EQ(take<sm::Route>(host.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(direct.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(relayed.connection).mode, RouteMode::Sfu);
}

TEST_F(RoomRelay, WithMixedRoutesADirectViewerJoinsARelayedStreamDirectly) {
  options_.mixed_routes = true;
  auto host = publish("Ana");
  (void)take<sm::Route>(host.connection);
  send(host.connection, cm::EnableDirectMesh{});
  auto relayed = join("Caio", RoutePreference::Sfu);
  send(relayed.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  ASSERT_EQ(take<sm::Route>(host.connection).mode, RouteMode::Sfu);
  ASSERT_EQ(take<sm::Route>(relayed.connection).mode, RouteMode::Sfu);
  drain_all();
  auto direct = join("Bia");
  send(direct.connection, cm::Watch{.watch_attempt = 2, .stream = host.session, .max_height = {}});
  const auto to_viewer = take<sm::Route>(direct.connection);
  EXPECT_EQ(to_viewer.mode, RouteMode::P2p);
  const auto to_host = take<sm::Route>(host.connection);
  EXPECT_EQ(to_host.mode, RouteMode::P2p);
  EXPECT_EQ(to_host.peer, direct.session);
  EXPECT_EQ(to_host.epoch, to_viewer.epoch);
  // The relayed viewer keeps its route.
  EXPECT_TRUE(quiet(relayed.connection));
}

TEST_F(RoomRelay, ASecondWatchOfAHostWithoutDirectMeshMovesTheStream) {
  auto host = publish("Ana");
  (void)take<sm::Route>(host.connection);
  auto a = join("Bia");
  send(a.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  ASSERT_EQ(take<sm::Route>(a.connection).mode, RouteMode::P2p);
  drain_all();
  auto b = join("Caio");
  send(b.connection, cm::Watch{.watch_attempt = 2, .stream = host.session, .max_height = {}});
  EXPECT_EQ(take<sm::Route>(host.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(a.connection).mode, RouteMode::Sfu);
  EXPECT_EQ(take<sm::Route>(b.connection).mode, RouteMode::Sfu);
}

TEST_F(RoomRelay, OffersOutsideARelayRouteTwiceOrUnreadableAreRefused) {
  auto host = publish("Ana");
  (void)take<sm::Route>(host.connection);
  auto viewer = join("Bia");
  // The host's stream is not relayed yet; the viewer watches nothing.
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  EXPECT_EQ(error_of(host.connection), ErrorCode::RouteMismatch);
  send(viewer.connection, cm::Offer{.watch_attempt = 1, .stream = host.session, .sdp = "offer-viewer"});
  EXPECT_EQ(error_of(viewer.connection), ErrorCode::RouteMismatch);

  auto sfu = join("Caio", RoutePreference::Sfu);
  send(sfu.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  drain_all();
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "ilegível"});
  EXPECT_EQ(error_of(host.connection), ErrorCode::SdpRejected);
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  (void)take<sm::Answer>(host.connection);
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  EXPECT_EQ(error_of(host.connection), ErrorCode::RenegotiationUnsupported);

  send(sfu.connection, cm::Offer{.watch_attempt = 1, .stream = host.session, .sdp = "ilegível"});
  EXPECT_EQ(error_of(sfu.connection), ErrorCode::SdpRejected);
  send(sfu.connection, cm::Offer{.watch_attempt = 1, .stream = host.session, .sdp = "offer-viewer"});
  (void)take<sm::Answer>(sfu.connection);
  drain_all();
  send(sfu.connection, cm::Offer{.watch_attempt = 1, .stream = host.session, .sdp = "offer-viewer"});
  EXPECT_EQ(error_of(sfu.connection), ErrorCode::RenegotiationUnsupported);
}

TEST_F(RoomRelay, AViewerOfferWithoutTheStreamsCodecGetsCodecUnsupportedAndNoAnswer) {
  auto host = publish("Ana", RoutePreference::Sfu);
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  auto viewer = join("Bia");
  send(viewer.connection, cm::Watch{.watch_attempt = 9, .stream = host.session, .max_height = {}});
  (void)take<sm::Route>(viewer.connection);
  send(viewer.connection, cm::Offer{.watch_attempt = 9, .stream = host.session, .sdp = "sem-codec"});
  auto state = take<sm::ReceptionState>(viewer.connection);
  EXPECT_EQ(state.state, CodecCompatibility::CodecUnsupported);
  EXPECT_EQ(state.watch_attempt, 9u);
  EXPECT_EQ(state.codec.name, "H264");
  EXPECT_TRUE(quiet(viewer.connection));
}

TEST_F(RoomRelay, AViewerOfferBeforeTheHostsWaitsForTheHostsLeg) {
  auto host = publish("Ana", RoutePreference::Sfu);
  auto viewer = join("Bia");
  send(viewer.connection, cm::Watch{.watch_attempt = 1, .stream = host.session, .max_height = {}});
  (void)take<sm::Route>(viewer.connection);
  send(viewer.connection, cm::Offer{.watch_attempt = 1, .stream = host.session, .sdp = "offer-viewer"});
  EXPECT_TRUE(quiet(viewer.connection));
  EXPECT_TRUE(relay_.viewers.empty());
  send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
  EXPECT_EQ(take<sm::Answer>(viewer.connection).sdp, "answer-viewer");
  EXPECT_TRUE(relay_.viewers.contains({host.session, viewer.session}));
}

// A relayed viewer with its leg open, the host's leg open too.
struct RelayedPair {
  Joiner host;
  Joiner viewer;
  std::uint64_t epoch;
};

class RoomRelayed : public RoomRelay {
 protected:
  RelayedPair relayed_pair() {
    auto host = publish("Ana", RoutePreference::Sfu);
    send(host.connection, cm::Offer{.watch_attempt = {}, .stream = host.session, .sdp = "offer-host"});
    auto viewer = join("Bia");
    send(viewer.connection, cm::Watch{.watch_attempt = 5, .stream = host.session, .max_height = {}});
    const auto epoch = take<sm::Route>(viewer.connection).epoch;
    send(viewer.connection, cm::Offer{.watch_attempt = 5, .stream = host.session, .sdp = "offer-viewer"});
    drain_all();
    return {host, viewer, epoch};
  }
};

struct RestartCase {
  const char* name;
  bool watching;
  bool other_epoch;
  std::uint64_t expected_attempt;
  bool connected;
  std::optional<RestartRejectReason> rejected;
};

class RoomRestart : public RoomRelayed, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RoomRestart, RestartReceptionIsCheckedInOrder) {
  const auto& c = GetParam();
  auto p = relayed_pair();
  relay_.connected = c.connected;
  if (!c.watching) send(p.viewer.connection, cm::Unwatch{.stream = p.host.session});
  drain_all();
  send(p.viewer.connection, cm::RestartReception{.stream = p.host.session,
                                                 .epoch = c.other_epoch ? p.epoch + 100 : p.epoch,
                                                 .expected_attempt = c.expected_attempt,
                                                 .next_attempt = 6,
                                                 .request_id = 77});
  if (c.rejected) {
    auto r = take<sm::ReceptionRestartRejected>(p.viewer.connection);
    EXPECT_EQ(r.reason, *c.rejected);
    EXPECT_EQ(r.request_id, 77u);
    EXPECT_TRUE(relay_.rekeyed.empty());
    return;
  }
  EXPECT_EQ(take<sm::ReceptionRestarted>(p.viewer.connection),
            (sm::ReceptionRestarted{.stream = p.host.session, .epoch = p.epoch, .watch_attempt = 6, .request_id = 77}));
  EXPECT_EQ(relay_.rekeyed.size(), 1u);
  // The watch took the new attempt: the old one is stale now.
  send(p.viewer.connection,
       cm::RestartReception{
           .stream = p.host.session, .epoch = p.epoch, .expected_attempt = 5, .next_attempt = 7, .request_id = 78});
  EXPECT_EQ(take<sm::ReceptionRestartRejected>(p.viewer.connection).reason, RestartRejectReason::StaleAttempt);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, RoomRestart,
    ::testing::Values(RestartCase{"restarted", true, false, 5, true, std::nullopt},
                      RestartCase{"not_watching", false, false, 5, true, RestartRejectReason::NotWatching},
                      RestartCase{"other_epoch", true, true, 5, true, RestartRejectReason::WrongRoute},
                      RestartCase{"stale_attempt", true, false, 4, true, RestartRejectReason::StaleAttempt},
                      RestartCase{"not_connected", true, false, 5, false, RestartRejectReason::Unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomRelayed, RestartReceptionOnADirectRouteIsTheWrongRoute) {
  auto host = publish("Ana");
  auto viewer = join("Bia");
  send(viewer.connection, cm::Watch{.watch_attempt = 5, .stream = host.session, .max_height = {}});
  const auto route = take<sm::Route>(viewer.connection);
  ASSERT_EQ(route.mode, RouteMode::P2p);
  send(viewer.connection,
       cm::RestartReception{
           .stream = host.session, .epoch = route.epoch, .expected_attempt = 5, .next_attempt = 6, .request_id = 1});
  EXPECT_EQ(take<sm::ReceptionRestartRejected>(viewer.connection).reason, RestartRejectReason::WrongRoute);
}

TEST_F(RoomRelayed, LayerRequestsAndNewLayersReachTheRelayAndTheViewer) {
  auto p = relayed_pair();
  send(p.viewer.connection, cm::SetLayer{.stream = p.host.session, .max_height = 360});
  EXPECT_EQ((relay_.caps[{p.host.session, p.viewer.session}]), 360u);
  EXPECT_EQ(take<sm::StreamLayer>(p.viewer.connection).current, "360");
  EXPECT_TRUE(quiet(p.host.connection)) << "relayed watches send the host no direct_layer";

  auto changed = kLayers;
  changed.push_back(Layer{.rid = "180", .width = 320, .height = 180, .kbps = 150});
  send(p.host.connection, cm::UpdatePublication{.publication_id = 1,
                                                .request_id = 2,
                                                .expected_revision = 1,
                                                .config = {.layers = changed, .fps = 30, .audio_enabled = true}});
  EXPECT_EQ(relay_.layers_of[p.host.session], changed);
  auto layer = take<sm::StreamLayer>(p.viewer.connection);
  EXPECT_EQ(layer.available, changed);
  EXPECT_EQ(layer.current, "720");

  room_.rung_changed(p.host.session, p.viewer.session, 2);
  EXPECT_EQ(take<sm::StreamLayer>(p.viewer.connection).current, "180");
}

TEST_F(RoomRelayed, UnwatchLeaveAndUnpublishCloseTheLegsAtOnce) {
  auto p = relayed_pair();
  auto other = join("Caio");
  send(other.connection, cm::Watch{.watch_attempt = 1, .stream = p.host.session, .max_height = {}});
  send(other.connection, cm::Offer{.watch_attempt = 1, .stream = p.host.session, .sdp = "offer-viewer"});
  send(p.viewer.connection, cm::Unwatch{.stream = p.host.session});
  EXPECT_EQ(relay_.closed, (std::vector<std::pair<SessionId, SessionId>>{{p.host.session, p.viewer.session}}));
  room_.on_closed(other.connection);  // a lost connection
  EXPECT_EQ(relay_.closed.back(), (std::pair{p.host.session, other.session}));
  send(p.host.connection, cm::Unpublish{});
  EXPECT_EQ(relay_.closed.back(), (std::pair{p.host.session, p.host.session}));
  EXPECT_TRUE(relay_.publishing.empty());
}

// A lost leg or a lost relay closes the media with its reason; a publication whose media is closed is over, so its
// host can publish again and the viewers hear that it stopped.
TEST_F(RoomRelayed, LostLegsAndALostRelayCloseTheMediaWithTheirReasons) {
  auto p = relayed_pair();
  room_.leg_lost(p.host.session, p.viewer.session);
  auto closed = take<sm::MediaClosed>(p.viewer.connection);
  EXPECT_EQ(closed, (sm::MediaClosed{.watch_attempt = 5, .stream = p.host.session, .reason = "ice_disconnected"}));
  room_.leg_lost(p.host.session, p.host.session);
  EXPECT_EQ(take<sm::MediaClosed>(p.host.connection).reason, "ice_disconnected");
  EXPECT_EQ(take<sm::StreamStopped>(p.viewer.connection).stream, p.host.session);
  EXPECT_TRUE(relay_.publishing.empty());

  send(p.host.connection, cm::Publish{.layers = kLayers});
  EXPECT_EQ(take<sm::Route>(p.host.connection).mode, RouteMode::Sfu) << "published anew";
  auto q = join("Caio");
  send(q.connection, cm::Watch{.watch_attempt = 2, .stream = p.host.session, .max_height = {}});
  EXPECT_EQ(take<sm::Route>(q.connection).mode, RouteMode::Sfu);
  drain_all();
  room_.relay_lost();
  EXPECT_EQ(take<sm::MediaClosed>(p.host.connection).reason, "sfu_node_lost");
  EXPECT_EQ(take<sm::MediaClosed>(q.connection),
            (sm::MediaClosed{.watch_attempt = 2, .stream = p.host.session, .reason = "sfu_node_lost"}));
  EXPECT_EQ(take<sm::StreamStopped>(q.connection).stream, p.host.session);
  send(p.host.connection, cm::Publish{.layers = kLayers});
  EXPECT_EQ(take<sm::Route>(p.host.connection).mode, RouteMode::Sfu) << "published anew after the relay fell";
}

}  // namespace
}  // namespace zorvane::roomserver
