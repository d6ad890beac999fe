#include "app/ui/stats/report.hpp"

#include <cmath>

#include "app/diag/layer_counters.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/clipboard.hpp"
#include "base/overloaded.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::ui::stats {

namespace {

using json = nlohmann::json;

json finite_or_null(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return static_cast<double>(*v);
}

json finite_or_null(float v) {
  return finite_or_null(std::optional<float>(v));
}

template <class T>
json value_or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// The protocol's colour writer, read back so that its keys sort like every other object here; the writer leaves
// out absent mastering and light data, which the report states as null.
json color_json(const protocol::ColorSpec& color) {
  json out = json::parse(protocol::record_to_json(color));
  if (!out.contains("mastering")) out["mastering"] = nullptr;
  if (!out.contains("light")) out["light"] = nullptr;
  return out;
}

json history_json(const std::deque<json>& history) {
  json out = json::array();
  for (const auto& entry : history)
    out.push_back(entry);
  return out;
}

// The newest "send" telemetry record the session kept.
const json* newest_send_record(const session::SharedSessionState& copy) {
  for (auto it = copy.send_history.rbegin(); it != copy.send_history.rend(); ++it) {
    if (it->is_object() && it->value("kind", std::string()) == "send") return &*it;
  }
  return nullptr;
}

json receive_metrics(const session::MemberView& v) {
  json m = json::object();
  m["direction"] = "receive";
  m["stream"] = v.member;
  m["bitrate_bps"] = v.bitrate_bps;
  m["fps"] = finite_or_null(v.fps);
  m["width"] = v.width;
  m["height"] = v.height;
  m["codec"] = value_or_null(v.codec);
  m["color_announced"] = color_json(v.announced_color);
  m["color"] = color_json(v.color);
  m["rtt_ms"] = finite_or_null(v.rtt_ms);
  m["jitter_ms"] = finite_or_null(v.jitter_ms);
  m["loss_pct"] = finite_or_null(v.loss_pct);
  m["packets"] = v.packets;
  m["nacks"] = v.nacks;
  m["plis"] = v.plis;
  m["decoder"] = value_or_null(v.decoder);
  m["generation"] = v.generation;
  m["failure"] = v.failure ? json(std::string(*v.failure)) : json(nullptr);
  m["decoder_events"] = v.decoder_event ? *v.decoder_event : json(nullptr);
  m["history"] = history_json(v.reception_history);
  return m;
}

json send_metrics(const session::SharedSessionState& copy, const session::LiveView& live) {
  const json* record = newest_send_record(copy);
  json m = json::object();
  m["direction"] = "send";
  m["bitrate_bps"] = copy.live_bitrate_bps;
  m["audio_bitrate_bps"] = copy.live_audio_bitrate_bps;
  m["fps"] = finite_or_null(copy.live_fps);
  m["target_fps"] = live.fps;
  m["width"] = live.width;
  m["height"] = live.height;
  m["codec"] = live.codec;
  m["encoder"] = record != nullptr && record->contains("encoder") && (*record)["encoder"].is_string()
                     ? (*record)["encoder"]
                     : json(nullptr);
  m["color_intended"] = color_json(live.color_intended);
  m["color_detected"] = live.color_detected ? color_json(*live.color_detected) : json(nullptr);
  m["packets"] = copy.live_packets;
  m["local_drops"] = copy.live_dropped;
  m["keyframe_requests"] = copy.live_keyframes;
  m["rtt_ms"] = finite_or_null(live.rtt_ms);
  m["loss_pct"] = finite_or_null(live.loss_pct);
  m["nacks"] = live.nacks;
  m["plis"] = live.plis;
  m["uplink_kbps"] = record != nullptr && record->contains("uplink_kbps") && (*record)["uplink_kbps"].is_number()
                         ? (*record)["uplink_kbps"]
                         : json(nullptr);
  json per_layer = json::object();
  for (const auto& [rid, l] : live.layer_stats)
    per_layer[rid] = telemetry_log::layer_counters_json({l.packets, l.bytes, l.nacks, l.plis, l.rtt_ms, l.loss_pct});
  m["per_layer"] = std::move(per_layer);
  json layers = json::array();
  for (const auto& l : copy.live_layers)
    layers.push_back({{"rid", l.rid}, {"width", l.width}, {"height", l.height}, {"kbps", l.kbps}});
  m["layers"] = std::move(layers);
  m["history"] = history_json(copy.send_history);
  return m;
}

}  // namespace

std::uint64_t unix_ms(runtime::WallTime wall) {
  const auto since = wall.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

json diagnostic_report(const session::SharedSessionState& copy, const StreamKey& feed, runtime::WallTime wall) {
  json metrics =
      std::visit(overloaded{
                     [&](const OwnStream&) { return copy.live ? send_metrics(copy, *copy.live) : json(nullptr); },
                     [&](std::uint64_t member) {
                       for (const auto& v : copy.member_views) {
                         if (v.member == member) return receive_metrics(v);
                       }
                       return json(nullptr);
                     },
                 },
                 feed);
  json doc = json::object();
  doc["schema"] = "zorvane.telemetry.v2";
  doc["timestamp_unix_ms"] = unix_ms(wall);
  doc["metrics"] = std::move(metrics);
  return doc;
}

void diagnostic_json_build(App& app, framework::Context& ctx, const session::SharedSessionState& copy,
                           const StreamKey& feed) {
  framework::copy_to_clipboard(ctx, diagnostic_report(copy, feed, app.wall_now()).dump());
  app.push_toast("Diagnóstico copiado", ToastKind::Success);
}

}  // namespace zorvane::ui::stats
