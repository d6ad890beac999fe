#include "app/media/frame_slot.hpp"

#include <gst/video/video.h>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/frame_sink.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::decode {
namespace {

constexpr std::string_view kTarget = "zorvane_app::decode";

// A buffer may be handed on without a copy when it lives in plain memory and its pool (if any) has no upper
// bound: holding it then can never starve the decoder or the converter of buffers.
bool zero_copy_allowed(GstBuffer* buffer) {
  for (guint i = 0, n = gst_buffer_n_memory(buffer); i < n; ++i) {
    if (!gst_memory_is_type(gst_buffer_peek_memory(buffer, i), GST_ALLOCATOR_SYSMEM)) return false;
  }
  GstBufferPool* pool = buffer->pool;
  if (pool == nullptr) return true;
  GstStructure* config = gst_buffer_pool_get_config(pool);
  guint size = 0, min = 0, max = 0;
  GstCaps* caps = nullptr;
  bool unbounded = gst_buffer_pool_config_get_params(config, &caps, &size, &min, &max) && max == 0;
  gst_structure_free(config);
  return unbounded;
}

// A frame mapped for reading for as long as this lives.
struct MappedFrame {
  GstVideoFrame frame{};
  bool mapped = false;
  ~MappedFrame() {
    if (mapped) gst_video_frame_unmap(&frame);
  }
};

}  // namespace

std::string_view frame_format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::Rgba8:
      return "Rgba8";
    case FrameFormat::Rgba16:
      return "Rgba16";
  }
  return "Rgba8";
}

std::size_t bytes_per_pixel(FrameFormat format) {
  return format == FrameFormat::Rgba16 ? 8 : 4;
}

std::shared_ptr<std::uint8_t[]> CopyBuffers::take(std::size_t size) {
  for (auto& [buffer, length] : buffers_) {
    if (length == size && buffer.use_count() == 1) {
      // The last other holder let go with a release; see its reads before writing over them.
      std::atomic_thread_fence(std::memory_order_acquire);
      return buffer;
    }
  }
  std::shared_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[size]);
  if (!fresh) return fresh;
  if (buffers_.size() < kKept) {
    buffers_.emplace_back(fresh, size);
  } else {
    // Sizes changed or every kept buffer is still held: replace one that is free, else hand out an unkept one.
    for (auto& entry : buffers_) {
      if (entry.first.use_count() == 1) {
        entry = {fresh, size};
        break;
      }
    }
  }
  return fresh;
}

GstFlowReturn on_new_sample(GstAppSink* appsink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstFlowReturn result = publish_sample(sample, *static_cast<FrameSink*>(data));
  gst_sample_unref(sample);
  return result;
}

GstFlowReturn publish_sample(GstSample* sample, FrameSink& sink) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (buffer == nullptr || caps == nullptr) return GST_FLOW_ERROR;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return GST_FLOW_ERROR;
  FrameFormat format =
      GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA64_LE ? FrameFormat::Rgba16 : FrameFormat::Rgba8;
  auto width = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  auto height = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
  if (width == 0 || height == 0) return GST_FLOW_ERROR;
  std::size_t row = static_cast<std::size_t>(width) * bytes_per_pixel(format);

  auto mapped = std::make_unique<MappedFrame>();
  mapped->mapped = gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ);
  if (!mapped->mapped) return GST_FLOW_ERROR;
  GstVideoFrame& frame = mapped->frame;
  if (GST_VIDEO_FRAME_N_PLANES(&frame) == 0) return GST_FLOW_ERROR;
  int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const auto* plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const auto* map_start = static_cast<const std::uint8_t*>(frame.map[0].data);
  std::size_t available =
      plane >= map_start && plane <= map_start + frame.map[0].size ? frame.map[0].size - (plane - map_start) : 0;
  if (stride < 0 || static_cast<std::size_t>(stride) < row ||
      available < row + static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(stride)) {
    return GST_FLOW_ERROR;
  }

  std::size_t size = row * height;
  PixelBuffer pixels;
  if (static_cast<std::size_t>(stride) == row && zero_copy_allowed(buffer)) {
    std::shared_ptr<MappedFrame> holder(std::move(mapped));
    pixels = PixelBuffer(std::shared_ptr<const std::uint8_t>(holder, plane), size);
  } else {
    std::shared_ptr<std::uint8_t[]> copy = sink.copies->take(size);
    if (!copy) return GST_FLOW_ERROR;
    if (static_cast<std::size_t>(stride) == row) {
      std::memcpy(copy.get(), plane, size);
    } else {
      for (std::uint32_t i = 0; i < height; ++i) {
        std::memcpy(copy.get() + i * row, plane + static_cast<std::size_t>(i) * stride, row);
      }
    }
    mapped.reset();
    pixels = PixelBuffer(std::shared_ptr<const std::uint8_t>(copy, copy.get()), size);
  }

  if (sink.frames_decoded->load() == 0) log_first_frame(width, height, format, false);
  std::optional<std::uint64_t> pts;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) pts = GST_BUFFER_PTS(buffer);
  sink.slot->put(
      DecodedFrame{.pts = pts, .pixels = std::move(pixels), .width = width, .height = height, .format = format});
  runtime::MonoTime now = sink.clock->now();
  sink.last_frame_at->set(now);
  sink.frames_decoded->fetch_add(1);
  if (pts && sink.trace) latency_trace::viewer_mark_frame_out(*sink.trace, *pts, now, false);
  if (sink.repaint) sink.repaint();
  return GST_FLOW_OK;
}

void install_frame_sink(GstAppSink* appsink, const FrameSink& sink) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(appsink, &callbacks, new FrameSink(sink),
                             [](gpointer data) { delete static_cast<FrameSink*>(data); });
}

void log_first_frame(std::uint32_t width, std::uint32_t height, FrameFormat format, bool on_gpu) {
  runtime::log_event(kTarget, spdlog::level::info, "primeiro quadro decodificado", runtime::kv("width", width),
                     runtime::kv("height", height), runtime::kv("format", frame_format_name(format)),
                     runtime::kv("on_gpu", on_gpu));
}

float mean_brightness(std::span<const std::uint8_t> rgba) {
  std::size_t pixels = rgba.size() / 4;
  if (pixels == 0) return 0.0f;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < pixels; ++i)
    sum += rgba[i * 4] + rgba[i * 4 + 1] + rgba[i * 4 + 2];
  return static_cast<float>(static_cast<double>(sum) / (3.0 * static_cast<double>(pixels)));
}

}  // namespace zorvane::decode
