#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/headless/headless.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/switches.hpp"
#include "app/session/session_options.hpp"
#include "app/settings/settings.hpp"
#include "protocol/debug_text.hpp"

namespace zorvane::headless {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kJoinWait{15};
constexpr std::chrono::milliseconds kTick{200};

std::string mbps_text(std::uint32_t kbps) {
  const double mbps = kbps / 1000.0;
  return mbps < 10.0 ? fmt::format("{:.1f} Mb/s", mbps) : fmt::format("{:.0f} Mb/s", mbps);
}

bool in_room(session::SessionPhase phase) {
  return phase == session::SessionPhase::InRoom || phase == session::SessionPhase::Live;
}

}  // namespace

std::vector<std::string> NoticeEcho::take(const session::SharedSessionState& state) {
  std::vector<std::string> out;
  const std::uint64_t first = state.notice_count - state.notices.size();
  for (std::size_t i = 0; i < state.notices.size(); ++i) {
    if (first + i >= printed_) out.push_back(state.notices[i]);
  }
  printed_ = std::max(printed_, state.notice_count);
  return out;
}

session::command::Join headless_join(std::string server, std::string room, std::optional<std::string> token) {
  return session::command::Join{std::move(server), std::move(room), std::move(token), std::nullopt,
                                settings::new_device_id()};
}

std::string published_layers_text(const std::vector<protocol::Layer>& layers) {
  if (layers.empty()) return "-";
  std::string out;
  for (const auto& layer : layers) {
    if (!out.empty()) out += " · ";
    out += fmt::format("{}p {}", layer.height, mbps_text(layer.kbps));
  }
  return out;
}

std::string publish_summary(const session::SharedSessionState& s, std::uint64_t peak_bps) {
  const std::string route = s.route_label ? fmt::format("Some({})", protocol::debug_quote(*s.route_label)) : "None";
  std::string out = fmt::format(
      "resumo: rota={} conectado={} pacotes={} descartados={} keyframes={} fps={:.1f} bitrate={} kb/s pico={} kb/s "
      "audio={} ({} kb/s)\n",
      route, s.live_connected, s.live_packets, s.live_dropped, s.live_keyframes, s.live_fps, s.live_bitrate_bps / 1000,
      peak_bps / 1000, s.live_audio ? "sim" : "não", s.live_audio_bitrate_bps / 1000);
  if (s.live_audio_level)
    out += fmt::format("nível: {:.0f} dB (pico {:.0f} dB)\n", s.live_audio_level->first, s.live_audio_level->second);
  out += fmt::format("camadas: {} uplink={}\n", published_layers_text(s.live_layers),
                     s.uplink_limit_kbps ? fmt::format("limitado a {} kb/s", *s.uplink_limit_kbps) : "livre");
  std::size_t watchers = 0;
  if (s.own_session) {
    for (const auto& w : s.watchers) {
      if (w.stream == *s.own_session) watchers = w.sessions.size();
    }
  }
  out += fmt::format("espectadores: {}\n", watchers);
  if (s.live)
    out += fmt::format("guarda: recusadas={} filtradas={} injetadas={}\n", s.live->refused, s.live->filtered,
                       s.live->injected);
  return out;
}

session::command::StartLive publish_command(const cli::PublishArgs& args, capture::CaptureSource source) {
  settings::Preset preset;
  preset.mixer = audio_mixer::Config{};
  preset.height.reset();
  preset.fps = args.fps.value_or(30);
  preset.kbps = args.kbps ? std::clamp<std::uint32_t>(*args.kbps, 1000, 100000) : 6000;
  preset.audio_kbps = 96;
  preset.audio = args.audio;
  preset.layers = args.layers;
  preset.mode = args.control_mode ? settings::PresetMode::RemoteControl : settings::PresetMode::Share;
  preset.color = args.hdr ? settings::ColorPolicy::PreserveHdr : settings::ColorPolicy::Sdr;
  preset.codec = args.codec.value_or(settings::VideoCodec::H264);
  return {std::move(source), std::move(preset), std::nullopt};
}

session::command::GrantControl grant_for(const session::ControlRequestEntry& request) {
  if (request.kind == protocol::ControlKind::Play)
    return {request.session, protocol::ControlPermissions{false, false, true}};
  return {request.session, protocol::ControlPermissions{true, true, true}};
}

void publish_probe(const cli::PublishArgs& args, session::SessionOptions options) {
  std::optional<capture::CaptureSource> source;
  for (auto& s : capture::list_sources(options.switches.media)) {
    if (std::holds_alternative<capture::source::Monitor>(s) || std::holds_alternative<capture::source::Portal>(s)) {
      source = std::move(s);
      break;
    }
  }
  if (!source) {
    fmt::print(stderr, "nenhum monitor encontrado\n");
    return;
  }
  auto handle = session::spawn({}, {}, std::move(options));
  if (!handle.commands.send(headless_join(args.server, args.room, args.token))) {
    fmt::print(stderr, "sessão indisponível\n");
    return;
  }
  const auto start = Clock::now();
  const auto join_deadline = start + kJoinWait;
  const auto end_deadline = start + kJoinWait + std::chrono::seconds(args.seconds);
  const bool grant_all = runtime::env_is_exactly("ZORVANE_TEST_AUTO_GRANT", "1");
  if (grant_all)
    runtime::log_event("zorvane_app", spdlog::level::warn,
                       "ZORVANE_TEST_AUTO_GRANT ligado: todo pedido de controle é concedido sem perguntar");

  NoticeEcho echo;
  bool started = false;
  bool joined = false;
  std::uint64_t peak_bps = 0;
  auto print_notices = [&](const session::SharedSessionState& s) {
    for (const auto& text : echo.take(s))
      fmt::print("{}\n", text);
    std::fflush(stdout);
  };
  while (Clock::now() < end_deadline) {
    std::this_thread::sleep_for(kTick);
    auto s = handle.state.copy();
    print_notices(s);
    if (grant_all) {
      for (const auto& request : s.control_requests) {
        fmt::print("pedido de controle de {} ({}): concedido ({})\n", request.session,
                   request.kind == protocol::ControlKind::Play ? "Play" : "Control", "ZORVANE_TEST_AUTO_GRANT");
        (void)handle.commands.send(grant_for(request));
      }
    }
    peak_bps = std::max(peak_bps, s.live_bitrate_bps);
    if (in_room(s.phase)) joined = true;
    if (s.phase == session::SessionPhase::Idle && Clock::now() > join_deadline) {
      // A room that was joined and then lost still gets its summary.
      if (!joined) {
        fmt::print(stderr, "não entrou na sala\n");
        return;
      }
      break;
    }
    if (s.phase == session::SessionPhase::InRoom && !started) {
      if (!handle.commands.send(publish_command(args, *source))) {
        fmt::print(stderr, "sessão indisponível\n");
        return;
      }
      started = true;
    }
  }
  auto s = handle.state.copy();
  fmt::print("{}", publish_summary(s, std::max(peak_bps, s.live_bitrate_bps)));
  (void)handle.commands.send(session::command::Leave{});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  print_notices(handle.state.copy());
}

}  // namespace zorvane::headless
