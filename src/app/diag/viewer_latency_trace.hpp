#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "app/diag/latency_trace.hpp"

namespace zorvane::latency_trace {

// The stamps of one received frame.
struct ViewerFrameTiming {
  std::optional<std::uint64_t> pts;
  std::optional<runtime::WallTime> t_capture;
  std::optional<runtime::MonoTime> first_arrival_at;
  std::optional<runtime::WallTime> t_arrival;
  std::optional<runtime::MonoTime> last_arrival_at;
  std::optional<runtime::WallTime> t_last_arrival;
  std::optional<runtime::MonoTime> jitter_out_at;
  std::optional<runtime::MonoTime> decoder_in_at;
  std::optional<runtime::MonoTime> decoded_at;
  std::optional<runtime::MonoTime> sink_in_at;
  std::optional<runtime::MonoTime> frame_out_at;
  std::optional<runtime::MonoTime> texture_at;
  std::optional<runtime::WallTime> t_texture;
  std::uint32_t rtp = 0;
  std::uint32_t packets = 0;
  std::uint32_t bytes = 0;
  bool gpu = false;
};

// The stage names of the viewer summary; the last two only with a clock offset.
inline constexpr std::string_view kViewerStages[] = {
    "chegada do quadro", "jitter buffer", "até o decoder",     "decodificação",  "download",
    "espera do sink",    "textura",       "chegada → textura", "host → chegada", "captura → textura"};

// One per watched video stream; stamped by the session, the pipeline's probes, the frame sink and the UI, each
// call under one short lock.
class ViewerLatencyTrace {
 public:
  // `stream` goes into the records of evicted frames; `emit` receives them (normally `latency_trace::emit`).
  ViewerLatencyTrace(std::uint64_t stream, bool enabled, EmitFn emit = latency_trace::emit);

  std::uint64_t stream() const { return stream_; }
  bool enabled() const { return enabled_; }

 private:
  friend void viewer_note_packet(ViewerLatencyTrace&, std::uint32_t, bool, std::uint32_t,
                                 std::optional<runtime::WallTime>, runtime::MonoTime, runtime::WallTime);
  friend void viewer_begin_frame(ViewerLatencyTrace&, std::uint32_t, std::uint64_t, bool, runtime::MonoTime);
  friend void viewer_mark_decoder_in(ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime);
  friend void viewer_mark_decoded(ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime);
  friend void viewer_mark_appsink_in(ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime);
  friend void viewer_mark_frame_out(ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime, bool);
  friend std::optional<ViewerFrameTiming> viewer_mark_texture(ViewerLatencyTrace&, std::uint64_t, runtime::MonoTime,
                                                              runtime::WallTime);
  friend std::optional<LatencySummary> viewer_summary(ViewerLatencyTrace&, runtime::MonoTime,
                                                      std::optional<std::int64_t>);

  template <class Field>
  void mark_once(std::uint64_t pts, Field field, runtime::MonoTime now);

  const std::uint64_t stream_;
  const bool enabled_;
  EmitFn emit_;
  std::mutex mutex_;
  std::map<std::uint32_t, ViewerFrameTiming> by_rtp_;
  std::map<std::uint64_t, ViewerFrameTiming> by_pts_;
  std::deque<std::pair<runtime::MonoTime, ViewerFrameTiming>> completed_;
};

// A video RTP packet of the stream arrived (`bytes`: payload plus the 12-byte header).
void viewer_note_packet(ViewerLatencyTrace& trace, std::uint32_t rtp, bool marker, std::uint32_t bytes,
                        std::optional<runtime::WallTime> t_capture, runtime::MonoTime now, runtime::WallTime wall_now);

// The frame's first buffer with a valid PTS left the jitter buffer (or reached the decoder).
void viewer_begin_frame(ViewerLatencyTrace& trace, std::uint32_t rtp, std::uint64_t pts, bool pts_valid,
                        runtime::MonoTime now);

void viewer_mark_decoder_in(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now);
void viewer_mark_decoded(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now);
void viewer_mark_appsink_in(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now);

// The frame sink handed the picture on, in GPU memory when `gpu`.
void viewer_mark_frame_out(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now, bool gpu);

// The UI put the picture into its texture; the completed frame.
std::optional<ViewerFrameTiming> viewer_mark_texture(ViewerLatencyTrace& trace, std::uint64_t pts,
                                                     runtime::MonoTime now, runtime::WallTime wall_now);

// The "frame_rx" record of a frame.
telemetry_log::TelemetryRecord frame_rx_record(const ViewerFrameTiming& timing, std::uint64_t stream);

// Median and 95th percentile of each viewer stage over the frames shown in the last second; the two host stages
// only with the clock offset between host and viewer (µs).
std::optional<LatencySummary> viewer_summary(ViewerLatencyTrace& trace, runtime::MonoTime now,
                                             std::optional<std::int64_t> clock_offset_us);

}  // namespace zorvane::latency_trace
