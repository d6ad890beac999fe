#pragma once
#include <optional>
#include <string_view>

#include "protocol/stream_records.hpp"

namespace zorvane::roomserver {

// The codec of the first payload type of the first video section of an SDP: its rtpmap name and clock rate and
// its fmtp parameters (empty when the payload has none); nothing when there is no video section with an rtpmap.
std::optional<protocol::SafeCodecSpec> first_video_codec(std::string_view sdp);

}  // namespace zorvane::roomserver
