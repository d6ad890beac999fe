#pragma once
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/media/playout.hpp"
#include "app/runtime/clock.hpp"

namespace zorvane::latency_trace {
class ViewerLatencyTrace;
}

// The pad probes of a receive pipeline. They only look at buffers, store, count and drop held-back delta
// frames; they never wait for the session.
namespace zorvane::playout {

// What the probes of one pipeline share.
struct ProbeContext {
  std::shared_ptr<KeyframeGate> gate;
  std::shared_ptr<ClockAnchor> anchor;
  std::shared_ptr<latency_trace::ViewerLatencyTrace> trace;  // may be empty
  const runtime::Clock* clock = &runtime::system_clock();
  // Low-latency mode: the RTP timestamp of the newest packet with the marker bit, or -1.
  std::atomic<std::int64_t> marker_timestamp{-1};
};

// A buffer with a PTS that maps as RTP sets the anchor to (PTS, RTP timestamp).
void add_anchor_probe(GstPad* pad, std::shared_ptr<ClockAnchor> anchor);
// Sequence gaps at the depayloader arm the key-frame gate and flag the gap for the session.
void add_gap_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
// Delta frames are dropped at the decoder's input while a key frame is awaited.
void add_keyframe_gate_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);

// Latency-trace stamps (normal mode: frame start at the jitter buffer's output).
void add_trace_start_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
// Low-latency mode: remembers the newest marked packet at the depayloader ...
void add_marker_note_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
// ... and starts the frame with it where the decoder is fed.
void add_marked_frame_start_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
void add_decoder_in_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
void add_decoded_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);
void add_sink_in_probe(GstPad* pad, std::shared_ptr<ProbeContext> context);

}  // namespace zorvane::playout
