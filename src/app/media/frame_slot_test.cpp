#include "app/media/frame_slot.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/frame_sink.hpp"
#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

class FrameSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  runtime::ManualClock clock;

  FrameSink sink() {
    FrameSink s;
    s.clock = &clock;
    s.repaint = [this] { ++repaints; };
    return s;
  }
  int repaints = 0;
};

// A sample of `height` rows of `stride` bytes, row i filled with the byte i, described with a video meta when
// the stride is not the packed one.
GstSample* make_sample(const char* format, int width, int height, int stride, std::optional<std::uint64_t> pts) {
  std::size_t size = static_cast<std::size_t>(stride) * height;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int i = 0; i < height; ++i)
    std::memset(map.data + static_cast<std::size_t>(i) * stride, i & 0xff, stride);
  gst_buffer_unmap(buffer, &map);
  GstVideoInfo info;
  GstVideoFormat f = gst_video_format_from_string(format);
  gst_video_info_set_format(&info, f, width, height);
  if (stride != GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, f, width, height, 1, offset, strides);
  }
  if (pts) GST_BUFFER_PTS(buffer) = *pts;
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

bool rows_are_packed(const DecodedFrame& f) {
  std::size_t row = f.width * bytes_per_pixel(f.format);
  for (std::uint32_t i = 0; i < f.height; ++i) {
    const std::uint8_t* r = f.pixels.data() + i * row;
    for (std::size_t j = 0; j < row; ++j) {
      if (r[j] != (i & 0xff)) return false;
    }
  }
  return true;
}

struct StrideCase {
  const char* name;
  const char* format;
  int width;
  int height;
  int stride;
  FrameFormat expect_format;
  std::size_t expect_bytes;
  bool shares_the_buffer;
};

class Strides : public FrameSinkTest, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(Strides, PicturesArePackedRows) {
  const auto& c = GetParam();
  auto s = sink();
  GstSample* sample = make_sample(c.format, c.width, c.height, c.stride, 1000);
  const std::uint8_t* source_bytes = nullptr;
  {
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    source_bytes = map.data;
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
  }
  ASSERT_EQ(publish_sample(sample, s), GST_FLOW_OK);
  gst_sample_unref(sample);
  auto frame = s.slot->latest();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, static_cast<std::uint32_t>(c.width));
  EXPECT_EQ(frame->height, static_cast<std::uint32_t>(c.height));
  EXPECT_EQ(frame->format, c.expect_format);
  EXPECT_EQ(frame->pixels.size(), c.expect_bytes);
  EXPECT_EQ(frame->pts, 1000u);
  EXPECT_TRUE(rows_are_packed(*frame));
  EXPECT_EQ(frame->pixels.data() == source_bytes, c.shares_the_buffer);
  EXPECT_EQ(s.frames_decoded->load(), 1u);
  EXPECT_EQ(s.last_frame_at->get(), clock.now());
  EXPECT_EQ(repaints, 1);
}

INSTANTIATE_TEST_SUITE_P(
    FrameSlot, Strides,
    ::testing::Values(StrideCase{"packed_720p_in_one_piece", "RGBA", 1280, 720, 5120, FrameFormat::Rgba8, 3686400,
                                 true},
                      StrideCase{"padded_720p_row_by_row", "RGBA", 1280, 720, 5376, FrameFormat::Rgba8, 3686400, false},
                      StrideCase{"rgba64_rows_of_8_bytes", "RGBA64_LE", 64, 16, 512, FrameFormat::Rgba16, 8192, true},
                      StrideCase{"odd_width", "RGBA", 3, 2, 12, FrameFormat::Rgba8, 24, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSinkTest, ThePictureOutlivesTheSlotAndTheSample) {
  auto s = sink();
  GstSample* sample = make_sample("RGBA", 16, 8, 64, 5);
  ASSERT_EQ(publish_sample(sample, s), GST_FLOW_OK);
  gst_sample_unref(sample);
  auto kept = s.slot->latest();
  GstSample* next = make_sample("RGBA", 16, 8, 64, 6);
  ASSERT_EQ(publish_sample(next, s), GST_FLOW_OK);
  gst_sample_unref(next);
  EXPECT_EQ(kept->pixels.use_count(), 1);
  EXPECT_TRUE(rows_are_packed(*kept));
  EXPECT_EQ(s.slot->latest()->pts, 6u);
  EXPECT_EQ(s.frames_decoded->load(), 2u);
}

TEST_F(FrameSinkTest, BufferWithoutPtsIsPublishedUnstamped) {
  auto s = sink();
  s.trace = std::make_shared<latency_trace::ViewerLatencyTrace>(1, true, nullptr);
  GstSample* sample = make_sample("RGBA", 4, 4, 16, std::nullopt);
  ASSERT_EQ(publish_sample(sample, s), GST_FLOW_OK);
  gst_sample_unref(sample);
  EXPECT_EQ(s.slot->latest()->pts, std::nullopt);
}

TEST_F(FrameSinkTest, UnreadablePictureLeavesEverythingAsItWas) {
  auto s = sink();
  // Caps that promise more rows than the buffer holds.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 100, nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA,width=64,height=64,framerate=30/1");
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  EXPECT_EQ(publish_sample(sample, s), GST_FLOW_ERROR);
  gst_sample_unref(sample);
  GstSample* no_caps = gst_sample_new(buffer, nullptr, nullptr, nullptr);
  EXPECT_EQ(publish_sample(no_caps, s), GST_FLOW_ERROR);
  gst_sample_unref(no_caps);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  EXPECT_FALSE(s.slot->has_frame());
  EXPECT_EQ(s.frames_decoded->load(), 0u);
  EXPECT_EQ(s.last_frame_at->get(), std::nullopt);
  EXPECT_EQ(repaints, 0);
}

TEST_F(FrameSinkTest, BufferFromABoundedPoolIsCopied) {
  // Holding a bounded pool's buffer in the slot could starve the element that owns the pool.
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, 8, 8);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstBufferPool* pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, GST_VIDEO_INFO_SIZE(&info), 2, 2);
  ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
  ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
  GstBuffer* buffer = nullptr;
  ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr), GST_FLOW_OK);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  const std::uint8_t* bytes = map.data;
  gst_buffer_unmap(buffer, &map);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  auto s = sink();
  ASSERT_EQ(publish_sample(sample, s), GST_FLOW_OK);
  EXPECT_NE(s.slot->latest()->pixels.data(), bytes);
  gst_sample_unref(sample);
  gst_buffer_unref(buffer);
  gst_buffer_pool_set_active(pool, FALSE);
  gst_object_unref(pool);
  gst_caps_unref(caps);
}

TEST_F(FrameSinkTest, FirstPictureIsLoggedOncePerPipeline) {
  LogCapture log(runtime::logger("zorvane_app::decode"), {.level = spdlog::level::trace});
  for (int pipeline = 0; pipeline < 2; ++pipeline) {
    auto s = sink();
    for (int i = 0; i < 3; ++i) {
      GstSample* sample = make_sample("RGBA", 8, 4, 32, i);
      publish_sample(sample, s);
      gst_sample_unref(sample);
    }
  }
  EXPECT_EQ(log.count("primeiro quadro decodificado width=8 height=4 format=Rgba8 on_gpu=false"), 2u);
}

TEST(CopyBuffers, AreUsedAgainOnlyWhenNobodyHoldsThem) {
  CopyBuffers copies;
  auto a = copies.take(100);
  const std::uint8_t* first = a.get();
  auto held = a;  // the UI still draws from it
  a.reset();
  auto b = copies.take(100);
  const std::uint8_t* second = b.get();
  EXPECT_NE(second, first);
  held.reset();
  b.reset();
  auto c = copies.take(100);
  EXPECT_EQ(c.get(), first);
  auto d = copies.take(100);
  EXPECT_EQ(d.get(), second);
  auto e = copies.take(64);
  EXPECT_NE(e.get(), first);
  EXPECT_NE(e.get(), second);
}

TEST(MeanBrightness, WholePixelsOnly) {
  EXPECT_FLOAT_EQ(mean_brightness(std::vector<std::uint8_t>{255, 0, 0, 255}), 85.0f);
  EXPECT_FLOAT_EQ(mean_brightness(std::vector<std::uint8_t>{30, 60, 90, 0, 255, 255, 255}), 60.0f);
  EXPECT_FLOAT_EQ(mean_brightness(std::vector<std::uint8_t>{255, 255, 255}), 0.0f);
  EXPECT_FLOAT_EQ(mean_brightness(std::vector<std::uint8_t>(4 * 1000, 255)), 255.0f);
}

}  // namespace
}  // namespace zorvane::decode
