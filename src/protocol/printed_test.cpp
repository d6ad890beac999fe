#include "protocol/printed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/input_kind.hpp"

namespace zorvane::protocol {
namespace {

struct PrintedCase {
  const char* name;
  std::string printed;
  std::string expected;
};

class PrintedForms : public ::testing::TestWithParam<PrintedCase> {};

TEST_P(PrintedForms, AreExact) {
  EXPECT_EQ(GetParam().printed, GetParam().expected);
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    Enums, PrintedForms,
    ::testing::Values(
        PrintedCase{"error_code", fmt::format("{}", ErrorCode::InvalidToken), "InvalidToken"},
        PrintedCase{"error_code_last", fmt::format("{}", ErrorCode::ControlUnsupported), "ControlUnsupported"},
        PrintedCase{"primaries", fmt::format("{}", ColorPrimaries::Bt2020), "Bt2020"},
        PrintedCase{"chroma", fmt::format("{}", ChromaSubsampling::C420), "C420"},
        PrintedCase{"depth", fmt::format("{}", BitDepth::Ten), "Ten"},
        PrintedCase{"route_mode", fmt::format("{}", RouteMode::P2p), "P2p"},
        PrintedCase{"compatibility", fmt::format("{}", CodecCompatibility::CodecUnsupported), "CodecUnsupported"},
        PrintedCase{"restart_reason", fmt::format("{}", RestartRejectReason::RateLimited), "RateLimited"},
        PrintedCase{"pad_no_driver", fmt::format("{}", GamepadUnavailableReason::NoDriver), "NoDriver"},
        PrintedCase{"pad_failed", fmt::format("{}", GamepadUnavailableReason::Failed), "Failed"},
        PrintedCase{"pad_no_slot", fmt::format("{}", GamepadUnavailableReason::NoSlot), "NoSlot"},
        PrintedCase{"input_keyboard", fmt::format("{}", InputKind::Keyboard), "Keyboard"},
        PrintedCase{"input_mouse", fmt::format("{}", InputKind::Mouse), "Mouse"},
        PrintedCase{"input_gamepad", fmt::format("{}", InputKind::Gamepad), "Gamepad"},
        PrintedCase{"width_applies", fmt::format("[{:>8}]", ControlKind::Play), "[    Play]"}),
    kCaseName);

const Layer k720{.rid = "720", .width = 1280, .height = 720, .kbps = 2500};
const Layer k360{.rid = "360", .width = 640, .height = 360, .kbps = 800};
const std::string k720Text = R"(Layer { rid: "720", width: 1280, height: 720, kbps: 2500 })";
const std::string k360Text = R"(Layer { rid: "360", width: 640, height: 360, kbps: 800 })";
const std::string kAllowedText = "ControlPermissions { keyboard: true, mouse: true, gamepad: true }";
const std::string kUnknownColorText =
    "ColorSpec { depth: Unknown, primaries: Unknown, transfer: Unknown, matrix: Unknown, range: Unknown, chroma: "
    "Unknown, mastering: None, light: None }";

const MasteringDisplay kMastering{.red = {34000, 16000},
                                  .green = {13250, 34500},
                                  .blue = {7500, 3000},
                                  .white = {15635, 16450},
                                  .max_luminance = 10000000,
                                  .min_luminance = 50};

RoomId printed_room(std::string text) {
  return *is_valid_room_id(std::move(text));
}

INSTANTIATE_TEST_SUITE_P(
    Records, PrintedForms,
    ::testing::Values(
        PrintedCase{
            "member",
            fmt::format(
                "{}",
                Member{
                    .session = 7, .name = "Ana", .client = ClientKind::Web, .supervisor = true, .platform = "linux"}),
            R"(Member { session: SessionId(7), name: "Ana", guest: false, client: Some(Web), device_tag: None, )"
            R"(supervisor: true, platform: Some("linux"), version: None })"},
        PrintedCase{"room_capabilities", fmt::format("{}", RoomCapabilities{.sfu = true, .whip = false}),
                    "RoomCapabilities { sfu: true, whip: false }"},
        PrintedCase{"ice_server",
                    fmt::format("{}", IceServer{.urls = {"turn:127.0.0.1:3478", "stun:127.0.0.1"},
                                                .username = "u",
                                                .credential = "s3cr3t"}),
                    R"(IceServer { urls: ["turn:127.0.0.1:3478", "stun:127.0.0.1"], username: Some("u"), )"
                    R"(credential: Some("***") })"},
        PrintedCase{"ice_server_bare", fmt::format("{}", IceServer{}),
                    "IceServer { urls: [], username: None, credential: None }"},
        PrintedCase{"control_permissions",
                    fmt::format("{}", ControlPermissions{.keyboard = true, .mouse = false, .gamepad = true}),
                    "ControlPermissions { keyboard: true, mouse: false, gamepad: true }"},
        PrintedCase{"player", fmt::format("{}", Player{.session = 4, .permissions = {.gamepad = false}}),
                    "Player { session: SessionId(4), permissions: ControlPermissions { keyboard: true, mouse: true, "
                    "gamepad: false } }"},
        PrintedCase{
            "control_state",
            fmt::format("{}", ControlState{.stream = 5, .controller = 9, .grant = 3, .players = {{.session = 4}}}),
            "ControlState { stream: SessionId(5), controller: Some(SessionId(9)), grant: 3, permissions: " +
                kAllowedText + ", players: [Player { session: SessionId(4), permissions: " + kAllowedText + " }] }"},
        PrintedCase{"layer", fmt::format("{}", k720), k720Text},
        PrintedCase{"stream_layers", fmt::format("{}", StreamLayers{.stream = 3, .layers = {k720, k360}}),
                    "StreamLayers { stream: SessionId(3), layers: [" + k720Text + ", " + k360Text + "] }"},
        PrintedCase{"stream_layers_empty", fmt::format("{}", StreamLayers{.stream = 3}),
                    "StreamLayers { stream: SessionId(3), layers: [] }"},
        PrintedCase{"stream_watchers", fmt::format("{}", StreamWatchers{.stream = 3, .watchers = {1, 2}}),
                    "StreamWatchers { stream: SessionId(3), watchers: [SessionId(1), SessionId(2)] }"},
        PrintedCase{"stream_capabilities", fmt::format("{}", StreamCapabilities{.low_latency = true}),
                    "StreamCapabilities { low_latency: true }"},
        PrintedCase{"stream_capabilities_entry", fmt::format("{}", StreamCapabilitiesEntry{.stream = 8}),
                    "StreamCapabilitiesEntry { stream: SessionId(8), capabilities: StreamCapabilities { low_latency: "
                    "false } }"},
        PrintedCase{"chromaticity", fmt::format("{}", Chromaticity{.x = 65535, .y = 0}),
                    "Chromaticity { x: 65535, y: 0 }"},
        PrintedCase{"mastering_display", fmt::format("{}", kMastering),
                    "MasteringDisplay { red: Chromaticity { x: 34000, y: 16000 }, green: Chromaticity { x: 13250, y: "
                    "34500 }, blue: Chromaticity { x: 7500, y: 3000 }, white: Chromaticity { x: 15635, y: 16450 }, "
                    "max_luminance: 10000000, min_luminance: 50 }"},
        PrintedCase{"content_light", fmt::format("{}", ContentLight{.max_cll = 1000, .max_fall = 400}),
                    "ContentLight { max_cll: 1000, max_fall: 400 }"},
        PrintedCase{"color_spec_unknown", fmt::format("{}", ColorSpec{}), kUnknownColorText},
        PrintedCase{"color_spec_hdr10",
                    fmt::format("{}", ColorSpec{.depth = BitDepth::Ten,
                                                .primaries = ColorPrimaries::Bt2020,
                                                .transfer = TransferFunction::Pq,
                                                .matrix = MatrixCoefficients::Bt2020,
                                                .range = ColorRange::Limited,
                                                .chroma = ChromaSubsampling::C420,
                                                .mastering = kMastering,
                                                .light = ContentLight{.max_cll = 1000, .max_fall = 400}}),
                    "ColorSpec { depth: Ten, primaries: Bt2020, transfer: Pq, matrix: Bt2020, range: Limited, chroma: "
                    "C420, mastering: Some(MasteringDisplay { red: Chromaticity { x: 34000, y: 16000 }, green: "
                    "Chromaticity { x: 13250, y: 34500 }, blue: Chromaticity { x: 7500, y: 3000 }, white: "
                    "Chromaticity { x: 15635, y: 16450 }, max_luminance: 10000000, min_luminance: 50 }), light: "
                    "Some(ContentLight { max_cll: 1000, max_fall: 400 }) }"},
        PrintedCase{"stream_color",
                    fmt::format("{}", StreamColor{.stream = 2,
                                                  .color = {.depth = BitDepth::Eight,
                                                            .primaries = ColorPrimaries::Bt709,
                                                            .transfer = TransferFunction::Srgb,
                                                            .matrix = MatrixCoefficients::Rgb,
                                                            .range = ColorRange::Full,
                                                            .chroma = ChromaSubsampling::C444}}),
                    "StreamColor { stream: SessionId(2), color: ColorSpec { depth: Eight, primaries: Bt709, transfer: "
                    "Srgb, matrix: Rgb, range: Full, chroma: C444, mastering: None, light: None } }"},
        PrintedCase{
            "safe_codec_spec",
            fmt::format("{}", SafeCodecSpec{.name = "H264", .clock_rate = 90000, .fmtp = "packetization-mode=1"}),
            R"(SafeCodecSpec { name: "H264", clock_rate: 90000, fmtp: "packetization-mode=1" })"},
        PrintedCase{"publication_config",
                    fmt::format("{}", PublicationConfig{.layers = {k720}, .fps = 60, .audio_enabled = true}),
                    "PublicationConfig { layers: [" + k720Text + "], fps: 60, audio_enabled: true }"},
        PrintedCase{"publication_state",
                    fmt::format("{}", PublicationState{.stream = 1,
                                                       .publication_id = 2,
                                                       .revision = 3,
                                                       .request_id = 4,
                                                       .config = {.fps = 30}}),
                    "PublicationState { stream: SessionId(1), publication_id: 2, revision: 3, request_id: Some(4), "
                    "config: PublicationConfig { layers: [], fps: 30, audio_enabled: false } }"}),
    kCaseName);

// Texts print quoted with the diagnostic escapes, inside any record.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintedForms,
    ::testing::Values(
        PrintedCase{"quote_and_backslash", fmt::format("{}", server::Kicked{.reason = R"(a "b" \c)"}),
                    R"(Kicked { reason: "a \"b\" \\c", replaced: false })"},
        PrintedCase{"tab_cr_lf_nul", fmt::format("{}", server::Kicked{.reason = std::string("\t\r\n\0", 4)}),
                    R"(Kicked { reason: "\t\r\n\0", replaced: false })"},
        PrintedCase{"other_control_characters", fmt::format("{}", server::Kicked{.reason = "\x07\x1b"}),
                    R"(Kicked { reason: "\u{7}\u{1b}", replaced: false })"},
        PrintedCase{"non_ascii_as_is", fmt::format("{}", server::Kicked{.reason = "João · 日本"}),
                    R"(Kicked { reason: "João · 日本", replaced: false })"},
        PrintedCase{"empty_text", fmt::format("{}", server::Kicked{}), R"(Kicked { reason: "", replaced: false })"},
        PrintedCase{"largest_id",
                    fmt::format("{}", server::MemberLeft{.session = std::numeric_limits<std::uint64_t>::max()}),
                    "MemberLeft { session: SessionId(18446744073709551615) }"}),
    kCaseName);

struct MessageCase {
  const char* name;
  ServerMessage message;
  std::string expected;
};

class PrintedMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PrintedMessages, AreExact) {
  EXPECT_EQ(fmt::format("{}", GetParam().message), GetParam().expected);
}

TEST_P(PrintedMessages, KindAlonePrintsLikeTheMessage) {
  std::visit([&](const auto& kind) { EXPECT_EQ(fmt::format("{}", kind), GetParam().expected); }, GetParam().message);
}

const IceServer kTurn{.urls = {"turn:127.0.0.1:3478"}, .username = "u", .credential = "pw"};

const std::vector<MessageCase> kMessageCases = {
    {"reception_state",
     server::ReceptionState{.stream = 3,
                            .epoch = 2,
                            .watch_attempt = 1,
                            .state = CodecCompatibility::CodecUnsupported,
                            .codec = {.name = "VP9", .clock_rate = 90000, .fmtp = "profile-id=2"}},
     R"(ReceptionState { stream: SessionId(3), epoch: 2, watch_attempt: 1, state: CodecUnsupported, codec: )"
     R"(SafeCodecSpec { name: "VP9", clock_rate: 90000, fmtp: "profile-id=2" } })"},
    {"reception_restarted", server::ReceptionRestarted{.stream = 3, .epoch = 2, .watch_attempt = 1, .request_id = 7},
     "ReceptionRestarted { stream: SessionId(3), epoch: 2, watch_attempt: 1, request_id: 7 }"},
    {"reception_restart_rejected",
     server::ReceptionRestartRejected{.stream = 3, .request_id = 7, .reason = RestartRejectReason::RateLimited},
     "ReceptionRestartRejected { stream: SessionId(3), request_id: 7, reason: RateLimited }"},
    {"publication_state",
     server::PublicationState{.state = {.stream = 1, .publication_id = 2, .revision = 3, .config = {.fps = 30}}},
     "PublicationState { state: PublicationState { stream: SessionId(1), publication_id: 2, revision: 3, "
     "request_id: None, config: PublicationConfig { layers: [], fps: 30, audio_enabled: false } } }"},
    {"publication_update_rejected",
     server::PublicationUpdateRejected{.request_id = 7, .publication_id = 2, .revision = 3, .reason = "busy"},
     R"(PublicationUpdateRejected { request_id: 7, publication_id: 2, revision: 3, reason: "busy" })"},
    {"joined",
     server::Joined{.reception_updates = true,
                    .room_id = printed_room("sala-1"),
                    .session_id = 42,
                    .name = "Bia",
                    .streams = {3},
                    .members = {Member{.session = 3, .name = "Caio"}},
                    .watchers = {StreamWatchers{.stream = 3, .watchers = {42}}},
                    .controllers = {ControlState{.stream = 3, .grant = 1}},
                    .capabilities = RoomCapabilities{.sfu = true, .whip = true}},
     R"(Joined { reception_updates: true, live_reconfigure: false, remote_control: false, room_id: RoomId("sala-1"), )"
     R"(session_id: SessionId(42), name: "Bia", guest: false, streams: [SessionId(3)], members: [Member { session: )"
     R"(SessionId(3), name: "Caio", guest: false, client: None, device_tag: None, supervisor: false, platform: None, )"
     R"(version: None }], watchers: [StreamWatchers { stream: SessionId(3), watchers: [SessionId(42)] }], layers: [], )"
     R"(colors: [], stream_capabilities: [], controllers: [ControlState { stream: SessionId(3), controller: None, )"
     R"(grant: 1, permissions: ControlPermissions { keyboard: true, mouse: true, gamepad: true }, players: [] }], )"
     R"(supervisor: false, direct_mesh: false, direct_layers: false, media_report: false, direct_only: false, )"
     R"(capabilities: Some(RoomCapabilities { sfu: true, whip: true }) })"},
    {"room_updated", server::RoomUpdated{.capabilities = {.sfu = true, .whip = false}},
     "RoomUpdated { capabilities: RoomCapabilities { sfu: true, whip: false } }"},
    {"member_joined",
     server::MemberJoined{.session = 6,
                          .name = "Davi",
                          .guest = true,
                          .client = ClientKind::App,
                          .device_tag = "tag1",
                          .version = "0.8.4"},
     R"(MemberJoined { session: SessionId(6), name: "Davi", guest: true, client: Some(App), device_tag: Some("tag1"), )"
     R"(platform: None, version: Some("0.8.4") })"},
    {"member_left", server::MemberLeft{.session = 5}, "MemberLeft { session: SessionId(5) }"},
    {"stream_started", server::StreamStarted{.stream = 3, .capabilities = {.low_latency = true}},
     "StreamStarted { stream: SessionId(3), layers: [], color: " + kUnknownColorText +
         ", capabilities: StreamCapabilities { low_latency: true } }"},
    {"stream_stopped", server::StreamStopped{.stream = 3}, "StreamStopped { stream: SessionId(3) }"},
    {"stream_watchers", server::StreamWatchers{.stream = 3}, "StreamWatchers { stream: SessionId(3), watchers: [] }"},
    {"direct_layer", server::DirectLayer{.stream = 3, .epoch = 2, .max_height = 720},
     "DirectLayer { stream: SessionId(3), epoch: 2, max_height: Some(720) }"},
    {"stream_layer", server::StreamLayer{.stream = 3, .current = "720", .available = {k360}},
     R"(StreamLayer { stream: SessionId(3), current: Some("720"), available: [)" + k360Text + "] }"},
    {"kicked", server::Kicked{.reason = "replaced", .replaced = true},
     R"(Kicked { reason: "replaced", replaced: true })"},
    {"answer", server::Answer{.stream = 3, .sdp = "v=0\r\n"},
     R"(Answer { watch_attempt: None, stream: SessionId(3), sdp: "v=0\r\n" })"},
    {"ice_candidate",
     server::IceCandidate{
         .candidate = "candidate:1 1 udp 1 127.0.0.1 5000 typ host", .sdp_mid = "0", .sdp_m_line_index = 0},
     R"(IceCandidate { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdp_mid: Some("0"), )"
     R"(sdp_m_line_index: Some(0) })"},
    {"media_closed", server::MediaClosed{.watch_attempt = 4, .stream = 3, .reason = "p2p_failed"},
     R"(MediaClosed { watch_attempt: Some(4), stream: SessionId(3), reason: "p2p_failed" })"},
    {"error", server::Error{.code = ErrorCode::InvalidToken, .message = "token expirado"},
     R"(Error { code: InvalidToken, message: "token expirado" })"},
    {"route",
     server::Route{
         .watch_attempt = 1, .stream = 3, .epoch = 2, .mode = RouteMode::P2p, .peer = 6, .ice_servers = {kTurn}},
     R"(Route { watch_attempt: Some(1), stream: SessionId(3), epoch: 2, mode: P2p, peer: Some(SessionId(6)), )"
     R"(ice_servers: [IceServer { urls: ["turn:127.0.0.1:3478"], username: Some("u"), credential: Some("***") }] })"},
    {"p2p_offer", server::P2pOffer{.stream = 3, .epoch = 2, .sdp = "o"},
     R"(P2pOffer { stream: SessionId(3), epoch: 2, sdp: "o" })"},
    {"p2p_answer", server::P2pAnswer{.stream = 3, .epoch = 2, .sdp = "a"},
     R"(P2pAnswer { stream: SessionId(3), epoch: 2, sdp: "a" })"},
    {"p2p_ice_candidate", server::P2pIceCandidate{.stream = 3, .epoch = 2, .candidate = "c"},
     R"(P2pIceCandidate { stream: SessionId(3), epoch: 2, candidate: "c", sdp_mid: None, sdp_m_line_index: None })"},
    {"p2p_close", server::P2pClose{.stream = 3, .epoch = 2}, "P2pClose { stream: SessionId(3), epoch: 2 }"},
    {"whip_token", server::WhipToken{.token = "whip-secret", .expires_in_secs = 3600},
     R"(WhipToken { token: "***", expires_in_secs: 3600 })"},
    {"share_token", server::ShareToken{.token = "s1.secret"}, R"(ShareToken { token: Some("***") })"},
    {"share_token_none", server::ShareToken{}, "ShareToken { token: None }"},
    {"control_requested", server::ControlRequested{.session = 6, .kind = ControlKind::Play},
     "ControlRequested { session: SessionId(6), kind: Play }"},
    {"control_state", server::ControlState{.state = {.stream = 5, .grant = 1}},
     "ControlState { state: ControlState { stream: SessionId(5), controller: None, grant: 1, permissions: " +
         kAllowedText + ", players: [] } }"},
};

INSTANTIATE_TEST_SUITE_P(Server, PrintedMessages, ::testing::ValuesIn(kMessageCases), kCaseName);

TEST(PrintedMessages, CoverEveryKind) {
  std::set<std::size_t> kinds;
  for (const auto& c : kMessageCases)
    kinds.insert(c.message.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<ServerMessage>);
}

TEST(PrintedMessages, StartWithTheKindsPrintedName) {
  for (const auto& c : kMessageCases) {
    const auto text = printed(c.message);
    EXPECT_EQ(text.substr(0, text.find(' ')), kServerMessagePrintedNames[c.message.index()]) << c.name;
  }
}

TEST(PrintedMessages, AsReadFromTheWire) {
  auto message = deserialize_server_message(R"({"session":5,"type":"member_left"})");
  ASSERT_TRUE(message.has_value()) << message.error().message;
  EXPECT_EQ(fmt::format("ignorando {} antes do joined", *message),
            "ignorando MemberLeft { session: SessionId(5) } antes do joined");
}

// A secret must not leak in any shape: not whole, not quoted, not in part.
struct SecretCase {
  const char* name;
  std::string printed;
  std::string secret;
};

class PrintedSecrets : public ::testing::TestWithParam<SecretCase> {};

TEST_P(PrintedSecrets, NeverShowTheSecret) {
  EXPECT_NE(GetParam().printed.find("\"***\""), std::string::npos) << GetParam().printed;
  EXPECT_EQ(GetParam().printed.find(GetParam().secret), std::string::npos) << GetParam().printed;
  EXPECT_EQ(GetParam().printed.find(GetParam().secret.substr(0, 4)), std::string::npos) << GetParam().printed;
}

const std::string kSecret = "Qz7kPw9v-long-secret";

INSTANTIATE_TEST_SUITE_P(
    Secrets, PrintedSecrets,
    ::testing::Values(
        SecretCase{"ice_server_credential", fmt::format("{}", IceServer{.urls = {"turn:h"}, .credential = kSecret}),
                   kSecret},
        SecretCase{"credential_in_route",
                   fmt::format("{}", ServerMessage{server::Route{.ice_servers = {IceServer{.credential = kSecret}}}}),
                   kSecret},
        SecretCase{"credential_with_quote", fmt::format("{}", IceServer{.credential = "\"" + kSecret + "\""}), kSecret},
        SecretCase{"whip_token", fmt::format("{}", ServerMessage{server::WhipToken{.token = kSecret}}), kSecret},
        SecretCase{"share_token", fmt::format("{}", server::ShareToken{.token = kSecret}), kSecret},
        SecretCase{"empty_credential", fmt::format("{}", IceServer{.credential = ""}), "\"\""}),
    kCaseName);

}  // namespace
}  // namespace zorvane::protocol
