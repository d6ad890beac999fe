#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/diag/telemetry_log.hpp"
#include "protocol/control.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::telemetry_log {

// A count that does not fit 16 bits, saturated.
std::uint16_t saturate_u16(std::uint64_t value);

// An optional value from a float: rounded half away from zero and limited to 0..65534 (0xFFFF means absent on
// the wire); absent for nothing or NaN.
std::optional<std::uint16_t> optional_u16(std::optional<float> value);

// The host's window statistics as an object of its 14 keys, null for absent optional fields; null when absent.
nlohmann::json host_window_stats_json(const std::optional<protocol::HostWindowStats>& stats);

// What one control holder of a stream may use.
struct HolderPermissions {
  bool keyboard = false;
  bool mouse = false;
  bool gamepad = false;
};

struct ControlHolder {
  std::uint64_t member = 0;
  std::optional<HolderPermissions> permissions;
};

struct StreamHolders {
  std::uint64_t stream = 0;
  std::vector<ControlHolder> holders;  // in the order the session keeps them
};

// One simulcast layer's sending statistics.
struct LayerSendStats {
  std::uint64_t bytes = 0;
  std::uint64_t packets = 0;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::optional<float> loss_pct;
  std::optional<float> rtt_ms;
};

// The part of the publishing leg's statistics that exists while a transmission runs with a pipeline.
struct SendLive {
  std::string codec;
  std::optional<protocol::ColorSpec> color_intended;
  std::optional<protocol::ColorSpec> color_detected;
  std::uint32_t target_fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mode;  // the PresetMode's wire name, "share" or "remote_control" (settings is above this folder)
  std::optional<float> rtt_ms;
  std::optional<float> loss_pct;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::map<std::string, LayerSendStats> per_layer;  // by layer id
  std::optional<float> send_wait_ms;
  std::optional<latency_trace::LatencySummary> latency;
  std::optional<std::uint64_t> control_idle_secs;
  std::uint64_t inputs_injected = 0;
  std::uint64_t input_unexpected = 0;
  std::uint64_t input_denied = 0;
  std::uint64_t keys_held = 0;
  std::uint64_t buttons_held = 0;
  std::uint64_t input_blocked = 0;
  std::uint64_t input_self_blocked = 0;
  std::uint64_t input_self_filtered = 0;
  std::uint8_t gamepads = 0;
};

// The session's statistics of the publishing leg at one tick.
struct SendLegStats {
  float fps = 0;
  std::uint64_t bitrate_bps = 0;
  std::uint64_t audio_bitrate_bps = 0;
  std::uint64_t packets = 0;
  std::uint64_t local_drops = 0;
  std::uint64_t keyframe_requests = 0;
  std::optional<std::uint32_t> uplink_kbps;
  std::optional<std::string> encoder;
  std::optional<std::uint64_t> published_stream;
  std::vector<StreamHolders> control_holders;
  std::uint64_t control_received = 0;
  std::optional<SendLive> live;
};

// The "send" record (without "t"), with `dropped` as its "telemetry_dropped".
TelemetryRecord send_record(const SendLegStats& stats, std::uint64_t dropped);

// The "send" record with the process's count of dropped telemetry records.
TelemetryRecord send_record(const SendLegStats& stats);

}  // namespace zorvane::telemetry_log
