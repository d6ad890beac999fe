#include "app/media/local_preview.hpp"

#include <gst/video/video.h>

#include <cstring>

namespace zorvane::local_preview {

namespace {

void release(gpointer data) {
  delete static_cast<PreviewSink*>(data);
}

}  // namespace

PreviewSink attach_preview_sink(GstAppSink* sink) {
  PreviewSink preview{std::make_shared<decode::FrameSlot>(), std::make_shared<std::atomic<std::uint64_t>>(0)};
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_preview_sample;
  gst_app_sink_set_callbacks(sink, &callbacks, new PreviewSink(preview), release);
  return preview;
}

GstFlowReturn on_preview_sample(GstAppSink* sink, gpointer data) {
  auto& preview = *static_cast<PreviewSink*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  GstVideoInfo info;
  if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  auto width = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  auto height = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
  std::int64_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  std::size_t row = std::size_t{width} * 4;
  bool fits = GST_VIDEO_INFO_N_PLANES(&info) >= 1 && stride >= 0 && height >= 1 &&
              row <= static_cast<std::size_t>(stride) &&
              std::size_t{height - 1} * static_cast<std::size_t>(stride) + row <= map.size;
  if (!fits) {
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  std::size_t size = row * height;
  std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
  for (std::uint32_t r = 0; r < height; ++r)
    std::memcpy(pixels.get() + r * row, map.data + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride), row);
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);

  std::shared_ptr<const std::uint8_t> rows(pixels, pixels.get());
  preview.slot->put(decode::DecodedFrame{std::nullopt, decode::PixelBuffer(std::move(rows), size), width, height,
                                         decode::FrameFormat::Rgba8});
  preview.frame_counter->fetch_add(1);
  return GST_FLOW_OK;
}

}  // namespace zorvane::local_preview
