#include "app/media/local_preview.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// One sample of 4 × 2 pictures in some format through appsrc: what the callback stores, or the error it stops on.
struct SampleRow {
  const char* name;
  const char* format;
  std::size_t size;
  std::optional<std::vector<std::uint8_t>> stored;
  friend void PrintTo(const SampleRow& row, std::ostream* os) { *os << row.name; }
};

// Bytes 0, 1, 2, … of a sample, so that a stored picture shows which bytes of which row it took.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// The first 16 bytes of each 32-byte row.
std::vector<std::uint8_t> packed_rows_of_argb64() {
  std::vector<std::uint8_t> out;
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t i = 0; i < 16; ++i)
      out.push_back(static_cast<std::uint8_t>(row * 32 + i));
  }
  return out;
}

class PreviewSample : public ::testing::TestWithParam<SampleRow> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(PreviewSample, StoresFourBytesPerPixelTightlyOrStopsWithError) {
  const auto& row = GetParam();
  const std::string text = std::string("appsrc name=in format=time caps=video/x-raw,format=") + row.format +
                           ",width=4,height=2,framerate=30/1 ! appsink name=preview sync=false";
  auto pipeline = media::GstRef<GstElement>::adopt(gst_parse_launch(text.c_str(), nullptr));
  ASSERT_TRUE(pipeline);
  auto in = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
  auto sink = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "preview"));
  auto preview = attach_preview_sink(GST_APP_SINK(sink.get()));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  const auto bytes = counting(row.size);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, row.size, nullptr);
  gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  gst_app_src_push_buffer(GST_APP_SRC(in.get()), buffer);
  gst_app_src_end_of_stream(GST_APP_SRC(in.get()));
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
  auto message = media::MiniRef<GstMessage>::adopt(gst_bus_timed_pop_filtered(
      bus.get(), 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
  ASSERT_TRUE(message);
  if (row.stored) {
    EXPECT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
    EXPECT_EQ(preview.frame_counter->load(), 1u);
    auto frame = preview.slot->latest();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 4u);
    EXPECT_EQ(frame->height, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->pixels.bytes().begin(), frame->pixels.bytes().end()), *row.stored);
  } else {
    EXPECT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_ERROR) << "the stream stops with an error";
    EXPECT_EQ(preview.frame_counter->load(), 0u);
    EXPECT_FALSE(preview.slot->has_frame());
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PreviewSample,
    ::testing::Values(SampleRow{"rgba", "RGBA", 32, counting(32)},
                      // Eight bytes a pixel: each row is read at its stride and stored as its first 16 bytes.
                      SampleRow{"argb64_rows_of_eight_bytes_a_pixel", "ARGB64", 64, packed_rows_of_argb64()},
                      SampleRow{"i420_rows_too_short", "I420", 12, std::nullopt},
                      SampleRow{"short_rgba_buffer", "RGBA", 31, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::local_preview
