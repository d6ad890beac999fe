#pragma once
// The video colour pass: one full-target draw that turns a 16-bit picture (PQ, HLG or a 16-bit SDR signal) into
// sRGB for an SDR display, tone mapped, or into scRGB linear light for an rgba16float surface.
#include <array>
#include <cstdint>
#include <optional>

#include "renderer/gl.hpp"
#include "renderer/gpu.hpp"

namespace zorvane::renderer {

// What a caller asks of one conversion.
struct VideoColorRequest {
  // Source rectangle (x0, y0, x1, y1) in texture coordinates; none draws the picture texel for texel.
  std::optional<std::array<float, 4>> uv;
  // The source's peak luminance in nits (the mastering peak, or 1000 when unknown).
  float peak_nits = 1000.0f;
  // 0 BT.709, anything else BT.2020.
  std::uint8_t primaries = 0;
  // 1 scRGB output, anything else SDR output (tone mapped, sRGB-encoded).
  std::uint8_t mode = 0;
  // 1 PQ, 2 HLG, anything else a gamma-encoded signal with 1.0 at 203 nits.
  std::uint8_t transfer = 0;
};

// The shader's uniform block, std140, 48 bytes.
struct VideoColorParams {
  std::uint32_t transfer = 0;
  std::uint32_t primaries = 0;
  std::uint32_t mode = 0;
  float peak_nits = 0;
  float uv[4] = {0, 0, 1, 1};
  std::uint32_t sampled = 0;
  std::uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(VideoColorParams) == 48);

VideoColorParams video_color_params(const VideoColorRequest& request);

// The program for one target format, with its sampler; made once and kept by its user.
struct VideoColorPass {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  gl::ProgramName program;
  gl::VertexArrayName vertex_array;
  Sampler sampler;
  GLint into_texture_location = -1;
};

// One source texture with its 48-byte parameter buffer.
struct VideoColorBinding {
  TextureView source;
  gl::BufferName params;
};

// Stops the program when the shader does not build (it is ours; it always should).
VideoColorPass video_color_pipeline(Device& device, TextureFormat target_format);
VideoColorBinding video_color_bind_group(const VideoColorPass& pass, Device& device, const TextureView& source);

// Writes the request's parameters into the binding's buffer.
void video_color_write_params(Device& device, const VideoColorBinding& binding, const VideoColorRequest& request);

// Draws the conversion into the bound framebuffer and viewport (three vertices). `into_texture`: the target is a
// texture the GUI samples later, whose first row is the picture's top; otherwise a window-like target whose top
// is clip-space +y.
void video_color_draw(const VideoColorPass& pass, const VideoColorBinding& binding, bool into_texture);

// Converts the whole source into the whole target: parameters written, target cleared to opaque black, one
// draw, flushed before it returns.
void video_color_render(const VideoColorPass& pass, Device& device, const TextureView& target,
                        const VideoColorBinding& binding, const VideoColorRequest& request);

}  // namespace zorvane::renderer
