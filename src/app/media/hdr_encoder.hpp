#pragma once
// Whether a transmission may send HDR through a given encoder.
#include <string_view>

#include "app/media/capture_source.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::capture {

// No HDR path is enabled yet: false for every source, preset and encoder. An HDR request on a codec that can
// carry it still looks at the encoder's 10-bit input, which the answer does not use.
bool hdr_encoder_usable(const CaptureSource& source, const settings::Preset& preset, std::string_view element);

}  // namespace zorvane::capture
