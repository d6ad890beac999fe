#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/headless/headless.hpp"
#include "app/media/frame_slot.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/switches.hpp"
#include "app/session/session_options.hpp"
#include "base/overloaded.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::headless {
namespace {

using Clock = std::chrono::steady_clock;
namespace c = protocol::control;
using protocol::SessionId;
using session::MemberView;
using session::SharedSessionState;

constexpr std::chrono::seconds kJoinWait{15};

std::string playback_text(const session::PlaybackState& state) {
  namespace p = session::playback;
  return std::visit(overloaded{
                        [](const p::Connecting&) { return std::string("Connecting"); },
                        [](const p::Waiting& w) { return fmt::format("Waiting(\"{}\")", w.name); },
                        [](const p::UnsupportedCodec& u) { return fmt::format("UnsupportedCodec(\"{}\")", u.codec); },
                        [](const p::Recovering&) { return std::string("Recovering"); },
                        [](const p::Playing&) { return std::string("Playing"); },
                        [](const p::WaitingMedia&) { return std::string("WaitingMedia"); },
                        [](const p::Error& e) { return fmt::format("Error(\"{}\")", e.text); },
                    },
                    state);
}

template <class T>
std::string debug_optional(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string debug_bool(std::optional<bool> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string heights_text(std::span<const std::uint32_t> heights) {
  if (heights.empty()) return "-";
  std::string out;
  for (auto h : heights) {
    if (!out.empty()) out += '/';
    out += fmt::format("{}p", h);
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
  };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The newest picture's mean brightness over its R, G and B bytes; none without a picture.
std::optional<double> newest_picture_brightness(const MemberView& view, bool& on_gpu) {
  on_gpu = false;
  if (!view.frame_slot) return std::nullopt;
  auto frame = view.frame_slot->latest();
  if (!frame) return std::nullopt;
  if (frame->pixels.data() == nullptr) {
    on_gpu = true;
    return std::nullopt;
  }
  if (frame->format == decode::FrameFormat::Rgba8) return decode::mean_brightness(frame->pixels.bytes());
  // A 16-bit picture: the high byte of each little-endian channel, on the same 0–255 scale.
  const auto bytes = frame->pixels.bytes();
  std::vector<std::uint8_t> high(bytes.size() / 2);
  for (std::size_t i = 0; i < high.size(); ++i)
    high[i] = bytes[2 * i + 1];
  return decode::mean_brightness(high);
}

// The synthetic pad number of ZORVANE_TEST_SYNTH_PAD: 1 to 4 after trimming, a leading "+" allowed.
std::optional<std::uint32_t> synth_pad_from_env() {
  const char* raw = std::getenv("ZORVANE_TEST_SYNTH_PAD");
  if (raw == nullptr) return std::nullopt;
  auto value = protocol::parse_decimal(trimmed(raw), 4, protocol::LeadingPlus::Allowed);
  if (!value || *value < 1) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> switch_monitor_at_from_env() {
  const char* raw = std::getenv("ZORVANE_TEST_SWITCH_MONITOR_AT");
  if (raw == nullptr) return std::nullopt;
  return protocol::parse_decimal(trimmed(raw), ~0ULL, protocol::LeadingPlus::Refused);
}

std::uint64_t wall_micros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::optional<SessionId> first_live_stream(const SharedSessionState& s) {
  if (s.streams.empty()) return std::nullopt;
  return s.streams.front();
}

}  // namespace

WatchSwitches read_watch_switches(bool ask_control) {
  WatchSwitches out;
  out.synth_pad = synth_pad_from_env();
  out.switch_monitor_at = switch_monitor_at_from_env();
  out.self_attack = runtime::env_is_exactly("ZORVANE_TEST_SELF_ATTACK", "1");
  out.request_only = ask_control && runtime::env_is_exactly("ZORVANE_TEST_REQUEST_ONLY", "1");
  return out;
}

std::vector<session::SessionCommand> watch_request(const cli::WatchArgs& args, const WatchSwitches& switches,
                                                   SessionId member) {
  std::vector<session::SessionCommand> out;
  if (switches.request_only) {
    out.emplace_back(session::command::RequestControl{member, false});
  } else {
    out.emplace_back(session::command::WatchMember{member, args.control_mode});
  }
  if (args.mute) out.emplace_back(session::command::SetStreamVolume{member, 0.0001F});
  if (args.ask_control && !switches.request_only)
    out.emplace_back(session::command::RequestControl{member, switches.synth_pad.has_value()});
  return out;
}

SyntheticInput::SyntheticInput(const WatchSwitches& switches, Instant start)
    : pad_(switches.synth_pad),
      self_attack_(switches.self_attack),
      switch_at_(switches.switch_monitor_at),
      key_timer_(start),
      jiggle_timer_(start) {}

std::vector<protocol::ControlMessage> SyntheticInput::tick(Instant now, Instant watch_requested,
                                                           std::uint64_t wall_us) {
  std::vector<protocol::ControlMessage> out;
  if (switch_at_ &&
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - watch_requested).count()) >=
          *switch_at_) {
    out.emplace_back(c::SwitchMonitor{1});
    switch_at_.reset();
  }
  if (pad_) {
    static constexpr std::uint16_t kButtons[] = {c::kPadA, c::kPadB, c::kPadX, c::kPadY};
    const auto us = static_cast<std::uint32_t>(wall_us);
    c::Gamepad g;
    g.pad = 0;
    g.state.buttons = kButtons[*pad_ - 1];
    g.state.left_x = static_cast<std::int16_t>(us & 0xFFFFU);
    g.state.left_y = static_cast<std::int16_t>(us >> 16U);
    g.state.left_trigger = static_cast<std::uint8_t>(*pad_);
    out.emplace_back(g);
    ++pad_states_;
    key_timer_ = now + std::chrono::seconds(2);
    jiggle_timer_ = now + std::chrono::milliseconds(100);
  }
  if (self_attack_) {
    switch (attack_tick_ % 20) {
      case 0:
        out.emplace_back(c::MouseAbs{0, 32768, 32768});
        break;
      case 3:
        out.emplace_back(c::Button{0, 1, true});
        out.emplace_back(c::Button{0, 1, false});
        break;
      case 6:
        out.emplace_back(c::Wheel{0, 0, 120});
        break;
      case 9:
        out.emplace_back(c::KeyDown{0, 0x66, false});
        out.emplace_back(c::KeyUp{0, 0x66, false});
        break;
      case 12:
        out.emplace_back(c::MouseAbs{0, 32768, 32768});
        out.emplace_back(c::Button{0, 1, true});
        out.emplace_back(c::Button{0, 1, false});
        break;
      default:
        break;
    }
    ++attack_tick_;
    key_timer_ = now + std::chrono::seconds(2);
    jiggle_timer_ = now + std::chrono::milliseconds(100);
  }
  if (now >= key_timer_) {
    out.emplace_back(c::KeyDown{0, 0x66, false});
    out.emplace_back(c::KeyUp{0, 0x66, false});
    key_timer_ = now + std::chrono::seconds(2);
  }
  if (now >= jiggle_timer_) {
    out.emplace_back(c::MouseMove{0, jiggle_, 0});
    jiggle_ = static_cast<std::int16_t>(-jiggle_);
    jiggle_timer_ = now + std::chrono::milliseconds(100);
  }
  return out;
}

std::string WatchEventLines::control_lines(const session::ControlView& control,
                                           std::chrono::duration<double> since_watch) {
  std::string out;
  if (control.pongs_received != last_pongs_) {
    if (control.control_rtt_ms) rtt_samples_.push_back(*control.control_rtt_ms);
    out +=
        fmt::format("controle: rtt={:.2f} ms relógio={} µs pings={} pongs={}\n", control.control_rtt_ms.value_or(0.0F),
                    control.clock_offset_us.value_or(0), control.pings_sent, control.pongs_received);
    last_pongs_ = control.pongs_received;
  }
  if (control.host_stats && control.host_stats->second != last_host_stats_) {
    last_host_stats_ = control.host_stats->second;
    ++host_stats_seen_;
    const auto& h = control.host_stats->first;
    const double secs = since_watch.count();
    out += fmt::format(
        "estatísticas do host: janela={} ms alvo={} enviados={} capturados={} pulados={} descartados={} "
        "host_p50={} perda_envio={} chegam={:.0f}/s\n",
        h.window_ms, h.target_fps, h.sent, debug_optional(h.captured), debug_optional(h.skipped), h.dropped_packets,
        debug_optional(h.host_p50), debug_optional(h.uplink_loss),
        secs > 0 ? static_cast<double>(host_stats_seen_) / secs : 0.0);
  }
  return out;
}

std::string WatchEventLines::input_line(const MemberView& view) {
  if (!view.control) return {};
  const auto& control = *view.control;
  // The input latency is taken anew once a second, so each second of watching gets its line.
  if (control.inputs_sent == 0 || last_input_second_ == view.watching_secs) return {};
  last_input_second_ = view.watching_secs;
  if (!control.input_latency)
    return fmt::format("entrada: sem amostras neste segundo; enviadas={} injetadas={}\n", control.inputs_sent,
                       control.inputs_injected);
  auto [p50, p95, n] = *control.input_latency;
  std::optional<bool> visible;
  std::optional<bool> shown;
  if (view.cursor) {
    visible = (view.cursor->flags & 1U) != 0;
    shown = (view.cursor->flags & 2U) != 0;
  }
  return fmt::format(
      "entrada: p50={:.2f} ms p95={:.2f} ms (n={}) enviadas={} injetadas={} cursor_visivel={} cursor_mostrado={} "
      "forma={}\n",
      p50, p95, n, control.inputs_sent, control.inputs_injected, debug_bool(visible), debug_bool(shown),
      debug_optional(control.cursor_shape_serial));
}

std::string watch_summary(const SharedSessionState& s, std::optional<double> brightness, bool on_gpu) {
  if (s.member_views.empty()) return "resumo: nada assistido\n";
  const MemberView& v = s.member_views.front();
  std::string out = on_gpu ? std::string("último quadro: na GPU (sem leitura de brilho no headless)\n")
                           : fmt::format("último quadro: brilho médio {:.1f}/255\n", brightness.value_or(0.0));
  const std::uint64_t frames = v.decoded_frames ? v.decoded_frames->load() : 0;
  std::optional<std::uint32_t> rtt;
  if (v.rtt_ms) rtt = static_cast<std::uint32_t>(std::max(0.0F, *v.rtt_ms) + 0.5F);
  out += fmt::format(
      "resumo: estado={} recepção={} codec={} {}x{} quadros decodificados={} fps={:.1f}                  bitrate={} "
      "kb/s pacotes={} perda={:.1f}% jitter={:.1f} ms rtt={} nacks={} plis={}\n",
      playback_text(v.state), v.low_latency ? "controle remoto (sem jitter buffer)" : "com jitter buffer",
      v.codec.value_or("?"), v.width, v.height, frames, v.fps, v.bitrate_bps / 1000, v.packets, v.loss_pct, v.jitter_ms,
      debug_optional(rtt), v.nacks, v.plis);
  out += fmt::format("camada: {} (disponíveis: {})\n", v.layer_height ? fmt::format("{}p", *v.layer_height) : "-",
                     heights_text(v.layer_heights));
  out += fmt::format("áudio: {}\n",
                     v.audio_playing ? fmt::format("sim ({} kb/s)", v.audio_bitrate_bps / 1000) : std::string("não"));
  if (v.audio_level)
    out += fmt::format("nível: {:.0f} dB (pico {:.0f} dB)\n", v.audio_level->first, v.audio_level->second);
  if (v.audio_playing) {
    auto [played, lost, late] = v.audio_jitter_counters.value_or(session::JitterCounters{0, 0, 0});
    out += fmt::format("áudio: perda={:.1f}% jitter={:.1f} ms nacks={} tocados={} perdidos={} atrasados={}\n",
                       v.audio_loss_pct, v.audio_jitter_ms, v.audio_nacks, played, lost, late);
  }
  return out;
}

std::string watch_control_summary(const SharedSessionState& s, std::vector<float> rtt_samples,
                                  std::optional<std::uint32_t> synth_pad, std::uint64_t pad_states) {
  std::string out;
  if (auto p = latency_trace::percentiles(rtt_samples)) {
    out += fmt::format("controle rtt p50={:.2f} ms p95={:.2f} ms n={}\n", p->p50, p->p95, p->n);
  } else {
    out += "controle: nenhum pong recebido\n";
  }
  if (synth_pad) out += fmt::format("controle sintético {}: {} estados enviados\n", *synth_pad, pad_states);
  if (!s.member_views.empty() && s.member_views.front().control) {
    const auto& control = *s.member_views.front().control;
    std::optional<bool> filtered;
    if (control.last_refusal) filtered = control.last_refusal->first != 0;
    out += fmt::format("recusas do host: {} (última: {})\n", control.input_refusals, debug_bool(filtered));
    out += fmt::format("entrada: enviadas={} injetadas={}\n", control.inputs_sent, control.inputs_injected);
  }
  return out;
}

void watch_probe(const cli::WatchArgs& args, session::SessionOptions options) {
  if (options.switches.media.gpu_frames == "1")
    runtime::log_event("zorvane_app::decode::interop", spdlog::level::info,
                       "quadros na GPU só existem no Windows; headless pela CPU");
  auto handle = session::spawn({}, {}, std::move(options));
  const auto start = Clock::now();
  const WatchSwitches switches = read_watch_switches(args.ask_control);
  SyntheticInput input(switches, start);

  if (!handle.commands.send(headless_join(args.server, args.room, args.token))) {
    fmt::print(stderr, "sessão indisponível\n");
    return;
  }
  const auto join_deadline = start + kJoinWait;
  auto end_deadline = start + kJoinWait + std::chrono::seconds(args.seconds);
  const auto tick = !args.ask_control    ? std::chrono::milliseconds(200)
                    : switches.synth_pad ? std::chrono::milliseconds(20)
                                         : std::chrono::milliseconds(100);
  bool watching = false;
  NoticeEcho echo;
  WatchEventLines lines;
  auto watch_requested = start;

  auto print_notices = [&](const SharedSessionState& s) {
    for (const auto& text : echo.take(s))
      fmt::print("{}\n", text);
    std::fflush(stdout);
  };

  while (Clock::now() < end_deadline) {
    std::this_thread::sleep_for(tick);
    auto s = handle.state.copy();
    print_notices(s);
    const auto now = Clock::now();
    if (!watching) {
      using session::SessionPhase;
      if (s.phase == SessionPhase::Idle) {
        if (now > join_deadline) {
          fmt::print(stderr, "não entrou na sala\n");
          return;
        }
      } else if (s.phase == SessionPhase::InRoom || s.phase == SessionPhase::Live) {
        auto member = args.member ? args.member : first_live_stream(s);
        if (!member) {
          if (now > join_deadline) {
            fmt::print(stderr, "ninguém transmitindo na sala\n");
            break;
          }
        } else {
          end_deadline = now + std::chrono::seconds(args.seconds);
          watch_requested = now;
          watching = true;
          for (auto& command : watch_request(args, switches, *member)) {
            if (!handle.commands.send(std::move(command))) {
              fmt::print(stderr, "sessão indisponível\n");
              return;
            }
          }
        }
      }
    }
    if (s.member_views.empty() || !s.member_views.front().control) continue;
    const auto& view = s.member_views.front();
    const auto& control = *view.control;
    fmt::print("{}", lines.control_lines(control, now - watch_requested));
    if ((control.keyboard || control.mouse || control.gamepad) && !switches.request_only) {
      auto messages = input.tick(now, watch_requested, wall_micros());
      if (!messages.empty()) {
        if (!handle.input.try_send(session::InputBatch{std::move(messages), view.member}))
          fmt::print(stderr, "fila de entrada cheia: lote descartado\n");
      }
    }
    fmt::print("{}", lines.input_line(view));
    std::fflush(stdout);
  }
  {
    auto s = handle.state.copy();
    std::optional<double> brightness;
    bool on_gpu = false;
    if (!s.member_views.empty()) brightness = newest_picture_brightness(s.member_views.front(), on_gpu);
    fmt::print("{}", watch_summary(s, brightness, on_gpu));
    if (args.ask_control)
      fmt::print("{}", watch_control_summary(s, lines.rtt_samples(), switches.synth_pad, input.pad_states()));
  }
  (void)handle.commands.send(session::command::Leave{});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  print_notices(handle.state.copy());
}

}  // namespace zorvane::headless
