#pragma once
// The own transmission measured about once a second: rates, send wait, host latency, the encoder's real colour,
// the injector's counters; published, sent to the viewers as `host_stats` and written as the "send" record.
#include <chrono>
#include <optional>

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

// The diagnostics' statistics of the publishing leg, from the shared state.
telemetry_log::SendLegStats send_leg_stats(const SharedSessionState& state);

}  // namespace zorvane::session
