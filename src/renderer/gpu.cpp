#include "renderer/gpu.hpp"

#include <GLES2/gl2ext.h>

#include <algorithm>

#include "renderer/log.hpp"

namespace zorvane::renderer {

std::string_view format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb:
      return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm:
      return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb:
      return "Bgra8UnormSrgb";
    case TextureFormat::Rgb10a2Unorm:
      return "Rgb10a2Unorm";
    case TextureFormat::Rgba16Float:
      return "Rgba16Float";
    case TextureFormat::Rgba16Unorm:
      return "Rgba16Unorm";
    case TextureFormat::Stencil8:
      return "Stencil8";
    case TextureFormat::Depth16Unorm:
      return "Depth16Unorm";
    case TextureFormat::Depth24Plus:
      return "Depth24Plus";
    case TextureFormat::Depth24PlusStencil8:
      return "Depth24PlusStencil8";
    case TextureFormat::Depth32Float:
      return "Depth32Float";
    case TextureFormat::Depth32FloatStencil8:
      return "Depth32FloatStencil8";
  }
  return "Unknown";
}

bool is_srgb(TextureFormat format) {
  return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

bool has_depth_aspect(TextureFormat format) {
  switch (format) {
    case TextureFormat::Depth16Unorm:
    case TextureFormat::Depth24Plus:
    case TextureFormat::Depth24PlusStencil8:
    case TextureFormat::Depth32Float:
    case TextureFormat::Depth32FloatStencil8:
      return true;
    default:
      return false;
  }
}

bool has_stencil_aspect(TextureFormat format) {
  return format == TextureFormat::Stencil8 || format == TextureFormat::Depth24PlusStencil8 ||
         format == TextureFormat::Depth32FloatStencil8;
}

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Empty:
      return "Empty";
    case Backend::Vulkan:
      return "Vulkan";
    case Backend::Metal:
      return "Metal";
    case Backend::Dx12:
      return "Dx12";
    case Backend::Gl:
      return "Gl";
    case Backend::BrowserWebGpu:
      return "BrowserWebGpu";
  }
  return "Unknown";
}

std::string backends_text(Backends backends) {
  static constexpr std::pair<Backend, std::string_view> kNames[] = {{Backend::Vulkan, "VULKAN"},
                                                                    {Backend::Gl, "GL"},
                                                                    {Backend::Metal, "METAL"},
                                                                    {Backend::Dx12, "DX12"},
                                                                    {Backend::BrowserWebGpu, "BROWSER_WEBGPU"}};
  std::string out;
  for (const auto& [backend, name] : kNames) {
    if (!backends.contains(backend)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? std::string("(empty)") : out;
}

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::Other:
      return "Other";
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
  }
  return "Other";
}

namespace {

struct GlFormat {
  GLenum internal;
  GLenum format;
  GLenum type;
  std::uint32_t bytes_per_texel;
};

// Both 8-bit orders are stored as RGBA8: GL hides the byte order of its storage, and the order only matters
// where pixels are read back, which asks GL for the matching order.
GlFormat gl_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Bgra8Unorm:
      return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case TextureFormat::Rgba8UnormSrgb:
    case TextureFormat::Bgra8UnormSrgb:
      return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case TextureFormat::Rgb10a2Unorm:
      return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4};
    case TextureFormat::Rgba16Float:
      return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8};
    case TextureFormat::Rgba16Unorm:
      return {GL_RGBA16_EXT, GL_RGBA, GL_UNSIGNED_SHORT, 8};
    case TextureFormat::Stencil8:
      return {GL_STENCIL_INDEX8, GL_STENCIL_INDEX8, GL_UNSIGNED_BYTE, 1};
    case TextureFormat::Depth16Unorm:
      return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2};
    case TextureFormat::Depth24Plus:
      return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4};
    case TextureFormat::Depth24PlusStencil8:
      return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4};
    case TextureFormat::Depth32Float:
      return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4};
    case TextureFormat::Depth32FloatStencil8:
      return {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
}

GLenum gl_address(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge:
      return GL_CLAMP_TO_EDGE;
    case AddressMode::Repeat:
      return GL_REPEAT;
    case AddressMode::MirrorRepeat:
      return GL_MIRRORED_REPEAT;
  }
  return GL_CLAMP_TO_EDGE;
}

GLenum gl_min_filter(FilterMode min, FilterMode mip) {
  if (min == FilterMode::Nearest) {
    return mip == FilterMode::Nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR;
  }
  return mip == FilterMode::Nearest ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

}  // namespace

struct Texture::State {
  std::shared_ptr<const gl::Context> context;
  TextureDescriptor descriptor;
  gl::TextureName name;
  mutable gl::FramebufferName framebuffer;
};

const TextureDescriptor& Texture::descriptor() const {
  static const TextureDescriptor kNone{};
  return state_ ? state_->descriptor : kNone;
}

GLuint Texture::gl_name() const {
  return state_ ? state_->name.get() : 0;
}

TextureView Texture::view() const {
  return TextureView(*this);
}

RenderTarget Texture::render_target() const {
  if (!state_) return {};
  if (!state_->framebuffer && state_->name) {
    state_->framebuffer = gl::make_framebuffer(state_->context);
    glBindFramebuffer(GL_FRAMEBUFFER, state_->framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state_->name.get(), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  return RenderTarget{state_->framebuffer.get(), state_->descriptor.size, state_->descriptor.format};
}

void Texture::destroy() {
  if (!state_) return;
  state_->framebuffer.destroy();
  state_->name.destroy();
}

bool Texture::is_destroyed() const {
  return !state_ || !state_->name;
}

Device::Device(std::shared_ptr<const gl::Context> context, Features features, Limits limits,
               std::vector<std::string> extensions)
    : context_(std::move(context)), features_(features), limits_(limits), extensions_(std::move(extensions)) {}

Device::~Device() {
  make_current();
  for (auto& p : pending_)
    glDeleteSync(p.fence);
}

bool Device::has_extension(std::string_view name) const {
  return std::find(extensions_.begin(), extensions_.end(), name) != extensions_.end();
}

Texture Device::create_texture(const TextureDescriptor& descriptor, std::span<const std::uint8_t> initial) {
  if (descriptor.format == TextureFormat::Rgba16Unorm && !features_.texture_format_16bit_norm) {
    fatal("Rgba16Unorm textures need the 16-bit normalized texture formats feature");
  }
  if (descriptor.size.width == 0 || descriptor.size.height == 0) {
    fatal(fmt::format("Texture \"{}\" has a zero size", descriptor.label));
  }
  make_current();
  auto state = std::make_shared<Texture::State>();
  state->context = context_;
  state->descriptor = descriptor;
  state->name = gl::make_texture(context_);
  const auto f = gl_format(descriptor.format);
  const auto w = static_cast<GLsizei>(descriptor.size.width);
  const auto h = static_cast<GLsizei>(descriptor.size.height);
  glBindTexture(GL_TEXTURE_2D, state->name.get());
  if (initial.empty()) {
    glTexStorage2D(GL_TEXTURE_2D, 1, f.internal, w, h);
  } else {
    if (initial.size() < std::size_t{descriptor.size.width} * descriptor.size.height * f.bytes_per_texel) {
      fatal(fmt::format("Texture \"{}\" of {}x{} texels starts with only {} bytes", descriptor.label,
                        descriptor.size.width, descriptor.size.height, initial.size()));
    }
    // Mesa's software rasteriser clears storage allocated without texels on its worker threads, which is slow
    // and waits for them; texels given with the allocation are simply copied.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal), w, h, 0, f.format, f.type, initial.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
  // One level: the texture is complete under every sampler, mipmapped filters included.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return Texture(std::move(state));
}

Sampler Device::create_sampler(const SamplerDescriptor& d) {
  make_current();
  auto name = gl::make_sampler(context_);
  const GLuint s = name.get();
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, d.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(gl_min_filter(d.min_filter, d.mipmap_filter)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_address(d.address_mode_u)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_address(d.address_mode_v)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_address(d.address_mode_w)));
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.lod_min_clamp);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.lod_max_clamp);
  if (d.anisotropy_clamp > 1 && has_extension("GL_EXT_texture_filter_anisotropic")) {
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(d.anisotropy_clamp));
  }
  return Sampler(std::move(name));
}

void Device::write_texture(const Texture& texture, std::uint32_t x, std::uint32_t y, Extent size,
                           std::span<const std::uint8_t> bytes, std::uint32_t bytes_per_row) {
  if (size.width == 0 || size.height == 0) return;
  const auto f = gl_format(texture.format());
  const std::size_t row = std::size_t{size.width} * f.bytes_per_texel;
  if (bytes_per_row < row || bytes_per_row % f.bytes_per_texel != 0 ||
      bytes.size() < std::size_t{bytes_per_row} * (size.height - 1) + row) {
    fatal(fmt::format("Texture write of {}x{} texels does not fit its {} bytes at {} bytes a row", size.width,
                      size.height, bytes.size(), bytes_per_row));
  }
  if (x + size.width > texture.size().width || y + size.height > texture.size().height) {
    fatal(fmt::format("Texture write at ({}, {}) of {}x{} lies outside the {}x{} texture", x, y, size.width,
                      size.height, texture.size().width, texture.size().height));
  }
  make_current();
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, texture.gl_name());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytes_per_row / f.bytes_per_texel));
  glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(size.width),
                  static_cast<GLsizei>(size.height), f.format, f.type, bytes.data());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void Device::submit(std::vector<CommandBuffer> buffers) {
  make_current();
  for (auto& buffer : buffers) {
    for (auto& command : buffer.commands)
      command();
  }
  glFlush();
}

void Device::map_read_async(ReadbackBuffer buffer, MapCallback done, std::function<void()> waiting) {
  make_current();
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  pending_.push_back(PendingMap{fence, std::move(buffer), std::move(done), std::move(waiting)});
}

void Device::poll() {
  if (pending_.empty()) return;
  make_current();
  // Completions may start new mappings; take the list first.
  auto pending = std::move(pending_);
  pending_.clear();
  std::vector<PendingMap> still;
  for (auto& p : pending) {
    const GLenum status = glClientWaitSync(p.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (status == GL_TIMEOUT_EXPIRED) {
      still.push_back(std::move(p));
      continue;
    }
    glDeleteSync(p.fence);
    if (status == GL_WAIT_FAILED) {
      p.done({}, MapError{false, std::string(gl::error_name(glGetError()))});
      continue;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer.gl_name());
    const void* mapped =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(p.buffer.size()), GL_MAP_READ_BIT);
    if (mapped == nullptr) {
      auto error = std::string(gl::error_name(glGetError()));
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      p.done({}, MapError{true, error});
      continue;
    }
    p.done(std::span(static_cast<const std::uint8_t*>(mapped), p.buffer.size()), std::nullopt);
    make_current();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer.gl_name());
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  for (auto& p : still) {
    if (p.waiting) p.waiting();
  }
  std::move(pending_.begin(), pending_.end(), std::back_inserter(still));
  pending_ = std::move(still);
}

FrameAttachments::FrameAttachments(Device& device, Extent size, TextureFormat color_format, std::uint32_t samples,
                                   std::optional<TextureFormat> depth_format)
    : size_(size), samples_(std::max<std::uint32_t>(samples, 1)), depth_format_(depth_format) {
  device.make_current();
  const auto& context = device.context();
  framebuffer_ = gl::make_framebuffer(context);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
  const auto gl_samples = static_cast<GLsizei>(samples_ > 1 ? samples_ : 0);
  color_ = gl::make_renderbuffer(context);
  glBindRenderbuffer(GL_RENDERBUFFER, color_.get());
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, gl_samples, gl_format(color_format).internal,
                                   static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_.get());
  if (depth_format) {
    depth_ = gl::make_renderbuffer(context);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_.get());
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, gl_samples, gl_format(*depth_format).internal,
                                     static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    GLenum attachment = GL_DEPTH_STENCIL_ATTACHMENT;
    if (!has_stencil_aspect(*depth_format)) attachment = GL_DEPTH_ATTACHMENT;
    if (!has_depth_aspect(*depth_format)) attachment = GL_STENCIL_ATTACHMENT;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depth_.get());
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

RenderPass::RenderPass(const RenderPassDescriptor& d)
    : target_(d.target),
      attachments_(d.attachments),
      draw_framebuffer_(d.attachments ? d.attachments->framebuffer() : d.target.framebuffer),
      size_(d.target.size) {
  glBindFramebuffer(GL_FRAMEBUFFER, draw_framebuffer_);
  glViewport(0, 0, static_cast<GLsizei>(size_.width), static_cast<GLsizei>(size_.height));
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(static_cast<float>(d.clear_color[0]), static_cast<float>(d.clear_color[1]),
               static_cast<float>(d.clear_color[2]), static_cast<float>(d.clear_color[3]));
  GLbitfield bits = GL_COLOR_BUFFER_BIT;
  if (attachments_ && attachments_->depth_format()) {
    if (has_depth_aspect(*attachments_->depth_format())) {
      glDepthMask(GL_TRUE);
      glClearDepthf(1.0f);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (has_stencil_aspect(*attachments_->depth_format())) {
      glStencilMask(0xFF);
      glClearStencil(0);
      bits |= GL_STENCIL_BUFFER_BIT;
    }
  }
  glClear(bits);
}

void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  const float gl_y = static_cast<float>(size_.height) - y - height;
  glViewport(static_cast<GLint>(x), static_cast<GLint>(gl_y), static_cast<GLsizei>(width),
             static_cast<GLsizei>(height));
  glDepthRangef(min_depth, max_depth);
}

void RenderPass::set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const auto gl_y = static_cast<GLint>(size_.height) - static_cast<GLint>(y) - static_cast<GLint>(height);
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(x), gl_y, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

void RenderPass::end() {
  if (ended_) return;
  ended_ = true;
  if (!attachments_) return;
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, attachments_->framebuffer());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_.framebuffer);
  const auto w = static_cast<GLint>(size_.width);
  const auto h = static_cast<GLint>(size_.height);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (attachments_->depth_format()) {
    // The depth and stencil values are not kept past the pass.
    const GLenum discard[] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
    glInvalidateFramebuffer(GL_READ_FRAMEBUFFER, 2, discard);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer);
}

}  // namespace zorvane::renderer
