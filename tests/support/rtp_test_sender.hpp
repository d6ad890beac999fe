#pragma once
// Test support: real RTP from a GStreamer sender (test source → software encoder → payloader → appsink), kept
// as packets with the frame each belongs to, to push into a receive pipeline.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

struct EncodedRtp {
  std::vector<std::vector<std::uint8_t>> packets;
  // The index of the frame each packet carries (frames in RTP timestamp order).
  std::vector<std::size_t> frame_of_packet;
  // Per frame: it is a key frame.
  std::vector<bool> key_frame;
};

namespace detail {
struct KeyLog {
  std::mutex mutex;
  std::vector<bool> keys;
};
inline GstPadProbeReturn note_key(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* log = static_cast<KeyLog*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(log->mutex);
  log->keys.push_back(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
  return GST_PAD_PROBE_OK;
}
}  // namespace detail

// Runs "<source> ! <encode_and_pay> ! appsink name=rtp" to its end; the payloader must be named "pay". The
// error is the parser's message when the text does not parse (a missing element, for instance).
inline std::expected<EncodedRtp, std::string> record_rtp(const std::string& source, const std::string& encode_and_pay) {
  std::string text = source + " ! " + encode_and_pay + " ! appsink name=rtp sync=false max-buffers=0";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (error != nullptr) {
    std::string message = error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return std::unexpected(message);
  }
  detail::KeyLog keys;
  GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
  GstPad* pay_sink = gst_element_get_static_pad(pay, "sink");
  gst_pad_add_probe(pay_sink, GST_PAD_PROBE_TYPE_BUFFER, detail::note_key, &keys, nullptr);
  gst_object_unref(pay_sink);
  gst_object_unref(pay);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  EncodedRtp out;
  std::vector<std::uint32_t> frame_timestamps;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    out.packets.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    std::uint32_t ts = 0;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
      ts = gst_rtp_buffer_get_timestamp(&rtp);
      gst_rtp_buffer_unmap(&rtp);
    }
    if (frame_timestamps.empty() || frame_timestamps.back() != ts) frame_timestamps.push_back(ts);
    out.frame_of_packet.push_back(frame_timestamps.size() - 1);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  std::lock_guard lock(keys.mutex);
  out.key_frame = keys.keys;
  out.key_frame.resize(frame_timestamps.size(), false);
  return out;
}

// Waits in real time, generously, for `done`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace zorvane::testing
