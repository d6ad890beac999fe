// The GPU adapter choice: the ranking key's parts in order, and the first adapter kept on a tie.
#include "app/ui/gpu_adapter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvane::main {
namespace {

using renderer::Backend;
using renderer::DeviceType;

renderer::Adapter adapter(std::string name, Backend backend, DeviceType type) {
  renderer::AdapterInfo info;
  info.name = std::move(name);
  info.backend = backend;
  info.device_type = type;
  return renderer::Adapter(info, renderer::Features{}, renderer::Limits{});
}

TEST(GpuAdapterChoice, RanksAndKeepsTheFirstOnATie) {
  struct Case {
    const char* name;
    std::vector<renderer::Adapter> adapters;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"tie keeps the first",
       {adapter("first", Backend::Gl, DeviceType::IntegratedGpu),
        adapter("second", Backend::Gl, DeviceType::IntegratedGpu)},
       "first"},
      {"cpu last",
       {adapter("soft", Backend::Vulkan, DeviceType::Cpu), adapter("gl", Backend::Gl, DeviceType::Other)},
       "gl"},
      {"back-end order before device type",
       {adapter("gl-discrete", Backend::Gl, DeviceType::DiscreteGpu),
        adapter("vk-integrated", Backend::Vulkan, DeviceType::IntegratedGpu)},
       "vk-integrated"},
      {"discrete before integrated",
       {adapter("integrated", Backend::Vulkan, DeviceType::IntegratedGpu),
        adapter("discrete", Backend::Vulkan, DeviceType::DiscreteGpu)},
       "discrete"},
      {"virtual ties with other",
       {adapter("other", Backend::Gl, DeviceType::Other), adapter("virtual", Backend::Gl, DeviceType::VirtualGpu)},
       "other"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_gpu_adapter(c.adapters, nullptr);
    ASSERT_TRUE(chosen.has_value()) << c.name;
    EXPECT_EQ(chosen->info().name, c.chosen) << c.name;
  }
  EXPECT_FALSE(choose_gpu_adapter({}, nullptr).has_value());
}

}  // namespace
}  // namespace zorvane::main
