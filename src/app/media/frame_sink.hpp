#pragma once
// The GStreamer side of the frame slot: the "frames" sink's callback that fills it.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "app/media/frame_slot.hpp"

namespace zorvane::decode {

// The new-sample callback of a "frames" sink (`data` is a FrameSink): OK when a picture was published, EOS when
// no sample could be pulled, ERROR when the picture could not be read.
GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data);

// Publishes one sample's picture into the sink's slot; the body of `on_new_sample`.
GstFlowReturn publish_sample(GstSample* sample, FrameSink& sink);

// Installs `on_new_sample` with its own share of `sink` on an application sink.
void install_frame_sink(GstAppSink* appsink, const FrameSink& sink);

}  // namespace zorvane::decode
