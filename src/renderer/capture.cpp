#include "renderer/capture.hpp"

#include <GLES2/gl2ext.h>

#include <string>

#include "renderer/log.hpp"

namespace zorvane::renderer::capture {
namespace {

constexpr std::string_view kCopyVertex = R"(#version 300 es
// One triangle over the whole target.
void vs_main() {
  vec2 positions[3] = vec2[3](vec2(-1.0, -3.0), vec2(-1.0, 1.0), vec2(3.0, 1.0));
  gl_Position = vec4(positions[gl_VertexID], 0.0, 1.0);
}
void main() { vs_main(); }
)";

constexpr std::string_view kCopyFragment = R"(#version 300 es
precision highp float;
uniform highp sampler2D r_texture;
layout(location = 0) out vec4 out_color;
vec4 fs_main() { return texelFetch(r_texture, ivec2(gl_FragCoord.xy), 0); }
void main() { out_color = fs_main(); }
)";

}  // namespace

RowPadding RowPadding::for_width(std::uint32_t width) {
  const std::uint32_t unpadded = width * 4;
  const std::uint32_t padded = unpadded % 256 == 0 ? unpadded : unpadded + 256 - unpadded % 256;
  return RowPadding{unpadded, padded};
}

void CaptureSender::send(CapturedScreen screen) const {
  auto state = state_.lock();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->queue.push_back(std::move(screen));
}

CaptureSender CaptureChannel::sender() const {
  CaptureSender s;
  s.state_ = state_;
  return s;
}

std::optional<CapturedScreen> CaptureChannel::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  auto front = std::move(state_->queue.front());
  state_->queue.pop_front();
  return front;
}

std::optional<ChannelOrder> channel_order(TextureFormat format) {
  if (format == TextureFormat::Rgba8Unorm) return ChannelOrder{0, 1, 2, 3};
  if (format == TextureFormat::Bgra8Unorm) return ChannelOrder{2, 1, 0, 3};
  return std::nullopt;
}

std::vector<std::uint8_t> unpack_rows(std::span<const std::uint8_t> bytes, RowPadding padding, std::uint32_t width,
                                      std::uint32_t height, ChannelOrder order) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t start = std::size_t{height - 1 - row} * padding.padded_bytes_per_row;
    if (start + padding.unpadded_bytes_per_row > bytes.size()) break;
    const std::uint8_t* chunk = bytes.data() + start;
    for (std::uint32_t x = 0; x < padding.unpadded_bytes_per_row; x += 4) {
      out.push_back(chunk[x + order[0]]);
      out.push_back(chunk[x + order[1]]);
      out.push_back(chunk[x + order[2]]);
      out.push_back(chunk[x + order[3]]);
    }
  }
  return out;
}

ScreenCapture::ScreenCapture(Device& device, const SurfaceTexture& surface_texture) {
  auto program = gl::build_program(device.context(), kCopyVertex, kCopyFragment);
  if (!program) fatal(fmt::format("The texture_copy shaders do not build: {}", program.error()));
  pipeline_ = std::move(*program);
  glUseProgram(pipeline_.get());
  glUniform1i(glGetUniformLocation(pipeline_.get(), "r_texture"), 0);
  no_vertices_ = gl::make_vertex_array(device.context());
  make_target(device, surface_texture);
}

void ScreenCapture::make_target(Device& device, const SurfaceTexture& surface_texture) {
  TextureDescriptor d;
  d.label = "screen capture";
  d.size = surface_texture.target.size;
  d.format = surface_texture.target.format;
  d.usage.render_attachment = true;
  d.usage.texture_binding = true;
  d.usage.copy_src = true;
  texture_ = device.create_texture(d);
  padding_ = RowPadding::for_width(d.size.width);
}

void ScreenCapture::fit_surface(Device& device, const SurfaceTexture& surface_texture) {
  if (texture_.size() != surface_texture.target.size) make_target(device, surface_texture);
}

ReadbackBuffer ScreenCapture::copy_out(Device& device, const SurfaceTexture& surface_texture) {
  device.make_current();
  const Extent size = texture_.size();
  const std::uint32_t bytes = padding_.padded_bytes_per_row * size.height;
  auto name = gl::make_buffer(device.context());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, name.get());
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
  const TextureFormat format = texture_.format();
  if (format == TextureFormat::Rgba8Unorm || format == TextureFormat::Bgra8Unorm) {
    read_bgra_ = format == TextureFormat::Bgra8Unorm && device.has_extension("GL_EXT_read_format_bgra");
    glBindFramebuffer(GL_READ_FRAMEBUFFER, texture_.render_target().framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(padding_.padded_bytes_per_row / 4));
    glReadPixels(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                 read_bgra_ ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  // The surface receives exactly the captured pixels.
  const auto& target = surface_texture.target;
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(target.size.width), static_cast<GLsizei>(target.size.height));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(pipeline_.get());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_.gl_name());
  glBindSampler(0, 0);
  glBindVertexArray(no_vertices_.get());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  return ReadbackBuffer(std::move(name), bytes);
}

void ScreenCapture::read_back(Device& device, const RequestRepaint& repaint, ReadbackBuffer buffer,
                              std::vector<std::any> user_data, CaptureSender sender, ViewportId viewport) {
  const TextureFormat format = texture_.format();
  auto order = channel_order(format);
  if (!order) {
    logger(kLogCapture)
        ->error(
            "Screen can't be captured unless the surface format is Rgba8Unorm or Bgra8Unorm. Current surface format "
            "is {}",
            format_name(format));
    return;
  }
  if (format == TextureFormat::Bgra8Unorm && !read_bgra_) order = ChannelOrder{0, 1, 2, 3};
  const Extent size = texture_.size();
  const RowPadding padding = padding_;
  auto done = [size, padding, order = *order, repaint, sender, viewport, user_data = std::move(user_data)](
                  std::span<const std::uint8_t> bytes, std::optional<MapError> error) mutable {
    if (error && !error->range) {
      logger(kLogCapture)->error("Failed to map buffer for reading: {}", error->text);
      return;
    }
    if (error) {
      logger(kLogCapture)->error("Failed to get mapped range for reading: {}", error->text);
      return;
    }
    CapturedScreen screen;
    screen.viewport = viewport;
    screen.user_data = std::move(user_data);
    screen.image.width = size.width;
    screen.image.height = size.height;
    screen.image.rgba = unpack_rows(bytes, padding, size.width, size.height, order);
    screen.image.source_size = {static_cast<float>(size.width), static_cast<float>(size.height)};
    sender.send(std::move(screen));
    if (repaint) repaint(viewport, std::chrono::milliseconds(0));
  };
  // GL completes mappings only when polled, which the painter does each frame: ask for frames until then.
  auto waiting = [repaint, viewport] {
    if (repaint) repaint(viewport, std::chrono::milliseconds(0));
  };
  device.map_read_async(std::move(buffer), std::move(done), waiting);
  waiting();
}

}  // namespace zorvane::renderer::capture
