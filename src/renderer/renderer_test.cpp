#include "renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/test_support.hpp"

namespace zorvane::renderer {
namespace {

using testing::draw_frame;
using testing::make_target;
using testing::Quads;
using testing::read_pixels;
using testing::rgba;
using testing::solid_image;

constexpr TextureId kWhite = TextureId::managed(0);

float srgb_decode(float c) {
  return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = testing::headless_device();
    ASSERT_TRUE(device) << "no surfaceless EGL device";
  }

  // A renderer for `format` with a 1x1 white texture under kWhite.
  std::unique_ptr<Renderer> make(TextureFormat format, RendererConfig config = no_dither()) {
    auto r = std::make_unique<Renderer>(*device, format, config);
    r->update_texture(*device, kWhite, ImageDelta{solid_image(1, 1, rgba(255, 255, 255)), {}, std::nullopt});
    return r;
  }
  static RendererConfig no_dither() {
    RendererConfig c;
    c.dithering = false;
    return c;
  }

  std::shared_ptr<Device> device;
};

struct EntryCase {
  const char* name;
  TextureFormat format;
  std::string_view entry;
  bool warns;
  // The colour (128, 64, 192) drawn opaque, as the target holds it.
  std::array<float, 4> expected;
  float tolerance;
};
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class RendererEntry : public RendererTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(RendererEntry, FollowsTheTargetFormat) {
  const auto& c = GetParam();
  auto log = testing::log_lines(kLogRenderer);
  auto renderer = make(c.format);
  EXPECT_EQ(renderer->fragment_entry(), c.entry);
  EXPECT_EQ(log.count("prefers Rgba8Unorm or Bgra8Unorm"), c.warns ? 1u : 0u);
  if (c.warns) {
    EXPECT_TRUE(log.saw(std::string(format_name(c.format))));
  } else {
    EXPECT_TRUE(log.lines().empty());
  }

  auto target = make_target(*device, {4, 4}, c.format);
  Quads q;
  q.add({0, 0, 4, 4}, rgba(128, 64, 192));
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 4, 4}, q.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  for (int ch = 0; ch < 4; ++ch)
    EXPECT_NEAR(pixels.at(2, 2)[ch], c.expected[ch], c.tolerance) << "channel " << ch;
}

const float kR = 128 / 255.0f, kG = 64 / 255.0f, kB = 192 / 255.0f;

INSTANTIATE_TEST_SUITE_P(
    Formats, RendererEntry,
    ::testing::Values(
        EntryCase{"rgba8", TextureFormat::Rgba8Unorm, "fs_main_gamma_framebuffer", false, {kR, kG, kB, 1}, 0.5f / 255},
        EntryCase{"bgra8", TextureFormat::Bgra8Unorm, "fs_main_gamma_framebuffer", false, {kR, kG, kB, 1}, 0.5f / 255},
        EntryCase{
            "rgb10a2", TextureFormat::Rgb10a2Unorm, "fs_main_gamma_framebuffer", false, {kR, kG, kB, 1}, 1.0f / 1023},
        // The linear entry decodes and the sRGB target encodes again: the gamma colour survives.
        EntryCase{"rgba8_srgb",
                  TextureFormat::Rgba8UnormSrgb,
                  "fs_main_linear_framebuffer",
                  true,
                  {kR, kG, kB, 1},
                  1.5f / 255},
        EntryCase{"bgra8_srgb",
                  TextureFormat::Bgra8UnormSrgb,
                  "fs_main_linear_framebuffer",
                  true,
                  {kR, kG, kB, 1},
                  1.5f / 255},
        EntryCase{"rgba16f",
                  TextureFormat::Rgba16Float,
                  "fs_main_scrgb_framebuffer",
                  false,
                  {srgb_decode(kR), srgb_decode(kG), srgb_decode(kB), 1},
                  0.002f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, ScrgbWhiteIsScaledAndAlphaIsNot) {
  auto renderer = make(TextureFormat::Rgba16Float);
  renderer->sdr_white_scale = 3.0f;
  auto target = make_target(*device, {8, 4}, TextureFormat::Rgba16Float);
  Quads q;
  q.add({0, 0, 4, 4}, rgba(255, 255, 255, 255));
  q.add({4, 0, 8, 4}, rgba(255, 255, 255, 128));  // half-transparent white
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 8, 4}, q.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  const float* opaque = pixels.at(1, 1);
  EXPECT_FLOAT_EQ(opaque[0], 3.0f);
  EXPECT_FLOAT_EQ(opaque[1], 3.0f);
  EXPECT_FLOAT_EQ(opaque[2], 3.0f);
  EXPECT_FLOAT_EQ(opaque[3], 1.0f);
  const float* half = pixels.at(6, 2);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(half[ch], 0.214f * 3.0f, 0.01f);
  EXPECT_NEAR(half[3], 0.5f, 0.003f);
}

// The noise of the dither at the pixel whose top-left-origin centre is (px, py), in units of one 8-bit step.
float dither_offset(float px, float py) {
  const float f = 0.06711056f * px + 0.00583715f * py;
  const float noise = std::fmod(52.9829189f * (f - std::floor(f)), 1.0f);
  return (noise - 0.5f) * 0.95f;
}

TEST_F(RendererTest, DitherStaysWithinAHalfStepAndFollowsThePattern) {
  RendererConfig config;
  config.dithering = true;
  auto renderer = make(TextureFormat::Rgba16Unorm, config);
  auto target = make_target(*device, {16, 16}, TextureFormat::Rgba16Unorm);
  Quads q;
  q.add({0, 0, 16, 16}, rgba(128, 128, 128));
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 16, 16}, q.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  float lowest = 1, highest = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const float v = pixels.at(x, y)[0];
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
      EXPECT_LE(std::abs(v - kR), 0.475f / 255 + 1.0f / 65535) << x << "," << y;
      // The pattern counts rows from the top.
      EXPECT_NEAR(v, kR + dither_offset(x + 0.5f, y + 0.5f) / 255, 1.5f / 65535) << x << "," << y;
      EXPECT_FLOAT_EQ(pixels.at(x, y)[3], 1.0f);
    }
  }
  EXPECT_GT(highest - lowest, 0.5f / 255) << "no dither at all";
}

TEST_F(RendererTest, UnditheredTargetsHoldOneValue) {
  struct Case {
    TextureFormat format;
    bool dithering;
  };
  for (auto c : {Case{TextureFormat::Rgba16Unorm, false}, Case{TextureFormat::Rgba16Float, true}}) {
    RendererConfig config;
    config.dithering = c.dithering;
    auto renderer = make(c.format, config);
    auto target = make_target(*device, {16, 16}, c.format);
    Quads q;
    q.add({0, 0, 16, 16}, rgba(128, 128, 128));
    std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 16, 16}, q.mesh(kWhite))};
    draw_frame(*device, *renderer, target.render_target(), frame);
    auto pixels = read_pixels(*device, target.render_target());
    const float first = pixels.at(0, 0)[0];
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x)
        ASSERT_EQ(pixels.at(x, y)[0], first) << format_name(c.format);
    }
  }
}

struct FilterCase {
  const char* name;
  bool predictable;
  float u;
  std::array<float, 3> expected;
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class RendererFiltering : public RendererTest, public ::testing::WithParamInterface<FilterCase> {};

// A 2x1 texture, red then blue, sampled linearly with repeat wrapping at one coordinate over a whole quad.
TEST_P(RendererFiltering, SamplesAsExpected) {
  const auto& c = GetParam();
  RendererConfig config = no_dither();
  config.predictable_texture_filtering = c.predictable;
  auto renderer = make(TextureFormat::Rgba8Unorm, config);
  TextureOptions options;
  options.wrap_mode = TextureWrapMode::Repeat;
  const TextureId id = TextureId::managed(5);
  renderer->update_texture(*device, id,
                           ImageDelta{testing::image(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}), options, std::nullopt});
  auto target = make_target(*device, {4, 4}, TextureFormat::Rgba8Unorm);
  Quads q;
  q.add({0, 0, 4, 4}, rgba(255, 255, 255), {c.u, 0.5f, c.u, 0.5f});
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 4, 4}, q.mesh(id))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(pixels.at(1, 1)[ch], c.expected[ch], 1.0f / 255) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Textures, RendererFiltering,
                         ::testing::Values(
                             // At a texel's centre the texel comes back unchanged.
                             FilterCase{"predictable_centre", true, 0.25f, {1, 0, 0}},
                             FilterCase{"predictable_between", true, 0.5f, {0.5f, 0, 0.5f}},
                             // Past the edge the edge texel repeats, whatever the wrap mode.
                             FilterCase{"predictable_past_edge", true, 1.25f, {0, 0, 1}},
                             FilterCase{"predictable_before_edge", true, -0.5f, {1, 0, 0}},
                             // The sampler wraps instead.
                             FilterCase{"sampler_past_edge_wraps", false, 1.25f, {1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScissorCase {
  const char* name;
  Rect clip;
  TargetSize size;
  std::optional<PixelRect> expected;
};
void PrintTo(const ScissorCase& c, std::ostream* os) {
  *os << c.name;
}

class RendererScissor : public ::testing::TestWithParam<ScissorCase> {};

TEST_P(RendererScissor, RoundsAndClamps) {
  EXPECT_EQ(scissor_rect(GetParam().clip, GetParam().size), GetParam().expected);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Clips, RendererScissor,
    ::testing::Values(ScissorCase{"ppp_1_5", {10.2f, 0, 20.1f, 30}, {1920, 1080, 1.5f}, PixelRect{15, 0, 15, 45}},
                      ScissorCase{"negative_corner_is_zero", {-5, -5, 10, 10}, {100, 100, 1}, PixelRect{0, 0, 10, 10}},
                      ScissorCase{
                          "beyond_target_is_clamped", {90, 95, 500, 1e12f}, {100, 100, 1}, PixelRect{90, 95, 10, 5}},
                      ScissorCase{"wholly_outside", {200, 200, 300, 300}, {100, 100, 1}, std::nullopt},
                      ScissorCase{"inverted_is_empty", {50, 50, 40, 60}, {100, 100, 1}, std::nullopt},
                      ScissorCase{"nan_is_empty", {kNan, 0, kNan, 10}, {100, 100, 1}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, ScissorAtOneAndAHalfPixelsPerPointCutsFromTheTop) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto target = make_target(*device, {60, 60}, TextureFormat::Rgba8Unorm);
  Quads q;
  q.add({0, 0, 40, 40}, rgba(255, 0, 0));
  std::vector<ClippedPrimitive> frame{testing::primitive({10.2f, 0, 20.1f, 30}, q.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame, 1.5f);
  auto pixels = read_pixels(*device, target.render_target());
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const bool inside = x >= 15 && x < 30 && y < 45;
      ASSERT_EQ(pixels.at(x, y)[0], inside ? 1.0f : 0.0f) << x << "," << y;
    }
  }
}

TEST_F(RendererTest, ClippedMeshIsSkippedAndTheNextKeepsItsOwnBuffers) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto target = make_target(*device, {20, 10}, TextureFormat::Rgba8Unorm);
  Quads hidden, shown;
  hidden.add({0, 0, 10, 10}, rgba(255, 0, 0));
  shown.add({10, 0, 20, 10}, rgba(0, 255, 0));
  std::vector<ClippedPrimitive> frame{testing::primitive({100, 100, 200, 200}, hidden.mesh(kWhite)),
                                      testing::primitive({0, 0, 20, 10}, shown.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  EXPECT_EQ(pixels.at(5, 5)[0], 0.0f);
  EXPECT_EQ(pixels.at(5, 5)[3], 0.0f);
  EXPECT_EQ(pixels.at(15, 5)[1], 1.0f);
  EXPECT_EQ(pixels.at(15, 5)[0], 0.0f);
}

// Paints a blue square over its viewport and records what it was told.
class RecordingCallback final : public PaintCallback {
 public:
  std::vector<CommandBuffer> prepare(Device&, const TargetSize& size, CommandEncoder&, CallbackStore& store) override {
    calls.push_back("prepare");
    prepared_width = size.width_px;
    store.insert<int>(42);
    return {};
  }
  std::vector<CommandBuffer> after_prepare(Device&, CommandEncoder&, CallbackStore&) override {
    calls.push_back("after_prepare");
    return {};
  }
  void paint(const CallbackInfo& i, RenderPass&, const CallbackStore& store) override {
    calls.push_back("paint");
    info = i;
    stored = store.get<int>() ? *store.get<int>() : 0;
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  std::vector<std::string> calls;
  std::uint32_t prepared_width = 0;
  CallbackInfo info;
  int stored = 0;
  std::array<GLint, 4> viewport{};
};

TEST_F(RendererTest, PaintCallbackGetsItsViewportAndTheNextMeshTheWholeTarget) {
  auto log = testing::log_lines(kLogRenderer);
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto target = make_target(*device, {20, 20}, TextureFormat::Rgba8Unorm);
  auto callback = std::make_shared<RecordingCallback>();
  Quads left, right, full;
  left.add({0, 0, 5, 20}, rgba(255, 0, 0));
  full.add({0, 10, 20, 20}, rgba(0, 255, 0));
  std::vector<ClippedPrimitive> frame{
      testing::primitive({0, 0, 20, 20}, left.mesh(kWhite)),
      ClippedPrimitive{{0, 0, 20, 20}, CallbackPrimitive{{10, 0, 15, 5}, std::any(std::string("not ours"))}},
      ClippedPrimitive{{8, 0, 20, 8}, CallbackPrimitive{{10, 0, 15, 5}, std::shared_ptr<PaintCallback>(callback)}},
      testing::primitive({0, 0, 20, 20}, full.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);

  EXPECT_EQ(callback->calls, (std::vector<std::string>{"prepare", "after_prepare", "paint"}));
  EXPECT_EQ(callback->prepared_width, 20u);
  EXPECT_EQ(callback->stored, 42);
  EXPECT_EQ(callback->info.viewport.min_x, 10);
  EXPECT_EQ(callback->info.clip_rect.max_y, 8);
  EXPECT_EQ(callback->info.screen_size_px, (std::array<std::uint32_t, 2>{20, 20}));
  // GL's viewport counts from the bottom: the top 5 rows of a 20-row target start at row 15.
  EXPECT_EQ(callback->viewport, (std::array<GLint, 4>{10, 15, 5, 5}));
  EXPECT_EQ(log.count("Unknown paint callback"), 1u);

  auto pixels = read_pixels(*device, target.render_target());
  EXPECT_EQ(pixels.at(2, 2)[0], 1.0f);   // the mesh before
  EXPECT_EQ(pixels.at(12, 2)[2], 1.0f);  // the callback's square
  // The mesh after covers the lower half of the whole target, not of the callback's viewport.
  EXPECT_EQ(pixels.at(1, 15)[1], 1.0f);
  EXPECT_EQ(pixels.at(19, 19)[1], 1.0f);
  EXPECT_EQ(pixels.at(12, 8)[3], 0.0f);
}

TEST_F(RendererTest, MeshWithAFreedTextureIsSkippedWithAWarning) {
  auto log = testing::log_lines(kLogRenderer);
  auto renderer = make(TextureFormat::Rgba8Unorm);
  const TextureId gone = TextureId::managed(7);
  renderer->update_texture(*device, gone, ImageDelta{solid_image(1, 1, rgba(255, 0, 0)), {}, std::nullopt});
  renderer->free_texture(gone);
  renderer->free_texture(gone);  // twice: nothing
  auto target = make_target(*device, {20, 10}, TextureFormat::Rgba8Unorm);
  Quads missing, shown;
  missing.add({0, 0, 10, 10}, rgba(255, 255, 255));
  shown.add({10, 0, 20, 10}, rgba(0, 0, 255));
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 20, 10}, missing.mesh(gone)),
                                      testing::primitive({0, 0, 20, 10}, shown.mesh(kWhite))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  EXPECT_TRUE(log.saw("warning: Missing texture: Managed(7)"));
  auto pixels = read_pixels(*device, target.render_target());
  EXPECT_EQ(pixels.at(5, 5)[3], 0.0f);
  EXPECT_EQ(pixels.at(15, 5)[2], 1.0f);
}

TEST_F(RendererTest, SixteenBitIndicesAreWidenedWithTheirOffset) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto target = make_target(*device, {20, 10}, TextureFormat::Rgba8Unorm);
  // One draw list: two quads' vertices; the second command's indices start at its vertex offset.
  Quads list;
  list.add({0, 0, 10, 10}, rgba(255, 0, 0));
  list.add({10, 0, 20, 10}, rgba(0, 255, 0));
  const std::vector<std::uint16_t> second{0, 1, 2, 0, 2, 3};
  std::vector<ClippedPrimitive> frame{
      ClippedPrimitive{{0, 0, 20, 10}, Mesh{list.vertices, Indices16{second, 4}, kWhite}}};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  EXPECT_EQ(pixels.at(5, 5)[3], 0.0f);
  EXPECT_EQ(pixels.at(15, 5)[1], 1.0f);
}

TEST_F(RendererTest, BuffersGrowAtLeastTwofoldAndShareAListsVertices) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto target = make_target(*device, {4, 4}, TextureFormat::Rgba8Unorm);
  EXPECT_EQ(renderer->index_buffer_capacity(), 12288u);
  EXPECT_EQ(renderer->vertex_buffer_capacity(), 20480u);

  std::vector<Vertex> vertices(1000, Vertex{{0, 0}, {0, 0}, rgba(255, 255, 255)});
  auto frame_with = [&](const std::vector<std::uint32_t>& indices, int meshes) {
    std::vector<ClippedPrimitive> frame;
    for (int i = 0; i < meshes; ++i) {
      frame.push_back(ClippedPrimitive{{0, 0, 4, 4}, Mesh{vertices, std::span<const std::uint32_t>(indices), kWhite}});
    }
    draw_frame(*device, *renderer, target.render_target(), frame);
  };
  // Two meshes of one draw list: their 1000 vertices (20000 bytes) are uploaded once.
  frame_with(std::vector<std::uint32_t>(2000, 0), 2);
  EXPECT_EQ(renderer->index_buffer_capacity(), 24576u);  // 16000 bytes needed
  EXPECT_EQ(renderer->vertex_buffer_capacity(), 20480u);
  frame_with(std::vector<std::uint32_t>(15000, 0), 1);
  EXPECT_EQ(renderer->index_buffer_capacity(), 60000u);
  frame_with(std::vector<std::uint32_t>(3, 0), 1);
  EXPECT_EQ(renderer->index_buffer_capacity(), 60000u);  // never shrinks
}

TEST_F(RendererTest, UserIdsAreNeverReused) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  auto app_texture = make_target(*device, {2, 2}, TextureFormat::Rgba8Unorm);
  EXPECT_EQ(renderer->register_native_texture(*device, app_texture.view(), FilterMode::Linear), TextureId::user(0));
  EXPECT_EQ(renderer->register_native_texture(*device, app_texture.view(), FilterMode::Nearest), TextureId::user(1));
  renderer->free_texture(TextureId::user(0));
  EXPECT_EQ(renderer->register_native_texture(*device, app_texture.view(), FilterMode::Linear), TextureId::user(2));
  EXPECT_EQ(renderer->texture(TextureId::user(0)), nullptr);
  // The application's texture outlives its registration; a managed one dies with its id.
  EXPECT_FALSE(app_texture.is_destroyed());
  Texture managed = *renderer->texture(kWhite)->texture;
  renderer->free_texture(kWhite);
  EXPECT_TRUE(managed.is_destroyed());
}

TEST_F(RendererTest, LocalsAreWrittenOnlyWhenTheyChange) {
  auto renderer = make(TextureFormat::Rgba16Float);
  auto target = make_target(*device, {4, 4}, TextureFormat::Rgba16Float);
  auto small = make_target(*device, {2, 4}, TextureFormat::Rgba16Float);
  std::vector<ClippedPrimitive> none;
  EXPECT_EQ(renderer->locals_writes(), 0u);
  draw_frame(*device, *renderer, target.render_target(), none);
  EXPECT_EQ(renderer->locals_writes(), 1u);  // the first frame always writes
  draw_frame(*device, *renderer, target.render_target(), none);
  EXPECT_EQ(renderer->locals_writes(), 1u);
  renderer->sdr_white_scale = 2.5375f;
  draw_frame(*device, *renderer, target.render_target(), none);
  draw_frame(*device, *renderer, target.render_target(), none);
  EXPECT_EQ(renderer->locals_writes(), 2u);
  draw_frame(*device, *renderer, small.render_target(), none);
  EXPECT_EQ(renderer->locals_writes(), 3u);
  draw_frame(*device, *renderer, target.render_target(), none, 2.0f);
  EXPECT_EQ(renderer->locals_writes(), 4u);
  renderer->sdr_white_scale = std::numeric_limits<float>::quiet_NaN();
  draw_frame(*device, *renderer, target.render_target(), none, 2.0f);
  draw_frame(*device, *renderer, target.render_target(), none, 2.0f);
  EXPECT_EQ(renderer->locals_writes(), 6u);  // NaN never equals itself
}

TEST_F(RendererTest, PartialUpdatePatchesOnlyItsRegion) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  TextureOptions nearest{TextureFilter::Nearest, TextureFilter::Nearest, TextureWrapMode::ClampToEdge, std::nullopt};
  const TextureId id = TextureId::managed(3);
  renderer->update_texture(*device, id, ImageDelta{solid_image(32, 32, rgba(255, 0, 0)), nearest, std::nullopt});
  renderer->update_texture(
      *device, id, ImageDelta{solid_image(4, 2, rgba(0, 0, 255)), nearest, std::array<std::uint32_t, 2>{10, 20}});
  const GLuint sampler_before = renderer->texture(id)->bind_group.sampler.gl_name();

  auto draw = [&] {
    auto target = make_target(*device, {32, 32}, TextureFormat::Rgba8Unorm);
    Quads q;
    q.add({0, 0, 32, 32}, rgba(255, 255, 255));
    std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 32, 32}, q.mesh(id))};
    draw_frame(*device, *renderer, target.render_target(), frame);
    return read_pixels(*device, target.render_target());
  };
  auto check = [](const testing::Pixels& pixels) {
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 32; ++x) {
        const bool patched = x >= 10 && x < 14 && y >= 20 && y < 22;
        ASSERT_EQ(pixels.at(x, y)[2], patched ? 1.0f : 0.0f) << x << "," << y;
        ASSERT_EQ(pixels.at(x, y)[0], patched ? 0.0f : 1.0f) << x << "," << y;
      }
    }
  };
  check(draw());

  // New options: the pixels stay, the sampler changes.
  TextureOptions linear = nearest;
  linear.magnification = TextureFilter::Linear;
  renderer->update_texture(*device, id,
                           ImageDelta{solid_image(1, 1, rgba(255, 0, 0)), linear, std::array<std::uint32_t, 2>{0, 0}});
  EXPECT_NE(renderer->texture(id)->bind_group.sampler.gl_name(), sampler_before);
  EXPECT_EQ(renderer->texture(id)->options, linear);
  EXPECT_EQ(renderer->texture(id)->texture->size(), (Extent{32, 32}));
}

TEST_F(RendererTest, TexturesWithEqualOptionsShareOneSampler) {
  auto renderer = make(TextureFormat::Rgba8Unorm);  // kWhite uses the default options
  renderer->update_texture(*device, TextureId::managed(1), ImageDelta{solid_image(2, 2, 0), {}, std::nullopt});
  EXPECT_EQ(renderer->sampler_count(), 1u);
  EXPECT_EQ(renderer->texture(TextureId::managed(1))->bind_group.sampler.gl_name(),
            renderer->texture(kWhite)->bind_group.sampler.gl_name());
  TextureOptions other;
  other.wrap_mode = TextureWrapMode::MirroredRepeat;
  renderer->update_texture(*device, TextureId::managed(2), ImageDelta{solid_image(2, 2, 0), other, std::nullopt});
  EXPECT_EQ(renderer->sampler_count(), 2u);
}

TEST_F(RendererTest, WholeUpdateReplacesTheTexture) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  const TextureId id = TextureId::managed(9);
  renderer->update_texture(*device, id, ImageDelta{solid_image(4, 4, rgba(255, 0, 0)), {}, std::nullopt});
  Texture first = *renderer->texture(id)->texture;
  renderer->update_texture(*device, id, ImageDelta{solid_image(8, 2, rgba(0, 255, 0)), {}, std::nullopt});
  EXPECT_TRUE(first.is_destroyed());
  EXPECT_EQ(renderer->texture(id)->texture->size(), (Extent{8, 2}));
  // A same-size whole update writes the new pixels.
  renderer->update_texture(*device, id, ImageDelta{solid_image(8, 2, rgba(0, 0, 255)), {}, std::nullopt});
  auto target = make_target(*device, {4, 4}, TextureFormat::Rgba8Unorm);
  Quads q;
  q.add({0, 0, 4, 4}, rgba(255, 255, 255));
  std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 4, 4}, q.mesh(id))};
  draw_frame(*device, *renderer, target.render_target(), frame);
  auto pixels = read_pixels(*device, target.render_target());
  EXPECT_EQ(pixels.at(2, 2)[2], 1.0f);
  EXPECT_EQ(pixels.at(2, 2)[1], 0.0f);
}

class RendererDeathTest : public RendererTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RendererTest::SetUp();
  }
};

TEST_F(RendererDeathTest, BrokenContractsStopTheProgram) {
  auto renderer = make(TextureFormat::Rgba8Unorm);
  EXPECT_DEATH(renderer->update_texture(*device, TextureId::managed(1),
                                        ImageDelta{testing::image(2, 2, {1, 2, 3}), {}, std::nullopt}),
               "Mismatch between texture size and texel count");
  EXPECT_DEATH(renderer->update_texture(*device, TextureId::managed(99),
                                        ImageDelta{solid_image(1, 1, 0), {}, std::array<std::uint32_t, 2>{0, 0}}),
               "Tried to update a texture that has not been allocated yet.");
  auto app_texture = make_target(*device, {2, 2}, TextureFormat::Rgba8Unorm);
  const TextureId user = renderer->register_native_texture(*device, app_texture.view(), FilterMode::Linear);
  EXPECT_DEATH(
      renderer->update_texture(*device, user, ImageDelta{solid_image(1, 1, 0), {}, std::array<std::uint32_t, 2>{0, 0}}),
      "Tried to update user texture.");
  EXPECT_DEATH(
      {
        auto fresh = make(TextureFormat::Rgba8Unorm);
        Quads q;
        q.add({0, 0, 1, 1}, 0);
        std::vector<ClippedPrimitive> frame{testing::primitive({0, 0, 4, 4}, q.mesh(kWhite))};
        RenderPass pass(RenderPassDescriptor{app_texture.render_target(), nullptr, {0, 0, 0, 0}});
        fresh->render(pass, frame, TargetSize{2, 2, 1});
      },
      "You must call .update_buffers\\(\\) before .render\\(\\)");
}

}  // namespace
}  // namespace zorvane::renderer
