#pragma once
// The renderer's set-up: the configuration the application gives the window, how the instance, adapter and
// device are obtained, and the render state every frame uses.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "renderer/instance.hpp"
#include "renderer/renderer.hpp"
#include "renderer/rw_lock.hpp"

namespace zorvane::renderer::setup {

// Chooses among the available adapters for the surface to be presented to (none when headless).
using AdapterSelector =
    std::function<std::expected<Adapter, std::string>(std::span<const Adapter> adapters, const Surface* surface)>;
// The device request made on the chosen adapter.
using DeviceDescriptorFn = std::function<DeviceDescriptor(const Adapter& adapter)>;

// A fixed label; no features; the default limits (also on GL, whose WebGL2-level limits differ from the default
// only in what GL ES 3 does not have anyway) with 2-D textures up to 8192.
DeviceDescriptor default_device_descriptor(const Adapter& adapter);

struct CreateNew {
  // The application framework fills the display in from its event loop before it makes the painter.
  InstanceDescriptor instance;
  PowerPreference power_preference = PowerPreference::HighPerformance;
  AdapterSelector adapter_selector;
  DeviceDescriptorFn device_descriptor = default_device_descriptor;
};

// GPU objects made elsewhere, used as they are.
struct Existing {
  Instance instance;
  Adapter adapter;
  std::shared_ptr<Device> device;
};

// Default-constructed: make a new instance (all back ends, of which this library has GL), high performance, no
// adapter selector, `default_device_descriptor`.
struct GpuSetup {
  std::variant<CreateNew, Existing> kind = CreateNew{};
};

enum class SurfaceRecovery : std::uint8_t { Skip = 0, Reconfigure = 1, Recreate = 2 };

using SurfaceErrorCallback = std::function<SurfaceRecovery(SurfaceError)>;

// Occluded: trace, skip. Outdated: trace, reconfigure. Lost: debug, re-create. Anything else: warning, skip.
SurfaceRecovery default_surface_error_callback(SurfaceError error);

// Default-constructed: the default set-up, vertical sync, two frames ahead, no preferred format, the default
// surface-error callback.
struct GpuConfiguration {
  GpuSetup setup;
  PresentMode present_mode = PresentMode::AutoVsync;
  std::optional<std::uint32_t> desired_maximum_frame_latency = 2;
  std::optional<TextureFormat> preferred_target_format;
  SurfaceErrorCallback on_surface_error = default_surface_error_callback;
};

// Made once, on the first window; copies share every GPU object.
struct RenderState {
  std::vector<Adapter> available_adapters;
  Adapter adapter;
  Instance instance;
  // The GL context: device and queue in one.
  std::shared_ptr<Device> device;
  std::shared_ptr<RwLock<Renderer>> renderer;
  std::optional<std::uint32_t> desired_maximum_frame_latency;
  PresentMode present_mode = PresentMode::AutoVsync;
  TextureFormat target_format = TextureFormat::Rgba8Unorm;
};

struct GpuSetupError {
  enum class Kind : std::uint8_t {
    AdapterRequest,
    AdapterSelection,
    NoSurfaceFormat,
    DeviceRequest,
    // The window's surface could not be made (its handle included): the windowing layer's or EGL's text.
    SurfaceCreation
  };
  Kind kind;
  // The lower layer's text (the selector's for AdapterSelection; empty for NoSurfaceFormat).
  std::string detail;
};

// The instance of the set-up: a new handle to an existing one, or a new instance (logged at debug level).
Instance create_instance(const GpuSetup& setup);

// The render state for `surface` (none when headless): adapter, device, target format and renderer.
std::expected<RenderState, GpuSetupError> create_render_state(const GpuConfiguration& configuration,
                                                              const Instance& instance, const Surface* surface,
                                                              const RendererConfig& renderer_config);

// The first Rgba8Unorm or Bgra8Unorm, else the first format; an empty list is an error.
std::expected<TextureFormat, GpuSetupError> choose_target_format(std::span<const TextureFormat> formats);

// "backend: Gl, device_type: Cpu, name: \"llvmpipe ...\", ..." as the logs print an adapter.
std::string adapter_summary(const AdapterInfo& info);
// "(none)", one summary, or "{summary}, {summary}" for several.
std::string adapter_list_text(std::span<const Adapter> adapters);
// A warning for a software rasteriser, else a debug line.
void log_adapter(const AdapterInfo& info);

}  // namespace zorvane::renderer::setup

template <>
struct fmt::formatter<zorvane::renderer::setup::GpuSetupError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::renderer::setup::GpuSetupError& e, format_context& ctx) const {
    using Kind = zorvane::renderer::setup::GpuSetupError::Kind;
    switch (e.kind) {
      case Kind::AdapterSelection:
        return fmt::format_to(ctx.out(), "Adapter selection failed: {}", e.detail);
      case Kind::NoSurfaceFormat:
        return fmt::format_to(ctx.out(), "There was no valid format for the surface at all.");
      case Kind::AdapterRequest:
      case Kind::DeviceRequest:
      case Kind::SurfaceCreation:
        return fmt::format_to(ctx.out(), "{}", e.detail);
    }
    return ctx.out();
  }
};
