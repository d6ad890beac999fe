#include "renderer/painter.hpp"

#include <algorithm>

#include "renderer/log.hpp"

namespace zorvane::renderer {
namespace {

using std::chrono::steady_clock;

constexpr auto kRecreateRetry = std::chrono::seconds(1);
constexpr auto kDroppedFrameRetry = std::chrono::milliseconds(100);

float seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<float>(steady_clock::now() - start).count();
}

}  // namespace

std::optional<TextureFormat> depth_stencil_format(std::uint8_t depth_bits, std::uint8_t stencil_bits) {
  if (depth_bits == 0 && stencil_bits == 8) return TextureFormat::Stencil8;
  if (depth_bits == 16 && stencil_bits == 0) return TextureFormat::Depth16Unorm;
  if (depth_bits == 24 && stencil_bits == 0) return TextureFormat::Depth24Plus;
  if (depth_bits == 24 && stencil_bits == 8) return TextureFormat::Depth24PlusStencil8;
  if (depth_bits == 32 && stencil_bits == 0) return TextureFormat::Depth32Float;
  if (depth_bits == 32 && stencil_bits == 8) return TextureFormat::Depth32FloatStencil8;
  return std::nullopt;
}

Painter::Painter(RequestRepaint repaint, setup::GpuConfiguration configuration, RendererConfig renderer_config,
                 bool transparent_back_buffer, Clock clock)
    : repaint_(std::move(repaint)),
      configuration_(std::move(configuration)),
      renderer_config_(renderer_config),
      transparent_back_buffer_(transparent_back_buffer),
      clock_(clock ? std::move(clock) : Clock(&steady_clock::now)),
      instance_(setup::create_instance(configuration_.setup)) {}

std::expected<void, setup::GpuSetupError> Painter::set_window(ViewportId viewport, Window* window) {
  if (window == nullptr) {
    logger(kLogPainter)->warn("No window - clearing all surfaces");
    surfaces_.clear();
    attachments_.clear();
    return {};
  }
  const Extent size = window->inner_size();
  if (surfaces_.contains(viewport)) return {};
  auto surface = window->create_surface(instance_);
  if (!surface) {
    return std::unexpected(setup::GpuSetupError{setup::GpuSetupError::Kind::SurfaceCreation, surface.error()});
  }
  if (!render_state_) {
    auto made = setup::create_render_state(configuration_, instance_, surface->get(), renderer_config_);
    if (!made) return std::unexpected(made.error());
    render_state_ = std::move(*made);
  }
  install_surface(std::move(*surface), viewport, size.width, size.height, false);
  return {};
}

void Painter::install_surface(std::unique_ptr<Surface> surface, ViewportId viewport, std::uint32_t width,
                              std::uint32_t height, bool resizing) {
  if (!render_state_) fatal("install_surface called before render_state initialization");
  CompositeAlphaMode alpha = CompositeAlphaMode::Auto;
  if (transparent_back_buffer_) {
    const auto modes = surface->capabilities(render_state_->adapter).alpha_modes;
    auto offered = [&](CompositeAlphaMode m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
    if (offered(CompositeAlphaMode::PreMultiplied)) {
      alpha = CompositeAlphaMode::PreMultiplied;
    } else if (offered(CompositeAlphaMode::PostMultiplied)) {
      alpha = CompositeAlphaMode::PostMultiplied;
    } else {
      logger(kLogPainter)
          ->warn("Transparent window was requested, but the active surface does not support a compatible alpha mode");
    }
  }
  WindowSurface entry;
  entry.surface = std::move(surface);
  entry.width = width;
  entry.height = height;
  entry.alpha_mode = alpha;
  entry.resizing = resizing;
  surfaces_.insert_or_assign(viewport, std::move(entry));
  if (width == 0) {
    logger(kLogPainter)->debug("The window width was zero; skipping generate textures");
    return;
  }
  if (height == 0) {
    logger(kLogPainter)->debug("The window height was zero; skipping generate textures");
    return;
  }
  resize_surface_targets(viewport, width, height);
}

void Painter::apply_surface_configuration(WindowSurface& entry) {
  if (!entry.surface || !render_state_) return;
  auto configuration = default_configuration(*entry.surface, render_state_->adapter, entry.width, entry.height);
  if (!configuration) {
    logger(kLogPainter)->error("The surface isn't supported by this adapter");
    return;
  }
  configuration->usage = TextureUsages{};
  configuration->usage.render_attachment = true;
  configuration->format = render_state_->target_format;
  configuration->view_formats = {render_state_->target_format};
  configuration->present_mode = configuration_.present_mode;
  configuration->alpha_mode = entry.alpha_mode;
  if (configuration_.desired_maximum_frame_latency) {
    configuration->desired_maximum_frame_latency = *configuration_.desired_maximum_frame_latency;
  }
  entry.surface->configure(*render_state_->device, *configuration);
}

void Painter::resize_surface_targets(ViewportId viewport, std::uint32_t width, std::uint32_t height) {
  if (!render_state_) fatal("resize_surface_targets called before render_state initialization");
  auto found = surfaces_.find(viewport);
  if (found == surfaces_.end()) fatal("resize_surface_targets called for a viewport without a surface");
  found->second.width = width;
  found->second.height = height;
  apply_surface_configuration(found->second);
  const std::uint32_t samples = std::max<std::uint32_t>(renderer_config_.msaa_samples, 1);
  if (renderer_config_.depth_stencil_format || samples > 1) {
    attachments_.erase(viewport);
    attachments_.emplace(
        std::piecewise_construct, std::forward_as_tuple(viewport),
        std::forward_as_tuple(*render_state_->device, Extent{width, height}, render_state_->target_format, samples,
                              renderer_config_.depth_stencil_format));
  }
}

void Painter::window_resized(ViewportId viewport, std::uint32_t width, std::uint32_t height) {
  if (!surfaces_.contains(viewport)) {
    logger(kLogPainter)->warn("Ignoring window resize notification with no surface created via Painter::set_window()");
    return;
  }
  resize_surface_targets(viewport, width, height);
}

void Painter::on_window_resize_state_change(ViewportId viewport, bool resizing) {
  auto found = surfaces_.find(viewport);
  if (found == surfaces_.end()) return;
  if (found->second.resizing == resizing) {
    logger(kLogPainter)
        ->debug(resizing ? "Painter::on_window_resize_state_change() redundant call while resizing"
                         : "Painter::on_window_resize_state_change() redundant call after resizing");
    return;
  }
  found->second.resizing = resizing;
}

bool Painter::recreate_surface(ViewportId viewport, Window& window) {
  auto& entry = surfaces_.at(viewport);
  const auto now = clock_();
  // A surface that could not be made is tried again at most once a second, each time with a repaint, so the
  // window does not stay blank until the framework attaches it again.
  if (entry.recreate_failed_at && now - *entry.recreate_failed_at < kRecreateRetry) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kRecreateRetry - (now - *entry.recreate_failed_at));
    if (repaint_) repaint_(viewport, wait);
    return false;
  }
  entry.surface.reset();
  auto made = window.create_surface(instance_);
  if (!made) {
    logger(kLogPainter)->error("Failed to recreate surface for {}: {}", viewport, made.error());
    entry.recreate_failed_at = now;
    if (repaint_) repaint_(viewport, std::chrono::duration_cast<std::chrono::milliseconds>(kRecreateRetry));
    return false;
  }
  install_surface(std::move(*made), viewport, entry.width, entry.height, entry.resizing);
  return true;
}

float Painter::paint_frame(ViewportId viewport, float pixels_per_point, std::array<float, 4> clear_color,
                           std::span<const ClippedPrimitive> primitives, TexturesDelta& textures,
                           std::vector<std::any> capture_data, Window& window) {
  float seconds = 0;
  if (auto found = surfaces_.find(viewport); found != surfaces_.end() && found->second.needs_recreate) {
    if (!recreate_surface(viewport, window)) return 0;
  }
  if (!render_state_) return 0;
  Device& device = *render_state_->device;
  if (render_state_->present_mode != configuration_.present_mode ||
      render_state_->desired_maximum_frame_latency != configuration_.desired_maximum_frame_latency) {
    configuration_.present_mode = render_state_->present_mode;
    configuration_.desired_maximum_frame_latency = render_state_->desired_maximum_frame_latency;
    for (auto& [id, entry] : surfaces_)
      entry.needs_reconfigure = true;
  }
  auto found = surfaces_.find(viewport);
  if (found == surfaces_.end() || !found->second.surface) {
    device.submit({});
    return 0;
  }
  WindowSurface& entry = found->second;
  device.poll();

  const TargetSize size{entry.width, entry.height, pixels_per_point};
  CommandEncoder encoder;
  std::vector<CommandBuffer> prepared;
  {
    auto renderer = render_state_->renderer->write();
    for (const auto& [id, delta] : textures.set)
      renderer->update_texture(device, id, delta);
    textures.set.clear();
    prepared = renderer->update_buffers(device, encoder, primitives, size);
  }

  if (entry.needs_reconfigure) {
    apply_surface_configuration(entry);
    entry.needs_reconfigure = false;
  }
  auto started = steady_clock::now();
  auto acquired = entry.surface->acquire();
  seconds += seconds_since(started);
  if (!acquired) {
    switch (configuration_.on_surface_error(acquired.error())) {
      case setup::SurfaceRecovery::Skip:
        // A frame dropped while the window can be seen (a slow previous frame, a passing EGL failure) is tried
        // again shortly: otherwise the window keeps an old or blank picture until the next input.
        if ((acquired.error() == SurfaceError::Timeout || acquired.error() == SurfaceError::Other) && repaint_)
          repaint_(viewport, kDroppedFrameRetry);
        break;
      case setup::SurfaceRecovery::Reconfigure:
        apply_surface_configuration(entry);
        if (repaint_) repaint_(viewport, std::chrono::milliseconds(0));
        break;
      case setup::SurfaceRecovery::Recreate:
        entry.needs_recreate = true;
        if (repaint_) repaint_(viewport, std::chrono::milliseconds(0));
        break;
    }
    device.submit({});
    return seconds;
  }
  if (acquired->suboptimal) entry.needs_reconfigure = true;

  const bool capturing = !capture_data.empty();
  ReadbackBuffer readback;
  {
    auto renderer = render_state_->renderer->read();
    // GL runs work as it is issued: what a WebGPU submission would run before this frame's pass runs now.
    prepared.push_back(encoder.finish());
    for (auto& buffer : prepared) {
      for (auto& command : buffer.commands)
        command();
    }
    device.make_current();
    RenderTarget target = acquired->target;
    if (capturing) {
      if (!capture_) capture_.emplace(device, *acquired);
      capture_->fit_surface(device, *acquired);
      target = capture_->target();
    }
    const auto attachments = attachments_.find(viewport);
    RenderPassDescriptor pass_descriptor;
    pass_descriptor.target = target;
    pass_descriptor.attachments = attachments == attachments_.end() ? nullptr : &attachments->second;
    pass_descriptor.clear_color = {clear_color[0], clear_color[1], clear_color[2], clear_color[3]};
    {
      RenderPass pass(pass_descriptor);
      renderer->render(pass, primitives, size);
    }
    if (capturing && capture_) readback = capture_->copy_out(device, *acquired);
  }
  started = steady_clock::now();
  device.submit({});
  seconds += seconds_since(started);

  {
    auto renderer = render_state_->renderer->write();
    for (const auto& id : textures.free)
      renderer->free_texture(id);
    textures.free.clear();
  }
  if (capturing && capture_) {
    capture_->read_back(device, repaint_, std::move(readback), std::move(capture_data), captures_.sender(), viewport);
  }
  window.pre_present_notify();
  started = steady_clock::now();
  entry.surface->present();
  seconds += seconds_since(started);
  return seconds;
}

void Painter::retain_viewports(const std::set<ViewportId>& viewports) {
  std::erase_if(surfaces_, [&](const auto& e) { return !viewports.contains(e.first); });
  std::erase_if(attachments_, [&](const auto& e) { return !viewports.contains(e.first); });
}

std::optional<std::uint32_t> Painter::max_texture_dimension() const {
  if (!render_state_) return std::nullopt;
  return render_state_->device->limits().max_texture_dimension_2d;
}

void Painter::set_presentation(PresentMode present_mode, std::optional<std::uint32_t> desired_maximum_frame_latency) {
  if (!render_state_) {
    configuration_.present_mode = present_mode;
    configuration_.desired_maximum_frame_latency = desired_maximum_frame_latency;
    return;
  }
  render_state_->present_mode = present_mode;
  render_state_->desired_maximum_frame_latency = desired_maximum_frame_latency;
}

void Painter::collect_screenshots(std::vector<ScreenshotEvent>& events) {
  if (render_state_) render_state_->device->poll();
  while (auto screen = captures_.try_receive()) {
    auto image = std::make_shared<const capture::CapturedImage>(std::move(screen->image));
    for (auto& data : screen->user_data)
      events.push_back(ScreenshotEvent{screen->viewport, std::move(data), image});
  }
}

const WindowSurface* Painter::surface_entry(ViewportId viewport) const {
  auto found = surfaces_.find(viewport);
  return found == surfaces_.end() ? nullptr : &found->second;
}

}  // namespace zorvane::renderer
