#pragma once
// The own transmission measured about once a second: rates, send wait, host latency, the encoder's real colour,
// the injector's counters; published, sent to the viewers as `host_stats` and written as the "send" record.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/diag/telemetry_records.hpp"
#include "app/session/context.hpp"

namespace zorvane::session {

// Runs from the housekeeping tick; the idle time of the current controller when the idle limit ran out.
std::optional<std::chrono::seconds> periodic_leg_stats(SessionContext& ctx, MonoTime now);

// The host's window statistics from the window's figures (optional values rounded and limited to 0..65534).
protocol::HostWindowStats host_window_stats(double window_secs, std::uint32_t target_fps, std::uint64_t frames,
                                            std::uint64_t drops, std::uint64_t bitrate_bps,
                                            std::optional<float> encode_p50_ms, std::optional<float> host_p50_ms,
                                            std::optional<float> host_p95_ms, double send_wait_secs,
                                            std::optional<float> loss_pct, std::optional<float> rtt_ms,
                                            std::uint64_t keyframe_requests);

// One computed window's own figures, as `host_stats` carries them.
struct WindowFigures {
  double elapsed_secs = 0;
  std::uint32_t target_fps = 0;
  std::uint64_t frames = 0;
  std::uint64_t video_bps = 0;
  std::optional<float> encode_p50_ms;
  std::optional<float> host_p50_ms;
  std::optional<float> host_p95_ms;
  double send_wait_secs = 0;
  std::uint64_t local_drops = 0;  // the transmission's count now
};

// The `host_stats` of one window for the viewers, only while somebody plays on the own stream: the uplink figures
// of send statistics younger than 5 s, and the drops and keyframe requests since the previous window (a counter
// below its mark counts from 0). The marks move on in every window, sent or not.
// What the window's host statistics take of the transmission and the room.
struct UplinkFacts {
  std::optional<LayerSendStats> send_stats;
  std::optional<MonoTime> send_stats_at;
  std::uint64_t keyframe_requests = 0;
  // Somebody plays on the own stream.
  bool players = false;
};
std::optional<protocol::HostWindowStats> window_host_stats(SendStatsWindow& window, const WindowFigures& figures,
                                                           const UplinkFacts& facts, MonoTime now);

// A send wait long enough for the warning: 200 ms or more.
bool send_wait_is_late(rtc::Duration wait);

// What the media report needs of one leg, in walk order.
struct LegTraffic {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  SessionId peer = 0;
  protocol::LegRoute route = protocol::LegRoute::Direct;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

inline constexpr std::size_t kMediaReportMaxLegs = 64;
inline constexpr std::chrono::seconds kMediaReportInterval{30};

// The legs that carried something, at most 64, in walk order.
std::vector<protocol::MediaReportLeg> media_report_legs(std::span<const LegTraffic> legs);

// The route a report gives for a leg's peer: direct without asking when the relay policy refuses relays.
protocol::LegRoute report_route(const client::Peer& peer, std::uint8_t policy);

// The direct watch legs, then the direct viewer legs of the own transmission, as the media report lists them.
std::vector<protocol::MediaReportLeg> build_media_report(const SessionContext& ctx);

// The diagnostics' statistics of the publishing leg, from the shared state.
telemetry_log::SendLegStats send_leg_stats(const SharedSessionState& state);

}  // namespace zorvane::session
