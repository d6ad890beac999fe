#pragma once
#include <span>
#include <string_view>
#include <utility>

#include "app/media/encoders.hpp"
#include "app/settings/settings.hpp"

// Which OBS encoder and codec the OBS profile of the transmit form carries.
namespace zorvane::obs {

using settings::VideoCodec;

// The OBS encoder family of a profile.
enum class ObsEncoderKind : std::uint8_t { Nvenc, Qsv, VaApi, X264 };

// "NVENC", "QSV", "VA-API", "x264".
std::string_view encoder_kind_label(ObsEncoderKind kind);

// The profile's encoder kind and codec for the form's codec and the encoders found at start-up: H.265 and AV1 only
// on a hardware encoder of that codec, everything else H.264 on whatever encodes H.264 here. Never VP9 or VP8.
std::pair<ObsEncoderKind, VideoCodec> choose_profile_encoder(
    VideoCodec chosen, std::span<const std::pair<VideoCodec, capture::EncoderCandidate>> available);

}  // namespace zorvane::obs
