#include "app/ui/gpu_adapter.hpp"

#include <array>
#include <tuple>

#include "app/runtime/logging.hpp"
#include "renderer/setup.hpp"

namespace zorvane::main {

namespace {

int backend_order(renderer::Backend b) {
  switch (b) {
    case renderer::Backend::Dx12:
      return 0;
    case renderer::Backend::Vulkan:
      return 1;
    case renderer::Backend::Gl:
      return 2;
    default:
      return 3;
  }
}

int device_order(renderer::DeviceType t) {
  switch (t) {
    case renderer::DeviceType::DiscreteGpu:
      return 0;
    case renderer::DeviceType::IntegratedGpu:
      return 1;
    case renderer::DeviceType::Cpu:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

std::expected<renderer::Adapter, std::string> choose_gpu_adapter(std::span<const renderer::Adapter> adapters,
                                                                 const renderer::Surface* surface) {
  if (adapters.empty()) return std::unexpected(std::string("nenhum adaptador de GPU disponível"));
  auto key = [&](const renderer::Adapter& a) {
    const auto& info = a.info();
    const int unsupported = surface != nullptr && !a.is_surface_supported(*surface) ? 1 : 0;
    return std::make_tuple(unsupported, info.device_type == renderer::DeviceType::Cpu ? 1 : 0,
                           backend_order(info.backend), device_order(info.device_type));
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < adapters.size(); ++i) {
    if (key(adapters[i]) < key(adapters[best])) best = i;
  }
  const auto& info = adapters[best].info();
  runtime::log_event("zorvane_app", spdlog::level::info, "adaptador de GPU escolhido",
                     runtime::kv("backend", renderer::backend_name(info.backend)),
                     runtime::kv("device", renderer::device_type_name(info.device_type)),
                     runtime::kv("name", info.name), runtime::kv("driver", info.driver));
  return adapters[best];
}

renderer::DeviceDescriptor gpu_device_descriptor(const renderer::Adapter& adapter) {
  auto descriptor = renderer::setup::default_device_descriptor(adapter);
  descriptor.required_features = adapter.features().intersect(renderer::Features{true});
  return descriptor;
}

}  // namespace zorvane::main
