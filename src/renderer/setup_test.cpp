#include "renderer/setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "renderer/test_support.hpp"

namespace zorvane::renderer::setup {
namespace {

using testing::FakeSurface;
using testing::FakeSurfaceScript;
using testing::log_lines;
using F = TextureFormat;

struct FormatCase {
  const char* name;
  std::vector<TextureFormat> formats;
  std::optional<TextureFormat> expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class ChooseTargetFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ChooseTargetFormat, PrefersThe8BitFormats) {
  auto chosen = choose_target_format(GetParam().formats);
  if (GetParam().expected) {
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, *GetParam().expected);
  } else {
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(fmt::format("{}", chosen.error()), "There was no valid format for the surface at all.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ChooseTargetFormat,
    ::testing::Values(FormatCase{"srgb_then_bgra", {F::Bgra8UnormSrgb, F::Bgra8Unorm, F::Rgba16Float}, F::Bgra8Unorm},
                      FormatCase{"bgra_before_rgba", {F::Bgra8Unorm, F::Rgba8Unorm}, F::Bgra8Unorm},
                      FormatCase{"half_float_first", {F::Rgba16Float, F::Bgra8UnormSrgb}, F::Rgba16Float},
                      FormatCase{"empty", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PreferredCase {
  const char* name;
  std::optional<TextureFormat> preferred;
  std::vector<TextureFormat> surface_formats;
  TextureFormat expected;
};
void PrintTo(const PreferredCase& c, std::ostream* os) {
  *os << c.name;
}

class PreferredTargetFormat : public ::testing::TestWithParam<PreferredCase> {};

TEST_P(PreferredTargetFormat, IsTakenWhenTheSurfaceOffersIt) {
  auto script = std::make_shared<FakeSurfaceScript>();
  script->formats = GetParam().surface_formats;
  FakeSurface surface(script);
  GpuConfiguration configuration;
  configuration.preferred_target_format = GetParam().preferred;
  Instance instance = create_instance(configuration.setup);
  auto state = create_render_state(configuration, instance, &surface, RendererConfig{});
  ASSERT_TRUE(state.has_value()) << fmt::format("{}", state.error());
  EXPECT_EQ(state->target_format, GetParam().expected);
  EXPECT_EQ(state->renderer->read()->target_format(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PreferredTargetFormat,
    ::testing::Values(PreferredCase{"offered", F::Rgba16Float, {F::Bgra8Unorm, F::Rgba16Float}, F::Rgba16Float},
                      PreferredCase{"not_offered", F::Rgba16Float, {F::Bgra8Unorm}, F::Bgra8Unorm},
                      PreferredCase{"none", std::nullopt, {F::Bgra8UnormSrgb, F::Rgba8Unorm}, F::Rgba8Unorm}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderState, HeadlessTargetsRgba8AndWarnsOfTheSoftwareRasterizer) {
  auto root = log_lines(kLogRoot);
  GpuConfiguration configuration;
  Instance instance = create_instance(configuration.setup);
  auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
  ASSERT_TRUE(state.has_value()) << fmt::format("{}", state.error());
  EXPECT_EQ(state->target_format, F::Rgba8Unorm);
  ASSERT_EQ(state->available_adapters.size(), 1u);
  const AdapterInfo& info = state->adapter.info();
  EXPECT_EQ(info.backend, Backend::Gl);
  EXPECT_EQ(info.device_type, DeviceType::Cpu);
  EXPECT_NE(info.name.find("llvmpipe"), std::string::npos);
  EXPECT_EQ(info.vendor, 0x10005u);
  EXPECT_TRUE(
      root.saw("warning: Software rasterizer detected - loss of performance expected. backend: Gl, "
               "device_type: Cpu, name: \"llvmpipe"));
  // GL allows larger textures here; the device keeps to 8192.
  EXPECT_EQ(state->device->limits().max_texture_dimension_2d, 8192u);
  EXPECT_GE(state->adapter.limits().max_texture_dimension_2d, 8192u);
  EXPECT_EQ(state->present_mode, PresentMode::AutoVsync);
  EXPECT_EQ(state->desired_maximum_frame_latency, 2u);
}

TEST(RenderState, DeviceHasTheSixteenBitFeatureOnlyWhenAsked) {
  for (bool asked : {false, true}) {
    GpuConfiguration configuration;
    auto& create = std::get<CreateNew>(configuration.setup.kind);
    create.device_descriptor = [asked](const Adapter& adapter) {
      DeviceDescriptor d = default_device_descriptor(adapter);
      if (asked) d.required_features = adapter.features().intersect(Features{true});
      return d;
    };
    Instance instance = create_instance(configuration.setup);
    auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(state->adapter.features().texture_format_16bit_norm) << "llvmpipe has GL_EXT_texture_norm16";
    EXPECT_EQ(state->device->features().texture_format_16bit_norm, asked);
  }
}

TEST(RenderState, SelectorChoosesAndNoOwnAdapterRequestIsMade) {
  GpuConfiguration configuration;
  int calls = 0;
  std::size_t offered = 0;
  std::get<CreateNew>(configuration.setup.kind).adapter_selector = [&](std::span<const Adapter> adapters,
                                                                       const Surface* surface) {
    ++calls;
    offered = adapters.size();
    EXPECT_EQ(surface, nullptr);
    return std::expected<Adapter, std::string>(adapters.front());
  };
  Instance instance = create_instance(configuration.setup);
  auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(offered, 1u);
  EXPECT_TRUE(state->adapter.same_as(state->available_adapters[0]));
}

TEST(RenderState, SelectorErrorNamesTheOnlyAdapter) {
  auto log = log_lines(kLogSetup);
  GpuConfiguration configuration;
  std::get<CreateNew>(configuration.setup.kind).adapter_selector = [](std::span<const Adapter>, const Surface*) {
    return std::expected<Adapter, std::string>(std::unexpected(std::string("nenhum adaptador de GPU disponível")));
  };
  Instance instance = create_instance(configuration.setup);
  auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(fmt::format("{}", state.error()), "Adapter selection failed: nenhum adaptador de GPU disponível");
  EXPECT_TRUE(log.saw("info: The only available adapter was not suitable: backend: Gl, device_type: Cpu"));
}

TEST(RenderState, NoAdapterAtAllIsLoggedByDyldLibraryPath) {
  for (bool dyld : {false, true}) {
    if (dyld) {
      setenv("DYLD_LIBRARY_PATH", "/opt/elsewhere", 1);
    } else {
      unsetenv("DYLD_LIBRARY_PATH");
    }
    auto log = log_lines(kLogSetup);
    GpuConfiguration configuration;
    // This library has only GL: without it there is no adapter.
    std::get<CreateNew>(configuration.setup.kind).instance.backends = Backends::of({Backend::Vulkan});
    Instance instance = create_instance(configuration.setup);
    auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind, GpuSetupError::Kind::AdapterRequest);
    if (dyld) {
      EXPECT_EQ(log.count("warning: No GPU adapter found. DYLD_LIBRARY_PATH is set"), 1u);
    } else {
      EXPECT_EQ(log.count("info: No GPU adapter found"), 1u);
      EXPECT_EQ(log.count("DYLD_LIBRARY_PATH"), 0u);
    }
  }
  unsetenv("DYLD_LIBRARY_PATH");
}

TEST(RenderState, ExistingSetUpIsUsedAsItIs) {
  Instance instance(InstanceDescriptor{});
  auto adapters = instance.enumerate_adapters(Backends::all());
  ASSERT_EQ(adapters.size(), 1u);
  auto device = adapters[0].request_device(default_device_descriptor(adapters[0]));
  ASSERT_TRUE(device.has_value());
  GpuConfiguration configuration;
  configuration.setup.kind = Existing{instance, adapters[0], *device};
  EXPECT_TRUE(create_instance(configuration.setup).same_as(instance));
  auto state = create_render_state(configuration, instance, nullptr, RendererConfig{});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->device, *device);
}

TEST(RenderState, InstanceCreationNamesItsBackends) {
  auto log = log_lines(kLogSetup);
  create_instance(GpuSetup{});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "debug: Creating the GPU instance with backends: VULKAN | GL | METAL | DX12 | BROWSER_WEBGPU"});
}

struct RecoveryCase {
  const char* name;
  SurfaceError error;
  SurfaceRecovery answer;
  std::string line;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultSurfaceErrorCallback : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(DefaultSurfaceErrorCallback, LogsAndAnswers) {
  auto log = log_lines(kLogRoot);
  EXPECT_EQ(default_surface_error_callback(GetParam().error), GetParam().answer);
  EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DefaultSurfaceErrorCallback,
                         ::testing::Values(RecoveryCase{"occluded", SurfaceError::Occluded, SurfaceRecovery::Skip,
                                                        "trace: Skipping frame due to occlusion."},
                                           RecoveryCase{"outdated", SurfaceError::Outdated,
                                                        SurfaceRecovery::Reconfigure,
                                                        "trace: Dropped frame with error: Outdated"},
                                           RecoveryCase{"lost", SurfaceError::Lost, SurfaceRecovery::Recreate,
                                                        "debug: Dropped frame with error: Lost"},
                                           RecoveryCase{"timeout", SurfaceError::Timeout, SurfaceRecovery::Skip,
                                                        "warning: Dropped frame with error: Timeout"},
                                           RecoveryCase{"validation", SurfaceError::Validation, SurfaceRecovery::Skip,
                                                        "warning: Dropped frame with error: Validation Error"},
                                           RecoveryCase{"other", SurfaceError::Other, SurfaceRecovery::Skip,
                                                        "warning: Dropped frame with error: Other"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SummaryCase {
  const char* name;
  AdapterInfo info;
  std::string text;
};
void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

AdapterInfo info_of(std::string name, std::uint32_t vendor, std::uint32_t device, DeviceType type,
                    std::string driver = {}, std::string driver_info = {}) {
  AdapterInfo info;
  info.name = std::move(name);
  info.vendor = vendor;
  info.device = device;
  info.device_type = type;
  info.driver = std::move(driver);
  info.driver_info = std::move(driver_info);
  return info;
}

class AdapterSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(AdapterSummary, PrintsWhatIsKnown) {
  EXPECT_EQ(adapter_summary(GetParam().info), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterSummary,
    ::testing::Values(
        SummaryCase{"intel", info_of("Mesa Intel(R) UHD 620", 0x8086, 0x7, DeviceType::IntegratedGpu),
                    "backend: Gl, device_type: IntegratedGpu, name: \"Mesa Intel(R) UHD 620\", vendor: Intel (0x8086), "
                    "device: 0x07"},
        SummaryCase{"no_vendor_no_device", info_of("llvmpipe", 0, 0, DeviceType::Cpu, "Mesa", "OpenGL ES 3.2"),
                    "backend: Gl, device_type: Cpu, name: \"llvmpipe\", driver: \"Mesa\", driver_info: \"OpenGL ES "
                    "3.2\""},
        SummaryCase{"mesa_vendor_four_digits", info_of("", 0x10005, 0x1234, DeviceType::Other),
                    "backend: Gl, device_type: Other, vendor: Mesa (0x10005), device: 0x1234"},
        SummaryCase{"unknown_vendor", info_of("x", 0x42, 0, DeviceType::DiscreteGpu),
                    "backend: Gl, device_type: DiscreteGpu, name: \"x\", vendor: Unknown (0x0042)"},
        SummaryCase{"escaped", info_of("a \"b\"\\c\n", 0, 0, DeviceType::VirtualGpu),
                    "backend: Gl, device_type: VirtualGpu, name: \"a \\\"b\\\"\\\\c\\n\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterSummaryExtras, BusIdAndSubgroups) {
  AdapterInfo info = info_of("gpu", 0x10DE, 0x2204, DeviceType::DiscreteGpu);
  info.backend = Backend::Vulkan;
  info.device_pci_bus_id = "0000:01:00.0";
  info.subgroup_min_size = 32;
  info.subgroup_max_size = 32;
  EXPECT_EQ(adapter_summary(info),
            "backend: Vulkan, device_type: DiscreteGpu, name: \"gpu\", vendor: NVIDIA (0x10DE), device: 0x2204, "
            "pci_bus_id: \"0000:01:00.0\", subgroup_size: 32..=32");
}

TEST(AdapterListText, NoneOneOrBraced) {
  const Adapter a(info_of("a", 0, 0, DeviceType::Cpu), {}, {});
  const Adapter b(info_of("b", 0x8086, 0, DeviceType::IntegratedGpu), {}, {});
  EXPECT_EQ(adapter_list_text({}), "(none)");
  EXPECT_EQ(adapter_list_text(std::vector<Adapter>{a}), "backend: Gl, device_type: Cpu, name: \"a\"");
  EXPECT_EQ(adapter_list_text(std::vector<Adapter>{a, b}),
            "{backend: Gl, device_type: Cpu, name: \"a\"}, {backend: Gl, device_type: IntegratedGpu, name: \"b\", "
            "vendor: Intel (0x8086)}");
}

TEST(LogAdapter, GpuIsADebugLine) {
  auto log = log_lines(kLogRoot);
  log_adapter(info_of("gpu", 0x1002, 0, DeviceType::DiscreteGpu));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "debug: Picked GPU adapter: backend: Gl, device_type: DiscreteGpu, name: \"gpu\", vendor: "
                             "AMD (0x1002)"});
}

}  // namespace
}  // namespace zorvane::renderer::setup
