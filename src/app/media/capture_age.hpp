#pragma once
// The capture age the latency trace gives each encoded frame of the own transmission.
#include <gst/gst.h>

#include <chrono>
#include <optional>

namespace zorvane::capture {

// How long ago an encoded frame arriving on `pad` (downstream of the encoder) was captured, on the clock of the
// pad's element: its running time now minus the frame's running time; none without a time, an element or a clock.
std::optional<std::chrono::nanoseconds> encoded_capture_age(GstPad* pad, GstBuffer* buffer);

}  // namespace zorvane::capture
