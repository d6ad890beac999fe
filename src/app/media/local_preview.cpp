#include "app/media/local_preview.hpp"

#include <fmt/format.h>
#include <gst/video/video.h>

#include <cstring>

#include "app/media/pipeline.hpp"

namespace zorvane::local_preview {

namespace {

void release(gpointer data) {
  delete static_cast<PreviewSink*>(data);
}

void stop(GstElement* pipeline) {
  if (pipeline != nullptr) gst_element_set_state(pipeline, GST_STATE_NULL);
}

}  // namespace

LocalPreview& LocalPreview::operator=(LocalPreview&& other) noexcept {
  if (this != &other) {
    stop(pipeline.get());
    camera = std::move(other.camera);
    mode = other.mode;
    pipeline = std::move(other.pipeline);
    slot = std::move(other.slot);
    frame_counter = std::move(other.frame_counter);
  }
  return *this;
}

LocalPreview::~LocalPreview() {
  stop(pipeline.get());
}

std::string preview_pipeline_text(const settings::CameraMode& mode) {
  return fmt::format(
      "{} name=camera_source ! {},width={},height={},framerate={}/1{} ! videoscale ! videoconvert ! "
      "video/x-raw,format=RGBA,width=320,height=180,pixel-aspect-ratio=1/1 ! appsink name=preview sync=false "
      "max-buffers=1 drop=true",
      "v4l2src", mode.jpeg ? "image/jpeg" : "video/x-raw", mode.width, mode.height, mode.fps,
      mode.jpeg ? " ! jpegdec" : "");
}

std::optional<std::string> bus_error_text(GstMessage* message) {
  auto held = media::MiniRef<GstMessage>::adopt(message);
  if (!held || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return std::nullopt;
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::expected<LocalPreview, std::string> start(const std::string& device, const settings::CameraMode& mode) {
  const auto text = preview_pipeline_text(mode);
  auto parsed = media::parse_pipeline(text);
  if (!parsed) {
    if (media::not_a_pipeline(parsed.error())) return std::unexpected(std::string("a descrição não gerou um pipeline"));
    return std::unexpected(std::string(media::invalid_text(parsed.error())));
  }
  if (auto source = media::by_name(parsed->get(), "camera_source"))
    g_object_set(source->get(), "device", device.c_str(), nullptr);
  auto sink = media::appsink(parsed->get(), "preview");
  if (!sink) return std::unexpected(std::string("appsink da prévia não encontrado"));
  auto attached = attach_preview_sink(sink->get());

  if (gst_element_set_state(parsed->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string failure = "a câmera não abriu";
    if (auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(parsed->get()))) {
      while (GstMessage* message = gst_bus_pop(bus.get())) {
        if (auto found = bus_error_text(message)) {
          failure = std::move(*found);
          break;
        }
      }
    }
    return std::unexpected(std::move(failure));
  }
  LocalPreview preview;
  preview.camera = device;
  preview.mode = mode;
  preview.pipeline = parsed->release();
  preview.slot = std::move(attached.slot);
  preview.frame_counter = std::move(attached.frame_counter);
  return preview;
}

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
