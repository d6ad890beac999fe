#include "app/media/playout_target.hpp"

#include <chrono>

#include "app/runtime/logging.hpp"

namespace zorvane::decode {

bool playout_trouble(TroubleMark& mark, const std::optional<JitterCounters>& video,
                     const std::optional<JitterCounters>& audio) {
  std::uint64_t sum = 0;
  for (const auto& c : {video, audio}) {
    if (c) sum += c->lost + c->late;
  }
  bool grown = mark.last_sum && sum > *mark.last_sum;
  mark.last_sum = sum;
  return grown;
}

void apply_playout_target(std::uint32_t target_ms, ReceiveClock& clock, VideoPlayout* video, AudioPlayout* audio,
                          ReorderBuffer& reorder, std::uint64_t stream, float jitter_ms, bool trouble) {
  if (video != nullptr && video->pipeline) {
    set_jitter_latency(target_ms, clock.low_latency, video->pipeline.get(), "video_jitter");
  }
  if (audio != nullptr && audio->pipeline) {
    set_jitter_latency(target_ms, clock.low_latency, audio->pipeline.get(), "audio_jitter");
  }
  clock.latency_ms = target_ms;
  reorder.wait = std::chrono::milliseconds(target_ms);
  runtime::log_event("zorvane_app::session", spdlog::level::info, "latência de reprodução ajustada",
                     runtime::kv("stream", stream), runtime::kv("jitter_ms", jitter_ms),
                     runtime::kv("playout_ms", target_ms), runtime::kv("trouble", trouble));
}

}  // namespace zorvane::decode
