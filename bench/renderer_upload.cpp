// Texture uploads of the renderer against a plain memcpy of the same 1920x1080 RGBA8 image, on a headless
// (surfaceless EGL) device. The goal: a whole update of an existing texture within 1.5x of the memcpy.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/instance.hpp"
#include "renderer/renderer.hpp"
#include "renderer/setup.hpp"

namespace {

using namespace zorvane::renderer;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

struct Gpu {
  Gpu() : instance(InstanceDescriptor{}) {
    auto adapters = instance.enumerate_adapters(Backends::all());
    if (adapters.empty()) return;
    auto made = adapters[0].request_device(setup::default_device_descriptor(adapters[0]));
    if (!made) return;
    device = *made;
    renderer = std::make_unique<Renderer>(*device, TextureFormat::Rgba8Unorm, RendererConfig{});
  }
  Instance instance;
  std::shared_ptr<Device> device;
  std::unique_ptr<Renderer> renderer;
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

std::shared_ptr<const ColorImage> frame_image() {
  auto image = std::make_shared<ColorImage>();
  image->width = kWidth;
  image->height = kHeight;
  image->pixels.resize(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

void BM_Memcpy1080p(benchmark::State& state) {
  auto image = frame_image();
  std::vector<std::uint8_t> destination(image->pixels.size(), 1);
  for (auto _ : state) {
    std::memcpy(destination.data(), image->pixels.data(), image->pixels.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image->pixels.size()));
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);

// The same managed id updated whole every time, as a streamed image is.
void BM_UpdateTextureWhole1080p(benchmark::State& state) {
  auto& g = gpu();
  if (!g.renderer) return state.SkipWithError("no surfaceless EGL device");
  auto image = frame_image();
  const ImageDelta delta{image, {}, std::nullopt};
  g.renderer->update_texture(*g.device, TextureId::managed(1), delta);
  glFinish();
  for (auto _ : state) {
    g.renderer->update_texture(*g.device, TextureId::managed(1), delta);
    glFinish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image->pixels.size()));
}
BENCHMARK(BM_UpdateTextureWhole1080p)->Unit(benchmark::kMicrosecond);

// A patch covering the whole texture.
void BM_UpdateTexturePatch1080p(benchmark::State& state) {
  auto& g = gpu();
  if (!g.renderer) return state.SkipWithError("no surfaceless EGL device");
  auto image = frame_image();
  g.renderer->update_texture(*g.device, TextureId::managed(2), ImageDelta{image, {}, std::nullopt});
  const ImageDelta patch{image, {}, std::array<std::uint32_t, 2>{0, 0}};
  glFinish();
  for (auto _ : state) {
    g.renderer->update_texture(*g.device, TextureId::managed(2), patch);
    glFinish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image->pixels.size()));
}
BENCHMARK(BM_UpdateTexturePatch1080p)->Unit(benchmark::kMicrosecond);

// A new texture each time (a fresh id, the previous one freed): the allocation's cost shows.
void BM_UpdateTextureNew1080p(benchmark::State& state) {
  auto& g = gpu();
  if (!g.renderer) return state.SkipWithError("no surfaceless EGL device");
  auto image = frame_image();
  std::uint64_t id = 100;
  for (auto _ : state) {
    g.renderer->update_texture(*g.device, TextureId::managed(id), ImageDelta{image, {}, std::nullopt});
    g.renderer->free_texture(TextureId::managed(id - 1));
    ++id;
    glFinish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image->pixels.size()));
}
BENCHMARK(BM_UpdateTextureNew1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
