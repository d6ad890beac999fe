#pragma once
// Carries each captured audio buffer from a mixer input's capture pipeline (its application sink "samples") into
// the same input's feed branch of the mix (its application source "feed"), untouched and without waiting.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

namespace zorvane::audio_mixer::runtime {

// The new-sample callback of "samples"; `feed` is the input's GstAppSrc. Pushes a buffer sharing the sample's
// memory, timestamps, duration, offsets, flags and metadata. End-of-stream when no sample can be pulled; the
// push's result when it failed; OK otherwise, also for a sample without a buffer.
GstFlowReturn on_capture_sample(GstAppSink* samples, gpointer feed);

// Makes `on_capture_sample` the only callback of `samples`, holding its own reference to `feed` until the sink
// drops its callbacks (when it is disposed or given others).
void install_sample_bridge(GstAppSink* samples, GstAppSrc* feed);

}  // namespace zorvane::audio_mixer::runtime
