#include "renderer/video_color.hpp"

#include <fmt/format.h>

#include "renderer/log.hpp"

namespace zorvane::renderer {

namespace {

// Binding point of the parameter block; the GUI's own block sits at 0.
constexpr GLuint kParamsBinding = 1;
// Texture unit of the source.
constexpr GLint kSourceUnit = 0;

constexpr std::string_view kVertex = R"(#version 300 es
precision highp float;
uniform int into_texture;
layout(std140) uniform VideoColorParams {
  uint transfer;
  uint primaries;
  uint mode;
  float peak_nits;
  vec4 uv;
  uint sampled;
  uint pad0;
  uint pad1;
  uint pad2;
} params;
out vec2 v_t;
// The tone curve's per-draw constants: PQ code of the source peak, the target's share of it, the knee.
flat out vec3 v_curve;
const float m1 = 0.1593017578125;
const float m2 = 78.84375;
const float c1 = 0.8359375;
const float c2 = 18.8515625;
const float c3 = 18.6875;
float pq_encode(float x) {
  float p = pow(clamp(x / 10000.0, 0.0, 1.0), m1);
  return pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}
void main() {
  float lw = pq_encode(max(params.peak_nits, 203.0));
  float max_lum = lw > 0.0 ? pq_encode(203.0) / lw : 0.0;
  v_curve = vec3(lw, max_lum, max(1.5 * max_lum - 0.5, 0.0));
  int i = gl_VertexID;
  vec2 t = vec2(float((i << 1) & 2), float(i & 2));
  v_t = t;
  // A texture's first row is GL's bottom row; a window's top is clip-space +y.
  float y = into_texture != 0 ? 2.0 * t.y - 1.0 : 1.0 - 2.0 * t.y;
  gl_Position = vec4(2.0 * t.x - 1.0, y, 0.0, 1.0);
}
)";

constexpr std::string_view kFragment = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D source;
layout(std140) uniform VideoColorParams {
  uint transfer;
  uint primaries;
  uint mode;
  float peak_nits;
  vec4 uv;
  uint sampled;
  uint pad0;
  uint pad1;
  uint pad2;
} params;
in vec2 v_t;
flat in vec3 v_curve;
out vec4 color;

const float m1 = 0.1593017578125;
const float m2 = 78.84375;
const float c1 = 0.8359375;
const float c2 = 18.8515625;
const float c3 = 18.6875;
const vec3 lum2020 = vec3(0.2627, 0.678, 0.0593);

vec3 pq_eotf(vec3 code) {
  vec3 p = pow(clamp(code, 0.0, 1.0), vec3(1.0 / m2));
  return 10000.0 * pow(max(p - c1, 0.0) / max(c2 - c3 * p, 0.000001), vec3(1.0 / m1));
}

float pq_eotf1(float code) { return pq_eotf(vec3(code)).x; }

float pq_encode(float x) {
  float p = pow(clamp(x / 10000.0, 0.0, 1.0), m1);
  return pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}

vec3 hlg_to_nits(vec3 code, float lw) {
  vec3 c = clamp(code, 0.0, 1.0);
  vec3 low = c * c / 3.0;
  vec3 high = (exp((c - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
  vec3 scene = mix(high, low, lessThanEqual(c, vec3(0.5)));
  float ys = max(dot(scene, lum2020), 0.000001);
  float gamma = 1.2 * pow(1.111, log2(lw / 1000.0));
  return lw * pow(ys, gamma - 1.0) * scene;
}

vec3 srgb_decode(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec3 srgb_encode(vec3 l) {
  return mix(1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, 12.92 * l, lessThanEqual(l, vec3(0.0031308)));
}

// BT.2390 roll-off of luminance `l` from source peak `s` to 203 nits; the constants of `s` come from the
// vertex stage.
float eetf(float l, float s, float t) {
  if (s <= t) return clamp(l, 0.0, t);
  float lw = v_curve.x;
  if (lw <= 0.0) return 0.0;
  float max_lum = v_curve.y;
  float e1 = clamp(pq_encode(l) / lw, 0.0, 1.0);
  float ks = v_curve.z;
  float e2 = e1;
  if (e1 >= ks) {
    float x = (e1 - ks) / max(1.0 - ks, 0.000001);
    float x2 = x * x;
    float x3 = x2 * x;
    e2 = (2.0 * x3 - 3.0 * x2 + 1.0) * ks + (x3 - 2.0 * x2 + x) * (1.0 - ks) + (-2.0 * x3 + 3.0 * x2) * max_lum;
  }
  return min(pq_eotf1(clamp(e2, 0.0, max_lum) * lw), t);
}

vec3 soft_clip(vec3 c) {
  c = max(c, 0.0);
  float m = max(c.r, max(c.g, c.b));
  if (m <= 1.0) return c;
  float y = min(dot(c, vec3(0.2126, 0.7152, 0.0722)), 1.0);
  float f = clamp((1.0 - y) / max(m - y, 0.000001), 0.0, 1.0);
  return clamp(y + (c - y) * f, 0.0, 1.0);
}

// Rows as given; `v * mat3(rows)` is the matrix times v.
const mat3 to2020 = mat3(vec3(0.6274, 0.3293, 0.0433), vec3(0.0691, 0.9195, 0.0114), vec3(0.0164, 0.0880, 0.8956));
const mat3 to709 = mat3(vec3(1.6605, -0.5876, -0.0728), vec3(-0.1246, 1.1329, -0.0083), vec3(-0.0182, -0.1006, 1.1187));

void main() {
  vec3 code;
  if (params.sampled == 1u) {
    code = textureLod(source, params.uv.xy + (params.uv.zw - params.uv.xy) * v_t, 0.0).rgb;
  } else {
    ivec2 size = textureSize(source, 0);
    ivec2 xy = clamp(ivec2(v_t * vec2(size)), ivec2(0), size - 1);
    code = texelFetch(source, xy, 0).rgb;
  }
  vec3 nits;
  if (params.transfer == 1u) {
    nits = pq_eotf(code);
  } else if (params.transfer == 2u) {
    nits = hlg_to_nits(code, params.peak_nits);
  } else {
    nits = srgb_decode(code) * 203.0;
  }
  if (params.primaries == 0u) nits = nits * to2020;
  if (params.mode == 1u) {
    color = vec4((nits * to709) / 80.0, 1.0);
    return;
  }
  float y = max(dot(nits, lum2020), 0.0);
  float mapped = eetf(y, max(params.peak_nits, 203.0), 203.0);
  float scale = y > 0.000001 ? mapped / y : 0.0;
  vec3 linear = max(nits, 0.0) * scale / 203.0;
  color = vec4(srgb_encode(soft_clip(linear * to709)), 1.0);
}
)";

}  // namespace

VideoColorParams video_color_params(const VideoColorRequest& request) {
  VideoColorParams p;
  p.transfer = request.transfer;
  p.primaries = request.primaries;
  p.mode = request.mode;
  p.peak_nits = request.peak_nits;
  if (request.uv) {
    for (int i = 0; i < 4; ++i)
      p.uv[i] = (*request.uv)[static_cast<std::size_t>(i)];
    p.sampled = 1;
  }
  return p;
}

VideoColorPass video_color_pipeline(Device& device, TextureFormat target_format) {
  device.make_current();
  auto program = gl::build_program(device.context(), kVertex, kFragment);
  if (!program) fatal(fmt::format("video-color: {}", program.error()));
  VideoColorPass pass;
  pass.format = target_format;
  const GLuint p = program->get();
  glUniformBlockBinding(p, glGetUniformBlockIndex(p, "VideoColorParams"), kParamsBinding);
  glUseProgram(p);
  glUniform1i(glGetUniformLocation(p, "source"), kSourceUnit);
  pass.into_texture_location = glGetUniformLocation(p, "into_texture");
  glUseProgram(0);
  pass.program = std::move(*program);
  pass.vertex_array = gl::make_vertex_array(device.context());
  SamplerDescriptor s;
  s.label = "video-color";
  s.mag_filter = FilterMode::Linear;
  s.min_filter = FilterMode::Linear;
  s.mipmap_filter = FilterMode::Nearest;
  pass.sampler = device.create_sampler(s);
  return pass;
}

VideoColorBinding video_color_bind_group(const VideoColorPass&, Device& device, const TextureView& source) {
  device.make_current();
  VideoColorBinding binding{source, gl::make_buffer(device.context())};
  glBindBuffer(GL_UNIFORM_BUFFER, binding.params.get());
  glBufferData(GL_UNIFORM_BUFFER, sizeof(VideoColorParams), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  return binding;
}

void video_color_write_params(Device& device, const VideoColorBinding& binding, const VideoColorRequest& request) {
  device.make_current();
  const VideoColorParams p = video_color_params(request);
  glBindBuffer(GL_UNIFORM_BUFFER, binding.params.get());
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof p, &p);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void video_color_draw(const VideoColorPass& pass, const VideoColorBinding& binding, bool into_texture) {
  glUseProgram(pass.program.get());
  glUniform1i(pass.into_texture_location, into_texture ? 1 : 0);
  glBindVertexArray(pass.vertex_array.get());
  glBindBufferBase(GL_UNIFORM_BUFFER, kParamsBinding, binding.params.get());
  glActiveTexture(GL_TEXTURE0 + kSourceUnit);
  glBindTexture(GL_TEXTURE_2D, binding.source.texture().gl_name());
  glBindSampler(kSourceUnit, pass.sampler.gl_name());
  // The output replaces the target.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void video_color_render(const VideoColorPass& pass, Device& device, const TextureView& target,
                        const VideoColorBinding& binding, const VideoColorRequest& request) {
  video_color_write_params(device, binding, request);
  {
    RenderPassDescriptor d;
    d.target = target.texture().render_target();
    d.clear_color = {0, 0, 0, 1};
    RenderPass render_pass(d);
    video_color_draw(pass, binding, true);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  device.submit({});
}

}  // namespace zorvane::renderer
