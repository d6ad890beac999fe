#pragma once
// Small RGBA pictures of a camera for the transmit form, from an application sink into a frame slot.
#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/media/frame_slot.hpp"

namespace zorvane::local_preview {

// Where a preview sink puts its pictures and how many it has put; readers compare the counter with the value
// at their last upload.
struct PreviewSink {
  std::shared_ptr<decode::FrameSlot> slot;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_counter;
};

// Makes a new slot and counter and installs `on_preview_sample` as the sink's only callback.
PreviewSink attach_preview_sink(GstAppSink* sink);

// Copies one RGBA sample tightly packed into the slot; EOS when none can be pulled, ERROR when its rows do not fit.
GstFlowReturn on_preview_sample(GstAppSink* sink, gpointer data);

}  // namespace zorvane::local_preview
