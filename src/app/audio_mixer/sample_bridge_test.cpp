// The sample bridge between real pipelines: a capture pipeline ending in "samples" and a feed branch starting
// with "feed", both set up as the mixer sets them up.
#include "app/audio_mixer/sample_bridge.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/media/gst_ref.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using media::GstRef;

constexpr const char* kCaps = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2";
constexpr GstClockTime kTen = 10 * GST_MSECOND;

GstRef<GstElement> launch(const std::string& text) {
  GError* error = nullptr;
  auto pipeline = GstRef<GstElement>::adopt(gst_parse_launch(text.c_str(), &error));
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return pipeline;
}

template <class T>
GstRef<T> child(const GstRef<GstElement>& bin, const char* name) {
  return GstRef<T>::adopt(reinterpret_cast<T*>(gst_bin_get_by_name(GST_BIN(bin.get()), name)));
}

// 10 ms of stereo float silence at `index` × 10 ms.
GstBuffer* audio_buffer(std::uint64_t index, GstBufferFlags flags = GstBufferFlags(0)) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 480 * 2 * sizeof(float), nullptr);
  gst_buffer_memset(buffer, 0, 0, gst_buffer_get_size(buffer));
  GST_BUFFER_PTS(buffer) = index * kTen;
  GST_BUFFER_DURATION(buffer) = kTen;
  GST_BUFFER_OFFSET(buffer) = index * 480;
  GST_BUFFER_FLAG_SET(buffer, flags);
  return buffer;
}

class SampleBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    capture = launch(std::string("appsrc name=src format=time caps=") + kCaps +
                     " ! appsink name=samples sync=false max-buffers=4 drop=true");
    // The feed branch ends in a sink of the test's own, so what "feed" queued can be read back.
    mix = launch(std::string("appsrc name=feed is-live=true format=time block=false max-buffers=4 "
                             "leaky-type=downstream caps=") +
                 kCaps + " ! appsink name=out sync=false");
    src = child<GstAppSrc>(capture, "src");
    samples = child<GstAppSink>(capture, "samples");
    feed = child<GstAppSrc>(mix, "feed");
    out = child<GstAppSink>(mix, "out");
  }
  void TearDown() override {
    gst_element_set_state(capture.get(), GST_STATE_NULL);
    gst_element_set_state(mix.get(), GST_STATE_NULL);
  }

  // Hands `buffer` through the capture pipeline and runs the bridge on the sample it became.
  GstFlowReturn bridge(GstBuffer* buffer) {
    EXPECT_EQ(gst_app_src_push_buffer(src.get(), buffer), GST_FLOW_OK);
    return on_capture_sample(samples.get(), feed.get());
  }

  std::uint64_t queued() {
    guint64 level = 0;
    g_object_get(feed.get(), "current-level-buffers", &level, nullptr);
    return level;
  }

  GstRef<GstElement> capture;
  GstRef<GstElement> mix;
  GstRef<GstAppSrc> src;
  GstRef<GstAppSink> samples;
  GstRef<GstAppSrc> feed;
  GstRef<GstAppSink> out;
};

TEST_F(SampleBridge, FivePushesIntoAnUnreadFeedKeepTheFourNewest) {
  gst_element_set_state(capture.get(), GST_STATE_PLAYING);
  // A live branch that is only paused takes nothing from "feed".
  ASSERT_EQ(gst_element_set_state(mix.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  for (std::uint64_t i = 0; i < 5; ++i)
    EXPECT_EQ(bridge(audio_buffer(i)), GST_FLOW_OK) << i;
  EXPECT_EQ(queued(), 4u);

  gst_element_set_state(mix.get(), GST_STATE_PLAYING);
  std::vector<GstClockTime> pts;
  for (int i = 0; i < 4; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(out.get(), 10 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << i;
    pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  EXPECT_EQ(pts, (std::vector<GstClockTime>{1 * kTen, 2 * kTen, 3 * kTen, 4 * kTen}));
}

TEST_F(SampleBridge, ThePushedBufferSharesTheMemoryTimesAndFlagsOfTheCapturedOne) {
  gst_element_set_state(capture.get(), GST_STATE_PLAYING);
  gst_element_set_state(mix.get(), GST_STATE_PLAYING);
  // The feed marks its first buffer as a discontinuity itself; the captured one carries that flag already.
  const auto flags = GstBufferFlags(GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_RESYNC);
  GstBuffer* captured = audio_buffer(7, flags);
  GstMemory* memory = gst_buffer_peek_memory(captured, 0);
  gst_buffer_ref(captured);
  ASSERT_EQ(bridge(captured), GST_FLOW_OK);

  GstSample* sample = gst_app_sink_try_pull_sample(out.get(), 10 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  GstBuffer* pushed = gst_sample_get_buffer(sample);
  ASSERT_EQ(gst_buffer_n_memory(pushed), 1u);
  EXPECT_EQ(gst_buffer_peek_memory(pushed, 0), memory);
  EXPECT_EQ(GST_BUFFER_PTS(pushed), 7 * kTen);
  EXPECT_EQ(GST_BUFFER_DURATION(pushed), kTen);
  EXPECT_EQ(GST_BUFFER_OFFSET(pushed), 7u * 480);
  EXPECT_EQ(GST_BUFFER_FLAGS(pushed) & flags, static_cast<guint>(flags));
  EXPECT_EQ(GST_BUFFER_FLAGS(pushed) & GST_BUFFER_FLAG_DELTA_UNIT, 0u);
  gst_sample_unref(sample);
  gst_buffer_unref(captured);
}

TEST_F(SampleBridge, AFlushingFeedReturnsItsResult) {
  gst_element_set_state(capture.get(), GST_STATE_PLAYING);
  // A mix that stopped leaves its feed flushing.
  gst_element_set_state(mix.get(), GST_STATE_PLAYING);
  gst_element_set_state(mix.get(), GST_STATE_READY);
  EXPECT_EQ(bridge(audio_buffer(0)), GST_FLOW_FLUSHING);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SampleBridge, ASampleWithoutABufferIsSkipped) {
  // A sink taking buffer lists hands out samples that carry a list and no buffer.
  g_object_set(samples.get(), "buffer-list", TRUE, nullptr);
  gst_element_set_state(capture.get(), GST_STATE_PLAYING);
  ASSERT_EQ(gst_element_set_state(mix.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  GstBufferList* list = gst_buffer_list_new();
  gst_buffer_list_add(list, audio_buffer(0));
  ASSERT_EQ(gst_app_src_push_buffer_list(src.get(), list), GST_FLOW_OK);
  EXPECT_EQ(on_capture_sample(samples.get(), feed.get()), GST_FLOW_OK);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SampleBridge, NoSampleToPullIsTheEndOfTheStream) {
  struct Row {
    const char* name;
    bool started;
  };
  for (const Row& row : {Row{"sink not started", false}, Row{"sink at end of stream", true}}) {
    SetUp();
    ASSERT_EQ(gst_element_set_state(mix.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    if (row.started) {
      gst_element_set_state(capture.get(), GST_STATE_PLAYING);
      ASSERT_EQ(gst_app_src_end_of_stream(src.get()), GST_FLOW_OK);
      GstRef<GstBus> bus = GstRef<GstBus>::adopt(gst_element_get_bus(capture.get()));
      GstMessage* eos = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND, GST_MESSAGE_EOS);
      ASSERT_NE(eos, nullptr) << row.name;
      gst_message_unref(eos);
    }
    EXPECT_EQ(on_capture_sample(samples.get(), feed.get()), GST_FLOW_EOS) << row.name;
    EXPECT_EQ(queued(), 0u) << row.name;
    TearDown();
  }
}

TEST_F(SampleBridge, TheInstalledBridgeFeedsTheMix) {
  install_sample_bridge(samples.get(), feed.get());
  gst_element_set_state(mix.get(), GST_STATE_PLAYING);
  gst_element_set_state(capture.get(), GST_STATE_PLAYING);
  for (std::uint64_t i = 0; i < 3; ++i)
    ASSERT_EQ(gst_app_src_push_buffer(src.get(), audio_buffer(i)), GST_FLOW_OK);
  for (std::uint64_t i = 0; i < 3; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(out.get(), 10 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << i;
    EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(sample)), i * kTen);
    gst_sample_unref(sample);
  }
}

// The feed outlives its branch for the callback, and no longer than the callback.
TEST(SampleBridgeInstall, TheCallbackHoldsItsFeedUntilTheSinkDropsIt) {
  gst_init(nullptr, nullptr);
  auto feed = GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsrc", "feed"))));
  const auto refs = [&] { return GST_OBJECT_REFCOUNT_VALUE(feed.get()); };
  const auto alone = refs();
  {
    auto samples =
        GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", "samples"))));
    install_sample_bridge(GST_APP_SINK(samples.get()), GST_APP_SRC(feed.get()));
    EXPECT_EQ(refs(), alone + 1);
    // Callbacks given again replace the bridge and let go of its feed.
    GstAppSinkCallbacks none{};
    gst_app_sink_set_callbacks(GST_APP_SINK(samples.get()), &none, nullptr, nullptr);
    EXPECT_EQ(refs(), alone);
    install_sample_bridge(GST_APP_SINK(samples.get()), GST_APP_SRC(feed.get()));
    EXPECT_EQ(refs(), alone + 1);
  }
  // The sink is gone, and with it the callback.
  EXPECT_EQ(refs(), alone);
}

}  // namespace
}  // namespace zorvane::audio_mixer::runtime
