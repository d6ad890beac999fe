#include "app/ui/stream_video.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/diag/telemetry_log.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui";

bool hdr_transfer(const protocol::ColorSpec& c) {
  return c.transfer == protocol::TransferFunction::Pq || c.transfer == protocol::TransferFunction::Hlg;
}

const protocol::ColorSpec& chosen(const StreamColor& color) {
  return protocol::color_spec_is_unspecified(color.primary) ? color.secondary : color.primary;
}
}  // namespace

renderer::VideoColorRequest stream_color_request(const StreamColor& color, bool window_on_hdr_display) {
  const auto& c = chosen(color);
  renderer::VideoColorRequest r;
  r.peak_nits = 1000.0f;
  if (c.mastering && c.mastering->max_luminance > 0)
    r.peak_nits = static_cast<float>(c.mastering->max_luminance) / 10000.0f;
  r.primaries = c.primaries == protocol::ColorPrimaries::Bt2020 ? 1 : 0;
  r.mode = window_on_hdr_display ? 1 : 0;
  r.transfer = c.transfer == protocol::TransferFunction::Pq ? 1 : c.transfer == protocol::TransferFunction::Hlg ? 2 : 0;
  return r;
}

std::vector<renderer::CommandBuffer> HdrVideoCallback::prepare(renderer::Device& device, const renderer::TargetSize&,
                                                               renderer::CommandEncoder&,
                                                               renderer::CallbackStore& store) {
  auto* resources = store.get<HdrVideoResources>();
  if (resources == nullptr) return {};
  auto found = resources->bindings.find(member_);
  if (found == resources->bindings.end()) return {};
  renderer::video_color_write_params(device, found->second, request_);
  return {};
}

void HdrVideoCallback::paint(const renderer::CallbackInfo&, renderer::RenderPass&,
                             const renderer::CallbackStore& store) {
  const auto* resources = store.get<HdrVideoResources>();
  if (resources == nullptr) return;
  auto found = resources->bindings.find(member_);
  if (found == resources->bindings.end()) return;
  // The renderer set the viewport to the callback's rectangle; the pass's top is clip-space +y.
  renderer::video_color_draw(resources->pass, found->second, false);
}

StreamVideos::~StreamVideos() {
  release_all();
}

StreamTexture StreamVideos::make_record(const VideoKey& key, renderer::Extent size, decode::FrameFormat format) {
  auto& device = *render_state_->device;
  StreamTexture record;
  renderer::TextureDescriptor d;
  d.label = fmt::format("stream-{}", key.member);
  d.size = size;
  d.format = renderer::TextureFormat::Rgba8Unorm;
  d.usage.copy_dst = true;
  d.usage.texture_binding = true;
  d.usage.render_attachment = true;
  record.display = device.create_texture(d);
  if (format == decode::FrameFormat::Rgba16) {
    renderer::TextureDescriptor s;
    s.label = fmt::format("stream-{}-16", key.member);
    s.size = size;
    s.format = renderer::TextureFormat::Rgba16Unorm;
    s.usage.copy_dst = true;
    s.usage.texture_binding = true;
    record.source = device.create_texture(s);
  }
  record.texture_id = render_state_->renderer->write()->register_native_texture(device, record.display.view(),
                                                                                renderer::FilterMode::Linear);
  record.size = size;
  record.format = format;
  return record;
}

std::optional<renderer::TextureId> StreamVideos::paint(const VideoKey& key, const decode::FrameSlot& slot,
                                                       const std::atomic<std::uint64_t>& counter,
                                                       latency_trace::ViewerLatencyTrace* trace,
                                                       const renderer::VideoColorRequest& request) {
  if (!render_state_) return std::nullopt;
  // The decoder stores the picture before it raises the counter (release), so what the counter shows is there.
  const std::uint64_t count = counter.load(std::memory_order_acquire);
  auto found = textures_.find(key);
  if (found != textures_.end()) {
    found->second.used = true;
    if (found->second.last_counter == count) return found->second.texture_id;
  }

  auto frame = slot.latest();
  if (!frame) return std::nullopt;
  const bool has_pixels = frame->pixels.data() != nullptr;

  if (count % 100 == 1) {
    if (has_pixels) {
      runtime::log_event(kTarget, spdlog::level::debug, "quadro enviado à GPU", runtime::kv("stream", key.member),
                         runtime::kv("count", count), runtime::kv("width", frame->width),
                         runtime::kv("height", frame->height), runtime::kv("gpu", false),
                         runtime::kv("brightness", decode::mean_brightness(frame->pixels.bytes())));
    } else {
      runtime::log_event(kTarget, spdlog::level::debug, "quadro enviado à GPU", runtime::kv("stream", key.member),
                         runtime::kv("count", count), runtime::kv("width", frame->width),
                         runtime::kv("height", frame->height), runtime::kv("gpu", true));
    }
  }

  const renderer::Extent size{frame->width, frame->height};
  if (found != textures_.end() && (found->second.size != size || found->second.format != frame->format)) {
    release(key);
    found = textures_.end();
  }
  if (size.width == 0 || size.height == 0) return std::nullopt;
  if (found == textures_.end()) found = textures_.emplace(key, make_record(key, size, frame->format)).first;
  auto& record = found->second;
  record.used = true;
  auto& device = *render_state_->device;

  if (has_pixels) {
    const std::size_t row = std::size_t{size.width} * decode::bytes_per_pixel(frame->format);
    if (frame->pixels.size() >= row * size.height) {
      device.write_texture(record.source ? *record.source : record.display, 0, 0, size, frame->pixels.bytes(),
                           static_cast<std::uint32_t>(row));
    } else {
      runtime::log_event(kTarget, spdlog::level::warn, "quadro menor que o tamanho anunciado",
                         runtime::kv("stream", key.member), runtime::kv("bytes", frame->pixels.size()));
    }
  } else {
    runtime::log_event(kTarget, spdlog::level::warn, "quadros na GPU: importação falhou; o decodificador volta à CPU",
                       runtime::kv("stream", key.member), runtime::kv("err", "quadros na GPU só no Windows"));
  }

  if (record.source) {
    if (request.mode == 1) {
      auto renderer = render_state_->renderer->write();
      auto& store = renderer->callback_resources();
      auto* resources = store.get<HdrVideoResources>();
      if (resources == nullptr) {
        resources =
            &store.insert(HdrVideoResources{renderer::video_color_pipeline(device, render_state_->target_format), {}});
      }
      if (!record.hdr_bound) {
        resources->bindings.insert_or_assign(
            key.member, renderer::video_color_bind_group(resources->pass, device, record.source->view()));
        record.hdr_bound = true;
      }
    } else if (has_pixels) {
      if (!video_color_pass_)
        video_color_pass_ = renderer::video_color_pipeline(device, renderer::TextureFormat::Rgba8Unorm);
      if (!record.sdr_binding)
        record.sdr_binding = renderer::video_color_bind_group(*video_color_pass_, device, record.source->view());
      renderer::video_color_render(*video_color_pass_, device, record.display.view(), *record.sdr_binding, request);
    }
  }
  record.last_counter = count;

  if (has_pixels && trace != nullptr && frame->pts) {
    const auto& clock = runtime::system_clock();
    if (auto timing = latency_trace::viewer_mark_texture(*trace, *frame->pts, clock.now(), clock.wall_now())) {
      if (latency_trace::TRACE_ENABLED.load(std::memory_order_relaxed))
        telemetry(latency_trace::frame_rx_record(*timing, key.member));
    }
  }
  return record.texture_id;
}

bool StreamVideos::uses_hdr_path(std::uint64_t member, const StreamColor& color, bool window_on_hdr_display) const {
  if (!window_on_hdr_display || !color.hdr_route_ready) return false;
  const bool pq_or_hlg =
      protocol::color_spec_is_unspecified(color.primary) ? hdr_transfer(color.secondary) : hdr_transfer(color.primary);
  if (!pq_or_hlg) return false;
  auto found = textures_.find(VideoKey::stream(member));
  return found != textures_.end() && found->second.source.has_value();
}

void StreamVideos::release(const VideoKey& key) {
  auto node = textures_.extract(key);
  if (node.empty()) return;
  if (render_state_) {
    auto renderer = render_state_->renderer->write();
    renderer->free_texture(node.mapped().texture_id);
    if (!key.is_preview()) {
      if (auto* resources = renderer->callback_resources().get<HdrVideoResources>())
        resources->bindings.erase(key.member);
    }
  }
  // The record's textures and binding go with `node`.
}

void StreamVideos::release_all() {
  std::vector<VideoKey> keys;
  for (const auto& [key, record] : textures_)
    keys.push_back(key);
  for (const auto& key : keys)
    release(key);
}

void StreamVideos::rekey(std::uint64_t old_member, std::uint64_t new_member) {
  if (old_member == new_member) return;
  auto node = textures_.extract(VideoKey::stream(old_member));
  if (node.empty()) return;
  // A record already under the new id gives way to the one that continues.
  release(VideoKey::stream(new_member));
  node.key() = VideoKey::stream(new_member);
  textures_.insert(std::move(node));
  if (render_state_) {
    auto renderer = render_state_->renderer->write();
    if (auto* resources = renderer->callback_resources().get<HdrVideoResources>()) {
      auto binding = resources->bindings.extract(old_member);
      if (!binding.empty()) {
        resources->bindings.erase(new_member);
        binding.key() = new_member;
        resources->bindings.insert(std::move(binding));
      }
    }
  }
}

void StreamVideos::prune(const std::function<bool(std::uint64_t)>& has_view) {
  std::vector<VideoKey> gone;
  for (auto& [key, record] : textures_) {
    if (key.is_preview() ? !record.used : !has_view(key.member)) gone.push_back(key);
    record.used = false;
  }
  for (const auto& key : gone)
    release(key);
}

}  // namespace zorvane::ui
