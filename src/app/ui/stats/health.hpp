#pragma once
// The health figures of one watched stream, as every stats view shows them, and its probable bottleneck.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/diag/latency_trace.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/shared_state.hpp"

namespace zorvane::ui::stats {

enum class Bottleneck : std::uint8_t { HostEncoder = 0, HostUplinkLoss = 1, ReceiveLoss = 2, LocalPc = 3, Distance = 4 };

// The text every view shows for the bottleneck; none: "nenhum gargalo visível".
std::string_view bottleneck_text(std::optional<Bottleneck> bottleneck);

// Plain values; each "known" flag says whether the value beside it means anything.
struct StreamHealth {
  bool video_known = false;
  float video_p50 = 0;
  float video_p95 = 0;
  std::uint32_t video_n = 0;
  bool host_known = false;
  float host_ms = 0;
  bool host_p95_known = false;
  float host_p95_ms = 0;
  bool local_known = false;
  float local_ms = 0;
  bool network_known = false;
  float network_ms = 0;
  std::optional<latency_trace::StageLatency> input_latency;
  bool host_fresh = false;
  float target_fps = 0;
  bool sent_fps_known = false;
  float sent_fps = 0;
  bool host_skips_known = false;
  float skipped_per_sec = 0;
  bool skip_pct_known = false;
  float skip_pct = 0;
  bool uplink_loss_known = false;
  float uplink_loss_pct = 0;
  std::optional<float> control_rtt_ms;
  std::optional<float> media_rtt_ms;
  std::optional<std::string_view> route;
  float arriving_fps = 0;
  float shown_fps = 0;
  float loss_pct = 0;
  float not_shown_per_sec = 0;
  bool control_present = false;
  std::optional<Bottleneck> bottleneck;
};

// Host statistics count up to this age, inclusive.
inline constexpr std::chrono::seconds kHostStatsFresh{3};

// The stream's figures at `now`; allocates nothing.
StreamHealth stream_health(const session::MemberView& view, runtime::MonoTime now);

}  // namespace zorvane::ui::stats
