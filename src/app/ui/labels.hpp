#pragma once
// Label helpers the screens share.
#include <cstdint>
#include <optional>

namespace zorvane::ui {

// The link's grade from its round-trip time (ms) and packet loss (%): 1 (good) to 4 (bad), 0 when neither figure
// is known. A figure counts only when present, finite and not negative; the worse of the two decides.
std::uint8_t link_quality(std::optional<float> rtt_ms, std::optional<float> loss_pct);

}  // namespace zorvane::ui
