// Presenting watched video on a headless (surfaceless EGL, llvmpipe) device. Goals: a new 1920×1080 RGBA8
// picture within 1.5× of a memcpy of it; a new 16-bit picture converted for SDR within 6× of the same upload
// followed by a plain texel-copy pass; a call without a new picture within 0.001× of a call with one.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/ui/gpu_adapter.hpp"
#include "app/ui/stream_video.hpp"
#include "renderer/gl.hpp"
#include "renderer/instance.hpp"

namespace {

using namespace zorvane;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

std::optional<renderer::setup::RenderState> make_state() {
  renderer::setup::GpuConfiguration configuration;
  auto& create = std::get<renderer::setup::CreateNew>(configuration.setup.kind);
  create.device_descriptor = main::gpu_device_descriptor;
  auto instance = renderer::setup::create_instance(configuration.setup);
  auto state = renderer::setup::create_render_state(configuration, instance, nullptr, renderer::RendererConfig{});
  if (!state) return std::nullopt;
  return std::move(*state);
}

renderer::setup::RenderState& state() {
  static auto s = make_state();
  return *s;
}

// One source: a fixed picture published again and again, as the decoder's sink would.
struct Source {
  explicit Source(decode::FrameFormat format) {
    const std::size_t size = std::size_t{kWidth} * kHeight * decode::bytes_per_pixel(format);
    auto bytes = std::shared_ptr<std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
    for (std::size_t i = 0; i < size; ++i)
      bytes.get()[i] = static_cast<std::uint8_t>(i * 7);
    frame.pixels = decode::PixelBuffer(std::shared_ptr<const std::uint8_t>(bytes), size);
    frame.width = kWidth;
    frame.height = kHeight;
    frame.format = format;
  }
  void publish() {
    slot.put(frame);
    counter.fetch_add(1, std::memory_order_release);
  }
  decode::DecodedFrame frame;
  decode::FrameSlot slot;
  std::atomic<std::uint64_t> counter{0};
};

void BM_Memcpy1080pRgba8(benchmark::State& s) {
  Source source(decode::FrameFormat::Rgba8);
  std::vector<std::uint8_t> destination(source.frame.pixels.size(), 1);
  for (auto _ : s) {
    std::memcpy(destination.data(), source.frame.pixels.data(), destination.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy1080pRgba8)->Unit(benchmark::kMicrosecond);

void BM_PaintNewRgba8(benchmark::State& s) {
  ui::StreamVideos videos;
  videos.attach(state());
  Source source(decode::FrameFormat::Rgba8);
  for (auto _ : s) {
    source.publish();
    benchmark::DoNotOptimize(videos.paint(ui::VideoKey::stream(1), source.slot, source.counter, nullptr, {}));
    glFinish();
  }
}
BENCHMARK(BM_PaintNewRgba8)->Unit(benchmark::kMicrosecond);

void BM_PaintWithoutNewPicture(benchmark::State& s) {
  ui::StreamVideos videos;
  videos.attach(state());
  Source source(decode::FrameFormat::Rgba8);
  source.publish();
  (void)videos.paint(ui::VideoKey::stream(1), source.slot, source.counter, nullptr, {});
  glFinish();
  for (auto _ : s)
    benchmark::DoNotOptimize(videos.paint(ui::VideoKey::stream(1), source.slot, source.counter, nullptr, {}));
}
BENCHMARK(BM_PaintWithoutNewPicture)->Unit(benchmark::kMicrosecond);

void BM_PaintNewRgba16Sdr(benchmark::State& s) {
  if (!state().device->features().texture_format_16bit_norm) {
    s.SkipWithError("no 16-bit textures");
    return;
  }
  ui::StreamVideos videos;
  videos.attach(state());
  Source source(decode::FrameFormat::Rgba16);
  const renderer::VideoColorRequest pq{std::nullopt, 1000.0f, 1, 0, 1};
  for (auto _ : s) {
    source.publish();
    benchmark::DoNotOptimize(videos.paint(ui::VideoKey::stream(1), source.slot, source.counter, nullptr, pq));
    glFinish();
  }
}
BENCHMARK(BM_PaintNewRgba16Sdr)->Unit(benchmark::kMicrosecond);

// The baseline of the colour pass: the same 16-bit upload, then a pass that only copies texels.
void BM_UploadAndCopyPassRgba16(benchmark::State& s) {
  auto& device = *state().device;
  if (!device.features().texture_format_16bit_norm) {
    s.SkipWithError("no 16-bit textures");
    return;
  }
  Source source(decode::FrameFormat::Rgba16);
  renderer::TextureDescriptor d;
  d.label = "copy-source";
  d.size = {kWidth, kHeight};
  d.format = renderer::TextureFormat::Rgba16Unorm;
  d.usage.copy_dst = true;
  d.usage.texture_binding = true;
  auto src = device.create_texture(d);
  d.label = "copy-target";
  d.format = renderer::TextureFormat::Rgba8Unorm;
  d.usage.render_attachment = true;
  auto dst = device.create_texture(d);
  auto program = renderer::gl::build_program(device.context(), R"(#version 300 es
void main() {
  vec2 t = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * t.x - 1.0, 2.0 * t.y - 1.0, 0.0, 1.0);
}
)",
                                             R"(#version 300 es
precision highp float;
uniform highp sampler2D source;
out vec4 color;
void main() { color = texelFetch(source, ivec2(gl_FragCoord.xy), 0); }
)");
  if (!program) {
    s.SkipWithError(program.error().c_str());
    return;
  }
  auto vao = renderer::gl::make_vertex_array(device.context());
  for (auto _ : s) {
    device.write_texture(src, 0, 0, {kWidth, kHeight}, source.frame.pixels.bytes(), kWidth * 8);
    const auto target = dst.render_target();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program->get());
    glBindVertexArray(vao.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src.gl_name());
    glBindSampler(0, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
}
BENCHMARK(BM_UploadAndCopyPassRgba16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
