#pragma once
// The GPU library of the renderer, in WebGPU's terms over OpenGL ES 3.0: texture formats, adapter facts, the
// device (one EGL context, which is also the queue), textures, samplers, render targets and passes, and command
// buffers. Every call runs on the thread that owns the context (the main thread).
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/gl.hpp"

namespace zorvane::renderer {

enum class TextureFormat : std::uint8_t {
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgb10a2Unorm,
  Rgba16Float,
  Rgba16Unorm,
  Stencil8,
  Depth16Unorm,
  Depth24Plus,
  Depth24PlusStencil8,
  Depth32Float,
  Depth32FloatStencil8,
};

// The format's name as the logs print it ("Rgba8Unorm", "Bgra8UnormSrgb", "Rgba16Float" ...).
std::string_view format_name(TextureFormat format);
// True for the formats whose texels are sRGB-encoded (decoded on sampling, encoded on writing).
bool is_srgb(TextureFormat format);
bool has_depth_aspect(TextureFormat format);
bool has_stencil_aspect(TextureFormat format);

enum class Backend : std::uint8_t { Empty, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
std::string_view backend_name(Backend backend);

// A set of back ends. This library has one, GL; the others exist so that adapter facts can be compared.
struct Backends {
  std::uint8_t bits = 0;
  static Backends of(std::initializer_list<Backend> list) {
    Backends b;
    for (auto one : list)
      b.bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(one));
    return b;
  }
  // Every back end but the empty one.
  static Backends all() {
    return of({Backend::Vulkan, Backend::Metal, Backend::Dx12, Backend::Gl, Backend::BrowserWebGpu});
  }
  bool contains(Backend b) const { return (bits >> static_cast<unsigned>(b)) & 1u; }
};
// "VULKAN | GL" style, as the set-up's debug line prints it.
std::string backends_text(Backends backends);

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view device_type_name(DeviceType type);

// What is known of an adapter. On GL: the name is GL_RENDERER, the driver GL_VENDOR, the driver information
// GL_VERSION; the PCI vendor id is read from those texts, the device id is unknown (0), and a software
// rasteriser is the CPU type.
struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string device_pci_bus_id;
  std::string driver;
  std::string driver_info;
  Backend backend = Backend::Gl;
  std::uint32_t subgroup_min_size = 0;
  std::uint32_t subgroup_max_size = 0;
};

// Optional device features. The one the program asks for: 16-bit normalized textures (GL_EXT_texture_norm16).
struct Features {
  bool texture_format_16bit_norm = false;
  bool operator==(const Features&) const = default;
  // Both this and `other`.
  Features intersect(const Features& other) const {
    return Features{texture_format_16bit_norm && other.texture_format_16bit_norm};
  }
  bool contains(const Features& other) const { return !other.texture_format_16bit_norm || texture_format_16bit_norm; }
};

struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;
  bool operator==(const Limits&) const = default;
};

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Extent&) const = default;
};

struct TextureUsages {
  bool copy_src = false;
  bool copy_dst = false;
  bool texture_binding = false;
  bool render_attachment = false;
};

struct TextureDescriptor {
  std::string label;
  Extent size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage;
};

// Where a pass draws: a GL framebuffer (0 is the window's) of a size and format. It owns nothing.
struct RenderTarget {
  GLuint framebuffer = 0;
  Extent size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
};

class TextureView;

// A 2-D texture with one mip level and one sample. Copies share one GL texture.
class Texture {
 public:
  Texture() = default;

  const TextureDescriptor& descriptor() const;
  Extent size() const { return descriptor().size; }
  TextureFormat format() const { return descriptor().format; }
  GLuint gl_name() const;
  // The whole texture as a binding.
  TextureView view() const;
  // A framebuffer with this texture as its colour attachment, made on first use and kept with the texture.
  RenderTarget render_target() const;
  // Frees the GPU memory now, for every copy; drawing from the texture afterwards samples nothing.
  void destroy();
  bool is_destroyed() const;
  bool same_as(const Texture& other) const { return state_ == other.state_; }

 private:
  friend class Device;
  struct State;
  explicit Texture(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The whole of one texture, as bind groups take it.
class TextureView {
 public:
  TextureView() = default;
  explicit TextureView(Texture texture) : texture_(std::move(texture)) {}
  const Texture& texture() const { return texture_; }

 private:
  Texture texture_;
};

enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::uint16_t anisotropy_clamp = 1;
};

class Sampler {
 public:
  Sampler() = default;
  explicit Sampler(gl::SamplerName name) : name_(std::move(name)) {}
  GLuint gl_name() const { return name_.get(); }

 private:
  gl::SamplerName name_;
};

// Deferred GPU work. GL runs commands as they are issued, so work that WebGPU would record into a command buffer
// is kept here as functions and runs when the buffer is submitted.
struct CommandBuffer {
  std::vector<std::function<void()>> commands;
};

class CommandEncoder {
 public:
  void record(std::function<void()> command) { commands_.push_back(std::move(command)); }
  CommandBuffer finish() { return CommandBuffer{std::move(commands_)}; }

 private:
  std::vector<std::function<void()>> commands_;
};

// A buffer the GPU writes and the CPU reads later (a pixel-pack buffer).
class ReadbackBuffer {
 public:
  ReadbackBuffer() = default;
  ReadbackBuffer(gl::BufferName name, std::size_t size) : name_(std::move(name)), size_(size) {}
  GLuint gl_name() const { return name_.get(); }
  std::size_t size() const { return size_; }

 private:
  gl::BufferName name_;
  std::size_t size_ = 0;
};

// Why a read mapping failed: the GPU work could not be waited for, or (`range`) the buffer gave no bytes.
struct MapError {
  bool range = false;
  std::string text;
};

// The end of an asynchronous read mapping: the mapped bytes, valid only during the call, or the error.
using MapCallback = std::function<void(std::span<const std::uint8_t> bytes, std::optional<MapError> error)>;

// The GPU device and its queue: one EGL context. Shared by the render state, the renderer and the shell.
class Device {
 public:
  Device(std::shared_ptr<const gl::Context> context, Features features, Limits limits,
         std::vector<std::string> extensions);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  const std::shared_ptr<const gl::Context>& context() const { return context_; }
  // Makes the context current (without a surface) unless it already is.
  void make_current() const { context_->make_current(); }
  Features features() const { return features_; }
  const Limits& limits() const { return limits_; }
  bool has_extension(std::string_view name) const;

  // A texture; formats that need a feature the device lacks stop the program. With `initial` (tightly packed
  // rows from the top) the texture starts with those texels, which costs less than writing them afterwards.
  Texture create_texture(const TextureDescriptor& descriptor, std::span<const std::uint8_t> initial = {});
  Sampler create_sampler(const SamplerDescriptor& descriptor);
  // Writes rows of `bytes` (each `bytes_per_row` long) into the texture's region at (x, y) of `size`.
  void write_texture(const Texture& texture, std::uint32_t x, std::uint32_t y, Extent size,
                     std::span<const std::uint8_t> bytes, std::uint32_t bytes_per_row);
  // Runs the buffers' commands in order and flushes them to the GPU.
  void submit(std::vector<CommandBuffer> buffers);

  // Maps `buffer` for reading once every GPU command issued so far has finished; `done` runs in a later
  // `poll`. `waiting` runs in each `poll` that finds the buffer not ready yet.
  void map_read_async(ReadbackBuffer buffer, MapCallback done, std::function<void()> waiting = {});
  // Completes the mappings whose GPU work has finished; never blocks.
  void poll();
  bool has_pending_maps() const { return !pending_.empty(); }

 private:
  struct PendingMap {
    GLsync fence;
    ReadbackBuffer buffer;
    MapCallback done;
    std::function<void()> waiting;
  };
  std::shared_ptr<const gl::Context> context_;
  Features features_;
  Limits limits_;
  std::vector<std::string> extensions_;
  std::vector<PendingMap> pending_;
};

// Colour (resolved from several samples when there are) and depth-stencil buffers drawn into before the pixels
// reach their target: GL cannot attach them to a window's framebuffer, so a pass with them draws here and copies
// the colour into the target when it ends.
class FrameAttachments {
 public:
  FrameAttachments(Device& device, Extent size, TextureFormat color_format, std::uint32_t samples,
                   std::optional<TextureFormat> depth_format);
  Extent size() const { return size_; }
  std::uint32_t samples() const { return samples_; }
  const std::optional<TextureFormat>& depth_format() const { return depth_format_; }
  GLuint framebuffer() const { return framebuffer_.get(); }

 private:
  Extent size_;
  std::uint32_t samples_;
  std::optional<TextureFormat> depth_format_;
  gl::RenderbufferName color_;
  gl::RenderbufferName depth_;
  gl::FramebufferName framebuffer_;
};

struct RenderPassDescriptor {
  RenderTarget target;
  // When present the pass draws into these and resolves into `target` at its end.
  const FrameAttachments* attachments = nullptr;
  std::array<double, 4> clear_color{0, 0, 0, 0};
};

// One render pass: binds and clears the target on construction, resolves on `end`. Coordinates given to it have
// their origin at the target's top-left corner, as WebGPU's do; GL's bottom-left origin is applied here.
class RenderPass {
 public:
  explicit RenderPass(const RenderPassDescriptor& descriptor);
  ~RenderPass() { end(); }
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  Extent target_size() const { return size_; }
  // The framebuffer the pass draws into.
  GLuint framebuffer() const { return draw_framebuffer_; }
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void end();

 private:
  RenderTarget target_;
  const FrameAttachments* attachments_;
  GLuint draw_framebuffer_;
  Extent size_;
  bool ended_ = false;
};

}  // namespace zorvane::renderer

template <>
struct fmt::formatter<zorvane::renderer::TextureFormat> : fmt::formatter<std::string_view> {
  auto format(zorvane::renderer::TextureFormat f, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zorvane::renderer::format_name(f), ctx);
  }
};
