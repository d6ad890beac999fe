#include "app/audio_mixer/sample_bridge.hpp"

namespace zorvane::audio_mixer::runtime {

GstFlowReturn on_capture_sample(GstAppSink* samples, gpointer feed) {
  GstSample* sample = gst_app_sink_pull_sample(samples);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  // A shallow copy: the memory is shared, never copied.
  GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(feed), gst_buffer_copy(buffer));
  gst_sample_unref(sample);
  return pushed < GST_FLOW_OK ? pushed : GST_FLOW_OK;
}

void install_sample_bridge(GstAppSink* samples, GstAppSrc* feed) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_capture_sample;
  gst_app_sink_set_callbacks(samples, &callbacks, gst_object_ref(feed), gst_object_unref);
}

}  // namespace zorvane::audio_mixer::runtime
