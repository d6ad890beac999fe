#pragma once
// The simulcast layers of a transmission (the capture topology): the full-size picture first, then smaller copies
// for viewers with less bandwidth.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::capture {

using protocol::Layer;

// The layers for a source of that size; never empty, a single layer when the preset asks for none.
std::vector<Layer> layer_ladder(const settings::Preset& preset, std::uint32_t width, std::uint32_t height);

// The same layers, keeping their rids, for a new source size or preset.
std::expected<std::vector<Layer>, std::string> rescale_topology(const std::vector<Layer>& layers, std::uint32_t width,
                                                                std::uint32_t height, const settings::Preset& preset);

// "2.0 Mb/s" below 10 Mb/s (one decimal), "12 Mb/s" or "12.5 Mb/s" from 10 up (shortest form).
std::string rate_text(std::uint32_t kbps);

// "1080p 6.0 Mb/s".
std::string layer_label(const Layer& layer);

}  // namespace zorvane::capture
