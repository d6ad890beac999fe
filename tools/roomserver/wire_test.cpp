#include "wire.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::roomserver {
namespace {

using namespace protocol;
namespace cm = protocol::client;
namespace sm = protocol::server;

RoomId room(std::string text) {
  return *is_valid_room_id(std::move(text));
}

ColorSpec hdr_color() {
  return ColorSpec{.depth = BitDepth::Ten,
                   .primaries = ColorPrimaries::Bt2020,
                   .transfer = TransferFunction::Pq,
                   .matrix = MatrixCoefficients::Bt2020,
                   .range = ColorRange::Limited,
                   .chroma = ChromaSubsampling::C420,
                   .mastering = MasteringDisplay{.red = {34000, 16000},
                                                 .green = {13250, 34500},
                                                 .blue = {7500, 3000},
                                                 .white = {15635, 16450},
                                                 .max_luminance = 10000000,
                                                 .min_luminance = 50},
                   .light = ContentLight{.max_cll = 1000, .max_fall = 400}};
}

std::vector<Layer> layers() {
  return {Layer{.rid = "720", .width = 1280, .height = 720, .kbps = 2500},
          Layer{.rid = "360", .width = 640, .height = 360, .kbps = 600}};
}

// ---- client messages: what the program writes, the server reads back unchanged ----

struct ClientCase {
  const char* name;
  ClientMessage message;
};

class ClientMessagesRoundTrip : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientMessagesRoundTrip, ReadBackAsWritten) {
  const auto text = serialize_client_message(GetParam().message);
  auto read = read_client_message(text);
  ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message;
  EXPECT_EQ(*read, GetParam().message) << text;
  EXPECT_EQ(client_message_type(*read), client_message_type(GetParam().message));
}

constexpr std::uint64_t kMax = 18446744073709551615ULL;

INSTANTIATE_TEST_SUITE_P(
    Wire, ClientMessagesRoundTrip,
    ::testing::Values(
        ClientCase{"join_minimal", cm::Join{.room_id = room("sala-1"),
                                            .route = RoutePreference::Auto,
                                            .token = {},
                                            .name = {},
                                            .device = {},
                                            .client = {},
                                            .platform = {},
                                            .version = {}}},
        ClientCase{"join_full", cm::Join{.room_id = room("Sala_2"),
                                         .route = RoutePreference::Sfu,
                                         .token = "s1.abc",
                                         .name = "Zoë \"Z\"",
                                         .device = "device-0001",
                                         .client = ClientKind::App,
                                         .platform = "linux",
                                         .version = "0.8.4"}},
        ClientCase{"ping", cm::Ping{}}, ClientCase{"enable_live_updates", cm::EnableLiveUpdates{}},
        ClientCase{"enable_reception_updates", cm::EnableReceptionUpdates{}},
        ClientCase{"enable_remote_control", cm::EnableRemoteControl{}},
        ClientCase{"enable_direct_mesh", cm::EnableDirectMesh{}},
        ClientCase{"enable_direct_layers", cm::EnableDirectLayers{}},
        ClientCase{"enable_room_updates", cm::EnableRoomUpdates{}},
        ClientCase{"restart_reception",
                   cm::RestartReception{
                       .stream = 7, .epoch = 3, .expected_attempt = 4, .next_attempt = 5, .request_id = kMax}},
        ClientCase{"update_publication",
                   cm::UpdatePublication{.publication_id = 2,
                                         .request_id = 5,
                                         .expected_revision = 1,
                                         .config = {.layers = layers(), .fps = 60, .audio_enabled = true}}},
        ClientCase{"update_publication_no_layers",
                   cm::UpdatePublication{.publication_id = 2,
                                         .request_id = 6,
                                         .expected_revision = 2,
                                         .config = {.layers = {}, .fps = 30, .audio_enabled = false}}},
        ClientCase{"publish_empty", cm::Publish{}},
        ClientCase{"publish_full",
                   cm::Publish{.layers = layers(), .color = hdr_color(), .capabilities = {.low_latency = true}}},
        ClientCase{"unpublish", cm::Unpublish{}},
        ClientCase{"watch_bare", cm::Watch{.watch_attempt = {}, .stream = 7, .max_height = {}}},
        ClientCase{"watch_full", cm::Watch{.watch_attempt = 3, .stream = kMax, .max_height = 720}},
        ClientCase{"unwatch", cm::Unwatch{.stream = 7}},
        ClientCase{"set_layer_uncapped", cm::SetLayer{.stream = 7, .max_height = {}}},
        ClientCase{"set_layer_capped", cm::SetLayer{.stream = 7, .max_height = 360}},
        ClientCase{"offer_host", cm::Offer{.watch_attempt = {}, .stream = 7, .sdp = "v=0\r\nm=video 9\r\n"}},
        ClientCase{"offer_viewer", cm::Offer{.watch_attempt = 2, .stream = 7, .sdp = "v=0"}},
        ClientCase{"ice_candidate_bare", cm::IceCandidate{.candidate = "candidate:1 1 UDP 1 10.0.0.1 5000 typ host",
                                                          .sdp_mid = {},
                                                          .sdp_m_line_index = {}}},
        ClientCase{"ice_candidate_full",
                   cm::IceCandidate{.candidate = "candidate:1", .sdp_mid = "0", .sdp_m_line_index = 65535}},
        ClientCase{"leave", cm::Leave{}},
        ClientCase{"p2p_offer", cm::P2pOffer{.stream = 7, .epoch = 9, .sdp = "v=0\r\n"}},
        ClientCase{"p2p_answer", cm::P2pAnswer{.stream = 7, .epoch = 9, .sdp = "v=0\r\n"}},
        ClientCase{"p2p_ice_candidate",
                   cm::P2pIceCandidate{
                       .stream = 7, .epoch = 9, .candidate = "candidate:2", .sdp_mid = "0", .sdp_m_line_index = 0}},
        ClientCase{"p2p_failed", cm::P2pFailed{.stream = 7, .epoch = 9}},
        ClientCase{"route_connected_direct", cm::RouteConnected{.stream = 7, .epoch = 9, .path = RoutePath::Direct}},
        ClientCase{"route_connected_no_path", cm::RouteConnected{.stream = 7, .epoch = 9, .path = {}}},
        ClientCase{"media_report",
                   cm::MediaReport{.legs = {MediaReportLeg{.stream = 7,
                                                           .epoch = 9,
                                                           .peer = 8,
                                                           .route = LegRoute::RelayBoth,
                                                           .sent = 1000,
                                                           .received = kMax}}}},
        ClientCase{"media_report_empty", cm::MediaReport{}},
        ClientCase{"whip_token", cm::WhipToken{.color = hdr_color()}}, ClientCase{"share_token", cm::ShareToken{}},
        ClientCase{"control_request_control", cm::ControlRequest{.stream = 7, .kind = ControlKind::Control}},
        ClientCase{"control_request_play", cm::ControlRequest{.stream = 7, .kind = ControlKind::Play}},
        ClientCase{"control_grant_all", cm::ControlGrant{.controller = 42, .permissions = {}}},
        ClientCase{
            "control_grant_no_pad",
            cm::ControlGrant{.controller = 42, .permissions = {.keyboard = true, .mouse = true, .gamepad = false}}},
        ClientCase{"control_set", cm::ControlSet{.controller = 42,
                                                 .permissions = {.keyboard = false, .mouse = false, .gamepad = true}}},
        ClientCase{"control_revoke_all", cm::ControlRevoke{.stream = 7, .session = {}}},
        ClientCase{"control_revoke_one", cm::ControlRevoke{.stream = 7, .session = 42}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- client messages the server refuses, with the reader's words ----

struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

class ClientMessagesRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ClientMessagesRefused, WithTheReadersText) {
  auto read = read_client_message(GetParam().text);
  ASSERT_FALSE(read.has_value()) << GetParam().text;
  EXPECT_EQ(fmt::format("{}", read.error()), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, ClientMessagesRefused,
    ::testing::Values(
        RefusedCase{"no_type", R"({"stream":7})", "missing field `type`"},
        RefusedCase{"type_twice", R"({"type":"unwatch","type":"unwatch","stream":7})", "duplicate field `type`"},
        RefusedCase{"type_not_string", R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        RefusedCase{"not_an_object", R"("join")",
                    "invalid type: string \"join\", expected internally tagged enum ClientMessage"},
        RefusedCase{"array", R"(["unwatch",7])",
                    "invalid type: sequence, expected internally tagged enum ClientMessage"},
        RefusedCase{"missing_stream", R"({"type":"unwatch"})", "missing field `stream`"},
        RefusedCase{"field_twice", R"({"type":"unwatch","stream":7,"stream":7})", "duplicate field `stream`"},
        RefusedCase{"stream_as_text", R"({"type":"unwatch","stream":"7"})", "invalid type: string \"7\", expected u64"},
        RefusedCase{"negative_stream", R"({"type":"unwatch","stream":-1})",
                    "invalid value: integer `-1`, expected u64"},
        RefusedCase{"fraction", R"({"type":"unwatch","stream":1.0})",
                    "invalid type: floating point `1.0`, expected u64"},
        RefusedCase{"null_required", R"({"type":"p2p_failed","stream":7,"epoch":null})",
                    "invalid type: unit value, expected u64"},
        RefusedCase{"height_too_big", R"({"type":"set_layer","stream":7,"max_height":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
        RefusedCase{"bad_room_id", R"({"type":"join","room_id":"sala 1","route":"auto"})",
                    "room_id must be 1..=64 chars of [A-Za-z0-9_-]"},
        RefusedCase{"bad_route", R"({"type":"join","room_id":"s","route":"p2p"})",
                    "unknown variant `p2p`, expected `auto` or `sfu`"},
        RefusedCase{
            "update_without_fps",
            R"({"type":"update_publication","publication_id":1,"request_id":1,"expected_revision":1,"layers":[],"audio_enabled":true})",
            "missing field `fps`"},
        RefusedCase{"trailing", R"({"type":"ping"} {})", "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wire, UnknownKindListsTheThirtyNames) {
  auto read = read_client_message(R"({"type":"hello"})");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("unknown variant `hello`, expected one of `join`, `ping`, "))
      << read.error().message;
  EXPECT_TRUE(read.error().message.ends_with("`control_set`, `control_revoke`")) << read.error().message;
}

TEST(Wire, UnknownKeysAreSkippedWhereverTypeStands) {
  auto read = read_client_message(R"({"stream":7,"extra":{"deep":[1,{"x":null}]},"type":"unwatch","extra":1})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, ClientMessage{cm::Unwatch{.stream = 7}});
}

// ---- server messages: what the server writes, the program reads back unchanged ----

struct ServerCase {
  const char* name;
  ServerMessage message;
  std::string text;  // keys in declaration order, absent optional values left out, defaulted ones written
};

class ServerMessagesRoundTrip : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerMessagesRoundTrip, AreWrittenByteExact) {
  EXPECT_EQ(write_server_message(GetParam().message), GetParam().text);
}

TEST_P(ServerMessagesRoundTrip, ReadBackByTheProgramsReader) {
  const auto text = write_server_message(GetParam().message);
  auto read = deserialize_server_message(text);
  ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message;
  EXPECT_EQ(*read, GetParam().message) << text;
  EXPECT_TRUE(text.starts_with(fmt::format(R"({{"type":"{}")", kServerMessageTypes[GetParam().message.index()])))
      << text;
}

sm::Joined full_joined() {
  return sm::Joined{
      .reception_updates = true,
      .live_reconfigure = true,
      .remote_control = true,
      .room_id = room("sala-1"),
      .session_id = kMax,
      .name = "Ana ção",
      .guest = true,
      .streams = {3},
      .members = {protocol::Member{.session = 3,
                                   .name = "Bia",
                                   .guest = false,
                                   .client = ClientKind::Web,
                                   .device_tag = "0123abcd",
                                   .supervisor = true,
                                   .platform = "linux",
                                   .version = "0.8.4"},
                  protocol::Member{.session = 4,
                                   .name = "Caio",
                                   .guest = true,
                                   .client = {},
                                   .device_tag = {},
                                   .supervisor = false,
                                   .platform = {},
                                   .version = {}}},
      .watchers = {protocol::StreamWatchers{.stream = 3, .watchers = {4}}},
      .layers = {StreamLayers{.stream = 3, .layers = layers()}},
      .colors = {StreamColor{.stream = 3, .color = hdr_color()}},
      .stream_capabilities = {StreamCapabilitiesEntry{.stream = 3, .capabilities = {.low_latency = true}}},
      .controllers = {protocol::ControlState{
          .stream = 3,
          .controller = 4,
          .grant = 2,
          .permissions = {.keyboard = true, .mouse = false, .gamepad = true},
          .players = {Player{.session = 4, .permissions = {.keyboard = true, .mouse = false, .gamepad = true}}}}},
      .supervisor = true,
      .direct_mesh = true,
      .direct_layers = true,
      .media_report = true,
      .direct_only = true,
      .capabilities = RoomCapabilities{.sfu = false, .whip = true}};
}

INSTANTIATE_TEST_SUITE_P(
    Wire, ServerMessagesRoundTrip,
    ::testing::Values(
        ServerCase{"reception_state",
                   sm::ReceptionState{.stream = 3,
                                      .epoch = 4,
                                      .watch_attempt = 5,
                                      .state = CodecCompatibility::CodecUnsupported,
                                      .codec = {.name = "H265", .clock_rate = 90000, .fmtp = "level-id=93"}},
                   R"({"type":"reception_state","stream":3,"epoch":4,"watch_attempt":5,)"
                   R"("state":"codec_unsupported","codec":{"name":"H265","clock_rate":90000,"fmtp":"level-id=93"}})"},
        ServerCase{"reception_restarted",
                   sm::ReceptionRestarted{.stream = 3, .epoch = 4, .watch_attempt = 6, .request_id = 7},
                   R"({"type":"reception_restarted","stream":3,"epoch":4,"watch_attempt":6,"request_id":7})"},
        ServerCase{
            "reception_restart_rejected",
            sm::ReceptionRestartRejected{.stream = 3, .request_id = 7, .reason = RestartRejectReason::WrongRoute},
            R"({"type":"reception_restart_rejected","stream":3,"request_id":7,"reason":"wrong_route"})"},
        ServerCase{"publication_state",
                   sm::PublicationState{.state = {.stream = 3,
                                                  .publication_id = 1,
                                                  .revision = 2,
                                                  .request_id = 9,
                                                  .config = {.layers = layers(), .fps = 60, .audio_enabled = true}}},
                   R"({"type":"publication_state","stream":3,"publication_id":1,"revision":2,"request_id":9,)"
                   R"("layers":[{"rid":"720","width":1280,"height":720,"kbps":2500},{"rid":"360","width":640,)"
                   R"("height":360,"kbps":600}],"fps":60,"audio_enabled":true})"},
        ServerCase{"publication_state_unrequested",
                   sm::PublicationState{.state = {.stream = 3,
                                                  .publication_id = 1,
                                                  .revision = 1,
                                                  .request_id = {},
                                                  .config = {.layers = {}, .fps = 0, .audio_enabled = false}}},
                   R"({"type":"publication_state","stream":3,"publication_id":1,"revision":1,"layers":[],"fps":0,)"
                   R"("audio_enabled":false})"},
        ServerCase{"publication_update_rejected",
                   sm::PublicationUpdateRejected{
                       .request_id = 9, .publication_id = 1, .revision = 2, .reason = "revisão desatualizada"},
                   R"({"type":"publication_update_rejected","request_id":9,"publication_id":1,"revision":2,)"
                   R"("reason":"revisão desatualizada"})"},
        ServerCase{"joined_full", full_joined(),
                   R"({"type":"joined","reception_updates":true,"live_reconfigure":true,"remote_control":true,)"
                   R"("room_id":"sala-1","session_id":18446744073709551615,"name":"Ana ção","guest":true,)"
                   R"("streams":[3],"members":[{"session":3,"name":"Bia","guest":false,"client":"web",)"
                   R"("device_tag":"0123abcd","supervisor":true,"platform":"linux","version":"0.8.4"},)"
                   R"({"session":4,"name":"Caio","guest":true,"supervisor":false}],"watchers":[{"stream":3,)"
                   R"("watchers":[4]}],"layers":[{"stream":3,"layers":[{"rid":"720","width":1280,"height":720,)"
                   R"("kbps":2500},{"rid":"360","width":640,"height":360,"kbps":600}]}],"colors":[{"stream":3,)"
                   R"("color":{"depth":"10","primaries":"bt2020","transfer":"pq","matrix":"bt2020",)"
                   R"("range":"limited","chroma":"4:2:0","mastering":{"red":{"x":34000,"y":16000},)"
                   R"("green":{"x":13250,"y":34500},"blue":{"x":7500,"y":3000},"white":{"x":15635,"y":16450},)"
                   R"("max_luminance":10000000,"min_luminance":50},"light":{"max_cll":1000,"max_fall":400}}}],)"
                   R"("stream_capabilities":[{"stream":3,"capabilities":{"low_latency":true}}],)"
                   R"("controllers":[{"stream":3,"controller":4,"grant":2,"permissions":{"keyboard":true,)"
                   R"("mouse":false,"gamepad":true},"players":[{"session":4,"permissions":{"keyboard":true,)"
                   R"("mouse":false,"gamepad":true}}]}],"supervisor":true,"direct_mesh":true,"direct_layers":true,)"
                   R"("media_report":true,"direct_only":true,"capabilities":{"sfu":false,"whip":true}})"},
        ServerCase{"room_updated", sm::RoomUpdated{.capabilities = {.sfu = true, .whip = false}},
                   R"({"type":"room_updated","capabilities":{"sfu":true,"whip":false}})"},
        ServerCase{"member_joined_full",
                   sm::MemberJoined{.session = 5,
                                    .name = "Dani\n",
                                    .guest = false,
                                    .client = ClientKind::App,
                                    .device_tag = "ff00",
                                    .platform = "linux",
                                    .version = "0.8.4"},
                   R"({"type":"member_joined","session":5,"name":"Dani\n","guest":false,"client":"app",)"
                   R"("device_tag":"ff00","platform":"linux","version":"0.8.4"})"},
        ServerCase{
            "member_joined_bare",
            sm::MemberJoined{
                .session = 5, .name = "", .guest = true, .client = {}, .device_tag = {}, .platform = {}, .version = {}},
            R"({"type":"member_joined","session":5,"name":"","guest":true})"},
        ServerCase{"member_left", sm::MemberLeft{.session = 5}, R"({"type":"member_left","session":5})"},
        ServerCase{"stream_started",
                   sm::StreamStarted{
                       .stream = 3, .layers = layers(), .color = hdr_color(), .capabilities = {.low_latency = true}},
                   R"({"type":"stream_started","stream":3,"layers":[{"rid":"720","width":1280,"height":720,)"
                   R"("kbps":2500},{"rid":"360","width":640,"height":360,"kbps":600}],"color":{"depth":"10",)"
                   R"("primaries":"bt2020","transfer":"pq","matrix":"bt2020","range":"limited","chroma":"4:2:0",)"
                   R"("mastering":{"red":{"x":34000,"y":16000},"green":{"x":13250,"y":34500},"blue":{"x":7500,)"
                   R"("y":3000},"white":{"x":15635,"y":16450},"max_luminance":10000000,"min_luminance":50},)"
                   R"("light":{"max_cll":1000,"max_fall":400}},"capabilities":{"low_latency":true}})"},
        ServerCase{"stream_stopped", sm::StreamStopped{.stream = 3}, R"({"type":"stream_stopped","stream":3})"},
        ServerCase{"stream_watchers", sm::StreamWatchers{.stream = 3, .watchers = {4, 5}},
                   R"({"type":"stream_watchers","stream":3,"watchers":[4,5]})"},
        ServerCase{"stream_watchers_none", sm::StreamWatchers{.stream = 3, .watchers = {}},
                   R"({"type":"stream_watchers","stream":3,"watchers":[]})"},
        ServerCase{"direct_layer", sm::DirectLayer{.stream = 3, .epoch = 4, .max_height = 360},
                   R"({"type":"direct_layer","stream":3,"epoch":4,"max_height":360})"},
        ServerCase{"direct_layer_uncapped", sm::DirectLayer{.stream = 3, .epoch = 4, .max_height = {}},
                   R"({"type":"direct_layer","stream":3,"epoch":4})"},
        ServerCase{"stream_layer", sm::StreamLayer{.stream = 3, .current = "720", .available = layers()},
                   R"({"type":"stream_layer","stream":3,"current":"720","available":[{"rid":"720","width":1280,)"
                   R"("height":720,"kbps":2500},{"rid":"360","width":640,"height":360,"kbps":600}]})"},
        ServerCase{"kicked", sm::Kicked{.reason = "sala fechada", .replaced = false},
                   R"({"type":"kicked","reason":"sala fechada","replaced":false})"},
        ServerCase{"kicked_replaced", sm::Kicked{.reason = "outra conexão", .replaced = true},
                   R"({"type":"kicked","reason":"outra conexão","replaced":true})"},
        ServerCase{"answer", sm::Answer{.watch_attempt = 2, .stream = 3, .sdp = "v=0\r\n"},
                   R"({"type":"answer","watch_attempt":2,"stream":3,"sdp":"v=0\r\n"})"},
        ServerCase{"ice_candidate", sm::IceCandidate{.candidate = "candidate:1", .sdp_mid = {}, .sdp_m_line_index = 1},
                   R"({"type":"ice_candidate","candidate":"candidate:1","sdp_m_line_index":1})"},
        ServerCase{"media_closed", sm::MediaClosed{.watch_attempt = {}, .stream = 3, .reason = "p2p_failed"},
                   R"({"type":"media_closed","stream":3,"reason":"p2p_failed"})"},
        ServerCase{"error", sm::Error{.code = ErrorCode::ControlUnsupported, .message = "sem controle"},
                   R"({"type":"error","code":"control_unsupported","message":"sem controle"})"},
        ServerCase{
            "route_full",
            sm::Route{.watch_attempt = 2,
                      .stream = 3,
                      .epoch = 4,
                      .mode = RouteMode::P2p,
                      .peer = 5,
                      .ice_servers = {IceServer{.urls = {"stun:127.0.0.1:3478"}, .username = {}, .credential = {}},
                                      IceServer{.urls = {"turn:127.0.0.1:3478?transport=udp"},
                                                .username = "u",
                                                .credential = "p"}}},
            R"({"type":"route","watch_attempt":2,"stream":3,"epoch":4,"mode":"p2p","peer":5,)"
            R"("ice_servers":[{"urls":["stun:127.0.0.1:3478"]},)"
            R"({"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u","credential":"p"}]})"},
        ServerCase{"route_pending",
                   sm::Route{.watch_attempt = {},
                             .stream = 3,
                             .epoch = 1,
                             .mode = RouteMode::Pending,
                             .peer = {},
                             .ice_servers = {}},
                   R"({"type":"route","stream":3,"epoch":1,"mode":"pending","ice_servers":[]})"},
        ServerCase{"p2p_offer", sm::P2pOffer{.stream = 3, .epoch = 4, .sdp = "v=0\r\n"},
                   R"({"type":"p2p_offer","stream":3,"epoch":4,"sdp":"v=0\r\n"})"},
        ServerCase{"p2p_answer", sm::P2pAnswer{.stream = 3, .epoch = 4, .sdp = "v=0\r\n"},
                   R"({"type":"p2p_answer","stream":3,"epoch":4,"sdp":"v=0\r\n"})"},
        ServerCase{"p2p_ice_candidate",
                   sm::P2pIceCandidate{
                       .stream = 3, .epoch = 4, .candidate = "candidate:1", .sdp_mid = "0", .sdp_m_line_index = {}},
                   R"({"type":"p2p_ice_candidate","stream":3,"epoch":4,"candidate":"candidate:1","sdp_mid":"0"})"},
        ServerCase{"p2p_close", sm::P2pClose{.stream = 3, .epoch = 4}, R"({"type":"p2p_close","stream":3,"epoch":4})"},
        ServerCase{"whip_token", sm::WhipToken{.token = "abc", .expires_in_secs = 600},
                   R"({"type":"whip_token","token":"abc","expires_in_secs":600})"},
        ServerCase{"share_token", sm::ShareToken{.token = "s1.abc"}, R"({"type":"share_token","token":"s1.abc"})"},
        ServerCase{"share_token_none", sm::ShareToken{.token = {}}, R"({"type":"share_token"})"},
        ServerCase{"control_requested", sm::ControlRequested{.session = 4, .kind = ControlKind::Play},
                   R"({"type":"control_requested","session":4,"kind":"play"})"},
        ServerCase{
            "control_state_single",
            sm::ControlState{.state = {.stream = 3, .controller = 4, .grant = 1, .permissions = {}, .players = {}}},
            R"({"type":"control_state","stream":3,"controller":4,"grant":1,"permissions":{"keyboard":true,)"
            R"("mouse":true,"gamepad":true},"players":[]})"},
        ServerCase{
            "control_state_players",
            sm::ControlState{
                .state = {.stream = 3,
                          .controller = {},
                          .grant = 2,
                          .permissions = {},
                          .players = {Player{.session = 5,
                                             .permissions = {.keyboard = false, .mouse = false, .gamepad = true}}}}},
            R"({"type":"control_state","stream":3,"grant":2,)"
            R"("permissions":{"keyboard":true,"mouse":true,"gamepad":true},)"
            R"("players":[{"session":5,"permissions":{"keyboard":false,"mouse":false,"gamepad":true}}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wire, ServerMessagesAreCompactAndLeaveAbsentValuesOut) {
  EXPECT_EQ(write_server_message(sm::MediaClosed{.watch_attempt = {}, .stream = 3, .reason = "p2p_failed"}),
            R"({"type":"media_closed","stream":3,"reason":"p2p_failed"})");
  EXPECT_EQ(write_server_message(sm::P2pOffer{.stream = 3, .epoch = 4, .sdp = "v=0\r\na=x:\"y\"/\x01"}),
            R"({"type":"p2p_offer","stream":3,"epoch":4,"sdp":"v=0\r\na=x:\"y\"/\u0001"})");
  EXPECT_EQ(write_server_message(sm::ControlState{
                .state = {.stream = 3, .controller = 4, .grant = 1, .permissions = {}, .players = {}}}),
            R"({"type":"control_state","stream":3,"controller":4,"grant":1,)"
            R"("permissions":{"keyboard":true,"mouse":true,"gamepad":true},"players":[]})");
}

}  // namespace
}  // namespace zorvane::roomserver
