#include "app/diag/telemetry_records.hpp"

#include <cmath>
#include <limits>

#include "app/diag/layer_counters.hpp"

namespace zorvane::telemetry_log {

namespace {

nlohmann::json finite_or_null(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

template <class T>
nlohmann::json value_or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// A colour description in the JSON form the protocol writes it in.
nlohmann::json color_or_null(const std::optional<protocol::ColorSpec>& color) {
  if (!color) return nullptr;
  return nlohmann::json::parse(protocol::record_to_json(*color));
}

std::optional<std::uint64_t> controller_of(const SendLegStats& stats) {
  if (!stats.published_stream) return std::nullopt;
  for (const auto& stream : stats.control_holders) {
    if (stream.stream != *stats.published_stream) continue;
    for (const auto& holder : stream.holders) {
      if (holder.permissions && (holder.permissions->keyboard || holder.permissions->mouse)) return holder.member;
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint16_t saturate_u16(std::uint64_t value) {
  return value > std::numeric_limits<std::uint16_t>::max() ? std::numeric_limits<std::uint16_t>::max()
                                                           : static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> optional_u16(std::optional<float> value) {
  if (!value || std::isnan(*value)) return std::nullopt;
  double rounded = std::round(static_cast<double>(*value));
  if (rounded < 0) rounded = 0;
  if (rounded > 65534) rounded = 65534;
  return static_cast<std::uint16_t>(rounded);
}

nlohmann::json host_window_stats_json(const std::optional<protocol::HostWindowStats>& stats) {
  if (!stats) return nullptr;
  nlohmann::json j = *stats;
  return j;
}

nlohmann::json layer_counters_json(const LayerCounters& layer) {
  return {{"bytes", layer.bytes}, {"loss_pct", finite_or_null(layer.loss_pct)}, {"nacks", layer.nacks},
          {"packets", layer.packets}, {"plis", layer.plis}, {"rtt_ms", finite_or_null(layer.rtt_ms)}};
}

TelemetryRecord send_record(const SendLegStats& s, std::uint64_t dropped) {
  TelemetryRecord r = {
      {"kind", "send"},
      {"fps", finite_or_null(s.fps)},
      {"bitrate_bps", s.bitrate_bps},
      {"audio_bitrate_bps", s.audio_bitrate_bps},
      {"packets", s.packets},
      {"local_drops", s.local_drops},
      {"keyframe_requests", s.keyframe_requests},
      {"uplink_kbps", value_or_null(s.uplink_kbps)},
      {"encoder", value_or_null(s.encoder)},
      {"controller", value_or_null(controller_of(s))},
      {"control_received", s.control_received},
      {"telemetry_dropped", dropped},
  };
  static constexpr const char* kLiveKeys[] = {"codec",
                                              "color_intended",
                                              "color_detected",
                                              "target_fps",
                                              "mode",
                                              "width",
                                              "height",
                                              "rtt_ms",
                                              "loss_pct",
                                              "nacks",
                                              "plis",
                                              "per_layer",
                                              "send_wait_ms",
                                              "latency",
                                              "inputs_injected",
                                              "input_unexpected",
                                              "input_denied",
                                              "control_idle_secs",
                                              "keys_held",
                                              "gamepads",
                                              "input_blocked",
                                              "input_self_blocked",
                                              "input_self_filtered",
                                              "buttons_held"};
  if (!s.live) {
    for (const char* key : kLiveKeys)
      r[key] = nullptr;
    return r;
  }
  const SendLive& l = *s.live;
  nlohmann::json layers = nlohmann::json::object();
  for (const auto& [rid, layer] : l.per_layer) {
    layers[rid] = layer_counters_json({layer.packets, layer.bytes, layer.nacks, layer.plis, layer.rtt_ms, layer.loss_pct});
  }
  r["codec"] = l.codec;
  r["color_intended"] = color_or_null(l.color_intended);
  r["color_detected"] = color_or_null(l.color_detected);
  r["target_fps"] = l.target_fps;
  r["mode"] = l.mode;
  r["width"] = l.width;
  r["height"] = l.height;
  r["rtt_ms"] = finite_or_null(l.rtt_ms);
  r["loss_pct"] = finite_or_null(l.loss_pct);
  r["nacks"] = l.nacks;
  r["plis"] = l.plis;
  r["per_layer"] = std::move(layers);
  r["send_wait_ms"] = finite_or_null(l.send_wait_ms);
  r["latency"] = l.latency ? latency_trace::latency_summary_json(*l.latency) : nlohmann::json(nullptr);
  r["inputs_injected"] = l.inputs_injected;
  r["input_unexpected"] = l.input_unexpected;
  r["input_denied"] = l.input_denied;
  r["control_idle_secs"] = value_or_null(l.control_idle_secs);
  r["keys_held"] = l.keys_held;
  r["gamepads"] = l.gamepads;
  r["input_blocked"] = l.input_blocked;
  r["input_self_blocked"] = l.input_self_blocked;
  r["input_self_filtered"] = l.input_self_filtered;
  r["buttons_held"] = l.buttons_held;
  return r;
}

TelemetryRecord send_record(const SendLegStats& stats) {
  return send_record(stats, telemetry_dropped());
}

}  // namespace zorvane::telemetry_log
