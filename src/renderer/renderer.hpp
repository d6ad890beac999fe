#pragma once
// The renderer of the GUI toolkit's output: clipped meshes of textured triangles and paint callbacks, drawn with
// one pipeline into a target of any supported format (scRGB on rgba16float, scaled to the SDR white), plus the
// textures the toolkit asks for and the application's own texture views.
#include <fmt/format.h>

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "renderer/gpu.hpp"

namespace zorvane::renderer {

// One vertex, laid out as Dear ImGui's ImDrawVert: position in points from the target's top-left corner, texture
// coordinate, and an sRGB-encoded RGBA colour with red in the lowest byte and straight (not premultiplied) alpha.
struct Vertex {
  float pos[2];
  float uv[2];
  std::uint32_t color;
};
static_assert(sizeof(Vertex) == 20);

// A rectangle in points.
struct Rect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// The GUI toolkit's texture id: managed (its number is the toolkit's, its pixels come in image deltas) or user
// (a number this renderer hands out for an application's texture view).
struct TextureId {
  enum class Kind : std::uint8_t { Managed, User };
  Kind kind = Kind::Managed;
  std::uint64_t value = 0;

  static constexpr TextureId managed(std::uint64_t n) { return {Kind::Managed, n}; }
  static constexpr TextureId user(std::uint64_t n) { return {Kind::User, n}; }
  bool operator==(const TextureId&) const = default;
};

struct TextureIdHash {
  std::size_t operator()(const TextureId& id) const {
    return std::hash<std::uint64_t>()(id.value * 2 + (id.kind == TextureId::Kind::User ? 1 : 0));
  }
};

enum class TextureFilter : std::uint8_t { Nearest, Linear };
enum class TextureWrapMode : std::uint8_t { ClampToEdge, Repeat, MirroredRepeat };

// The toolkit's texture options; also the key of the sampler cache.
struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrapMode wrap_mode = TextureWrapMode::ClampToEdge;
  std::optional<TextureFilter> mipmap_mode;
  bool operator==(const TextureOptions&) const = default;
};

struct TextureOptionsHash {
  std::size_t operator()(const TextureOptions& o) const {
    const int mip = o.mipmap_mode ? 1 + static_cast<int>(*o.mipmap_mode) : 0;
    return static_cast<std::size_t>(static_cast<int>(o.magnification) | static_cast<int>(o.minification) << 2 |
                                    static_cast<int>(o.wrap_mode) << 4 | mip << 6);
  }
};

// RGBA8 pixels, sRGB-encoded and premultiplied, in rows from the top.
struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A texture to create (no position) or a region of it to patch (at `pos`, in pixels).
struct ImageDelta {
  std::shared_ptr<const ColorImage> image;
  TextureOptions options;
  std::optional<std::array<std::uint32_t, 2>> pos;
};

// One frame's texture changes, applied in order, then the frees after the frame's work was submitted.
struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;
};

// 16-bit indices (Dear ImGui's ImDrawIdx) into a draw list's vertices; `offset` (its VtxOffset) is added to each
// while they are widened to 32 bits on upload.
struct Indices16 {
  std::span<const std::uint16_t> indices;
  std::uint32_t offset = 0;
};

// Triangles over one texture. Consecutive meshes may share one vertex span (one draw list's vertices): it is
// uploaded once.
struct Mesh {
  std::span<const Vertex> vertices;
  std::variant<std::span<const std::uint32_t>, Indices16> indices;
  TextureId texture;
};

// A callback drawn in the primitive order; the renderer draws those whose object is a
// `std::shared_ptr<PaintCallback>` and skips any other.
struct CallbackPrimitive {
  Rect rect;
  std::any object;
};

struct ClippedPrimitive {
  Rect clip_rect;
  std::variant<Mesh, CallbackPrimitive> primitive;
};

// The render target's size in physical pixels and the pixels per point.
struct TargetSize {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float pixels_per_point = 1.0f;
};

// One object per type, kept by the renderer for paint callbacks (their GPU resources).
class CallbackStore {
 public:
  template <class T>
  T* get() {
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  const T* get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  // Stores `value`, replacing the object of its type.
  template <class T>
  T& insert(T value) {
    auto made = std::make_shared<T>(std::move(value));
    T& ref = *made;
    objects_[std::type_index(typeid(T))] = std::move(made);
    return ref;
  }
  template <class T>
  void erase() {
    objects_.erase(std::type_index(typeid(T)));
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// What a paint callback is told when it paints.
struct CallbackInfo {
  Rect viewport;
  Rect clip_rect;
  float pixels_per_point = 1.0f;
  std::array<std::uint32_t, 2> screen_size_px{0, 0};
};

// The renderer's own callback: prepared before the frame's pass, painted inside it. `paint` may change any GL
// state; the renderer restores its own for the next primitive.
class PaintCallback {
 public:
  virtual ~PaintCallback() = default;
  virtual std::vector<CommandBuffer> prepare(Device&, const TargetSize&, CommandEncoder&, CallbackStore&) { return {}; }
  virtual std::vector<CommandBuffer> after_prepare(Device&, CommandEncoder&, CallbackStore&) { return {}; }
  virtual void paint(const CallbackInfo& info, RenderPass& pass, const CallbackStore& store) = 0;
};

struct RendererConfig {
  std::optional<TextureFormat> depth_stencil_format;
  // 0 counts as 1.
  std::uint32_t msaa_samples = 0;
  bool dithering = true;
  // Filter textures with four texel loads instead of the sampler.
  bool predictable_texture_filtering = false;
};

// The uniform block (std140, 32 bytes).
struct Locals {
  float screen_size[2] = {0, 0};
  std::uint32_t dithering = 0;
  std::uint32_t predictable_texture_filtering = 0;
  float sdr_white_scale = 0;
  std::uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(Locals) == 32);

// Field by field, floats by value: a NaN always differs.
bool same_locals(const Locals& a, const Locals& b);

// The pixel rectangle a clip rectangle gives (origin top-left), or none when it is empty.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};
std::optional<PixelRect> scissor_rect(const Rect& clip, const TargetSize& size);

// A texture binding: the view and its sampler.
struct BindGroup {
  TextureView view;
  Sampler sampler;
};

struct TextureEntry {
  // Present for managed textures, which the renderer owns.
  std::optional<Texture> texture;
  BindGroup bind_group;
  std::optional<TextureOptions> options;
};

class Renderer {
 public:
  // One pipeline for `target_format`, which never changes.
  Renderer(Device& device, TextureFormat target_format, RendererConfig config);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Creates the texture (no position) or patches a region of a managed one.
  void update_texture(Device& device, TextureId id, const ImageDelta& delta);
  // Forgets the id; a managed texture's memory is freed at once. Unknown ids are ignored.
  void free_texture(TextureId id);
  // A new user id for an application's texture view, sampled with `filter` and clamped at the edges.
  TextureId register_native_texture(Device& device, const TextureView& view, FilterMode filter);
  TextureId register_view_with_sampler(Device& device, const TextureView& view, const SamplerDescriptor& sampler);

  // Uploads the frame's uniforms, indices and vertices and prepares its paint callbacks; returns the callbacks'
  // command buffers, to be submitted before the frame's pass.
  std::vector<CommandBuffer> update_buffers(Device& device, CommandEncoder& encoder,
                                            std::span<const ClippedPrimitive> primitives, const TargetSize& size);
  // Draws the primitives given to the last `update_buffers` into the pass.
  void render(RenderPass& pass, std::span<const ClippedPrimitive> primitives, const TargetSize& size) const;

  // The interface's white on an scRGB target, in units of 80 nits. Written by the shell under the write lock.
  float sdr_white_scale = 1.0f;

  CallbackStore& callback_resources() { return callback_store_; }
  const CallbackStore& callback_resources() const { return callback_store_; }
  const TextureEntry* texture(TextureId id) const;
  TextureFormat target_format() const { return target_format_; }
  const RendererConfig& config() const { return config_; }
  // "fs_main_gamma_framebuffer", "fs_main_linear_framebuffer" or "fs_main_scrgb_framebuffer".
  std::string_view fragment_entry() const { return fragment_entry_; }
  std::size_t index_buffer_capacity() const { return index_buffer_.capacity; }
  std::size_t vertex_buffer_capacity() const { return vertex_buffer_.capacity; }
  std::size_t sampler_count() const { return samplers_.size(); }
  // How often the uniform block was written.
  std::uint64_t locals_writes() const { return locals_writes_; }

 private:
  struct Range {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct GrowableBuffer {
    gl::BufferName buffer;
    std::size_t capacity = 0;
    std::vector<Range> ranges;
  };

  Sampler sampler_for(Device& device, const TextureOptions& options);
  void apply_pipeline(RenderPass& pass, const TargetSize& size) const;

  TextureFormat target_format_;
  RendererConfig config_;
  std::string_view fragment_entry_;
  gl::ProgramName program_;
  GLint target_height_location_ = -1;
  gl::VertexArrayName vertex_array_;
  gl::BufferName uniform_buffer_;
  GrowableBuffer index_buffer_;
  GrowableBuffer vertex_buffer_;
  std::unordered_map<TextureId, TextureEntry, TextureIdHash> textures_;
  std::unordered_map<TextureOptions, Sampler, TextureOptionsHash> samplers_;
  Locals previous_locals_{};
  std::uint32_t previous_target_height_ = 0;
  std::uint64_t locals_writes_ = 0;
  std::uint64_t next_user_texture_ = 0;
  CallbackStore callback_store_;
};

}  // namespace zorvane::renderer

template <>
struct fmt::formatter<zorvane::renderer::TextureId> : fmt::formatter<std::string_view> {
  auto format(const zorvane::renderer::TextureId& id, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}({})", id.kind == zorvane::renderer::TextureId::Kind::User ? "User" : "Managed",
                          id.value);
  }
};
