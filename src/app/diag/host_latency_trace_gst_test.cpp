#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/diag/host_latency_trace.hpp"

namespace zorvane::latency_trace {
namespace {

// Stamps the encoded frames at the payloader's input as the capture pipeline does.
GstPadProbeReturn on_encoded(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* trace = static_cast<HostLatencyTrace*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  GstElement* element = gst_pad_get_parent_element(pad);
  GstClock* clock = element ? gst_element_get_clock(element) : nullptr;
  if (clock) {
    GstClockTime now = gst_clock_get_time(clock);
    GstClockTime base = gst_element_get_base_time(element);
    std::uint64_t running = now > base ? now - base : 0;
    std::uint64_t pts = normalize_pts(GST_BUFFER_PTS(buffer));
    std::uint64_t age = running > pts ? running - pts : 0;
    host_mark_encoded(*trace, GST_BUFFER_PTS(buffer), std::chrono::nanoseconds(age), gst_buffer_get_size(buffer),
                      !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT), runtime::system_clock().now(),
                      runtime::system_clock().wall_now());
    gst_object_unref(clock);
  }
  if (element) gst_object_unref(element);
  return GST_PAD_PROBE_OK;
}

TEST(HostTraceGst, EncodedFramesBecomeCompleteRecords) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=30 is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay name=pay mtu=600 ! "
      "appsink name=rtp sync=false",
      &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  HostLatencyTrace trace(true, nullptr);
  GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
  GstPad* sink_pad = gst_element_get_static_pad(pay, "sink");
  gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, on_encoded, &trace, nullptr);
  gst_object_unref(sink_pad);
  gst_object_unref(pay);
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  std::vector<telemetry_log::TelemetryRecord> records;
  int packets = 0;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink))) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    ++packets;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      bool marker = false;
      if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        marker = gst_rtp_buffer_get_marker(&rtp);
        gst_rtp_buffer_unmap(&rtp);
      }
      auto pts = GST_BUFFER_PTS(buffer);
      host_mark_appsink(trace, pts, runtime::system_clock().now());
      auto done = host_mark_packet(trace, pts, static_cast<std::uint32_t>(gst_buffer_get_size(buffer)), marker,
                                   runtime::system_clock().now(), runtime::system_clock().wall_now());
      if (done) records.push_back(frame_tx_record(done->first, done->second));
    }
    gst_sample_unref(sample);
  }
  auto summary = host_summary(trace, runtime::system_clock().now());
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(appsink);
  gst_object_unref(pipeline);

  ASSERT_EQ(records.size(), 30u) << packets << " packets";
  bool any_key = false;
  for (const auto& r : records) {
    EXPECT_EQ(r["complete"], true);
    EXPECT_GE(r["packets"].get<int>(), 1);
    EXPECT_GT(r["encoded_bytes"].get<int>(), 0);
    EXPECT_GT(r["rtp_bytes"].get<int>(), r["encoded_bytes"].get<int>() - 100);
    EXPECT_LT(r["pts_ns"].get<std::uint64_t>(), kPtsOffsetNs);  // the encoder's 1000 h were taken off
    EXPECT_TRUE(r["t_capture_us"].is_number_unsigned());
    EXPECT_TRUE(r["t_written_us"].is_number_unsigned());
    EXPECT_TRUE(r["ms"]["encode"].is_number_float());
    EXPECT_TRUE(r["ms"]["packetize"].is_number_float());
    EXPECT_TRUE(r["ms"]["write"].is_number_float());
    EXPECT_TRUE(r["ms"]["comp_hold"].is_null());
    any_key = any_key || r["keyframe"].get<bool>();
  }
  EXPECT_TRUE(any_key);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(find_stage(*summary, "captura → codificado"));
  EXPECT_TRUE(find_stage(*summary, "captura → escrito"));
  EXPECT_FALSE(find_stage(*summary, "compositor"));
}

}  // namespace
}  // namespace zorvane::latency_trace
