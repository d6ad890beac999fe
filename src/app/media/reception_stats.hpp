#pragma once
#include <gst/gst.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/media/gst_ref.hpp"
#include "app/media/receive_pipeline.hpp"
#include "protocol/stream_records.hpp"

// Read-outs of running receive pipelines for the session's statistics tick.
namespace zorvane::decode {

// Counts of an rtpjitterbuffer's "stats"; a missing or mistyped field counts 0.
struct JitterCounters {
  std::uint64_t pushed = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  friend bool operator==(const JitterCounters&, const JitterCounters&) = default;
};

// The counters of "video_jitter"; none in low-latency mode, which has no jitter buffer.
std::optional<JitterCounters> video_jitter_counters(const VideoPlayout& playout);

// The counters of "audio_jitter"; none when it is absent.
std::optional<JitterCounters> audio_jitter_counters(const AudioPlayout& playout);

// {"pushed", "lost", "late", "duplicates", "average_jitter_ns"} of "video_jitter" (null for a missing field);
// none without the element.
std::optional<nlohmann::json> video_jitter_stats(const VideoPlayout& playout);

// The caps on the "src" pad of "dec"; none before they are negotiated.
std::optional<media::MiniRef<GstCaps>> decoder_output_caps(const VideoPlayout& playout);

// The colour a raw-video caps describes; all unknown for caps that are not raw video.
protocol::ColorSpec color_spec_from_caps(const GstCaps* caps);

// Sets the named jitter buffer's latency (ms) and, unless in low-latency mode, the pipeline latency to that
// plus 60 ms, then has the pipeline recalculate its latency (a failure is only logged).
void set_jitter_latency(std::uint32_t latency_ms, bool low_latency, GstElement* pipeline, std::string_view jitter_name);

}  // namespace zorvane::decode
