#pragma once
// One pass over every leg of the own transmission: the media relay's leg and each direct viewer's, driven until
// each has nothing more to say, and what they said turned into state, notices and answers.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>

#include "app/session/context.hpp"

namespace zorvane::session {

// The next instant the legs need to run (none: no leg asked), or the media relay leg's error.
asio::awaitable<std::expected<std::optional<MonoTime>, SessionError>> poll_publish_legs(SessionContext& ctx);

// A remote bitrate estimate in bit/s, rounded up (negative or NaN: 0; too large: the largest u64).
std::uint64_t estimate_bits(double bits_per_second);

// A leg's bitrate estimate: only the remote side's (REMB) counts, and only while at most one viewer leg runs;
// what the encoders now do when that changed.
std::optional<std::pair<bool, std::uint32_t>> on_bitrate_estimate(LiveTransmission& live,
                                                                  const rtc::EgressBitrateEstimate& estimate);

// A leg's keyframe request (`viewer` null: the media relay's leg). The relay's, while no viewer leg runs, forces one
// at once; any other is honoured at most every 100 ms in remote-control mode and every second otherwise, on the
// encoder of the layer that viewer gets.
void keyframe_rule(LiveTransmission& live, const ViewerLeg* viewer, const rtc::KeyframeRequest& request, MonoTime now);

}  // namespace zorvane::session
