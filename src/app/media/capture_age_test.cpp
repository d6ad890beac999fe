#include "app/media/capture_age.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gsttestclock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/encoders.hpp"

namespace zorvane::capture {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr GstClockTime kFrame = GST_SECOND / 60;

struct Ages {
  std::mutex mutex;
  std::vector<nanoseconds> values;
};

GstPadProbeReturn on_encoded(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* ages = static_cast<Ages*>(data);
  if (auto age = encoded_capture_age(pad, GST_PAD_PROBE_INFO_BUFFER(info))) {
    std::lock_guard lock(ages->mutex);
    ages->values.push_back(*age);
  }
  return GST_PAD_PROBE_OK;
}

struct FirstCapture {
  const char* name;
  // Running time of the first captured frame: how long the pipeline took to give its first picture.
  GstClockTime first;
};

class EncodedCaptureAge : public ::testing::TestWithParam<FirstCapture> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Three frames captured a frame apart are all encoded while the pipeline's clock stands 50 ms after the first
// capture: their ages at the payloader are 50, 33.3 and 16.7 ms, however late in the pipeline's life the first
// frame came (the encoder moves its output times by a thousand hours minus that frame's time).
TEST_P(EncodedCaptureAge, IsTheClockMinusTheFramesRunningTimeAtAnyStart) {
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.fps = 60;
  preset.kbps = 2000;
  const std::string description =
      "appsrc name=src is-live=true format=time "
      "caps=video/x-raw,format=BGRx,width=320,height=240,framerate=60/1 ! " +
      encoder_chain(preset, {"x264enc", false}, preset.kbps, 120, "", "") +
      " ! h264parse ! rtph264pay name=pay pt=96 mtu=1200 ! appsink name=rtp sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  GstClock* clock = gst_test_clock_new();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  Ages ages;
  GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
  GstPad* pay_sink = gst_element_get_static_pad(pay, "sink");
  gst_pad_add_probe(pay_sink, GST_PAD_PROBE_TYPE_BUFFER, on_encoded, &ages, nullptr);
  gst_object_unref(pay_sink);
  gst_object_unref(pay);
  // The clock's zero is the pipeline's: running time is clock time.
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, 0);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  const GstClockTime first = GetParam().first;
  gst_test_clock_set_time(GST_TEST_CLOCK(clock), first + 50 * GST_MSECOND);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  for (GstClockTime i = 0; i < 3; ++i) {
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, 320 * 240 * 4, nullptr);
    gst_buffer_memset(frame, 0, static_cast<guint8>(40 * i), 320 * 240 * 4);
    GST_BUFFER_PTS(frame) = first + i * kFrame;
    GST_BUFFER_DURATION(frame) = kFrame;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), frame), GST_FLOW_OK);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
    gst_sample_unref(sample);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  gst_object_unref(clock);

  const std::vector<nanoseconds> expected = {50ms, 50ms - nanoseconds(kFrame), 50ms - nanoseconds(2 * kFrame)};
  EXPECT_EQ(ages.values, expected);
}

INSTANTIATE_TEST_SUITE_P(FirstFrame, EncodedCaptureAge,
                         ::testing::Values(FirstCapture{"AtTheStart", 0}, FirstCapture{"After48ms", 48 * GST_MSECOND},
                                           FirstCapture{"After5s", 5 * GST_SECOND}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::capture
