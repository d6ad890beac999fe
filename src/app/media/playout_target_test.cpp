#include "app/media/playout_target.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

TEST(PlayoutTrouble, FreshLossesOnEitherBufferAreTrouble) {
  TroubleMark mark;
  EXPECT_FALSE(playout_trouble(mark, JitterCounters{100, 2, 1}, std::nullopt));
  EXPECT_FALSE(playout_trouble(mark, JitterCounters{200, 2, 1}, std::nullopt));
  EXPECT_TRUE(playout_trouble(mark, JitterCounters{300, 2, 1}, JitterCounters{50, 1, 0}));
  EXPECT_FALSE(playout_trouble(mark, JitterCounters{300, 2, 1}, JitterCounters{60, 1, 0}));
  EXPECT_TRUE(playout_trouble(mark, JitterCounters{300, 2, 2}, JitterCounters{60, 1, 0}));
  // A rebuilt video pipeline counts from zero: no trouble, the mark follows.
  EXPECT_FALSE(playout_trouble(mark, JitterCounters{5, 0, 0}, JitterCounters{70, 1, 0}));
  EXPECT_TRUE(playout_trouble(mark, JitterCounters{6, 1, 0}, JitterCounters{70, 1, 0}));
}

TEST(PlayoutTarget, ReachesJitterBuffersClockAndReorderWait) {
  gst_init(nullptr, nullptr);
  LogCapture log(runtime::logger("zorvane_app::session"), {.level = spdlog::level::trace});
  ReceiveClock clock = make_receive_clock(false);
  VideoPlayout video;
  GstElement* p = gst_parse_launch("fakesrc ! rtpjitterbuffer name=video_jitter ! fakesink", nullptr);
  video.pipeline = media::OwnedPipeline(media::GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(p))));
  ReorderBuffer reorder;
  apply_playout_target(120, clock, &video, nullptr, reorder, 9, 3.5f, true);
  EXPECT_EQ(clock.latency_ms, 120u);
  EXPECT_EQ(reorder.wait, std::chrono::milliseconds(120));
  GstElement* jitter = gst_bin_get_by_name(GST_BIN(video.pipeline.get()), "video_jitter");
  guint latency = 0;
  g_object_get(jitter, "latency", &latency, nullptr);
  gst_object_unref(jitter);
  EXPECT_EQ(latency, 120u);
  EXPECT_EQ(gst_pipeline_get_latency(GST_PIPELINE(video.pipeline.get())), 180 * GST_MSECOND);
  EXPECT_TRUE(log.saw("latência de reprodução ajustada stream=9 jitter_ms=3.5 playout_ms=120 trouble=true"));
}

}  // namespace
}  // namespace zorvane::decode
