// The colour pass on llvmpipe against a double-precision CPU model of the same formulas.
#include "renderer/video_color.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/test_support.hpp"

namespace zorvane::renderer {
namespace {

using testing::headless_device;
using Rgb = std::array<double, 3>;

// --- The CPU model -------------------------------------------------------------------------------------------

constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;

double pq_eotf(double code) {
  const double p = std::pow(std::clamp(code, 0.0, 1.0), 1.0 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / std::max(c2 - c3 * p, 1e-6), 1.0 / m1);
}
double pq_encode(double x) {
  const double p = std::pow(std::clamp(x / 10000.0, 0.0, 1.0), m1);
  return std::pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}
double hlg_scene(double code) {
  const double c = std::clamp(code, 0.0, 1.0);
  return c <= 0.5 ? c * c / 3.0 : (std::exp((c - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
}
double luma2020(const Rgb& v) {
  return 0.2627 * v[0] + 0.678 * v[1] + 0.0593 * v[2];
}
Rgb mul(const std::array<Rgb, 3>& rows, const Rgb& v) {
  Rgb out{};
  for (int r = 0; r < 3; ++r)
    out[r] = rows[r][0] * v[0] + rows[r][1] * v[1] + rows[r][2] * v[2];
  return out;
}
constexpr std::array<Rgb, 3> kTo2020{{{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}}};
constexpr std::array<Rgb, 3> kTo709{
    {{1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}}};

double eetf(double l, double s, double t) {
  if (s <= t) return std::clamp(l, 0.0, t);
  const double lw = pq_encode(s);
  if (lw <= 0) return 0;
  const double max_lum = pq_encode(t) / lw;
  const double e1 = std::clamp(pq_encode(l) / lw, 0.0, 1.0);
  const double ks = std::max(1.5 * max_lum - 0.5, 0.0);
  double e2 = e1;
  if (e1 >= ks) {
    const double x = (e1 - ks) / std::max(1.0 - ks, 1e-6);
    e2 = (2 * x * x * x - 3 * x * x + 1) * ks + (x * x * x - 2 * x * x + x) * (1 - ks) +
         (-2 * x * x * x + 3 * x * x) * max_lum;
  }
  return std::min(pq_eotf(std::clamp(e2, 0.0, max_lum) * lw), t);
}
// The knee in nits for a source peak.
double knee_nits(double s, double t) {
  const double lw = pq_encode(s);
  const double ks = std::max(1.5 * pq_encode(t) / lw - 0.5, 0.0);
  return pq_eotf(ks * lw);
}

Rgb model(const Rgb& code, const VideoColorRequest& r) {
  Rgb nits{};
  if (r.transfer == 1) {
    for (int i = 0; i < 3; ++i)
      nits[i] = pq_eotf(code[i]);
  } else if (r.transfer == 2) {
    Rgb scene{hlg_scene(code[0]), hlg_scene(code[1]), hlg_scene(code[2])};
    const double lw = r.peak_nits;
    const double ys = std::max(luma2020(scene), 1e-6);
    const double gamma = 1.2 * std::pow(1.111, std::log2(lw / 1000.0));
    for (int i = 0; i < 3; ++i)
      nits[i] = lw * std::pow(ys, gamma - 1) * scene[i];
  } else {
    for (int i = 0; i < 3; ++i) {
      const double c = code[i];
      nits[i] = 203.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
  }
  if (r.primaries == 0) nits = mul(kTo2020, nits);
  if (r.mode == 1) {
    Rgb out = mul(kTo709, nits);
    for (auto& v : out)
      v /= 80.0;
    return out;
  }
  const double y = std::max(luma2020(nits), 0.0);
  const double mapped = eetf(y, std::max<double>(r.peak_nits, 203.0), 203.0);
  const double scale = y > 1e-6 ? mapped / y : 0.0;
  Rgb linear{};
  for (int i = 0; i < 3; ++i)
    linear[i] = std::max(nits[i], 0.0) * scale / 203.0;
  Rgb rgb = mul(kTo709, linear);
  for (auto& v : rgb)
    v = std::max(v, 0.0);
  const double m = std::max({rgb[0], rgb[1], rgb[2]});
  if (m > 1.0) {
    const double yy = std::min(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2], 1.0);
    const double f = std::clamp((1 - yy) / std::max(m - yy, 1e-6), 0.0, 1.0);
    for (auto& v : rgb)
      v = std::clamp(yy + (v - yy) * f, 0.0, 1.0);
  }
  for (auto& v : rgb)
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return rgb;
}

// --- GPU helpers ---------------------------------------------------------------------------------------------

std::uint16_t unorm16(double v) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

// A 16-bit source of `codes` (row 0 first), alpha 0 so that any alpha in the output is the pass's own.
Texture source_of(Device& device, std::uint32_t w, std::uint32_t h, const std::vector<Rgb>& codes) {
  std::vector<std::uint16_t> texels;
  for (const auto& c : codes)
    texels.insert(texels.end(), {unorm16(c[0]), unorm16(c[1]), unorm16(c[2]), 0});
  TextureDescriptor d;
  d.label = "stream-test-16";
  d.size = {w, h};
  d.format = TextureFormat::Rgba16Unorm;
  d.usage.copy_dst = true;
  d.usage.texture_binding = true;
  auto texture = device.create_texture(d);
  device.write_texture(texture, 0, 0, d.size,
                       std::span(reinterpret_cast<const std::uint8_t*>(texels.data()), texels.size() * 2), w * 8);
  return texture;
}

// The target's texels in their stored row order (row 0 = the first uploaded row = the picture's top).
std::vector<std::array<float, 4>> texels_of(Device& device, const Texture& target) {
  device.make_current();
  glFinish();
  const auto rt = target.render_target();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, rt.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const auto n = std::size_t{rt.size.width} * rt.size.height;
  std::vector<std::array<float, 4>> out(n);
  const auto w = static_cast<GLsizei>(rt.size.width);
  const auto h = static_cast<GLsizei>(rt.size.height);
  if (target.format() == TextureFormat::Rgba16Float) {
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  } else {
    std::vector<std::uint8_t> raw(n * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c)
        out[i][static_cast<std::size_t>(c)] = raw[i * 4 + static_cast<std::size_t>(c)] / 255.0f;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

// Converts a 1-row source texel for texel into a target of `format` and gives the outputs.
std::vector<std::array<float, 4>> convert(const std::vector<Rgb>& codes, const VideoColorRequest& request,
                                          TextureFormat format) {
  auto device = headless_device();
  auto pass = video_color_pipeline(*device, format);
  const auto w = static_cast<std::uint32_t>(codes.size());
  auto source = source_of(*device, w, 1, codes);
  auto target = testing::make_target(*device, {w, 1}, format);
  auto binding = video_color_bind_group(pass, *device, source.view());
  video_color_render(pass, *device, target.view(), binding, request);
  return texels_of(*device, target);
}

bool has_16bit() {
  auto device = headless_device();
  return device && device->features().texture_format_16bit_norm;
}

// --- Tests ---------------------------------------------------------------------------------------------------

TEST(VideoColorParams, LayoutAndRectangle) {
  auto none = video_color_params(VideoColorRequest{std::nullopt, 1000.0f, 1, 1, 2});
  EXPECT_EQ(none.transfer, 2u);
  EXPECT_EQ(none.primaries, 1u);
  EXPECT_EQ(none.mode, 1u);
  EXPECT_FLOAT_EQ(none.peak_nits, 1000.0f);
  EXPECT_EQ(none.sampled, 0u);
  EXPECT_EQ((std::array{none.uv[0], none.uv[1], none.uv[2], none.uv[3]}), (std::array{0.0f, 0.0f, 1.0f, 1.0f}));
  auto rect = video_color_params(VideoColorRequest{std::array{0.25f, 0.5f, 0.75f, 1.0f}, 203.0f, 0, 0, 0});
  EXPECT_EQ(rect.sampled, 1u);
  EXPECT_FLOAT_EQ(rect.uv[1], 0.5f);
  EXPECT_EQ(offsetof(VideoColorParams, uv), 16u);
  EXPECT_EQ(offsetof(VideoColorParams, sampled), 32u);
}

// The model itself at the documented anchors, so the GPU comparison below compares against the right numbers.
TEST(VideoColorModel, ToneCurveAnchors) {
  EXPECT_NEAR(eetf(100, 1000, 203), 99.4, 0.15);
  EXPECT_NEAR(eetf(500, 1000, 203), 198.9, 0.15);
  EXPECT_DOUBLE_EQ(eetf(1000, 1000, 203), 203.0);
  EXPECT_NEAR(knee_nits(1000, 203), 88.0, 1.0);
  EXPECT_NEAR(eetf(203, 1000, 203), 159.0, 1.0);
  // At or below 203 only clamping.
  EXPECT_DOUBLE_EQ(eetf(300, 203, 203), 203.0);
  EXPECT_DOUBLE_EQ(eetf(150, 150, 203), 150.0);
  EXPECT_DOUBLE_EQ(eetf(-5, 100, 203), 0.0);
  // HLG: 0.5 is 1/12 of scene light; at a 1000-nit peak γ is 1.2, 0.75 is about 203 nits and 1.0 exactly 1000.
  EXPECT_DOUBLE_EQ(hlg_scene(0.5), 1.0 / 12.0);
  VideoColorRequest hlg{std::nullopt, 1000.0f, 1, 1, 2};
  EXPECT_NEAR(model({0.75, 0.75, 0.75}, hlg)[1] * 80, 203.0, 3.0);
  EXPECT_NEAR(model({1, 1, 1}, hlg)[1] * 80, 1000.0, 1.0);
}

struct Anchor {
  const char* name;
  Rgb code;
  VideoColorRequest request;
  // Expected output per channel where the documentation gives one.
  std::optional<Rgb> expected;
  double tolerance;
};

TEST(VideoColorPass, MatchesTheModelAtTheAnchors) {
  if (!has_16bit()) GTEST_SKIP() << "no 16-bit normalized textures";
  const std::vector<Anchor> anchors = {
      {"pq grey 0.508 scRGB", {0.508, 0.508, 0.508}, {std::nullopt, 1000, 1, 1, 1}, Rgb{1.25, 1.25, 1.25}, 0.01},
      {"gamma white peak 203 SDR", {1, 1, 1}, {std::nullopt, 203, 0, 0, 0}, Rgb{1, 1, 1}, 0.004},
      {"gamma white peak 1000 SDR", {1, 1, 1}, {std::nullopt, 1000, 0, 0, 0}, std::nullopt, 0},
      {"pq 100 nits SDR",
       {pq_encode(100), pq_encode(100), pq_encode(100)},
       {std::nullopt, 1000, 1, 0, 1},
       std::nullopt,
       0},
      {"pq 500 nits SDR",
       {pq_encode(500), pq_encode(500), pq_encode(500)},
       {std::nullopt, 1000, 1, 0, 1},
       std::nullopt,
       0},
      {"pq peak white SDR",
       {pq_encode(1000), pq_encode(1000), pq_encode(1000)},
       {std::nullopt, 1000, 1, 0, 1},
       Rgb{1, 1, 1},
       0.004},
      {"peak 150 clamps",
       {pq_encode(400), pq_encode(400), pq_encode(400)},
       {std::nullopt, 150, 1, 0, 1},
       Rgb{1, 1, 1},
       0.004},
      {"hlg 0.5 scRGB", {0.5, 0.5, 0.5}, {std::nullopt, 1000, 1, 1, 2}, std::nullopt, 0},
      {"hlg 0.75 scRGB",
       {0.75, 0.75, 0.75},
       {std::nullopt, 1000, 1, 1, 2},
       Rgb{203 / 80.0, 203 / 80.0, 203 / 80.0},
       0.04},
      {"hlg 1.0 scRGB", {1, 1, 1}, {std::nullopt, 1000, 1, 1, 2}, Rgb{12.5, 12.5, 12.5}, 0.02},
      {"2020 green scRGB", {0, pq_encode(300), 0}, {std::nullopt, 1000, 1, 1, 1}, std::nullopt, 0},
      {"2020 green SDR", {0, pq_encode(300), 0}, {std::nullopt, 1000, 1, 0, 1}, std::nullopt, 0},
      {"gamma white 709 scRGB",
       {1, 1, 1},
       {std::nullopt, 203, 0, 1, 0},
       Rgb{203 / 80.0, 203 / 80.0, 203 / 80.0},
       0.003},
      {"pq grey 0.508 SDR", {0.508, 0.508, 0.508}, {std::nullopt, 1000, 1, 0, 1}, Rgb{0.728, 0.728, 0.728}, 0.004},
      {"transfer 7 is gamma", {1, 1, 1}, {std::nullopt, 203, 0, 0, 7}, Rgb{1, 1, 1}, 0.004},
  };
  for (const auto& a : anchors) {
    SCOPED_TRACE(a.name);
    // A float target keeps SDR outputs unrounded and scRGB outputs unclamped.
    const auto out = convert({a.code}, a.request, TextureFormat::Rgba16Float)[0];
    const Rgb want = model(a.code, a.request);
    for (std::size_t c = 0; c < 3; ++c) {
      // Half floats carry about 3 decimal digits.
      EXPECT_NEAR(out[c], want[c], std::max(0.002, std::abs(want[c]) * 0.002)) << "channel " << c;
      if (a.expected) {
        EXPECT_NEAR(want[c], (*a.expected)[c], a.tolerance) << "model channel " << c;
      }
    }
    EXPECT_EQ(out[3], 1.0f);
  }
  // Gamma white at a 1000-nit peak: 203 nits roll off to about 159, linear 0.78.
  const Rgb rolled = model({1, 1, 1}, {std::nullopt, 1000, 0, 0, 0});
  const double linear = std::pow((rolled[0] + 0.055) / 1.055, 2.4);
  EXPECT_NEAR(linear, 0.78, 0.01);
  // The saturated green leaves BT.709 in scRGB and is pulled back in SDR.
  const auto green = convert({{0, pq_encode(300), 0}}, {std::nullopt, 1000, 1, 1, 1}, TextureFormat::Rgba16Float)[0];
  EXPECT_LT(green[0], 0.0f);
  EXPECT_LT(green[2], 0.0f);
  const auto clipped = convert({{0, pq_encode(300), 0}}, {std::nullopt, 1000, 1, 0, 1}, TextureFormat::Rgba16Float)[0];
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_GE(clipped[c], 0.0f);
    EXPECT_LE(clipped[c], 1.0f);
  }
}

TEST(VideoColorPass, EightBitTargetHoldsTheSdrOutput) {
  if (!has_16bit()) GTEST_SKIP() << "no 16-bit normalized textures";
  const std::vector<Rgb> codes = {{0.508, 0.508, 0.508}, {1, 1, 1}, {0, 0, 0}, {0.3, 0.6, 0.9}};
  const VideoColorRequest request{std::nullopt, 1000, 1, 0, 1};
  const auto out = convert(codes, request, TextureFormat::Rgba8Unorm);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Rgb want = model(codes[i], request);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(out[i][c], want[c], 1.0 / 255 + 0.002) << "texel " << i << " channel " << c;
    EXPECT_EQ(out[i][3], 1.0f);
  }
}

TEST(VideoColorPass, TexelForTexelAndTheCentreRectangle) {
  if (!has_16bit()) GTEST_SKIP() << "no 16-bit normalized textures";
  auto device = headless_device();
  auto pass = video_color_pipeline(*device, TextureFormat::Rgba16Float);
  // A 4×4 source whose texels differ: red follows x, green follows y (gamma codes, mode 1 keeps them apart).
  std::vector<Rgb> codes;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      codes.push_back({x / 3.0, y / 3.0, 0.5});
  auto source = source_of(*device, 4, 4, codes);
  auto binding = video_color_bind_group(pass, *device, source.view());
  const VideoColorRequest whole{std::nullopt, 203, 1, 1, 0};

  auto same = testing::make_target(*device, {4, 4}, TextureFormat::Rgba16Float);
  video_color_render(pass, *device, same.view(), binding, whole);
  const auto out = texels_of(*device, same);
  for (std::size_t i = 0; i < 16; ++i) {
    const Rgb want = model(codes[i], whole);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(out[i][c], want[c], std::max(0.002, std::abs(want[c]) * 0.002)) << "texel " << i;
  }

  // The centre half fills a 2×2 target: its texel centres fall on source texels 1 and 2.
  auto half = testing::make_target(*device, {2, 2}, TextureFormat::Rgba16Float);
  VideoColorRequest centre = whole;
  centre.uv = std::array{0.25f, 0.25f, 0.75f, 0.75f};
  video_color_render(pass, *device, half.view(), binding, centre);
  const auto quarter = texels_of(*device, half);
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 2; ++x) {
      const Rgb want = model(codes[(y + 1) * 4 + x + 1], whole);
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(quarter[y * 2 + x][c], want[c], std::max(0.003, std::abs(want[c]) * 0.003))
            << "x " << x << " y " << y << " channel " << c;
    }
  }
}

TEST(VideoColorPass, ReplacesTheTargetWithOpaquePixels) {
  if (!has_16bit()) GTEST_SKIP() << "no 16-bit normalized textures";
  auto device = headless_device();
  auto pass = video_color_pipeline(*device, TextureFormat::Rgba8Unorm);
  auto source = source_of(*device, 2, 2, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  auto target = testing::make_target(*device, {2, 2}, TextureFormat::Rgba8Unorm);
  // Start from translucent red.
  const std::vector<std::uint8_t> red = {255, 0, 0, 10, 255, 0, 0, 10, 255, 0, 0, 10, 255, 0, 0, 10};
  device->write_texture(target, 0, 0, {2, 2}, red, 8);
  auto binding = video_color_bind_group(pass, *device, source.view());
  video_color_render(pass, *device, target.view(), binding, VideoColorRequest{std::nullopt, 1000, 1, 0, 1});
  for (const auto& texel : texels_of(*device, target))
    EXPECT_EQ(texel, (std::array{0.0f, 0.0f, 0.0f, 1.0f}));
}

}  // namespace
}  // namespace zorvane::renderer
