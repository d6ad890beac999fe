#include "app/media/receive_probes.hpp"

#include <gst/rtp/gstrtpbuffer.h>

#include <optional>
#include <utility>

#include "app/diag/viewer_latency_trace.hpp"

namespace zorvane::playout {
namespace {

struct RtpFields {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  bool marker = false;
};

std::optional<RtpFields> rtp_fields(GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return std::nullopt;
  RtpFields f{gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
              gst_rtp_buffer_get_marker(&rtp) != FALSE};
  gst_rtp_buffer_unmap(&rtp);
  return f;
}

template <class T>
void add_probe(GstPad* pad, GstPadProbeCallback callback, std::shared_ptr<T> data) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, new std::shared_ptr<T>(std::move(data)),
                    [](gpointer p) { delete static_cast<std::shared_ptr<T>*>(p); });
}

template <class T>
T& data_of(gpointer p) {
  return **static_cast<std::shared_ptr<T>*>(p);
}

GstBuffer* buffer_of(GstPadProbeInfo* info) {
  return GST_PAD_PROBE_INFO_BUFFER(info);
}

GstPadProbeReturn on_anchor(GstPad*, GstPadProbeInfo* info, gpointer p) {
  GstBuffer* buffer = buffer_of(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  if (auto f = rtp_fields(buffer)) data_of<ClockAnchor>(p).set(AnchorPoint{GST_BUFFER_PTS(buffer), f->timestamp});
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_gap(GstPad*, GstPadProbeInfo* info, gpointer p) {
  GstBuffer* buffer = buffer_of(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  if (auto f = rtp_fields(buffer)) note_sequence(*data_of<ProbeContext>(p).gate, f->sequence);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_keyframe_gate(GstPad*, GstPadProbeInfo* info, gpointer p) {
  GstBuffer* buffer = buffer_of(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  return gate_passes(*data_of<ProbeContext>(p).gate, delta) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn on_trace_start(GstPad*, GstPadProbeInfo* info, gpointer p) {
  auto& c = data_of<ProbeContext>(p);
  GstBuffer* buffer = buffer_of(info);
  if (!c.trace || buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  if (auto f = rtp_fields(buffer)) {
    latency_trace::viewer_begin_frame(*c.trace, f->timestamp, GST_BUFFER_PTS(buffer), true, c.clock->now());
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_marker_note(GstPad*, GstPadProbeInfo* info, gpointer p) {
  auto& c = data_of<ProbeContext>(p);
  GstBuffer* buffer = buffer_of(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  if (auto f = rtp_fields(buffer); f && f->marker) c.marker_timestamp.store(f->timestamp);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_marked_frame_start(GstPad*, GstPadProbeInfo* info, gpointer p) {
  auto& c = data_of<ProbeContext>(p);
  GstBuffer* buffer = buffer_of(info);
  if (!c.trace || buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  std::int64_t marked = c.marker_timestamp.load();
  if (marked < 0) return GST_PAD_PROBE_OK;
  latency_trace::viewer_begin_frame(*c.trace, static_cast<std::uint32_t>(marked), GST_BUFFER_PTS(buffer), true,
                                    c.clock->now());
  return GST_PAD_PROBE_OK;
}

template <void (*Mark)(latency_trace::ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime)>
GstPadProbeReturn on_trace_mark(GstPad*, GstPadProbeInfo* info, gpointer p) {
  auto& c = data_of<ProbeContext>(p);
  GstBuffer* buffer = buffer_of(info);
  if (c.trace && buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
    Mark(*c.trace, GST_BUFFER_PTS(buffer), c.clock->now());
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void add_anchor_probe(GstPad* pad, std::shared_ptr<ClockAnchor> anchor) {
  add_probe(pad, on_anchor, std::move(anchor));
}
void add_gap_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_gap, std::move(context));
}
void add_keyframe_gate_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_keyframe_gate, std::move(context));
}
void add_trace_start_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_trace_start, std::move(context));
}
void add_marker_note_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_marker_note, std::move(context));
}
void add_marked_frame_start_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_marked_frame_start, std::move(context));
}
void add_decoder_in_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_trace_mark<latency_trace::viewer_mark_decoder_in>, std::move(context));
}
void add_decoded_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_trace_mark<latency_trace::viewer_mark_decoded>, std::move(context));
}
void add_sink_in_probe(GstPad* pad, std::shared_ptr<ProbeContext> context) {
  add_probe(pad, on_trace_mark<latency_trace::viewer_mark_appsink_in>, std::move(context));
}

}  // namespace zorvane::playout
