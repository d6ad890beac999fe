#pragma once
// How the own transmission's encoders follow the bandwidth the other side allows, and how they are asked for a
// keyframe at once.
#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/session/live_transmission.hpp"

namespace zorvane::session {

// The parts of a transmission the rate decision reads.
struct BitrateLayers {
  std::uint32_t configured_kbps = 0;
  std::vector<protocol::Layer> ladder;
  std::vector<std::string> rids;
  std::optional<std::uint32_t> light_kbps;
  std::string encoder;
  std::optional<std::string> light_encoder;
};

struct BitrateState {
  bool reduced = false;
  std::uint32_t applied_kbps = 0;
  BitrateTarget target;
};

// One encoder element and the rate it is given, in kb/s.
struct EncoderRate {
  std::string element;
  std::string encoder;
  std::uint32_t kbps = 0;
  friend bool operator==(const EncoderRate&, const EncoderRate&) = default;
};

// What an estimate does: the old target set back to its full rate first, then the new rate, and the outcome
// (reduced, kb/s) when something changed.
struct BitratePlan {
  std::vector<EncoderRate> restore;
  std::vector<EncoderRate> apply;
  std::optional<std::pair<bool, std::uint32_t>> outcome;
  BitrateState next;
};

// The decision for an estimate of `bps` with `viewer_legs` direct viewers, the first on `first_layer`.
BitratePlan plan_bitrate_estimate(const BitrateLayers& layers, const BitrateState& state, std::size_t viewer_legs,
                                  std::optional<LayerChoice> first_layer, std::uint64_t bps);

// The encoders of a target at rate `rate` under ceiling `ceiling`: every rung scaled by rate ÷ ceiling for all
// layers, the rate itself for one layer; never below 100 or above the layer's own rate.
std::vector<EncoderRate> encoder_rates(const BitrateLayers& layers, BitrateTarget target, std::uint32_t rate,
                                       std::uint32_t ceiling);

// "enc", "enc_{rid}" or "enc_light".
std::string layer_encoder_name(std::span<const std::string> rids, LayerChoice choice);

// Writes each rate ("target-bitrate" in bit/s for "vp…" encoders, otherwise "bitrate" in kb/s) and asks the
// element for a keyframe; missing elements are skipped.
void set_encoder_bitrate(GstElement* pipeline, std::span<const EncoderRate> rates);

// A keyframe with all headers from the encoder of one layer, or from the whole pipeline without that encoder.
void force_layer_keyframe(GstElement* pipeline, std::span<const std::string> rids, LayerChoice choice);

// A keyframe with all headers from the encoder of `rid`, or from the whole pipeline.
void force_keyframe(GstElement* pipeline, std::size_t rid_count, const std::optional<std::string>& rid);

// The parts of the running transmission the rate decision reads.
BitrateLayers bitrate_layers(const LiveTransmission& live);

// Applies an estimate to the running transmission; the outcome when something changed.
std::optional<std::pair<bool, std::uint32_t>> apply_bitrate_estimate(LiveTransmission& live, std::uint64_t bps);

}  // namespace zorvane::session
