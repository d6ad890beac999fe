#include "renderer/setup.hpp"

#include <algorithm>
#include <cstdlib>

#include "renderer/log.hpp"

namespace zorvane::renderer::setup {
namespace {

std::string_view vendor_name(std::uint32_t vendor) {
  switch (vendor) {
    case 0x1002:
      return "AMD";
    case 0x1010:
      return "Imagination Technologies";
    case 0x106B:
      return "Apple";
    case 0x10DE:
      return "NVIDIA";
    case 0x13B5:
      return "ARM";
    case 0x14E4:
      return "Broadcom";
    case 0x5143:
      return "Qualcomm";
    case 0x8086:
      return "Intel";
    case 0x10005:
      return "Mesa";
    default:
      return "Unknown";
  }
}

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void log_choice_failure(std::span<const Adapter> adapters) {
  auto lg = logger(kLogSetup);
  if (adapters.empty()) {
    if (std::getenv("DYLD_LIBRARY_PATH") != nullptr) {
      lg->warn(
          "No GPU adapter found. DYLD_LIBRARY_PATH is set, which can hide the GPU drivers: try restarting with it "
          "empty");
    } else {
      lg->info("No GPU adapter found");
    }
  } else if (adapters.size() == 1) {
    lg->info("The only available adapter was not suitable: {}", adapter_summary(adapters[0].info()));
  } else {
    lg->info("No suitable adapter found out of the {} available ones: {}", adapters.size(),
             adapter_list_text(adapters));
  }
}

}  // namespace

DeviceDescriptor default_device_descriptor(const Adapter&) {
  DeviceDescriptor d;
  d.label = "GUI GPU device";
  d.required_features = Features{};
  d.required_limits.max_texture_dimension_2d = 8192;
  d.memory_hints = MemoryHints::Performance;
  return d;
}

SurfaceRecovery default_surface_error_callback(SurfaceError error) {
  auto lg = logger(kLogRoot);
  switch (error) {
    case SurfaceError::Occluded:
      lg->trace("Skipping frame due to occlusion.");
      return SurfaceRecovery::Skip;
    case SurfaceError::Outdated:
      lg->trace("Dropped frame with error: {}", surface_error_name(error));
      return SurfaceRecovery::Reconfigure;
    case SurfaceError::Lost:
      lg->debug("Dropped frame with error: {}", surface_error_name(error));
      return SurfaceRecovery::Recreate;
    case SurfaceError::Timeout:
    case SurfaceError::Validation:
    case SurfaceError::Other:
      lg->warn("Dropped frame with error: {}", surface_error_name(error));
      return SurfaceRecovery::Skip;
  }
  return SurfaceRecovery::Skip;
}

Instance create_instance(const GpuSetup& setup) {
  if (const auto* existing = std::get_if<Existing>(&setup.kind)) return existing->instance;
  const auto& create = std::get<CreateNew>(setup.kind);
  logger(kLogSetup)->debug("Creating the GPU instance with backends: {}", backends_text(create.instance.backends));
  return Instance(create.instance);
}

std::expected<TextureFormat, GpuSetupError> choose_target_format(std::span<const TextureFormat> formats) {
  for (auto f : formats) {
    if (f == TextureFormat::Rgba8Unorm || f == TextureFormat::Bgra8Unorm) return f;
  }
  if (formats.empty()) return std::unexpected(GpuSetupError{GpuSetupError::Kind::NoSurfaceFormat, {}});
  return formats.front();
}

std::expected<RenderState, GpuSetupError> create_render_state(const GpuConfiguration& configuration,
                                                              const Instance& instance, const Surface* surface,
                                                              const RendererConfig& renderer_config) {
  std::vector<Adapter> adapters;
  std::optional<Adapter> adapter;
  std::shared_ptr<Device> device;
  if (const auto* existing = std::get_if<Existing>(&configuration.setup.kind)) {
    adapters = instance.enumerate_adapters(Backends::all());
    adapter = existing->adapter;
    device = existing->device;
  } else {
    const auto& create = std::get<CreateNew>(configuration.setup.kind);
    adapters = instance.enumerate_adapters(create.instance.backends);
    std::expected<Adapter, GpuSetupError> chosen = std::unexpected(GpuSetupError{});
    if (create.adapter_selector) {
      auto picked = create.adapter_selector(adapters, surface);
      if (picked) {
        chosen = *picked;
      } else {
        chosen = std::unexpected(GpuSetupError{GpuSetupError::Kind::AdapterSelection, picked.error()});
      }
    } else {
      auto requested = instance.request_adapter(create.power_preference, surface);
      if (requested) {
        chosen = *requested;
      } else {
        chosen = std::unexpected(GpuSetupError{GpuSetupError::Kind::AdapterRequest, requested.error()});
      }
    }
    if (!chosen) {
      log_choice_failure(adapters);
      return std::unexpected(chosen.error());
    }
    if (adapters.size() >= 2) {
      logger(kLogSetup)->info("There are {} available adapters: {}", adapters.size(), adapter_list_text(adapters));
    }
    auto made = chosen->request_device(create.device_descriptor(*chosen));
    if (!made) return std::unexpected(GpuSetupError{GpuSetupError::Kind::DeviceRequest, made.error()});
    adapter = *chosen;
    device = *made;
  }
  log_adapter(adapter->info());

  std::vector<TextureFormat> candidates{TextureFormat::Rgba8Unorm};
  if (surface) candidates = surface->capabilities(*adapter).formats;
  TextureFormat target;
  const auto& preferred = configuration.preferred_target_format;
  if (preferred && std::find(candidates.begin(), candidates.end(), *preferred) != candidates.end()) {
    target = *preferred;
  } else {
    auto chosen = choose_target_format(candidates);
    if (!chosen) return std::unexpected(chosen.error());
    target = *chosen;
  }

  auto renderer = std::make_shared<RwLock<Renderer>>(*device, target, renderer_config);
  return RenderState{std::move(adapters),
                     *adapter,
                     instance,
                     std::move(device),
                     std::move(renderer),
                     configuration.desired_maximum_frame_latency,
                     configuration.present_mode,
                     target};
}

std::string adapter_summary(const AdapterInfo& info) {
  std::string out =
      fmt::format("backend: {}, device_type: {}", backend_name(info.backend), device_type_name(info.device_type));
  if (!info.name.empty()) out += ", name: " + quoted(info.name);
  if (!info.driver.empty()) out += ", driver: " + quoted(info.driver);
  if (!info.driver_info.empty()) out += ", driver_info: " + quoted(info.driver_info);
  if (info.vendor != 0) out += fmt::format(", vendor: {} (0x{:04X})", vendor_name(info.vendor), info.vendor);
  if (info.device != 0) out += fmt::format(", device: 0x{:02X}", info.device);
  if (!info.device_pci_bus_id.empty()) out += ", pci_bus_id: " + quoted(info.device_pci_bus_id);
  if (info.subgroup_min_size != 0 || info.subgroup_max_size != 0) {
    out += fmt::format(", subgroup_size: {}..={}", info.subgroup_min_size, info.subgroup_max_size);
  }
  return out;
}

std::string adapter_list_text(std::span<const Adapter> adapters) {
  if (adapters.empty()) return "(none)";
  if (adapters.size() == 1) return adapter_summary(adapters[0].info());
  std::string out;
  for (const auto& a : adapters) {
    if (!out.empty()) out += ", ";
    out += "{" + adapter_summary(a.info()) + "}";
  }
  return out;
}

void log_adapter(const AdapterInfo& info) {
  if (info.device_type == DeviceType::Cpu) {
    logger(kLogRoot)->warn("Software rasterizer detected - loss of performance expected. {}", adapter_summary(info));
  } else {
    logger(kLogRoot)->debug("Picked GPU adapter: {}", adapter_summary(info));
  }
}

}  // namespace zorvane::renderer::setup
