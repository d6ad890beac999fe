#include "app/session/bitrate.hpp"

#include <fmt/format.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/media/gst_ref.hpp"
#include "app/media/pipeline.hpp"

namespace zorvane::session {
namespace {

using Kind = BitrateTarget::Kind;

std::uint32_t ceiling_of_all(const BitrateLayers& layers) {
  return std::max<std::uint32_t>(layers.configured_kbps, 100);
}

// A target's own rate: its rung's, the light layer's, or the configured one.
std::uint32_t full_rate(const BitrateLayers& layers, BitrateTarget target) {
  const std::uint32_t c = ceiling_of_all(layers);
  switch (target.kind) {
    case Kind::Rung:
      return target.index > 0 && target.index < layers.ladder.size() ? layers.ladder[target.index].kbps : c;
    case Kind::Light:
      return layers.light_kbps.value_or(c);
    case Kind::All:
      break;
  }
  return c;
}

std::string rung_name(std::span<const std::string> rids, std::size_t index) {
  if (rids.size() >= 2 && index < rids.size()) return fmt::format("enc_{}", rids[index]);
  return "enc";
}

bool single(BitrateTarget t) {
  return t.kind != Kind::All;
}

// The cases in which an estimate leaves the encoders as they are (the rate and the reduction are unchanged).
bool unchanged(BitrateTarget old_target, BitrateTarget new_target, bool reduced) {
  if (old_target.kind == Kind::All && new_target.kind == Kind::All) return true;
  if (single(old_target) != single(new_target) || (single(old_target) && old_target.kind != new_target.kind))
    return !reduced;
  if (new_target.kind == Kind::Light) return true;
  return !reduced || old_target.index == new_target.index;
}

void send_key_unit(GstElement* target, bool all_headers) {
  gst_element_send_event(target, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, all_headers, 0));
}

// Sets a numeric property through GLib's value transformation, whatever integer type the element declares.
void set_number(GstElement* element, const char* property, std::uint64_t value, bool is_signed) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (spec == nullptr) return;
  GValue v = G_VALUE_INIT;
  if (is_signed) {
    g_value_init(&v, G_TYPE_INT);
    g_value_set_int(&v, static_cast<gint>(std::min<std::uint64_t>(value, std::numeric_limits<gint>::max())));
  } else {
    g_value_init(&v, G_TYPE_UINT);
    g_value_set_uint(&v, static_cast<guint>(std::min<std::uint64_t>(value, std::numeric_limits<guint>::max())));
  }
  g_object_set_property(G_OBJECT(element), property, &v);
  g_value_unset(&v);
}

}  // namespace

std::string layer_encoder_name(std::span<const std::string> rids, LayerChoice choice) {
  if (choice.kind == LayerChoice::Kind::Light) return "enc_light";
  return rung_name(rids, choice.index);
}

std::vector<EncoderRate> encoder_rates(const BitrateLayers& layers, BitrateTarget target, std::uint32_t rate,
                                       std::uint32_t ceiling) {
  struct Entry {
    std::string element;
    std::uint32_t layer_rate;
    std::string encoder;
  };
  std::vector<Entry> entries;
  switch (target.kind) {
    case Kind::All:
      if (layers.ladder.empty()) {
        entries.push_back({"enc", ceiling, layers.encoder});
      } else {
        for (std::size_t i = 0; i < layers.ladder.size(); ++i)
          entries.push_back({rung_name(layers.rids, i), layers.ladder[i].kbps, layers.encoder});
      }
      break;
    case Kind::Rung:
      entries.push_back({rung_name(layers.rids, target.index), ceiling, layers.encoder});
      break;
    case Kind::Light:
      entries.push_back({"enc_light", ceiling, layers.light_encoder.value_or(layers.encoder)});
      break;
  }
  std::vector<EncoderRate> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    const std::uint64_t scaled = static_cast<std::uint64_t>(e.layer_rate) * rate / std::max<std::uint64_t>(ceiling, 1);
    const auto o =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(scaled, 100), e.layer_rate));
    out.push_back({std::move(e.element), std::move(e.encoder), o});
  }
  return out;
}

BitratePlan plan_bitrate_estimate(const BitrateLayers& layers, const BitrateState& state, std::size_t viewer_legs,
                                  std::optional<LayerChoice> first_layer, std::uint64_t bps) {
  const std::uint32_t c = ceiling_of_all(layers);
  BitrateTarget target;
  std::uint32_t ceiling = c;
  if (viewer_legs == 1 && first_layer) {
    if (first_layer->kind == LayerChoice::Kind::Ladder) {
      target = {Kind::Rung, first_layer->index};
    } else {
      target = {Kind::Light, 0};
    }
    ceiling = full_rate(layers, target);
  }
  // A layer whose own rate is below 100 kb/s would give a floor above its ceiling: the ceiling wins.
  const std::uint32_t floor = std::min(std::max<std::uint32_t>(ceiling / 4, 100), ceiling);
  const std::uint64_t estimate_kbps = std::min<std::uint64_t>(bps / 1000, 4294967295ULL);
  const auto rate = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(estimate_kbps, floor, ceiling));
  const bool reduced = rate < ceiling;

  BitratePlan plan;
  plan.next = state;
  plan.next.target = target;
  const bool same_outcome = reduced == state.reduced && (!reduced || rate == state.applied_kbps);
  if (same_outcome && unchanged(state.target, target, reduced)) return plan;

  if (state.reduced && !(state.target == target)) {
    const std::uint32_t full = full_rate(layers, state.target);
    plan.restore = encoder_rates(layers, state.target, full, full);
  }
  plan.apply = encoder_rates(layers, target, rate, ceiling);
  plan.next = {reduced, rate, target};
  plan.outcome = std::pair{reduced, rate};
  return plan;
}

void set_encoder_bitrate(GstElement* pipeline, std::span<const EncoderRate> rates) {
  for (const auto& r : rates) {
    auto element = media::find_element(pipeline, r.element);
    if (!element) continue;
    if (r.encoder.starts_with("vp")) {
      set_number(element.get(), "target-bitrate", static_cast<std::uint64_t>(r.kbps) * 1000, true);
    } else {
      set_number(element.get(), "bitrate", r.kbps, false);
    }
    // The new rate starts with a keyframe.
    send_key_unit(element.get(), false);
  }
}

void force_layer_keyframe(GstElement* pipeline, std::span<const std::string> rids, LayerChoice choice) {
  if (pipeline == nullptr) return;
  auto element = media::find_element(pipeline, layer_encoder_name(rids, choice));
  send_key_unit(element ? element.get() : pipeline, true);
}

void force_keyframe(GstElement* pipeline, std::size_t rid_count, const std::optional<std::string>& rid) {
  if (pipeline == nullptr) return;
  if (rid && rid_count >= 2) {
    auto element = media::find_element(pipeline, fmt::format("enc_{}", *rid));
    if (element) {
      send_key_unit(element.get(), true);
      return;
    }
  }
  send_key_unit(pipeline, true);
}

BitrateLayers bitrate_layers(const LiveTransmission& live) {
  BitrateLayers layers;
  layers.configured_kbps = live.configured_kbps;
  layers.ladder = live.ladder;
  layers.rids = live.rids;
  if (live.light) {
    layers.light_kbps = live.light->kbps;
    layers.light_encoder = live.light->candidate.element;
  }
  layers.encoder = live.encoder.element;
  return layers;
}

std::optional<std::pair<bool, std::uint32_t>> apply_bitrate_estimate(LiveTransmission& live, std::uint64_t bps) {
  const auto layers = bitrate_layers(live);
  std::optional<LayerChoice> first;
  if (!live.viewer_legs.empty()) first = live.viewer_legs.front().current_layer;
  auto plan = plan_bitrate_estimate(layers, {live.reduced, live.applied_kbps, live.bitrate_target},
                                    live.viewer_legs.size(), first, bps);
  GstElement* pipeline = live.capture.pipeline.get();
  set_encoder_bitrate(pipeline, plan.restore);
  set_encoder_bitrate(pipeline, plan.apply);
  live.reduced = plan.next.reduced;
  live.applied_kbps = plan.next.applied_kbps;
  live.bitrate_target = plan.next.target;
  return plan.outcome;
}

std::string debug_form(const LayerChoice& choice) {
  if (choice.kind == LayerChoice::Kind::Light) return "Light";
  return fmt::format("Ladder({})", choice.index);
}

std::uint64_t local_drops(const LiveTransmission& live) {
  return live.capture.dropped ? live.capture.dropped->load(std::memory_order_relaxed) : 0;
}

}  // namespace zorvane::session
