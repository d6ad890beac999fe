// Reading and writing of the program's wire formats: signalling messages in both directions (the room server reads
// every client message, the session every server message), control messages and the settings text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/settings/settings_text.hpp"
#include "protocol/client_message.hpp"
#include "protocol/control.hpp"
#include "protocol/server_message.hpp"
#include "wire.hpp"

namespace {

namespace protocol = zorvane::protocol;
namespace control = zorvane::protocol::control;

// Frames as a session meets them: a full room answer, route and candidate traffic, control state.
const std::vector<std::string> kServerFrames = {
    R"({"type":"joined","reception_updates":true,"live_reconfigure":true,"remote_control":true,"room_id":"sala-1",)"
    R"("session_id":42,"name":"Ana","guest":false,"streams":[3,4],"members":[{"session":3,"name":"Bia","guest":false,)"
    R"("client":"web","device_tag":"0123abcd","supervisor":true,"platform":"linux","version":"0.8.4"},)"
    R"({"session":4,"name":"Caio","guest":true,"supervisor":false}],"watchers":[{"stream":3,"watchers":[4]}],)"
    R"("layers":[{"stream":3,"layers":[{"rid":"720","width":1280,"height":720,"kbps":2500},{"rid":"360",)"
    R"("width":640,"height":360,"kbps":600}]}],"colors":[{"stream":3,"color":{"depth":"10","primaries":"bt2020",)"
    R"("transfer":"pq","matrix":"bt2020","range":"limited","chroma":"4:2:0"}}],"controllers":[{"stream":3,)"
    R"("controller":4,"grant":2,"players":[{"session":4}]}],"capabilities":{"sfu":true,"whip":false}})",
    R"({"type":"route","watch_attempt":2,"stream":3,"epoch":4,"mode":"p2p","peer":5,"ice_servers":[{"urls":)"
    R"(["stun:127.0.0.1:3478"]},{"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u","credential":"p"}]})",
    R"({"type":"p2p_ice_candidate","stream":3,"epoch":4,"candidate":"candidate:1 1 udp 2122260223 10.0.0.2 )"
    R"(54321 typ host generation 0","sdp_mid":"0","sdp_m_line_index":0})",
    R"({"type":"control_state","stream":3,"controller":4,"grant":1,"permissions":{"keyboard":true,"mouse":true,)"
    R"("gamepad":false},"players":[]})",
    R"({"type":"publication_state","stream":3,"publication_id":1,"revision":2,"request_id":9,"layers":[{"rid":)"
    R"("720","width":1280,"height":720,"kbps":2500}],"fps":60,"audio_enabled":true})",
    R"({"type":"member_left","session":5})",
};

std::vector<protocol::ClientMessage> client_messages() {
  namespace cm = protocol::client;
  return {
      cm::Join{.room_id = *protocol::is_valid_room_id("sala-1"),
               .token = "s1.abc",
               .name = "Ana",
               .device = "0123456789abcdef",
               .client = protocol::ClientKind::App,
               .platform = "linux",
               .version = "0.8.4"},
      cm::Watch{.watch_attempt = 3, .stream = 7, .max_height = 720},
      cm::P2pIceCandidate{.stream = 7,
                          .epoch = 2,
                          .candidate = "candidate:1 1 udp 2122260223 10.0.0.2 54321 typ host generation 0",
                          .sdp_mid = "0",
                          .sdp_m_line_index = 0},
      cm::Publish{.layers = {{"720", 1280, 720, 2500}, {"360", 640, 360, 600}},
                  .color = {.depth = protocol::BitDepth::Eight, .range = protocol::ColorRange::Limited}},
      cm::MediaReport{
          {{7, 2, 9, protocol::LegRoute::Direct, 100, 200}, {8, 1, 9, protocol::LegRoute::RelayLocal, 1, 2}}},
      cm::ControlGrant{.controller = 42, .permissions = {.gamepad = false}},
  };
}

std::size_t total_size(const std::vector<std::string>& texts) {
  std::size_t n = 0;
  for (const auto& t : texts)
    n += t.size();
  return n;
}

void BM_ReadServerMessages(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& frame : kServerFrames)
      benchmark::DoNotOptimize(protocol::deserialize_server_message(frame));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size(kServerFrames)));
}
BENCHMARK(BM_ReadServerMessages);

void BM_WriteServerMessages(benchmark::State& state) {
  std::vector<protocol::ServerMessage> messages;
  for (const auto& frame : kServerFrames)
    messages.push_back(*protocol::deserialize_server_message(frame));
  for (auto _ : state) {
    for (const auto& m : messages)
      benchmark::DoNotOptimize(zorvane::roomserver::write_server_message(m));
  }
}
BENCHMARK(BM_WriteServerMessages);

void BM_WriteClientMessages(benchmark::State& state) {
  const auto messages = client_messages();
  for (auto _ : state) {
    for (const auto& m : messages)
      benchmark::DoNotOptimize(protocol::serialize_client_message(m));
  }
}
BENCHMARK(BM_WriteClientMessages);

void BM_ReadClientMessages(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& m : client_messages())
    texts.push_back(protocol::serialize_client_message(m));
  for (auto _ : state) {
    for (const auto& text : texts)
      benchmark::DoNotOptimize(zorvane::roomserver::read_client_message(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size(texts)));
}
BENCHMARK(BM_ReadClientMessages);

// The input stream of a controlled screen: pointer, keys, a pad, the odd text and statistics.
std::vector<std::vector<std::uint8_t>> control_frames() {
  control::HostWindowStats stats;
  stats.window_ms = 1000;
  stats.target_fps = 60;
  stats.captured = 60;
  stats.sent = 60;
  stats.bitrate_kbps = 6000;
  const std::vector<control::ControlMessage> messages = {
      control::MouseMove{1, -3, 4},
      control::MouseAbs{2, 640, 360},
      control::KeyDown{3, 0x1E, false},
      control::KeyUp{4, 0x1E, false},
      control::Gamepad{5, 0, control::GamepadState{0x1000, -1200, 300, 0, 0, 10, 0}},
      control::Text{6, "olá, mundo"},
      control::HostStats{stats},
      control::Pong{7, 1, 2},
  };
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& m : messages)
    frames.push_back(control::encode(m));
  return frames;
}

void BM_DecodeControl(benchmark::State& state) {
  const auto frames = control_frames();
  for (auto _ : state) {
    for (const auto& f : frames)
      benchmark::DoNotOptimize(control::decode(f));
  }
}
BENCHMARK(BM_DecodeControl);

void BM_EncodeControl(benchmark::State& state) {
  std::vector<control::ControlMessage> messages;
  for (const auto& f : control_frames())
    messages.push_back(*control::decode(f));
  std::vector<std::uint8_t> out;
  out.reserve(64);
  for (auto _ : state) {
    for (const auto& m : messages) {
      out.clear();
      control::encode_into(m, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_EncodeControl);

zorvane::settings::Settings full_settings() {
  zorvane::settings::Settings s;
  s.url = "wss://example.invalid";
  s.nickname = "Zé \"azul\"";
  s.source_label = "Tela 1";
  s.preset.mixer.applications["firefox"] = {.name = "Firefox", .selected = true, .volume = 80, .muted = false};
  s.preset.mixer.applications["spotify"] = {.name = "Spotify", .selected = false, .volume = 100, .muted = true};
  s.camera_overlay =
      zorvane::settings::CameraOverlay{.path = "/dev/video0", .name = "Webcam", .mode = {1280, 720, 30, true}};
  s.fullscreen_monitor = zorvane::settings::fullscreen::Chosen{"DP-1", "Monitor 2", 2560, 1440};
  return s;
}

void BM_ReadSettingsText(benchmark::State& state) {
  const auto text = *zorvane::settings::settings_to_ron(full_settings());
  for (auto _ : state)
    benchmark::DoNotOptimize(zorvane::settings::settings_from_ron(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSettingsText);

void BM_WriteSettingsText(benchmark::State& state) {
  const auto settings = full_settings();
  for (auto _ : state)
    benchmark::DoNotOptimize(zorvane::settings::settings_to_ron(settings));
}
BENCHMARK(BM_WriteSettingsText);

}  // namespace

BENCHMARK_MAIN();
