#include "app/media/local_preview.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zorvane::local_preview {
namespace {

using namespace std::chrono_literals;

// RGBA pictures of 4 × 2 pushed by hand into a preview sink.
class PreviewSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override {
    pipeline_ = gst_parse_launch(
        "appsrc name=in format=time caps=video/x-raw,format=RGBA,width=4,height=2,framerate=30/1 ! "
        "appsink name=preview sync=false",
        nullptr);
    ASSERT_NE(pipeline_, nullptr);
    in_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "preview");
    preview_ = attach_preview_sink(GST_APP_SINK(sink));
    gst_object_unref(sink);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  void TearDown() override {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(in_);
    gst_object_unref(pipeline_);
  }
  void push(std::size_t size, std::uint8_t fill) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(buffer, 0, fill, size);
    gst_app_src_push_buffer(GST_APP_SRC(in_), buffer);
  }
  bool wait_for(std::uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (preview_.frame_counter->load() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return preview_.frame_counter->load() >= count;
  }
  GstElement* pipeline_ = nullptr;
  GstElement* in_ = nullptr;
  PreviewSink preview_;
};

TEST_F(PreviewSinkTest, KeepsTheNewestPictureTightlyPacked) {
  push(4 * 2 * 4, 0x11);
  push(4 * 2 * 4, 0x22);
  ASSERT_TRUE(wait_for(2));
  auto frame = preview_.slot->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  EXPECT_EQ(frame->format, decode::FrameFormat::Rgba8);
  EXPECT_FALSE(frame->pts.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(frame->pixels.bytes().begin(), frame->pixels.bytes().end()),
            std::vector<std::uint8_t>(32, 0x22));
}

TEST_F(PreviewSinkTest, ShortBufferStoresNothing) {
  push(4 * 2 * 4 - 1, 0x33);
  GstBus* bus = gst_element_get_bus(pipeline_);
  GstMessage* error = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
  EXPECT_NE(error, nullptr) << "the stream stops with an error";
  if (error != nullptr) gst_message_unref(error);
  gst_object_unref(bus);
  EXPECT_EQ(preview_.frame_counter->load(), 0u);
  EXPECT_FALSE(preview_.slot->has_frame());
}

}  // namespace
}  // namespace zorvane::local_preview
