#include "app/media/capture_pipeline.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "app/media/capture_age.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/x11_errors.hpp"
#include "app/runtime/logging.hpp"
#include "base/overloaded.hpp"

namespace zorvane::capture {

namespace {

constexpr std::string_view kTarget = "zorvane_app::session";

constexpr std::string_view kPreviewBranch =
    "queue max-size-buffers=1 leaky=downstream ! videoconvert ! videoscale ! "
    "video/x-raw,format=RGBA,width=320,height=180,pixel-aspect-ratio=1/1 ! "
    "appsink name=preview sync=false max-buffers=1 drop=true";

std::uint32_t even_at_least_2(std::uint64_t v) {
  std::uint64_t e = v & ~std::uint64_t{1};
  return e < 4 ? 2 : static_cast<std::uint32_t>(e);
}

// "video/x-raw,width=1280,height=720,framerate=30/1" with " ! jpegdec" for a Motion-JPEG mode.
std::string camera_caps(const settings::CameraMode& mode) {
  return fmt::format("{},width={},height={},framerate={}/1{}", mode.jpeg ? "image/jpeg" : "video/x-raw", mode.width,
                     mode.height, mode.fps, mode.jpeg ? " ! jpegdec" : "");
}

// The first element of the description. A camera's device is not in it: the builder sets it after parsing.
std::string source_fragment(const CaptureSource& source) {
  return std::visit(
      overloaded{
          [](const source::Monitor& m) {
            std::int64_t x = m.x;
            std::int64_t y = m.y;
            return fmt::format(
                "ximagesrc name=capture_source use-damage=false show-pointer=true startx={} starty={} endx={} endy={}",
                x, y, x + m.width - 1, y + m.height - 1);
          },
          [](const source::Window& w) {
            return fmt::format("ximagesrc name=capture_source xid={} use-damage=false show-pointer=true", w.id);
          },
          [](const source::Camera& c) { return fmt::format("v4l2src name=camera_source ! {}", camera_caps(c.mode)); },
          [](const source::Portal&) {
            return std::string("pipewiresrc name=src do-timestamp=true always-copy=true ! video/x-raw");
          },
      },
      source);
}

std::uint32_t capture_fps(const CaptureSource& source, const settings::Preset& preset) {
  std::uint32_t fps = preset.fps;
  if (const auto* camera = std::get_if<source::Camera>(&source)) fps = camera->mode.fps;
  return fps == 0 ? 1 : fps;
}

std::string scaling_caps(const CaptureSource& source, const settings::Preset& preset, std::optional<Size> size) {
  if (const auto* camera = std::get_if<source::Camera>(&source)) {
    return fmt::format(",width={},height={},pixel-aspect-ratio=1/1",
                       even_at_least_2(std::max<std::uint32_t>(camera->mode.width, 2)),
                       even_at_least_2(std::max<std::uint32_t>(camera->mode.height, 2)));
  }
  if (size) {
    std::uint64_t w = std::max<std::uint32_t>(size->first, 2);
    std::uint64_t h = std::max<std::uint32_t>(size->second, 2);
    if (preset.height && *preset.height < h) {
      w = std::uint64_t{*preset.height} * w / h;
      h = *preset.height;
    }
    return fmt::format(",width={},height={},pixel-aspect-ratio=1/1", even_at_least_2(w), even_at_least_2(h));
  }
  if (preset.height) return fmt::format(",height={},pixel-aspect-ratio=1/1", *preset.height);
  return {};
}

std::string audio_text(const settings::Preset& preset, std::uint8_t audio_pt) {
  if (!preset.audio) return {};
  std::uint32_t bitrate = std::clamp<std::uint32_t>(preset.audio_kbps, 32, 510) * 1000;
  return fmt::format(
      " pulsesrc device=@DEFAULT_MONITOR@ provide-clock=false ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=2 ! volume name=capture_volume ! level name=lvl interval={} "
      "post-messages=true ! opusenc bitrate={} frame-size=20 audio-type=generic ! rtpopuspay name=apay pt={} "
      "mtu=1200 ! appsink name=rtpaudio sync=false max-buffers=256 drop=true",
      100000000, bitrate, audio_pt);
}

std::string light_branch(const settings::Preset& preset, std::uint32_t main_fps, std::uint8_t video_pt,
                         const std::optional<LightLayer>& light) {
  if (!light) return {};
  settings::Preset lp = preset;
  lp.fps = light->fps;
  lp.kbps = light->kbps;
  lp.codec = light->codec;
  std::string rate = light->fps < main_fps
                         ? fmt::format(" ! videorate drop-only=true ! video/x-raw,framerate={}/1", light->fps)
                         : std::string();
  std::string caps =
      light->size ? fmt::format(",width={},height={},pixel-aspect-ratio=1/1", light->size->first, light->size->second)
                  : std::string(",height=720,pixel-aspect-ratio=1/1");
  std::string encoder = encoder_chain(lp, light->candidate, light->kbps, 2 * light->fps, caps, "light");
  return fmt::format(
      " t. ! queue max-size-buffers=2 leaky=downstream{} ! {} ! {} ! appsink name=rtp_{} sync=false max-buffers=64 "
      "drop=true",
      rate, encoder, rtp_payloader(lp, "light", video_pt), "light");
}

std::optional<Size> scaling_size(const CaptureSource& source) {
  return std::visit(overloaded{
                        [](const source::Monitor&) -> std::optional<Size> { return std::nullopt; },
                        [](const source::Window& w) -> std::optional<Size> { return window_size(w.id); },
                        [](const source::Camera& c) -> std::optional<Size> {
                          return Size{c.mode.width, c.mode.height};
                        },
                        [](const source::Portal&) -> std::optional<Size> { return std::nullopt; },
                    },
                    source);
}

std::optional<Size> overlay_picture(const CaptureSource& source) {
  return std::visit(overloaded{
                        [](const source::Monitor& m) -> std::optional<Size> {
                          return Size{m.width, m.height};
                        },
                        [](const source::Window& w) -> std::optional<Size> { return window_size(w.id); },
                        [](const source::Camera& c) -> std::optional<Size> {
                          return Size{c.mode.width, c.mode.height};
                        },
                        [](const source::Portal&) -> std::optional<Size> { return std::nullopt; },
                    },
                    source);
}

using media::GstRef;

// What the pad probes of one pipeline hold.
struct ProbeContext {
  std::shared_ptr<latency_trace::HostLatencyTrace> trace;
  std::shared_ptr<KeyframeMark> keyframe;  // payloader probes only
  runtime::MonoTime started;
  bool first_layer = false;
};

void release_probe(gpointer data) {
  delete static_cast<ProbeContext*>(data);
}

GstPadProbeReturn on_capture_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& ctx = *static_cast<ProbeContext*>(data);
  latency_trace::host_mark_compositor(*ctx.trace, std::chrono::steady_clock::now());
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_composed_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& ctx = *static_cast<ProbeContext*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer))
    latency_trace::host_attach_compositor(*ctx.trace, GST_BUFFER_PTS(buffer), std::chrono::steady_clock::now());
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_payloader_input(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& ctx = *static_cast<ProbeContext*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  auto now = std::chrono::steady_clock::now();
  bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (keyframe) {
    ctx.keyframe->seen.store(true);
    ctx.keyframe->last_ms.store(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - ctx.started).count()));
  }
  if (!ctx.first_layer || !ctx.trace->enabled() || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  if (auto age = encoded_capture_age(pad, buffer)) {
    latency_trace::host_mark_encoded(*ctx.trace, GST_BUFFER_PTS(buffer), *age, gst_buffer_get_size(buffer), keyframe,
                                     now, std::chrono::system_clock::now());
  }
  return GST_PAD_PROBE_OK;
}

void probe_pad(GstElement* pipeline, const char* element, const char* pad_name, GstPadProbeCallback callback,
               ProbeContext context) {
  auto e = media::by_name(pipeline, element);
  if (!e) return;
  if (auto pad = media::static_pad(e->get(), pad_name))
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback, new ProbeContext(std::move(context)),
                      release_probe);
}

// ximagesrc keeps sending its last picture once its window is gone; the X error handler saw the window fail, so the
// capture ends with an error of its own and takes the error path of any other capture.
GstPadProbeReturn on_window_buffer(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  if (!x11_window_failed(id)) return GST_PAD_PROBE_OK;
  if (auto source = GstRef<GstElement>::adopt(gst_pad_get_parent_element(pad))) {
    GST_ELEMENT_ERROR(source.get(), RESOURCE, NOT_FOUND, ("a janela capturada foi fechada"),
                      ("window 0x%" G_GINT64_MODIFIER "x", static_cast<guint64>(id)));
  }
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

std::optional<std::chrono::nanoseconds> encoded_capture_age(GstPad* pad, GstBuffer* buffer) {
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
  auto parent = GstRef<GstElement>::adopt(gst_pad_get_parent_element(pad));
  if (!parent) return std::nullopt;
  auto clock = GstRef<GstClock>::adopt(gst_element_get_clock(parent.get()));
  GstClockTime base = gst_element_get_base_time(parent.get());
  if (!clock || !GST_CLOCK_TIME_IS_VALID(base)) return std::nullopt;
  GstClockTime clock_now = gst_clock_get_time(clock.get());
  std::uint64_t running = clock_now > base ? clock_now - base : 0;
  // A video encoder moves its output so that its first frame's time becomes a thousand hours, and its segment by
  // the same amount: the segment gives the frame's running time back. Taking the thousand hours off alone would add
  // the first frame's capture time (the pipeline's start-up, tens of milliseconds) to every age.
  std::uint64_t pts = GST_BUFFER_PTS(buffer);
  std::uint64_t media = latency_trace::normalize_pts(pts);
  if (auto event = media::MiniRef<GstEvent>::adopt(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0))) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event.get(), &segment);
    if (segment != nullptr && segment->format == GST_FORMAT_TIME) {
      GstClockTime at = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
      if (GST_CLOCK_TIME_IS_VALID(at)) media = at;
    }
  }
  return std::chrono::nanoseconds(running > media ? running - media : 0);
}

CapturePipeline& CapturePipeline::operator=(CapturePipeline&& other) noexcept {
  if (this == &other) return *this;
  pipeline = std::move(other.pipeline);
  handed_descriptors = std::move(other.handed_descriptors);
  packets = std::move(other.packets);
  dropped = std::move(other.dropped);
  keyframes = std::move(other.keyframes);
  color = other.color;
  started = other.started;
  latency = std::move(other.latency);
  epoch = other.epoch;
  preview = std::move(other.preview);
  audio_available = other.audio_available;
  return *this;
}

protocol::ColorSpec capture_color() {
  protocol::ColorSpec c;
  c.depth = protocol::BitDepth::Eight;
  c.primaries = protocol::ColorPrimaries::Bt709;
  c.transfer = protocol::TransferFunction::Bt709;
  c.matrix = protocol::MatrixCoefficients::Bt709;
  c.range = protocol::ColorRange::Limited;
  c.chroma = protocol::ChromaSubsampling::C420;
  return c;
}

settings::Preset capture_preset(const settings::Preset& preset, bool use_mixer) {
  settings::Preset p = preset;
  p.audio = preset.audio && audio_send_available() && !use_mixer;
  return p;
}

OverlayPlacement overlay_placement(const settings::CameraOverlay& overlay, Size picture) {
  auto [W, H] = picture;
  float f = overlay.size == settings::OverlaySize::Small    ? 0.15F
            : overlay.size == settings::OverlaySize::Medium ? 0.22F
                                                            : 0.30F;
  std::uint32_t w = even_at_least_2(static_cast<std::uint64_t>(std::lround(static_cast<float>(W) * f)));
  std::uint32_t h =
      even_at_least_2(std::uint64_t{overlay.mode.height} * w / std::max<std::uint32_t>(overlay.mode.width, 1));
  std::uint32_t m =
      even_at_least_2(static_cast<std::uint64_t>(std::lround(static_cast<float>(std::min(W, H)) * 0.03F)));
  bool left = overlay.corner == settings::CameraCorner::TopLeft || overlay.corner == settings::CameraCorner::BottomLeft;
  bool top = overlay.corner == settings::CameraCorner::TopLeft || overlay.corner == settings::CameraCorner::TopRight;
  auto far = [m](std::uint32_t whole, std::uint32_t part) {
    std::int64_t v = std::int64_t{whole} - part - m;
    return v < 0 ? std::uint32_t{0} : static_cast<std::uint32_t>(v);
  };
  return OverlayPlacement{overlay.mode, left ? m : far(W, w), top ? m : far(H, h), w, h};
}

std::string rtp_payloader(const settings::Preset& preset, std::string_view rid, std::uint8_t payload_type) {
  std::string name = rid.empty() ? std::string("name=pay") : fmt::format("name=pay_{}", rid);
  switch (preset.codec) {
    case VideoCodec::H264:
      return fmt::format("h264parse ! rtph264pay {} pt={} mtu=1200 config-interval=-1 aggregate-mode=zero-latency",
                         name, payload_type);
    case VideoCodec::H265:
      return fmt::format("h265parse ! rtph265pay {} pt={} mtu=1200 config-interval=-1 aggregate-mode=zero-latency",
                         name, payload_type);
    case VideoCodec::Vp9:
      return fmt::format("rtpvp9pay {} pt={} mtu=1200", name, payload_type);
    case VideoCodec::Av1:
      return fmt::format("av1parse ! rtpav1pay {} pt={} mtu=1200", name, payload_type);
    case VideoCodec::Vp8:
      return fmt::format("rtpvp8pay {} pt={} mtu=1200", name, payload_type);
  }
  return {};
}

std::string layer_branches(const std::vector<Layer>& layers, const settings::Preset& preset,
                           const EncoderCandidate& candidate, std::uint32_t gop, std::uint8_t payload_type) {
  std::string out;
  for (const Layer& layer : layers) {
    std::string caps = fmt::format(",width={},height={},pixel-aspect-ratio=1/1", layer.width, layer.height);
    out += fmt::format(
        " t. ! queue max-size-buffers=2 leaky=downstream ! {} ! {} ! appsink name=rtp_{} sync=false max-buffers=64 "
        "drop=true",
        encoder_chain(preset, candidate, std::max<std::uint32_t>(layer.kbps, 100), gop, caps, layer.rid),
        rtp_payloader(preset, layer.rid, payload_type), layer.rid);
  }
  return out;
}

std::string pipeline_description(const CaptureSource& source, const settings::Preset& preset,
                                 const EncoderCandidate& candidate, std::uint8_t video_pt, std::uint8_t audio_pt,
                                 std::optional<Size> source_size, const std::vector<Layer>& layers,
                                 const std::optional<OverlayPlacement>& overlay,
                                 const std::optional<LightLayer>& light) {
  std::uint32_t fps = capture_fps(source, preset);
  std::uint32_t gop = 2 * fps;
  std::string fragment = source_fragment(source);
  // ximagesrc grabs at the negotiated rate itself, so its rate stage only drops: a videorate that may duplicate
  // holds every frame until the next one arrives, a whole frame of latency.
  const bool paced = std::holds_alternative<source::Monitor>(source) || std::holds_alternative<source::Window>(source);
  const std::string_view rate = paced ? "videorate drop-only=true" : "videorate";
  std::string source_part;
  std::string overlay_text;
  if (overlay) {
    source_part = fmt::format(
        "{0} ! {6} ! video/x-raw,framerate={1}/1 ! compositor name=comp background=black sink_1::xpos={2} "
        "sink_1::ypos={3} sink_1::width={4} sink_1::height={5} sink_1::zorder=1 ! video/x-raw,framerate={1}/1",
        fragment, fps, overlay->x, overlay->y, overlay->width, overlay->height, rate);
    overlay_text = fmt::format(
        " v4l2src name=overlay_camera ! {} ! queue max-size-buffers=2 leaky=downstream ! tee name=ov ! "
        "queue max-size-buffers=2 leaky=downstream ! comp.sink_1 ov. ! {}",
        camera_caps(overlay->mode), kPreviewBranch);
  } else {
    source_part = fmt::format("{} ! {} ! video/x-raw,framerate={}/1", fragment, rate, fps);
  }
  std::string camera_preview =
      std::holds_alternative<source::Camera>(source) ? fmt::format(" t. ! {}", kPreviewBranch) : std::string();
  std::string audio = audio_text(preset, audio_pt);
  std::string light_text = light_branch(preset, fps, video_pt, light);

  if (layers.size() >= 2) {
    return fmt::format("{} ! tee name=t{}{}{}{}{}", source_part,
                       layer_branches(layers, preset, candidate, gop, video_pt), light_text, camera_preview, audio,
                       overlay_text);
  }
  std::string encoder = encoder_chain(preset, candidate, std::max<std::uint32_t>(preset.kbps, 100), gop,
                                      scaling_caps(source, preset, source_size), "");
  std::string payloader = rtp_payloader(preset, "", video_pt);
  if (!light_text.empty() || !camera_preview.empty()) {
    return fmt::format(
        "{} ! tee name=t ! queue max-size-buffers=2 leaky=downstream ! {} ! {} ! appsink name=rtp sync=false "
        "max-buffers=64 drop=true{}{}{}{}",
        source_part, encoder, payloader, light_text, camera_preview, audio, overlay_text);
  }
  return fmt::format("{} ! {} ! {} ! appsink name=rtp sync=false max-buffers=64 drop=true{}{}", source_part, encoder,
                     payloader, audio, overlay_text);
}

std::string transmission_pipeline_description(const CaptureSource& source, const settings::Preset& preset,
                                              const EncoderCandidate& candidate, std::uint8_t video_pt,
                                              std::uint8_t audio_pt) {
  std::vector<Layer> layers;
  if (const auto* monitor = std::get_if<source::Monitor>(&source))
    layers = layer_ladder(preset, monitor->width, monitor->height);
  return pipeline_description(source, capture_preset(preset, false), candidate, video_pt, audio_pt,
                              scaling_size(source), layers, std::nullopt, std::nullopt);
}

std::expected<CapturePipeline, std::string> build_capture_pipeline(
    const CaptureSource& source, const CaptureOptions& options, const EncoderCandidate& candidate,
    std::uint8_t video_pt, std::uint8_t audio_pt, const std::vector<Layer>& layers, std::uint64_t epoch, bool use_mixer,
    const std::optional<LightLayer>& light) {
  settings::Preset preset = capture_preset(options.preset, use_mixer);
  std::optional<Size> size = scaling_size(source);
  std::optional<OverlayPlacement> placement;
  if (options.camera_overlay) {
    if (auto picture = overlay_picture(source)) placement = overlay_placement(*options.camera_overlay, *picture);
  }
  std::string description =
      pipeline_description(source, preset, candidate, video_pt, audio_pt, size, layers, placement, light);
  runtime::log_event(kTarget, spdlog::level::debug, "pipeline", runtime::kv("description", description),
                     runtime::kv("ten_bit", false));

  auto parsed = media::parse_pipeline(description);
  if (!parsed) {
    if (media::not_a_pipeline(parsed.error())) return std::unexpected(std::string("a descrição não gerou um pipeline"));
    return std::unexpected(std::string(media::invalid_text(parsed.error())));
  }

  CapturePipeline out;
  out.pipeline = std::move(*parsed);
  GstElement* pipeline = out.pipeline.get();

  // Device paths come from outside and stay out of the text.
  if (const auto* camera = std::get_if<source::Camera>(&source)) {
    if (auto e = media::by_name(pipeline, "camera_source"))
      g_object_set(e->get(), "device", camera->device.c_str(), nullptr);
  }
  if (placement) {
    if (auto e = media::by_name(pipeline, "overlay_camera"))
      g_object_set(e->get(), "device", options.camera_overlay->path.c_str(), nullptr);
  }
  if (auto sink = media::appsink(pipeline, "preview")) out.preview = local_preview::attach_preview_sink(sink->get());
  if (auto e = media::by_name(pipeline, "capture_source")) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(e->get()), "show-pointer") != nullptr)
      g_object_set(e->get(), "show-pointer", options.show_pointer ? TRUE : FALSE, nullptr);
  }

  auto [sender, receiver] = runtime::bounded<CapturedPacket>(kPacketQueueCapacity);
  out.packets = std::move(receiver);
  out.dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  out.started = std::chrono::steady_clock::now();
  out.latency = std::make_shared<latency_trace::HostLatencyTrace>(true);
  out.epoch = epoch;
  out.color = capture_color();
  out.audio_available = options.preset.audio && audio_send_available();

  probe_pad(pipeline, "capture_source", "src", on_capture_buffer, ProbeContext{out.latency, nullptr, out.started});
  if (const auto* window = std::get_if<source::Window>(&source)) {
    if (auto e = media::by_name(pipeline, "capture_source")) {
      if (auto pad = media::static_pad(e->get(), "src"))
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, on_window_buffer,
                          reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(window->id)), nullptr);
    }
  }
  probe_pad(pipeline, "comp", "src", on_composed_buffer, ProbeContext{out.latency, nullptr, out.started});

  std::vector<std::pair<std::string, std::string>> branches;
  if (layers.size() < 2) {
    branches.emplace_back("pay", "rtp");
  } else {
    for (const Layer& layer : layers)
      branches.emplace_back(fmt::format("pay_{}", layer.rid), fmt::format("rtp_{}", layer.rid));
  }
  for (std::size_t i = 0; i < branches.size(); ++i) {
    auto mark = std::make_shared<KeyframeMark>();
    out.keyframes.push_back(mark);
    probe_pad(pipeline, branches[i].first.c_str(), "sink", on_payloader_input,
              ProbeContext{out.latency, mark, out.started, i == 0});
    auto sink = media::appsink(pipeline, branches[i].second);
    if (!sink) return std::unexpected(fmt::format("appsink {} não encontrado", sink.error().element));
    install_rtp_sink(sink->get(), RtpSinkContext{track::Video{i}, sender, out.dropped, epoch});
  }
  if (light) {
    auto sink = media::appsink(pipeline, "rtp_light");
    if (!sink) return std::unexpected(fmt::format("appsink {} não encontrado", sink.error().element));
    install_rtp_sink(sink->get(), RtpSinkContext{track::Video{kLightLayerSlot}, sender, out.dropped, epoch});
  }
  if (preset.audio) {
    auto sink = media::appsink(pipeline, "rtpaudio");
    if (!sink) return std::unexpected(std::string("appsink de áudio não encontrado"));
    install_rtp_sink(sink->get(), RtpSinkContext{track::Audio{}, sender, out.dropped, epoch});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> payloader_profiles(GstElement* pipeline,
                                                                    const std::vector<Layer>& layers) {
  std::vector<std::string> names;
  if (layers.size() < 2) {
    names.emplace_back("pay");
  } else {
    for (const Layer& layer : layers)
      names.push_back(fmt::format("pay_{}", layer.rid));
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : names) {
    auto e = media::by_name(pipeline, name);
    if (!e) continue;
    auto pad = media::static_pad(e->get(), "sink");
    auto caps = media::MiniRef<GstCaps>::adopt(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    if (caps && gst_caps_get_size(caps.get()) > 0) {
      const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
      const char* profile = gst_structure_get_string(s, "profile");
      const char* level = gst_structure_get_string(s, "level");
      out.emplace_back(profile != nullptr ? profile : "", level != nullptr ? level : "");
    }
  }
  return out;
}

namespace {

std::optional<double> decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

bool profiles_compatible(const std::vector<std::pair<std::string, std::string>>& recorded,
                         const std::vector<std::pair<std::string, std::string>>& current) {
  if (recorded.empty()) return true;
  if (recorded.size() != current.size()) return false;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (recorded[i].first != current[i].first) return false;
    if (recorded[i].second == current[i].second) continue;
    auto was = decimal(recorded[i].second);
    auto now = decimal(current[i].second);
    if (!was || !now || *now > *was) return false;
  }
  return true;
}

}  // namespace zorvane::capture
