#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/diag/latency_trace.hpp"

namespace zorvane::latency_trace {

// The stamps of one transmitted frame.
struct HostFrameTiming {
  std::optional<runtime::WallTime> t_capture;
  std::optional<std::chrono::nanoseconds> comp_hold;
  std::optional<std::chrono::nanoseconds> encode;
  std::optional<runtime::MonoTime> encoded_at;
  std::optional<runtime::MonoTime> appsink_at;
  std::optional<runtime::MonoTime> written_at;
  std::optional<runtime::WallTime> t_written;
  std::uint32_t encoded_bytes = 0;
  std::uint32_t rtp_bytes = 0;
  std::uint32_t packets = 0;
  bool keyframe = false;
};

// The stage names of the host summary, in their order.
inline constexpr std::string_view kHostStages[] = {"compositor", "captura → codificado", "codificado → appsink",
                                                   "appsink → escrito", "captura → escrito"};

// One per capture pipeline; stamped by its probes on streaming threads and by the session, each call under one
// short lock.
class HostLatencyTrace {
 public:
  // `emit` receives the records of evicted frames (normally `latency_trace::emit`).
  explicit HostLatencyTrace(bool enabled, EmitFn emit = latency_trace::emit);

  bool enabled() const { return enabled_; }

 private:
  friend void host_mark_compositor(HostLatencyTrace&, runtime::MonoTime);
  friend void host_attach_compositor(HostLatencyTrace&, std::uint64_t, runtime::MonoTime);
  friend void host_mark_encoded(HostLatencyTrace&, std::uint64_t, std::chrono::nanoseconds, std::uint64_t, bool,
                                runtime::MonoTime, runtime::WallTime);
  friend std::optional<runtime::WallTime> host_mark_appsink(HostLatencyTrace&, std::uint64_t, runtime::MonoTime);
  friend std::optional<std::pair<std::uint64_t, HostFrameTiming>> host_mark_packet(HostLatencyTrace&, std::uint64_t,
                                                                                   std::uint32_t, bool,
                                                                                   runtime::MonoTime,
                                                                                   runtime::WallTime);
  friend std::optional<LatencySummary> host_summary(HostLatencyTrace&, runtime::MonoTime);

  void evict_locked();

  const bool enabled_;
  EmitFn emit_;
  std::mutex mutex_;
  std::map<std::uint64_t, HostFrameTiming> by_pts_;
  std::optional<runtime::MonoTime> latest_source_at_;
  std::deque<std::pair<runtime::MonoTime, HostFrameTiming>> completed_;
};

// A picture left the capture source.
void host_mark_compositor(HostLatencyTrace& trace, runtime::MonoTime now);

// A frame left the compositor; `pts` is a pre-encoder stamp and is used as it is.
void host_attach_compositor(HostLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now);

// An encoded frame reached the payloader, `capture_age` after its capture.
void host_mark_encoded(HostLatencyTrace& trace, std::uint64_t pts, std::chrono::nanoseconds capture_age,
                       std::uint64_t size, bool keyframe, runtime::MonoTime now, runtime::WallTime wall_now);

// A packet of the frame left the capture pipeline; the frame's capture time for its first packet.
std::optional<runtime::WallTime> host_mark_appsink(HostLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime at);

// A packet of the frame was written; for its last packet, the completed frame.
std::optional<std::pair<std::uint64_t, HostFrameTiming>> host_mark_packet(HostLatencyTrace& trace, std::uint64_t pts,
                                                                          std::uint32_t bytes, bool last,
                                                                          runtime::MonoTime now,
                                                                          runtime::WallTime wall_now);

// The "frame_tx" record of a frame.
telemetry_log::TelemetryRecord frame_tx_record(std::uint64_t pts, const HostFrameTiming& timing);

// Median and 95th percentile of each host stage over the frames completed in the last second.
std::optional<LatencySummary> host_summary(HostLatencyTrace& trace, runtime::MonoTime now);

}  // namespace zorvane::latency_trace
