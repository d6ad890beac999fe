#include "protocol/server_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::protocol {
namespace {

RoomId room(std::string text) {
  return *is_valid_room_id(std::move(text));
}

std::string server_message_error_of(std::string_view text) {
  auto r = deserialize_server_message(text);
  return r ? std::string("read as ") + std::string(kServerMessagePrintedNames[r->index()]) : r.error().message;
}

struct KindCase {
  const char* name;
  std::string text;
  ServerMessage expected;
};

class ServerMessageKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ServerMessageKinds, ReadIntoTheirFields) {
  auto r = deserialize_server_message(GetParam().text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->index(), GetParam().expected.index());
  EXPECT_TRUE(*r == GetParam().expected);
}

const ColorSpec kHdr10{.depth = BitDepth::Ten,
                       .primaries = ColorPrimaries::Bt2020,
                       .transfer = TransferFunction::Pq,
                       .matrix = MatrixCoefficients::Bt2020,
                       .range = ColorRange::Limited,
                       .chroma = ChromaSubsampling::C420,
                       .mastering = MasteringDisplay{.red = {35400, 14600},
                                                     .green = {8500, 39850},
                                                     .blue = {6550, 2300},
                                                     .white = {15635, 16450},
                                                     .max_luminance = 10000000,
                                                     .min_luminance = 50},
                       .light = ContentLight{.max_cll = 1000, .max_fall = 400}};

INSTANTIATE_TEST_SUITE_P(
    Server, ServerMessageKinds,
    ::testing::Values(
        KindCase{"reception_state",
                 R"({"type":"reception_state","stream":7,"epoch":2,"watch_attempt":3,"state":"codec_unsupported",)"
                 R"("codec":{"name":"H265","clock_rate":90000,"fmtp":"profile-id=1"}})",
                 server::ReceptionState{.stream = 7,
                                        .epoch = 2,
                                        .watch_attempt = 3,
                                        .state = CodecCompatibility::CodecUnsupported,
                                        .codec = {"H265", 90000, "profile-id=1"}}},
        KindCase{"reception_restarted",
                 R"({"type":"reception_restarted","stream":7,"epoch":2,"watch_attempt":4,"request_id":9})",
                 server::ReceptionRestarted{.stream = 7, .epoch = 2, .watch_attempt = 4, .request_id = 9}},
        KindCase{
            "reception_restart_rejected",
            R"({"type":"reception_restart_rejected","stream":7,"request_id":9,"reason":"rate_limited"})",
            server::ReceptionRestartRejected{.stream = 7, .request_id = 9, .reason = RestartRejectReason::RateLimited}},
        KindCase{"publication_state",
                 R"({"type":"publication_state","stream":3,"publication_id":11,"revision":2,"request_id":5,)"
                 R"("layers":[{"rid":"720","width":1280,"height":720,"kbps":2500}],"fps":60,"audio_enabled":true,)"
                 R"("extra":[1,2]})",
                 server::PublicationState{
                     {.stream = 3,
                      .publication_id = 11,
                      .revision = 2,
                      .request_id = 5,
                      .config = {.layers = {{"720", 1280, 720, 2500}}, .fps = 60, .audio_enabled = true}}}},
        KindCase{"publication_state_without_request",
                 R"({"type":"publication_state","stream":3,"publication_id":11,"revision":2,"layers":[],)"
                 R"("fps":30,"audio_enabled":false})",
                 server::PublicationState{{.stream = 3, .publication_id = 11, .revision = 2, .config = {.fps = 30}}}},
        KindCase{
            "publication_update_rejected",
            R"({"type":"publication_update_rejected","request_id":5,"publication_id":11,"revision":2,)"
            R"("reason":"stale"})",
            server::PublicationUpdateRejected{.request_id = 5, .publication_id = 11, .revision = 2, .reason = "stale"}},
        KindCase{"joined_minimal", R"({"type":"joined","room_id":"sala-1","session_id":4,"streams":[]})",
                 server::Joined{.room_id = room("sala-1"), .session_id = 4}},
        KindCase{"joined_full",
                 R"({"type":"joined","reception_updates":true,"live_reconfigure":true,"remote_control":true,)"
                 R"("room_id":"sala_2","session_id":4,"name":"Ana","guest":true,"streams":[7],)"
                 R"("members":[{"session":7,"name":"Bia","client":"web","supervisor":true}],)"
                 R"("watchers":[{"stream":7,"watchers":[4]}],)"
                 R"("layers":[{"stream":7,"layers":[{"rid":"360","width":640,"height":360,"kbps":800}]}],)"
                 R"("colors":[{"stream":7,"color":{"range":"full"}}],)"
                 R"("stream_capabilities":[{"stream":7,"capabilities":{"low_latency":true}}],)"
                 R"("controllers":[{"stream":7,"controller":4,"grant":3}],"supervisor":true,"direct_mesh":true,)"
                 R"("direct_layers":true,"media_report":true,"direct_only":true,)"
                 R"("capabilities":{"sfu":true,"whip":false}})",
                 server::Joined{
                     .reception_updates = true,
                     .live_reconfigure = true,
                     .remote_control = true,
                     .room_id = room("sala_2"),
                     .session_id = 4,
                     .name = "Ana",
                     .guest = true,
                     .streams = {7},
                     .members = {Member{.session = 7, .name = "Bia", .client = ClientKind::Web, .supervisor = true}},
                     .watchers = {{7, {4}}},
                     .layers = {{7, {{"360", 640, 360, 800}}}},
                     .colors = {{7, ColorSpec{.range = ColorRange::Full}}},
                     .stream_capabilities = {{7, {true}}},
                     .controllers = {ControlState{.stream = 7, .controller = 4, .grant = 3}},
                     .supervisor = true,
                     .direct_mesh = true,
                     .direct_layers = true,
                     .media_report = true,
                     .direct_only = true,
                     .capabilities = RoomCapabilities{.sfu = true, .whip = false}}},
        KindCase{"joined_null_capabilities",
                 R"({"type":"joined","room_id":"r","session_id":1,"streams":[],"capabilities":null})",
                 server::Joined{.room_id = room("r"), .session_id = 1}},
        KindCase{"room_updated", R"({"capabilities":{"whip":true,"sfu":false},"type":"room_updated"})",
                 server::RoomUpdated{{.sfu = false, .whip = true}}},
        KindCase{"member_joined",
                 R"({"type":"member_joined","session":8,"name":"Caio","client":"whip","device_tag":"d1",)"
                 R"("platform":"linux","version":"0.8.4","supervisor":true})",
                 server::MemberJoined{.session = 8,
                                      .name = "Caio",
                                      .client = ClientKind::Whip,
                                      .device_tag = "d1",
                                      .platform = "linux",
                                      .version = "0.8.4"}},
        KindCase{"member_left_with_nested_unknown", R"({"type":"member_left","session":5,"x":{"a":[1,{"b":[]}]}})",
                 server::MemberLeft{5}},
        KindCase{"stream_started_defaults", R"({"type":"stream_started","stream":7})",
                 server::StreamStarted{.stream = 7}},
        KindCase{"stream_started_full",
                 R"({"type":"stream_started","stream":7,"layers":[{"rid":"1080","width":1920,"height":1080,)"
                 R"("kbps":6000}],"color":{"depth":"10","primaries":"bt2020","transfer":"pq","matrix":"bt2020",)"
                 R"("range":"limited","chroma":"4:2:0","mastering":{"red":{"x":35400,"y":14600},)"
                 R"("green":{"x":8500,"y":39850},"blue":{"x":6550,"y":2300},"white":{"x":15635,"y":16450},)"
                 R"("max_luminance":10000000,"min_luminance":50},"light":{"max_cll":1000,"max_fall":400}},)"
                 R"("capabilities":{"low_latency":true}})",
                 server::StreamStarted{
                     .stream = 7, .layers = {{"1080", 1920, 1080, 6000}}, .color = kHdr10, .capabilities = {true}}},
        KindCase{"stream_stopped_type_last", R"({"stream":5,"type":"stream_stopped"})", server::StreamStopped{5}},
        KindCase{"stream_watchers", R"({"type":"stream_watchers","stream":5,"watchers":[1,2,3]})",
                 server::StreamWatchers{5, {1, 2, 3}}},
        KindCase{"direct_layer", R"({"type":"direct_layer","stream":5,"epoch":1,"max_height":720})",
                 server::DirectLayer{5, 1, 720}},
        KindCase{"direct_layer_null_height", R"({"type":"direct_layer","stream":5,"epoch":1,"max_height":null})",
                 server::DirectLayer{5, 1, std::nullopt}},
        KindCase{"stream_layer",
                 R"({"type":"stream_layer","stream":5,"current":"720","available":[{"rid":"720","width":1280,)"
                 R"("height":720,"kbps":2500}]})",
                 server::StreamLayer{5, "720", {{"720", 1280, 720, 2500}}}},
        KindCase{"stream_layer_without_current", R"({"type":"stream_layer","stream":5,"available":[]})",
                 server::StreamLayer{5, std::nullopt, {}}},
        KindCase{"kicked", R"({"type":"kicked","reason":"moderação"})", server::Kicked{"moderação", false}},
        KindCase{"kicked_replaced", R"({"type":"kicked","reason":"r","replaced":true})", server::Kicked{"r", true}},
        KindCase{"answer", R"({"type":"answer","watch_attempt":null,"stream":5,"sdp":"v=0\r\n"})",
                 server::Answer{std::nullopt, 5, "v=0\r\n"}},
        KindCase{"ice_candidate_only_candidate", R"({"type":"ice_candidate","candidate":"candidate:1"})",
                 server::IceCandidate{"candidate:1", std::nullopt, std::nullopt}},
        KindCase{"ice_candidate", R"({"type":"ice_candidate","candidate":"c","sdp_mid":"0","sdp_m_line_index":65535})",
                 server::IceCandidate{"c", "0", 65535}},
        KindCase{"media_closed", R"({"type":"media_closed","watch_attempt":2,"stream":5,"reason":"p2p_failed"})",
                 server::MediaClosed{2, 5, "p2p_failed"}},
        KindCase{"error", R"({"type":"error","code":"forbidden","message":"não"})",
                 server::Error{ErrorCode::Forbidden, "não"}},
        KindCase{"route_minimal", R"({"type":"route","stream":5,"epoch":3,"mode":"p2p"})",
                 server::Route{.stream = 5, .epoch = 3, .mode = RouteMode::P2p}},
        KindCase{"route_full",
                 R"({"type":"route","watch_attempt":1,"stream":5,"epoch":3,"mode":"sfu","peer":9,)"
                 R"("ice_servers":[{"urls":["stun:a"]},{"urls":["turn:b"],"username":"u","credential":"p"}]})",
                 server::Route{.watch_attempt = 1,
                               .stream = 5,
                               .epoch = 3,
                               .mode = RouteMode::Sfu,
                               .peer = 9,
                               .ice_servers = {IceServer{{"stun:a"}, std::nullopt, std::nullopt},
                                               IceServer{{"turn:b"}, "u", "p"}}}},
        KindCase{"p2p_offer", R"({"type":"p2p_offer","stream":5,"epoch":3,"sdp":"o"})", server::P2pOffer{5, 3, "o"}},
        KindCase{"p2p_answer", R"({"type":"p2p_answer","stream":5,"epoch":3,"sdp":"a"})", server::P2pAnswer{5, 3, "a"}},
        KindCase{"p2p_ice_candidate",
                 R"({"type":"p2p_ice_candidate","stream":5,"epoch":3,"candidate":"c","sdp_mid":null,)"
                 R"("sdp_m_line_index":0})",
                 server::P2pIceCandidate{5, 3, "c", std::nullopt, 0}},
        KindCase{"p2p_close", R"({"type":"p2p_close","stream":5,"epoch":3})", server::P2pClose{5, 3}},
        KindCase{"whip_token", R"({"type":"whip_token","token":"t","expires_in_secs":18446744073709551615})",
                 server::WhipToken{"t", 18446744073709551615u}},
        KindCase{"share_token", R"({"type":"share_token","token":"s1.x"})", server::ShareToken{"s1.x"}},
        KindCase{"share_token_absent", R"({"type":"share_token"})", server::ShareToken{}},
        KindCase{"share_token_null", R"({"type":"share_token","token":null})", server::ShareToken{}},
        KindCase{"control_requested_default_kind", R"({"type":"control_requested","session":4})",
                 server::ControlRequested{4, ControlKind::Control}},
        KindCase{"control_requested_play", R"({"type":"control_requested","session":4,"kind":"play"})",
                 server::ControlRequested{4, ControlKind::Play}},
        KindCase{"control_state_minimal", R"({"type":"control_state","stream":7,"grant":1,"state":5})",
                 server::ControlState{{.stream = 7, .grant = 1}}},
        KindCase{"control_state_full",
                 R"({"type":"control_state","stream":7,"controller":4,"grant":2,)"
                 R"("permissions":{"gamepad":false},"players":[{"session":4},[5,{"mouse":false}]]})",
                 server::ControlState{{.stream = 7,
                                       .controller = 4,
                                       .grant = 2,
                                       .permissions = {true, true, false},
                                       .players = {Player{4, {}}, Player{5, {true, false, true}}}}}},
        KindCase{"array_form", R"(["whip_token","t",30])", server::WhipToken{"t", 30}},
        KindCase{"array_form_defaulted_tail", R"(["route",null,5,3,"pending",null])",
                 server::Route{.stream = 5, .epoch = 3, .mode = RouteMode::Pending}},
        KindCase{"trailing_white_space", "{\"type\":\"member_left\",\"session\":1} \t\r\n", server::MemberLeft{1}},
        KindCase{"escaped_tag_key", R"({"\u0074ype":"member_left","session":1})", server::MemberLeft{1}},
        // Unknown keys are held back unchecked, also with numbers no double holds.
        KindCase{"unknown_key_beyond_double", R"({"type":"member_left","session":1,"x":1e400,"y":[-2.5E+999]})",
                 server::MemberLeft{1}},
        KindCase{"unknown_key_huge_integer",
                 R"({"x":)" + std::string(400, '9') + R"(,"type":"member_left","session":1})", server::MemberLeft{1}},
        KindCase{"unknown_key_beyond_double_in_string", R"({"type":"member_left","session":1,"x":"1e400","y":1e-400})",
                 server::MemberLeft{1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

class ServerMessageErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ServerMessageErrors, GiveTheirText) {
  EXPECT_EQ(server_message_error_of(GetParam().text), GetParam().error);
}

const std::string kAllKinds =
    "one of `reception_state`, `reception_restarted`, `reception_restart_rejected`, `publication_state`, "
    "`publication_update_rejected`, `joined`, `room_updated`, `member_joined`, `member_left`, `stream_started`, "
    "`stream_stopped`, `stream_watchers`, `direct_layer`, `stream_layer`, `kicked`, `answer`, `ice_candidate`, "
    "`media_closed`, `error`, `route`, `p2p_offer`, `p2p_answer`, `p2p_ice_candidate`, `p2p_close`, "
    "`whip_token`, `share_token`, `control_requested`, `control_state`";

const std::string kAllCodes =
    "one of `invalid_message`, `not_joined`, `already_joined`, `already_publishing`, `not_publishing`, "
    "`unknown_stream`, `already_watching`, `not_watching`, `renegotiation_unsupported`, `sdp_rejected`, "
    "`sfu_unavailable`, `route_mismatch`, `whip_disabled`, `invalid_token`, `room_closed`, `forbidden`, "
    "`not_controller`, `control_unsupported`";

INSTANTIATE_TEST_SUITE_P(
    Server, ServerMessageErrors,
    ::testing::Values(
        // The envelope.
        ErrorCase{"number_frame", "5", "invalid type: integer `5`, expected internally tagged enum ServerMessage"},
        ErrorCase{"string_frame", R"("joined")",
                  R"(invalid type: string "joined", expected internally tagged enum ServerMessage)"},
        ErrorCase{"bool_frame", "false",
                  "invalid type: boolean `false`, expected internally tagged enum ServerMessage"},
        ErrorCase{"null_frame", "null", "invalid type: unit value, expected internally tagged enum ServerMessage"},
        ErrorCase{"empty_array_frame", "[]", "missing field `type`"},
        ErrorCase{"no_type", R"({"session":5})", "missing field `type`"},
        ErrorCase{"two_types_same_kind", R"({"type":"member_left","type":"member_left","session":5})",
                  "duplicate field `type`"},
        ErrorCase{"type_is_number", R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        ErrorCase{"type_is_null", R"({"type":null})", "invalid type: unit value, expected variant identifier"},
        ErrorCase{"type_is_object", R"({"type":{"member_left":null}})",
                  "invalid type: map, expected variant identifier"},
        ErrorCase{"type_is_array", R"({"type":["member_left"]})",
                  "invalid type: sequence, expected variant identifier"},
        ErrorCase{"type_unknown", R"({"type":"hello","session":5})", "unknown variant `hello`, expected " + kAllKinds},
        ErrorCase{"type_in_capitals", R"({"type":"MEMBER_LEFT","session":5})",
                  "unknown variant `MEMBER_LEFT`, expected " + kAllKinds},
        ErrorCase{"array_tag_is_number", "[5]", "invalid type: integer `5`, expected variant identifier"},
        ErrorCase{"second_object", R"({"type":"member_left","session":5}{})", "trailing characters"},
        ErrorCase{"garbage_after_object", R"({"type":"member_left","session":5} x)", "trailing characters"},
        ErrorCase{"nul_after_object", std::string(R"({"type":"member_left","session":5})") + '\0',
                  "trailing characters"},
        ErrorCase{"nul_and_text_after_object",
                  std::string(R"({"type":"member_left","session":5})") + std::string("\0x", 2), "trailing characters"},
        ErrorCase{"space_then_nul_after_object", std::string(R"({"type":"member_left","session":5} )") + '\0',
                  "trailing characters"},
        // Field rules.
        ErrorCase{"missing_session", R"({"type":"member_left"})", "missing field `session`"},
        ErrorCase{"duplicate_session", R"({"type":"member_left","session":5,"session":5})",
                  "duplicate field `session`"},
        ErrorCase{"session_as_string", R"({"type":"member_left","session":"5"})",
                  R"(invalid type: string "5", expected u64)"},
        ErrorCase{"u64_negative", R"({"type":"member_left","session":-1})",
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{"u64_negative_zero", R"({"type":"member_left","session":-0})",
                  "invalid value: integer `-0`, expected u64"},
        ErrorCase{"u64_fraction", R"({"type":"member_left","session":1.0})",
                  "invalid type: floating point `1.0`, expected u64"},
        ErrorCase{"u64_exponent", R"({"type":"member_left","session":1e3})",
                  "invalid type: floating point `1000.0`, expected u64"},
        ErrorCase{"u64_too_large", R"({"type":"member_left","session":18446744073709551616})",
                  "invalid value: integer `18446744073709551616`, expected u64"},
        ErrorCase{"u32_too_large", R"({"type":"direct_layer","stream":1,"epoch":1,"max_height":4294967296})",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"u16_too_large", R"({"type":"ice_candidate","candidate":"c","sdp_m_line_index":70000})",
                  "invalid value: integer `70000`, expected u16"},
        ErrorCase{"defaulted_bool_null", R"({"type":"kicked","reason":"r","replaced":null})",
                  "invalid type: unit value, expected a boolean"},
        ErrorCase{"required_text_is_number", R"({"type":"kicked","reason":5})",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"list_is_map", R"({"type":"stream_watchers","stream":1,"watchers":{}})",
                  "invalid type: map, expected a sequence"},
        ErrorCase{"defaulted_list_null", R"({"type":"route","stream":1,"epoch":1,"mode":"sfu","ice_servers":null})",
                  "invalid type: unit value, expected a sequence"},
        ErrorCase{"required_record_null", R"({"type":"room_updated","capabilities":null})",
                  "invalid type: unit value, expected struct RoomCapabilities"},
        ErrorCase{"record_is_string",
                  R"({"type":"reception_state","stream":1,"epoch":1,"watch_attempt":1,)"
                  R"("state":"compatible","codec":"H264"})",
                  R"(invalid type: string "H264", expected struct SafeCodecSpec)"},
        ErrorCase{"nested_record_missing_field",
                  R"({"type":"reception_state","stream":1,"epoch":1,"watch_attempt":1,"state":"compatible",)"
                  R"("codec":{"name":"H264","clock_rate":90000}})",
                  "missing field `fmtp`"},
        ErrorCase{"missing_codec",
                  R"({"type":"reception_state","stream":1,"epoch":1,"watch_attempt":1,)"
                  R"("state":"compatible"})",
                  "missing field `codec`"},
        ErrorCase{"bad_member_fails_joined",
                  R"({"type":"joined","room_id":"r","session_id":1,"streams":[],"members":[{"session":2}]})",
                  "missing field `name`"},
        // Enumerations.
        ErrorCase{"unknown_error_code", R"({"type":"error","code":"teapot","message":"m"})",
                  "unknown variant `teapot`, expected " + kAllCodes},
        ErrorCase{"error_code_printed_name", R"({"type":"error","code":"Forbidden","message":"m"})",
                  "unknown variant `Forbidden`, expected " + kAllCodes},
        ErrorCase{"reception_state_bad_state",
                  R"({"type":"reception_state","stream":1,"epoch":1,"watch_attempt":1,"state":"ok","codec":{}})",
                  "unknown variant `ok`, expected `compatible` or `codec_unsupported`"},
        ErrorCase{"route_mode_capitals", R"({"type":"route","stream":1,"epoch":1,"mode":"P2p"})",
                  "unknown variant `P2p`, expected one of `pending`, `p2p`, `sfu`"},
        ErrorCase{"route_mode_relay", R"({"type":"route","stream":1,"epoch":1,"mode":"relay"})",
                  "unknown variant `relay`, expected one of `pending`, `p2p`, `sfu`"},
        ErrorCase{"restart_reason_unknown",
                  R"({"type":"reception_restart_rejected","stream":1,"request_id":1,)"
                  R"("reason":"busy"})",
                  "unknown variant `busy`, expected one of `not_watching`, `stale_attempt`, `wrong_route`, "
                  "`rate_limited`, `unavailable`"},
        ErrorCase{"enum_is_number", R"({"type":"control_requested","session":1,"kind":1})",
                  "invalid type: integer `1`, expected string or map"},
        ErrorCase{"enum_map_form_two_keys",
                  R"({"type":"control_requested","session":1,"kind":{"play":null,"control":null}})",
                  "invalid length 2, expected map with a single key"},
        ErrorCase{"enum_map_form_bad_value", R"({"type":"control_requested","session":1,"kind":{"play":5}})",
                  "invalid type: integer `5`, expected unit"},
        // The room identifier of joined.
        ErrorCase{"room_id_with_space", R"({"type":"joined","room_id":"a b","session_id":1,"streams":[]})",
                  "room_id must be 1..=64 chars of [A-Za-z0-9_-]"},
        ErrorCase{"room_id_65_chars",
                  R"({"type":"joined","room_id":")" + std::string(65, 'a') + R"(","session_id":1,"streams":[]})",
                  "room_id must be 1..=64 chars of [A-Za-z0-9_-]"},
        ErrorCase{"joined_without_streams", R"({"type":"joined","room_id":"r","session_id":1})",
                  "missing field `streams`"},
        // Order of checks.
        ErrorCase{"bad_value_before_missing_field", R"({"type":"route","stream":"x"})",
                  R"(invalid type: string "x", expected u64)"},
        ErrorCase{"first_missing_in_declaration_order", R"({"type":"route","mode":"sfu"})", "missing field `stream`"},
        ErrorCase{"duplicate_before_its_bad_value", R"({"type":"member_left","session":1,"session":"x"})",
                  "duplicate field `session`"},
        ErrorCase{"field_error_before_trailing", R"({"type":"member_left"} x)", "missing field `session`"},
        ErrorCase{"type_error_before_later_syntax_error", R"({"type":7,"session":[})",
                  "invalid type: integer `7`, expected variant identifier"},
        ErrorCase{"publication_holder_before_config", R"({"type":"publication_state","fps":"x"})",
                  "missing field `stream`"},
        ErrorCase{"publication_missing_fps",
                  R"({"type":"publication_state","stream":1,"publication_id":1,)"
                  R"("revision":1,"layers":[],"audio_enabled":true})",
                  "missing field `fps`"},
        ErrorCase{"publication_duplicate_config_key",
                  R"({"type":"publication_state","stream":1,"publication_id":1,"revision":1,"layers":[],"fps":1,)"
                  R"("fps":2,"audio_enabled":true})",
                  "duplicate field `fps`"},
        ErrorCase{"publication_config_value_after_holder_check",
                  R"({"type":"publication_state","fps":"x","stream":1,"publication_id":1})",
                  "missing field `revision`"},
        ErrorCase{"control_state_without_grant", R"({"type":"control_state","stream":7})", "missing field `grant`"},
        ErrorCase{"control_state_null_permissions",
                  R"({"type":"control_state","stream":7,"grant":1,)"
                  R"("permissions":null})",
                  "invalid type: unit value, expected struct ControlPermissions"},
        // The array form.
        ErrorCase{"array_form_short", R"(["whip_token","t"])",
                  "invalid length 1, expected struct variant ServerMessage::WhipToken with 2 elements"},
        ErrorCase{"array_form_long", R"(["p2p_close",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        ErrorCase{"array_form_missing_optional", R"(["answer",5])",
                  "invalid length 1, expected struct variant ServerMessage::Answer with 3 elements"},
        ErrorCase{"array_form_single_field_kind", R"(["member_left"])",
                  "invalid length 0, expected struct variant ServerMessage::MemberLeft with 1 element"},
        ErrorCase{"array_form_optional_left_off", R"(["ice_candidate","c"])",
                  "invalid length 1, expected struct variant ServerMessage::IceCandidate with 3 elements"},
        ErrorCase{"array_form_flattened_kind", R"(["control_state",7,null,1])",
                  "invalid type: sequence, expected struct variant ServerMessage::ControlState"},
        ErrorCase{"array_form_publication_state", R"(["publication_state"])",
                  "invalid type: sequence, expected struct variant ServerMessage::PublicationState"},
        // The JSON text itself.
        ErrorCase{"recursion_limit",
                  R"({"type":"member_left","session":1,"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
                  "recursion limit exceeded"},
        ErrorCase{"u64_beyond_double", R"({"type":"member_left","session":1e400})",
                  "invalid type: floating point `inf`, expected u64"},
        ErrorCase{"u64_beyond_double_negative", R"({"type":"member_left","session":-1e400})",
                  "invalid type: floating point `-inf`, expected u64"},
        ErrorCase{"u64_huge_integer", R"({"type":"member_left","session":1)" + std::string(400, '0') + "}",
                  "invalid value: integer `1" + std::string(400, '0') + "`, expected u64"},
        ErrorCase{"beyond_double_then_syntax_error", R"({"type":"member_left","session":1,"x":1e400,})",
                  "syntax error while parsing object key - unexpected '}'; expected string literal"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{\"type\":\"member_left\",\"session\":1}",
                  "syntax error while parsing value - byte order mark"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerMessage, NestingOf127LevelsReads) {
  // The message object is the first level.
  const std::string text =
      R"({"type":"member_left","session":1,"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  auto r = deserialize_server_message(text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(*r == ServerMessage(server::MemberLeft{1}));
}

TEST(ServerMessage, SyntaxErrorsCarryTheReadersTextWithoutItsPrefix) {
  auto r = deserialize_server_message(R"({"type":"member_left","session":1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "syntax error while parsing object - unexpected end of input; expected '}'");
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_EQ(r.error().column, 33u);
}

TEST(ServerMessage, MalformedJsonFailsWhereverItIs) {
  for (const char* text :
       {"", " ", "{", R"({"type":"member_left",})", R"({"type":"member_left","session":01})",
        R"({"type":"member_left","session":1,"x":tru})", R"({'type':'member_left'})",
        "{\"type\":\"member_left\",\"session\":1,\"x\":\"\xff\"}", R"({"type":"member_left","session":1,"x":"\ud800"})",
        R"({"type":"member_left","session":1 /* c */})"}) {
    auto r = deserialize_server_message(text);
    EXPECT_FALSE(r.has_value()) << text;
  }
}

TEST(ServerMessage, ErrorsAreLocated) {
  // A bad value is located at its end, a missing field at the end of its object, trailing text at its start.
  auto bad = deserialize_server_message("{\"type\":\"member_left\",\n \"session\":\"x\"}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (JsonError{R"(invalid type: string "x", expected u64)", 2, 14}));

  auto missing = deserialize_server_message("{\"type\":\"member_left\"\n}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (JsonError{"missing field `session`", 2, 1}));

  auto trailing = deserialize_server_message(R"({"type":"member_left","session":1}  x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error(), (JsonError{"trailing characters", 1, 37}));

  auto number = deserialize_server_message(R"({"type":"member_left","session":-12})");
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().column, 35u);
}

TEST(ServerMessage, PrintsOnlyTheMessageText) {
  auto r = deserialize_server_message(R"({"type":"member_left"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), "missing field `session`");
}

TEST(ServerMessage, P2pOfferAndAnswerDifferOnlyByType) {
  auto offer = deserialize_server_message(R"({"type":"p2p_offer","stream":1,"epoch":2,"sdp":"s"})");
  auto answer = deserialize_server_message(R"({"type":"p2p_answer","stream":1,"epoch":2,"sdp":"s"})");
  ASSERT_TRUE(offer && answer);
  EXPECT_TRUE(std::holds_alternative<server::P2pOffer>(*offer));
  EXPECT_TRUE(std::holds_alternative<server::P2pAnswer>(*answer));
}

const std::string kRichMessage =
    R"({"type":"joined","room_id":"sala","session_id":4,"name":"Ana \u00e9\n","streams":[7,8],)"
    R"("members":[{"session":7,"name":"Bia","client":"app","device_tag":null},[8,"Caio"]],)"
    R"("colors":[{"stream":7,"color":{"depth":"8","mastering":{"red":{"x":1,"y":2},"green":[3,4],)"
    R"("blue":{"x":5,"y":6},"white":{"x":7,"y":8},"max_luminance":9,"min_luminance":0}}}],)"
    R"("controllers":[{"stream":7,"grant":1,"players":[[4]]}],"capabilities":{"sfu":true,"whip":true}})";

TEST(ServerMessage, EveryPrefixOfAMessageFailsCleanly) {
  ASSERT_TRUE(deserialize_server_message(kRichMessage).has_value());
  for (std::size_t n = 0; n < kRichMessage.size(); ++n) {
    auto r = deserialize_server_message(std::string_view(kRichMessage).substr(0, n));
    EXPECT_FALSE(r.has_value()) << n;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(ServerMessage, HugeAndDeepInputsFail) {
  EXPECT_EQ(server_message_error_of(R"({"type":"kicked","x":)" + std::string(100000, '[')), "recursion limit exceeded");
  EXPECT_EQ(server_message_error_of(std::string(100000, '[')), "invalid type: sequence, expected variant identifier");
  EXPECT_EQ(server_message_error_of(R"({"type":"kicked","reason":")" + std::string(1 << 20, 'x') + "\"}"),
            "read as Kicked");
  EXPECT_EQ(server_message_error_of(std::string(1 << 16, ' ')), server_message_error_of(""));
}

}  // namespace
}  // namespace zorvane::protocol
