#include "protocol/client_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::protocol {
namespace {

RoomId client_room(std::string text) {
  return *is_valid_room_id(std::move(text));
}

struct WriteCase {
  const char* name;
  ClientMessage message;
  std::string text;
};

class ClientMessageTexts : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ClientMessageTexts, AreByteExact) {
  EXPECT_EQ(serialize_client_message(GetParam().message), GetParam().text);
}

const ColorSpec kRangeOnly{.range = ColorRange::Full};
const ColorSpec kMasteringOnly{
    .mastering = MasteringDisplay{
        .red = {1, 2}, .green = {3, 4}, .blue = {5, 6}, .white = {7, 8}, .max_luminance = 9, .min_luminance = 10}};

INSTANTIATE_TEST_SUITE_P(
    Client, ClientMessageTexts,
    ::testing::Values(
        WriteCase{"join_minimal", client::Join{.room_id = client_room("sala-1")},
                  R"({"type":"join","room_id":"sala-1","route":"auto"})"},
        WriteCase{"join_full",
                  client::Join{.room_id = client_room("r"),
                               .route = RoutePreference::Sfu,
                               .token = "v2.a.b.c.d.e",
                               .name = "João",
                               .device = "device-0001",
                               .client = ClientKind::App,
                               .platform = "linux",
                               .version = "0.8.4"},
                  R"({"type":"join","room_id":"r","route":"sfu","token":"v2.a.b.c.d.e","name":"João",)"
                  R"("device":"device-0001","client":"app","platform":"linux","version":"0.8.4"})"},
        WriteCase{"ping", client::Ping{}, R"({"type":"ping"})"},
        WriteCase{"enable_live_updates", client::EnableLiveUpdates{}, R"({"type":"enable_live_updates"})"},
        WriteCase{"enable_reception_updates", client::EnableReceptionUpdates{},
                  R"({"type":"enable_reception_updates"})"},
        WriteCase{"enable_remote_control", client::EnableRemoteControl{}, R"({"type":"enable_remote_control"})"},
        WriteCase{"enable_direct_mesh", client::EnableDirectMesh{}, R"({"type":"enable_direct_mesh"})"},
        WriteCase{"enable_direct_layers", client::EnableDirectLayers{}, R"({"type":"enable_direct_layers"})"},
        WriteCase{"enable_room_updates", client::EnableRoomUpdates{}, R"({"type":"enable_room_updates"})"},
        WriteCase{"restart_reception", client::RestartReception{7, 2, 3, 4, 5},
                  R"({"type":"restart_reception","stream":7,"epoch":2,"expected_attempt":3,"next_attempt":4,)"
                  R"("request_id":5})"},
        WriteCase{"update_publication_empty_layers",
                  client::UpdatePublication{2, 5, 1, {.layers = {}, .fps = 30, .audio_enabled = true}},
                  R"({"type":"update_publication","publication_id":2,"request_id":5,"expected_revision":1,)"
                  R"("layers":[],"fps":30,"audio_enabled":true})"},
        WriteCase{"update_publication_layers",
                  client::UpdatePublication{2, 5, 1, {.layers = {{"720", 1280, 720, 2500}, {"360", 640, 360, 600}}}},
                  R"({"type":"update_publication","publication_id":2,"request_id":5,"expected_revision":1,)"
                  R"("layers":[{"rid":"720","width":1280,"height":720,"kbps":2500},)"
                  R"({"rid":"360","width":640,"height":360,"kbps":600}],"fps":0,"audio_enabled":false})"},
        WriteCase{"publish_nothing", client::Publish{}, R"({"type":"publish"})"},
        WriteCase{"publish_range_only", client::Publish{.color = kRangeOnly},
                  R"({"type":"publish","color":{"depth":"unknown","primaries":"unknown","transfer":"unknown",)"
                  R"("matrix":"unknown","range":"full","chroma":"unknown"}})"},
        WriteCase{"publish_mastering_only", client::Publish{.color = kMasteringOnly},
                  R"({"type":"publish","color":{"depth":"unknown","primaries":"unknown","transfer":"unknown",)"
                  R"("matrix":"unknown","range":"unknown","chroma":"unknown","mastering":{"red":{"x":1,"y":2},)"
                  R"("green":{"x":3,"y":4},"blue":{"x":5,"y":6},"white":{"x":7,"y":8},"max_luminance":9,)"
                  R"("min_luminance":10}}})"},
        WriteCase{"publish_everything",
                  client::Publish{
                      .layers = {{"1080", 1920, 1080, 6000}},
                      .color = ColorSpec{.depth = BitDepth::Eight, .light = ContentLight{.max_cll = 1, .max_fall = 2}},
                      .capabilities = {true}},
                  R"({"type":"publish","layers":[{"rid":"1080","width":1920,"height":1080,"kbps":6000}],)"
                  R"("color":{"depth":"8","primaries":"unknown","transfer":"unknown","matrix":"unknown",)"
                  R"("range":"unknown","chroma":"unknown","light":{"max_cll":1,"max_fall":2}},)"
                  R"("capabilities":{"low_latency":true}})"},
        WriteCase{"unpublish", client::Unpublish{}, R"({"type":"unpublish"})"},
        WriteCase{"watch_full", client::Watch{3, 7, 720},
                  R"({"type":"watch","watch_attempt":3,"stream":7,"max_height":720})"},
        WriteCase{"watch_minimal", client::Watch{std::nullopt, 7, std::nullopt}, R"({"type":"watch","stream":7})"},
        WriteCase{"unwatch", client::Unwatch{7}, R"({"type":"unwatch","stream":7})"},
        WriteCase{"set_layer_no_cap", client::SetLayer{7, std::nullopt}, R"({"type":"set_layer","stream":7})"},
        WriteCase{"set_layer_cap", client::SetLayer{7, 4294967295u},
                  R"({"type":"set_layer","stream":7,"max_height":4294967295})"},
        WriteCase{"offer_crlf", client::Offer{std::nullopt, 7, "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"},
                  R"({"type":"offer","stream":7,"sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"})"},
        WriteCase{"offer_attempt", client::Offer{4, 7, "s"},
                  R"({"type":"offer","watch_attempt":4,"stream":7,"sdp":"s"})"},
        WriteCase{"ice_candidate_nulls", client::IceCandidate{"candidate:1 1 udp", std::nullopt, std::nullopt},
                  R"({"type":"ice_candidate","candidate":"candidate:1 1 udp","sdp_mid":null,"sdp_m_line_index":null})"},
        WriteCase{"ice_candidate_values", client::IceCandidate{"c", "0", 65535},
                  R"({"type":"ice_candidate","candidate":"c","sdp_mid":"0","sdp_m_line_index":65535})"},
        WriteCase{"leave", client::Leave{}, R"({"type":"leave"})"},
        WriteCase{"p2p_offer", client::P2pOffer{7, 2, "o"}, R"({"type":"p2p_offer","stream":7,"epoch":2,"sdp":"o"})"},
        WriteCase{"p2p_answer", client::P2pAnswer{7, 2, "a"},
                  R"({"type":"p2p_answer","stream":7,"epoch":2,"sdp":"a"})"},
        WriteCase{"p2p_ice_candidate", client::P2pIceCandidate{7, 2, "c", std::nullopt, 1},
                  R"({"type":"p2p_ice_candidate","stream":7,"epoch":2,"candidate":"c","sdp_mid":null,)"
                  R"("sdp_m_line_index":1})"},
        WriteCase{"p2p_failed", client::P2pFailed{7, 2}, R"({"type":"p2p_failed","stream":7,"epoch":2})"},
        WriteCase{"route_connected_no_path", client::RouteConnected{7, 2, std::nullopt},
                  R"({"type":"route_connected","stream":7,"epoch":2})"},
        WriteCase{"route_connected_relay", client::RouteConnected{7, 2, RoutePath::Relay},
                  R"({"type":"route_connected","stream":7,"epoch":2,"path":"relay"})"},
        WriteCase{"route_connected_direct", client::RouteConnected{7, 2, RoutePath::Direct},
                  R"({"type":"route_connected","stream":7,"epoch":2,"path":"direct"})"},
        WriteCase{"media_report_empty", client::MediaReport{}, R"({"type":"media_report","legs":[]})"},
        WriteCase{"media_report",
                  client::MediaReport{{{7, 2, 9, LegRoute::Direct, 100, 200}, {8, 1, 9, LegRoute::RelayLocal, 1, 2}}},
                  R"({"type":"media_report","legs":[{"stream":7,"epoch":2,"peer":9,"route":"direct","sent":100,)"
                  R"("received":200},{"stream":8,"epoch":1,"peer":9,"route":"relay_local","sent":1,"received":2}]})"},
        WriteCase{"whip_token_unspecified", client::WhipToken{}, R"({"type":"whip_token"})"},
        WriteCase{"whip_token_color", client::WhipToken{ColorSpec{.transfer = TransferFunction::Hlg}},
                  R"({"type":"whip_token","color":{"depth":"unknown","primaries":"unknown","transfer":"hlg",)"
                  R"("matrix":"unknown","range":"unknown","chroma":"unknown"}})"},
        WriteCase{"share_token", client::ShareToken{}, R"({"type":"share_token"})"},
        WriteCase{"control_request_control", client::ControlRequest{7, ControlKind::Control},
                  R"({"type":"control_request","stream":7})"},
        WriteCase{"control_request_play", client::ControlRequest{7, ControlKind::Play},
                  R"({"type":"control_request","stream":7,"kind":"play"})"},
        WriteCase{"control_grant_all", client::ControlGrant{42, {}}, R"({"type":"control_grant","controller":42})"},
        WriteCase{
            "control_grant_no_gamepad", client::ControlGrant{42, {true, true, false}},
            R"({"type":"control_grant","controller":42,"permissions":{"keyboard":true,"mouse":true,"gamepad":false}})"},
        WriteCase{"control_set_all", client::ControlSet{42, {}}, R"({"type":"control_set","controller":42})"},
        WriteCase{
            "control_set_no_keyboard", client::ControlSet{42, {false, true, true}},
            R"({"type":"control_set","controller":42,"permissions":{"keyboard":false,"mouse":true,"gamepad":true}})"},
        WriteCase{"control_revoke_all", client::ControlRevoke{7, std::nullopt},
                  R"({"type":"control_revoke","stream":7})"},
        WriteCase{"control_revoke_one", client::ControlRevoke{7, 18446744073709551615u},
                  R"({"type":"control_revoke","stream":7,"session":18446744073709551615})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientMessage, StringsAreEscapedExactly) {
  // Named escapes for the five usual controls, \u00xx for the rest below 0x20; DEL, '/' and UTF-8 as they are.
  const std::string sdp = std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f / é ") + '\0' + "z";
  EXPECT_EQ(
      serialize_client_message(client::Offer{std::nullopt, 1, sdp}),
      "{\"type\":\"offer\",\"stream\":1,\"sdp\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f / é \\u0000z\"}");
}

TEST(ClientMessage, TextThatIsNotUtf8IsReplacedNotFatal) {
  EXPECT_EQ(serialize_client_message(client::P2pOffer{1, 1,
                                                      "a\xff"
                                                      "b"}),
            "{\"type\":\"p2p_offer\",\"stream\":1,\"epoch\":1,\"sdp\":\"a\xEF\xBF\xBD"
            "b\"}");
}

}  // namespace
}  // namespace zorvane::protocol
