#pragma once
#include <cstdint>
#include <optional>

#include "app/media/playout.hpp"
#include "app/media/receive_pipeline.hpp"
#include "app/media/reception_stats.hpp"
#include "app/media/reorder.hpp"

// The playout controller run against a stream's pipelines on the session's statistics tick.
namespace zorvane::decode {

// Losses and late packets of both jitter buffers, counted at the previous tick.
struct TroubleMark {
  std::optional<std::uint64_t> last_sum;
};

// True when lost + late of the video and audio jitter buffers grew since the previous call. A sum that fell
// (a pipeline was rebuilt and counts from zero again) only moves the mark.
bool playout_trouble(TroubleMark& mark, const std::optional<JitterCounters>& video,
                     const std::optional<JitterCounters>& audio);

// A new playout target reaches both jitter buffers, the clock record that later pipelines start from, and the
// reorder buffer's wait; logged as "latência de reprodução ajustada".
void apply_playout_target(std::uint32_t target_ms, ReceiveClock& clock, VideoPlayout* video, AudioPlayout* audio,
                          ReorderBuffer& reorder, std::uint64_t stream, float jitter_ms, bool trouble);

}  // namespace zorvane::decode
