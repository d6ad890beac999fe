#pragma once
// Test support: a headless device on Mesa's surfaceless EGL, targets to draw into and read back, meshes, log
// capture, and a scripted window surface. Test code only.
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/gpu.hpp"
#include "renderer/instance.hpp"
#include "renderer/log.hpp"
#include "renderer/renderer.hpp"
#include "renderer/setup.hpp"
#include "tests/support/log_capture.hpp"

namespace zorvane::renderer::testing {

// One headless device for the whole test program.
inline std::shared_ptr<Device> headless_device() {
  static std::shared_ptr<Device> device = [] {
    Instance instance(InstanceDescriptor{});
    auto adapters = instance.enumerate_adapters(Backends::all());
    if (adapters.empty()) return std::shared_ptr<Device>();
    DeviceDescriptor d = setup::default_device_descriptor(adapters[0]);
    d.required_features = adapters[0].features();
    auto made = adapters[0].request_device(d);
    return made ? *made : std::shared_ptr<Device>();
  }();
  if (device) device->make_current();
  return device;
}

inline std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// The pixels of a colour target as floats (0..1 for normalized formats), in rows from the top.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgba;
  const float* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};

inline Pixels read_pixels(Device& device, const RenderTarget& target) {
  device.make_current();
  glFinish();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const auto w = target.size.width;
  const auto h = target.size.height;
  Pixels out{w, h, std::vector<float>(std::size_t{w} * h * 4)};
  auto put_row = [&](std::uint32_t gl_row, auto&& texel) {
    const std::uint32_t y = h - 1 - gl_row;
    for (std::uint32_t x = 0; x < w; ++x) {
      float* dst = &out.rgba[(std::size_t{y} * w + x) * 4];
      texel(x, dst);
    }
  };
  switch (target.format) {
    case TextureFormat::Rgba16Float: {
      std::vector<float> raw(std::size_t{w} * h * 4);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_FLOAT, raw.data());
      for (std::uint32_t r = 0; r < h; ++r) {
        put_row(r, [&](std::uint32_t x, float* dst) { std::memcpy(dst, &raw[(std::size_t{r} * w + x) * 4], 16); });
      }
      break;
    }
    case TextureFormat::Rgba16Unorm: {
      std::vector<std::uint16_t> raw(std::size_t{w} * h * 4);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_SHORT, raw.data());
      for (std::uint32_t r = 0; r < h; ++r) {
        put_row(r, [&](std::uint32_t x, float* dst) {
          for (int c = 0; c < 4; ++c)
            dst[c] = raw[(std::size_t{r} * w + x) * 4 + c] / 65535.0f;
        });
      }
      break;
    }
    case TextureFormat::Rgb10a2Unorm: {
      std::vector<std::uint32_t> raw(std::size_t{w} * h);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
                   raw.data());
      for (std::uint32_t r = 0; r < h; ++r) {
        put_row(r, [&](std::uint32_t x, float* dst) {
          const std::uint32_t v = raw[std::size_t{r} * w + x];
          dst[0] = (v & 1023) / 1023.0f;
          dst[1] = ((v >> 10) & 1023) / 1023.0f;
          dst[2] = ((v >> 20) & 1023) / 1023.0f;
          dst[3] = (v >> 30) / 3.0f;
        });
      }
      break;
    }
    default: {
      std::vector<std::uint8_t> raw(std::size_t{w} * h * 4);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
      for (std::uint32_t r = 0; r < h; ++r) {
        put_row(r, [&](std::uint32_t x, float* dst) {
          for (int c = 0; c < 4; ++c)
            dst[c] = raw[(std::size_t{r} * w + x) * 4 + c] / 255.0f;
        });
      }
    }
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

inline Texture make_target(Device& device, Extent size, TextureFormat format) {
  TextureDescriptor d;
  d.label = "test target";
  d.size = size;
  d.format = format;
  d.usage.render_attachment = true;
  d.usage.texture_binding = true;
  d.usage.copy_src = true;
  return device.create_texture(d);
}

// Quads over one texture, owning their vertices and indices.
struct Quads {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;

  // A quad over `r` (points) whose texture coordinates run over `uv`, in one colour.
  Quads& add(Rect r, std::uint32_t color, Rect uv = {0, 0, 1, 1}) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(Vertex{{r.min_x, r.min_y}, {uv.min_x, uv.min_y}, color});
    vertices.push_back(Vertex{{r.max_x, r.min_y}, {uv.max_x, uv.min_y}, color});
    vertices.push_back(Vertex{{r.max_x, r.max_y}, {uv.max_x, uv.max_y}, color});
    vertices.push_back(Vertex{{r.min_x, r.max_y}, {uv.min_x, uv.max_y}, color});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
      indices.push_back(base + i);
    return *this;
  }
  Mesh mesh(TextureId texture) const { return Mesh{vertices, std::span<const std::uint32_t>(indices), texture}; }
};

inline ClippedPrimitive primitive(Rect clip, Mesh mesh) {
  return ClippedPrimitive{clip, mesh};
}

inline std::shared_ptr<const ColorImage> image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels) {
  return std::make_shared<const ColorImage>(ColorImage{w, h, std::move(pixels)});
}

inline std::shared_ptr<const ColorImage> solid_image(std::uint32_t w, std::uint32_t h, std::uint32_t color) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    std::memcpy(&pixels[i], &color, 4);
  return image(w, h, std::move(pixels));
}

// Runs one frame of the renderer into `target`: buffers, callbacks' work, the pass.
inline void draw_frame(Device& device, Renderer& renderer, const RenderTarget& target,
                       std::span<const ClippedPrimitive> primitives, float pixels_per_point = 1.0f,
                       std::array<double, 4> clear = {0, 0, 0, 0}) {
  const TargetSize size{target.size.width, target.size.height, pixels_per_point};
  CommandEncoder encoder;
  auto buffers = renderer.update_buffers(device, encoder, primitives, size);
  buffers.push_back(encoder.finish());
  device.submit(std::move(buffers));
  RenderPass pass(RenderPassDescriptor{target, nullptr, clear});
  renderer.render(pass, primitives, size);
  pass.end();
}

// The lines a renderer log target writes while the capture lives, formatted "level: message", every level kept.
inline zorvane::test::LogCapture log_lines(std::string_view target) {
  return zorvane::test::LogCapture(logger(target), {.lines = 256, .pattern = "%l: %v", .level = spdlog::level::trace});
}

// What a scripted surface was asked to do and what it will answer; shared with the test.
struct FakeSurfaceScript {
  std::vector<TextureFormat> formats{TextureFormat::Rgba8Unorm};
  std::vector<CompositeAlphaMode> alpha_modes{CompositeAlphaMode::Opaque};
  bool supported = true;
  // Answers of the next acquisitions, oldest first; an empty list answers success. `true` is suboptimal.
  std::deque<std::expected<bool, SurfaceError>> outcomes;
  std::vector<SurfaceConfiguration> configurations;
  int acquisitions = 0;
  int presents = 0;
  // The texture of the last successful acquisition.
  Texture last_target;
};

// A window surface whose frames are offscreen textures of the configured size.
class FakeSurface final : public Surface {
 public:
  explicit FakeSurface(std::shared_ptr<FakeSurfaceScript> script) : script_(std::move(script)) {}
  bool supported_by(const Adapter&) const override { return script_->supported; }
  SurfaceCapabilities capabilities(const Adapter&) const override {
    return {script_->formats, {PresentMode::AutoVsync, PresentMode::AutoNoVsync}, script_->alpha_modes};
  }
  void configure(Device& device, const SurfaceConfiguration& c) override {
    device_ = &device;
    script_->configurations.push_back(c);
  }
  std::expected<SurfaceTexture, SurfaceError> acquire() override {
    ++script_->acquisitions;
    if (script_->configurations.empty()) return std::unexpected(SurfaceError::Validation);
    bool suboptimal = false;
    if (!script_->outcomes.empty()) {
      auto next = script_->outcomes.front();
      script_->outcomes.pop_front();
      if (!next) return std::unexpected(next.error());
      suboptimal = *next;
    }
    const auto& c = script_->configurations.back();
    const Extent size{c.width, c.height};
    if (!texture_.gl_name() || texture_.size() != size || texture_.format() != c.format) {
      texture_ = make_target(*device_, size, c.format);
    }
    script_->last_target = texture_;
    return SurfaceTexture{texture_.render_target(), suboptimal};
  }
  void present() override { ++script_->presents; }

 private:
  std::shared_ptr<FakeSurfaceScript> script_;
  Device* device_ = nullptr;
  Texture texture_;
};

}  // namespace zorvane::renderer::testing
