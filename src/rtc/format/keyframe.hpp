#pragma once
#include <cstdint>
#include <span>

#include "rtc/format/codec.hpp"

namespace zorvane::rtc {

// Whether an RTP payload of `codec` begins a keyframe: an IDR or parameter-set NAL unit (H.264, H.265, also
// inside aggregation and the first fragment), a frame start that is not inter-predicted (VP9), the first packet
// of a coded video sequence (AV1), a key frame's first partition (VP8). False for an empty payload and for audio.
bool payload_starts_keyframe(Codec codec, std::span<const std::uint8_t> payload);

}  // namespace zorvane::rtc
