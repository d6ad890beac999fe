#include "renderer/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "renderer/log.hpp"

namespace zorvane::renderer {
namespace {

constexpr std::size_t kInitialVertexBytes = 1024 * sizeof(Vertex);
constexpr std::size_t kInitialIndexBytes = 3072 * sizeof(std::uint32_t);

constexpr std::string_view kLocalsBlock = R"(
layout(std140) uniform Locals {
  vec2 screen_size;
  uint dithering;
  uint predictable_texture_filtering;
  float sdr_white_scale;
  uint pad0;
  uint pad1;
  uint pad2;
} r_locals;
)";

constexpr std::string_view kVertexShader = R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tex_coord;
layout(location = 2) in vec4 a_color;  // the colour's bytes, each divided by 255

out vec2 v_tex_coord;
out vec4 v_rgba_in_gamma;

void vs_main() {
  gl_Position = vec4(2.0 * a_pos.x / r_locals.screen_size.x - 1.0, 1.0 - 2.0 * a_pos.y / r_locals.screen_size.y,
                     0.0, 1.0);
  // The toolkit's colours have straight alpha; the blend expects them premultiplied (still gamma-encoded).
  v_rgba_in_gamma = vec4(a_color.rgb * a_color.a, a_color.a);
  v_tex_coord = a_tex_coord;
}

void main() { vs_main(); }
)";

constexpr std::string_view kFragmentShader = R"(
in vec2 v_tex_coord;
in vec4 v_rgba_in_gamma;
layout(location = 0) out vec4 out_color;

uniform highp sampler2D r_texture;
// GL counts rows from the bottom; the dither pattern is defined from the top.
uniform float r_target_height;

vec3 linear_from_gamma_rgb(vec3 srgb) {
  bvec3 cutoff = lessThan(srgb, vec3(0.04045));
  vec3 lower = srgb / vec3(12.92);
  vec3 higher = pow((srgb + vec3(0.055)) / vec3(1.055), vec3(2.4));
  return mix(higher, lower, cutoff);
}

float interleaved_gradient_noise(vec2 n) {
  float f = 0.06711056 * n.x + 0.00583715 * n.y;
  return fract(52.9829189 * fract(f));
}

vec3 dither_interleaved(vec3 rgb, float levels) {
  vec2 frag = vec2(gl_FragCoord.x, r_target_height - gl_FragCoord.y);
  float noise = (interleaved_gradient_noise(frag) - 0.5) * 0.95;
  return rgb + noise / (levels - 1.0);
}

vec4 sample_texture(vec2 coord) {
  if (r_locals.predictable_texture_filtering == 0u) {
    return texture(r_texture, coord);
  }
  ivec2 size = textureSize(r_texture, 0);
  vec2 pos = coord * vec2(size) - 0.5;
  vec2 base = floor(pos);
  vec2 f = pos - base;
  ivec2 hi = size - ivec2(1);
  ivec2 p0 = clamp(ivec2(base), ivec2(0), hi);
  ivec2 p1 = clamp(ivec2(base) + ivec2(1), ivec2(0), hi);
  vec4 top_left = texelFetch(r_texture, p0, 0);
  vec4 top_right = texelFetch(r_texture, ivec2(p1.x, p0.y), 0);
  vec4 bottom_left = texelFetch(r_texture, ivec2(p0.x, p1.y), 0);
  vec4 bottom_right = texelFetch(r_texture, p1, 0);
  return mix(mix(top_left, top_right, f.x), mix(bottom_left, bottom_right, f.x), f.y);
}

vec4 gamma_color() { return v_rgba_in_gamma * sample_texture(v_tex_coord); }

vec4 fs_main_gamma_framebuffer() {
  vec4 c = gamma_color();
  if (r_locals.dithering == 1u) c.rgb = dither_interleaved(c.rgb, 256.0);
  return c;
}

vec4 fs_main_linear_framebuffer() {
  vec4 c = gamma_color();
  if (r_locals.dithering == 1u) c.rgb = dither_interleaved(c.rgb, 256.0);
  return vec4(linear_from_gamma_rgb(c.rgb), c.a);
}

vec4 fs_main_scrgb_framebuffer() {
  vec4 c = gamma_color();
  return vec4(linear_from_gamma_rgb(c.rgb) * r_locals.sdr_white_scale, c.a);
}

void main() { out_color = FRAGMENT_ENTRY(); }
)";

std::string_view choose_entry(TextureFormat format) {
  if (format == TextureFormat::Rgba16Float) return "fs_main_scrgb_framebuffer";
  if (is_srgb(format)) {
    logger(kLogRenderer)
        ->warn("Detected a linear (sRGBA aware) framebuffer {}. The renderer prefers Rgba8Unorm or Bgra8Unorm",
               format_name(format));
    return "fs_main_linear_framebuffer";
  }
  return "fs_main_gamma_framebuffer";
}

// Rounds to the nearest integer, saturating at 0 and at the u32 range (NaN gives 0).
std::uint32_t round_to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(r);
}

std::size_t index_count(const Mesh& mesh) {
  return std::visit(
      [](const auto& i) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, Indices16>) {
          return i.indices.size();
        } else {
          return i.size();
        }
      },
      mesh.indices);
}

const std::shared_ptr<PaintCallback>* as_paint_callback(const CallbackPrimitive& c) {
  return std::any_cast<std::shared_ptr<PaintCallback>>(&c.object);
}

SamplerDescriptor sampler_descriptor(const TextureOptions& o) {
  auto filter = [](TextureFilter f) { return f == TextureFilter::Linear ? FilterMode::Linear : FilterMode::Nearest; };
  auto address = [](TextureWrapMode w) {
    switch (w) {
      case TextureWrapMode::ClampToEdge:
        return AddressMode::ClampToEdge;
      case TextureWrapMode::Repeat:
        return AddressMode::Repeat;
      case TextureWrapMode::MirroredRepeat:
        return AddressMode::MirrorRepeat;
    }
    return AddressMode::ClampToEdge;
  };
  SamplerDescriptor d;
  d.label = fmt::format("sampler (mag: {}, min: {})", o.magnification == TextureFilter::Linear ? "Linear" : "Nearest",
                        o.minification == TextureFilter::Linear ? "Linear" : "Nearest");
  d.mag_filter = filter(o.magnification);
  d.min_filter = filter(o.minification);
  d.mipmap_filter = FilterMode::Nearest;
  d.address_mode_u = address(o.wrap_mode);
  d.address_mode_v = address(o.wrap_mode);
  d.address_mode_w = AddressMode::ClampToEdge;
  d.lod_min_clamp = 0;
  d.lod_max_clamp = 32;
  d.anisotropy_clamp = 1;
  return d;
}

gl::BufferName make_sized_buffer(Device& device, std::size_t bytes) {
  auto buffer = gl::make_buffer(device.context());
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.get());
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return buffer;
}

}  // namespace

bool same_locals(const Locals& a, const Locals& b) {
  return a.screen_size[0] == b.screen_size[0] && a.screen_size[1] == b.screen_size[1] && a.dithering == b.dithering &&
         a.predictable_texture_filtering == b.predictable_texture_filtering && a.sdr_white_scale == b.sdr_white_scale &&
         a.pad[0] == b.pad[0] && a.pad[1] == b.pad[1] && a.pad[2] == b.pad[2];
}

std::optional<PixelRect> scissor_rect(const Rect& clip, const TargetSize& size) {
  const float ppp = size.pixels_per_point;
  const std::uint32_t min_x = std::min(round_to_u32(clip.min_x * ppp), size.width_px);
  const std::uint32_t min_y = std::min(round_to_u32(clip.min_y * ppp), size.height_px);
  const std::uint32_t max_x = std::clamp(round_to_u32(clip.max_x * ppp), min_x, size.width_px);
  const std::uint32_t max_y = std::clamp(round_to_u32(clip.max_y * ppp), min_y, size.height_px);
  const PixelRect r{min_x, min_y, max_x - min_x, max_y - min_y};
  if (r.width == 0 || r.height == 0) return std::nullopt;
  return r;
}

Renderer::Renderer(Device& device, TextureFormat target_format, RendererConfig config)
    : target_format_(target_format), config_(config) {
  device.make_current();
  fragment_entry_ = choose_entry(target_format);
  const std::string header = "#version 300 es\nprecision highp float;\nprecision highp int;\n";
  const std::string vertex = header + std::string(kLocalsBlock) + std::string(kVertexShader);
  const std::string fragment = header + "#define FRAGMENT_ENTRY " + std::string(fragment_entry_) + "\n" +
                               std::string(kLocalsBlock) + std::string(kFragmentShader);
  auto program = gl::build_program(device.context(), vertex, fragment);
  if (!program) fatal(fmt::format("The renderer's shaders do not build: {}", program.error()));
  program_ = std::move(*program);
  const GLuint p = program_.get();
  glUniformBlockBinding(p, glGetUniformBlockIndex(p, "Locals"), 0);
  glUseProgram(p);
  glUniform1i(glGetUniformLocation(p, "r_texture"), 0);
  target_height_location_ = glGetUniformLocation(p, "r_target_height");

  Locals initial;
  initial.dithering = config.dithering ? 1 : 0;
  initial.predictable_texture_filtering = config.predictable_texture_filtering ? 1 : 0;
  initial.sdr_white_scale = 1.0f;
  uniform_buffer_ = gl::make_buffer(device.context());
  glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer_.get());
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Locals), &initial, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  vertex_array_ = gl::make_vertex_array(device.context());
  vertex_buffer_.buffer = make_sized_buffer(device, kInitialVertexBytes);
  vertex_buffer_.capacity = kInitialVertexBytes;
  vertex_buffer_.ranges.reserve(64);
  index_buffer_.buffer = make_sized_buffer(device, kInitialIndexBytes);
  index_buffer_.capacity = kInitialIndexBytes;
  index_buffer_.ranges.reserve(64);

  glBindVertexArray(vertex_array_.get());
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glBindVertexArray(0);
  sdr_white_scale = 1.0f;
}

Sampler Renderer::sampler_for(Device& device, const TextureOptions& options) {
  auto it = samplers_.find(options);
  if (it != samplers_.end()) return it->second;
  auto sampler = device.create_sampler(sampler_descriptor(options));
  samplers_.emplace(options, sampler);
  return sampler;
}

void Renderer::update_texture(Device& device, TextureId id, const ImageDelta& delta) {
  const ColorImage& image = *delta.image;
  if (std::size_t{image.width} * image.height * 4 != image.pixels.size()) {
    fatal("Mismatch between texture size and texel count");
  }
  const auto label = fmt::format("texture {}", id);
  device.make_current();
  const Extent size{image.width, image.height};
  if (delta.pos) {
    auto found = textures_.find(id);
    if (found == textures_.end()) fatal("Tried to update a texture that has not been allocated yet.");
    TextureEntry entry = std::move(found->second);
    textures_.erase(found);
    if (!entry.texture || !entry.options) fatal("Tried to update user texture.");
    if (*entry.options != delta.options) {
      entry.bind_group = BindGroup{entry.texture->view(), sampler_for(device, delta.options)};
      entry.options = delta.options;
    }
    device.write_texture(*entry.texture, (*delta.pos)[0], (*delta.pos)[1], size, image.pixels, 4 * image.width);
    textures_.emplace(id, std::move(entry));
    return;
  }
  // A whole update of a managed texture of the same size rewrites it in place: the old pixels were the
  // renderer's alone, and reusing the storage spares an allocation per update (streamed images).
  auto found = textures_.find(id);
  if (found != textures_.end() && found->second.texture && found->second.options &&
      !found->second.texture->is_destroyed() && found->second.texture->size() == size) {
    TextureEntry& entry = found->second;
    if (*entry.options != delta.options) {
      entry.bind_group = BindGroup{entry.texture->view(), sampler_for(device, delta.options)};
      entry.options = delta.options;
    }
    device.write_texture(*entry.texture, 0, 0, size, image.pixels, 4 * image.width);
    return;
  }
  TextureDescriptor descriptor;
  descriptor.label = label;
  descriptor.size = size;
  descriptor.format = TextureFormat::Rgba8Unorm;
  descriptor.usage.texture_binding = true;
  descriptor.usage.copy_dst = true;
  Texture texture = device.create_texture(descriptor, image.pixels);
  TextureEntry entry{texture, BindGroup{texture.view(), sampler_for(device, delta.options)}, delta.options};
  if (found != textures_.end()) {
    if (found->second.texture) found->second.texture->destroy();
    found->second = std::move(entry);
  } else {
    textures_.emplace(id, std::move(entry));
  }
}

void Renderer::free_texture(TextureId id) {
  auto found = textures_.find(id);
  if (found == textures_.end()) return;
  if (found->second.texture) found->second.texture->destroy();
  textures_.erase(found);
}

TextureId Renderer::register_native_texture(Device& device, const TextureView& view, FilterMode filter) {
  SamplerDescriptor d;
  d.label = fmt::format("user texture {}", next_user_texture_);
  d.mag_filter = filter;
  d.min_filter = filter;
  d.mipmap_filter = FilterMode::Nearest;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = AddressMode::ClampToEdge;
  d.lod_min_clamp = 0;
  d.lod_max_clamp = 32;
  d.anisotropy_clamp = 1;
  return register_view_with_sampler(device, view, d);
}

TextureId Renderer::register_view_with_sampler(Device& device, const TextureView& view,
                                               const SamplerDescriptor& sampler) {
  const TextureId id = TextureId::user(next_user_texture_);
  ++next_user_texture_;
  textures_.emplace(id, TextureEntry{std::nullopt, BindGroup{view, device.create_sampler(sampler)}, std::nullopt});
  return id;
}

const TextureEntry* Renderer::texture(TextureId id) const {
  auto found = textures_.find(id);
  return found == textures_.end() ? nullptr : &found->second;
}

std::vector<CommandBuffer> Renderer::update_buffers(Device& device, CommandEncoder& encoder,
                                                    std::span<const ClippedPrimitive> primitives,
                                                    const TargetSize& size) {
  device.make_current();
  const float ppp = size.pixels_per_point;
  Locals locals;
  locals.screen_size[0] = static_cast<float>(size.width_px) / ppp;
  locals.screen_size[1] = static_cast<float>(size.height_px) / ppp;
  locals.dithering = config_.dithering ? 1 : 0;
  locals.predictable_texture_filtering = config_.predictable_texture_filtering ? 1 : 0;
  locals.sdr_white_scale = sdr_white_scale;
  if (!same_locals(locals, previous_locals_)) {
    glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer_.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Locals), &locals);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    previous_locals_ = locals;
    ++locals_writes_;
  }
  if (size.height_px != previous_target_height_) {
    glUseProgram(program_.get());
    glUniform1f(target_height_location_, static_cast<float>(size.height_px));
    previous_target_height_ = size.height_px;
  }

  std::size_t index_total = 0;
  std::size_t vertex_total = 0;
  std::size_t meshes = 0;
  std::vector<std::shared_ptr<PaintCallback>> callbacks;
  const Vertex* last_vertices = nullptr;
  std::size_t last_vertex_count = 0;
  for (const auto& p : primitives) {
    if (const auto* mesh = std::get_if<Mesh>(&p.primitive)) {
      ++meshes;
      index_total += index_count(*mesh);
      if (mesh->vertices.data() != last_vertices || mesh->vertices.size() != last_vertex_count) {
        vertex_total += mesh->vertices.size();
        last_vertices = mesh->vertices.data();
        last_vertex_count = mesh->vertices.size();
      }
    } else {
      const auto& c = std::get<CallbackPrimitive>(p.primitive);
      if (const auto* cb = as_paint_callback(c)) {
        callbacks.push_back(*cb);
      } else {
        logger(kLogRenderer)->warn("Unknown paint callback: expected zorvane::renderer::PaintCallback");
      }
    }
  }

  // Every mesh gets its ranges, empty ones too, so that `render` never draws a range of an earlier frame.
  auto stage = [&](GrowableBuffer& buffer, std::size_t required, std::string_view what, std::size_t count,
                   auto&& copy) {
    buffer.ranges.clear();
    if (required == 0) {
      for (std::size_t i = 0; i < meshes; ++i)
        buffer.ranges.push_back(Range{0, 0});
      return;
    }
    if (buffer.capacity < required) {
      buffer.capacity = std::max(2 * buffer.capacity, required);
      buffer.buffer = make_sized_buffer(device, buffer.capacity);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.buffer.get());
    void* view = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(required),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (view == nullptr) {
      fatal(fmt::format(
          "Failed to create staging buffer for {} data. {} count: {}. Required {} buffer size: {}. "
          "Actual size {} and capacity: {} (bytes)",
          what, what == "index" ? "Index" : "Vertex", count, what, required, buffer.capacity, buffer.capacity));
    }
    copy(static_cast<std::uint8_t*>(view), buffer.ranges);
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  };

  stage(index_buffer_, index_total * sizeof(std::uint32_t), "index", index_total,
        [&](std::uint8_t* out, std::vector<Range>& ranges) {
          std::size_t offset = 0;
          for (const auto& p : primitives) {
            const auto* mesh = std::get_if<Mesh>(&p.primitive);
            if (!mesh) continue;
            const std::size_t bytes = index_count(*mesh) * sizeof(std::uint32_t);
            if (const auto* wide = std::get_if<std::span<const std::uint32_t>>(&mesh->indices)) {
              if (bytes) std::memcpy(out + offset, wide->data(), bytes);
            } else {
              const auto& narrow = std::get<Indices16>(mesh->indices);
              auto* dst = reinterpret_cast<std::uint32_t*>(out + offset);
              for (std::size_t i = 0; i < narrow.indices.size(); ++i)
                dst[i] = narrow.indices[i] + narrow.offset;
            }
            ranges.push_back(Range{offset, bytes});
            offset += bytes;
          }
        });
  stage(vertex_buffer_, vertex_total * sizeof(Vertex), "vertex", vertex_total,
        [&](std::uint8_t* out, std::vector<Range>& ranges) {
          std::size_t offset = 0;
          const Vertex* previous = nullptr;
          std::size_t previous_count = 0;
          for (const auto& p : primitives) {
            const auto* mesh = std::get_if<Mesh>(&p.primitive);
            if (!mesh) continue;
            if (!ranges.empty() && mesh->vertices.data() == previous && mesh->vertices.size() == previous_count) {
              ranges.push_back(ranges.back());
              continue;
            }
            const std::size_t bytes = mesh->vertices.size() * sizeof(Vertex);
            if (bytes) std::memcpy(out + offset, mesh->vertices.data(), bytes);
            ranges.push_back(Range{offset, bytes});
            offset += bytes;
            previous = mesh->vertices.data();
            previous_count = mesh->vertices.size();
          }
        });

  std::vector<CommandBuffer> buffers;
  for (auto& cb : callbacks) {
    auto more = cb->prepare(device, size, encoder, callback_store_);
    std::move(more.begin(), more.end(), std::back_inserter(buffers));
  }
  for (auto& cb : callbacks) {
    auto more = cb->after_prepare(device, encoder, callback_store_);
    std::move(more.begin(), more.end(), std::back_inserter(buffers));
  }
  return buffers;
}

void Renderer::apply_pipeline(RenderPass& pass, const TargetSize& size) const {
  pass.set_viewport(0, 0, static_cast<float>(size.width_px), static_cast<float>(size.height_px), 0.0f, 1.0f);
  glUseProgram(program_.get());
  glBindVertexArray(vertex_array_.get());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_.buffer.get());
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_.buffer.get());
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniform_buffer_.get());
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Premultiplied alpha: colour = src + dst·(1 − src.a); alpha = src.a·(1 − dst.a) + dst.a.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Depth compares "always" without writing, which is no depth test at all.
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glActiveTexture(GL_TEXTURE0);
}

void Renderer::render(RenderPass& pass, std::span<const ClippedPrimitive> primitives, const TargetSize& size) const {
  bool reset = true;
  std::size_t index_cursor = 0;
  std::size_t vertex_cursor = 0;
  std::size_t bound_vertex_offset = std::numeric_limits<std::size_t>::max();
  const TextureEntry* bound_texture = nullptr;
  for (const auto& p : primitives) {
    if (reset) {
      apply_pipeline(pass, size);
      bound_vertex_offset = std::numeric_limits<std::size_t>::max();
      bound_texture = nullptr;
      reset = false;
    }
    const auto* mesh = std::get_if<Mesh>(&p.primitive);
    const auto scissor = scissor_rect(p.clip_rect, size);
    if (!scissor) {
      if (mesh) {
        ++index_cursor;
        ++vertex_cursor;
      }
      continue;
    }
    pass.set_scissor(scissor->x, scissor->y, scissor->width, scissor->height);
    if (mesh) {
      if (index_cursor >= index_buffer_.ranges.size() || vertex_cursor >= vertex_buffer_.ranges.size()) {
        fatal("You must call .update_buffers() before .render()");
      }
      const Range indices = index_buffer_.ranges[index_cursor++];
      const Range vertices = vertex_buffer_.ranges[vertex_cursor++];
      const auto found = textures_.find(mesh->texture);
      if (found == textures_.end()) {
        logger(kLogRenderer)->warn("Missing texture: {}", mesh->texture);
        continue;
      }
      if (indices.size == 0) continue;
      if (bound_texture != &found->second) {
        glBindTexture(GL_TEXTURE_2D, found->second.bind_group.view.texture().gl_name());
        glBindSampler(0, found->second.bind_group.sampler.gl_name());
        bound_texture = &found->second;
      }
      if (vertices.offset != bound_vertex_offset) {
        const auto* base = reinterpret_cast<const std::uint8_t*>(vertices.offset);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), base + offsetof(Vertex, pos));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), base + offsetof(Vertex, uv));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), base + offsetof(Vertex, color));
        bound_vertex_offset = vertices.offset;
      }
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size / sizeof(std::uint32_t)), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(indices.offset));
      continue;
    }
    const auto& c = std::get<CallbackPrimitive>(p.primitive);
    const auto* cb = as_paint_callback(c);
    if (!cb) continue;
    const float ppp = size.pixels_per_point;
    const std::uint32_t min_x = std::min(round_to_u32(c.rect.min_x * ppp), size.width_px);
    const std::uint32_t min_y = std::min(round_to_u32(c.rect.min_y * ppp), size.height_px);
    const std::uint32_t max_x = std::clamp(round_to_u32(c.rect.max_x * ppp), min_x, size.width_px);
    const std::uint32_t max_y = std::clamp(round_to_u32(c.rect.max_y * ppp), min_y, size.height_px);
    if (max_x - min_x == 0 || max_y - min_y == 0) continue;
    pass.set_viewport(static_cast<float>(min_x), static_cast<float>(min_y), static_cast<float>(max_x - min_x),
                      static_cast<float>(max_y - min_y), 0.0f, 1.0f);
    const CallbackInfo info{c.rect, p.clip_rect, ppp, {size.width_px, size.height_px}};
    (*cb)->paint(info, pass, callback_store_);
    reset = true;
  }
  pass.set_scissor(0, 0, size.width_px, size.height_px);
}

}  // namespace zorvane::renderer
