#include "renderer/painter.hpp"

#include <gtest/gtest.h>

#include "renderer/test_support.hpp"

namespace zorvane::renderer {
namespace {

using namespace std::chrono_literals;
using testing::FakeSurface;
using testing::FakeSurfaceScript;
using testing::log_lines;
using testing::Quads;
using testing::read_pixels;
using testing::rgba;

// A window whose surfaces are scripted; it can refuse to make them.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(Extent s = {64, 48}) : size(s) {}
  Extent inner_size() const override { return size; }
  bool occluded() const override { return false; }
  std::expected<NativeWindow, std::string> native_window() const override {
    return std::unexpected(std::string("a test window has no X11 handle"));
  }
  void pre_present_notify() override { ++pre_presents; }
  std::expected<std::unique_ptr<Surface>, std::string> create_surface(const Instance&) override {
    if (refuse) return std::unexpected(std::string("the window is gone"));
    ++surfaces_made;
    return std::make_unique<FakeSurface>(script);
  }

  Extent size;
  bool refuse = false;
  int surfaces_made = 0;
  int pre_presents = 0;
  std::shared_ptr<FakeSurfaceScript> script = std::make_shared<FakeSurfaceScript>();
};

struct Repaint {
  ViewportId viewport;
  std::chrono::milliseconds delay;
  bool operator==(const Repaint&) const = default;
};

class PainterTest : public ::testing::Test {
 protected:
  std::unique_ptr<Painter> make(RendererConfig renderer_config = {}, bool transparent = false) {
    return std::make_unique<Painter>(
        [this](ViewportId v, std::chrono::milliseconds d) {
          repaints.push_back({v, d});
        },
        setup::GpuConfiguration{}, renderer_config, transparent, [this] { return now; });
  }

  // A frame with one red quad over the middle of a 64x48 window.
  float paint(Painter& painter, FakeWindow& window, ViewportId viewport = 1, std::vector<std::any> capture = {}) {
    quads = Quads();
    quads.add({16, 12, 48, 36}, rgba(255, 0, 0));
    primitives = {testing::primitive({0, 0, 64, 48}, quads.mesh(TextureId::managed(0)))};
    return painter.paint_frame(viewport, 1.0f, {0, 0, 1, 1}, primitives, textures, std::move(capture), window);
  }

  std::vector<Repaint> repaints;
  std::chrono::steady_clock::time_point now{};
  TexturesDelta textures;
  Quads quads;
  std::vector<ClippedPrimitive> primitives;
};

TEST_F(PainterTest, SecondAttachmentOfAViewportMakesNoSurface) {
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  EXPECT_EQ(window.surfaces_made, 1);
  ASSERT_EQ(window.script->configurations.size(), 1u);
  const auto& c = window.script->configurations[0];
  EXPECT_EQ(c.width, 64u);
  EXPECT_EQ(c.height, 48u);
  EXPECT_EQ(c.format, TextureFormat::Rgba8Unorm);
  EXPECT_EQ(c.desired_maximum_frame_latency, 2u);
  EXPECT_EQ(c.view_formats, std::vector<TextureFormat>{TextureFormat::Rgba8Unorm});
  EXPECT_EQ(painter->max_texture_dimension(), 8192u);
}

TEST_F(PainterTest, NoWindowClearsEverySurfaceButKeepsTheRenderState) {
  auto log = log_lines(kLogPainter);
  auto painter = make();
  FakeWindow a, b;
  ASSERT_TRUE(painter->set_window(1, &a).has_value());
  ASSERT_TRUE(painter->set_window(2, &b).has_value());
  ASSERT_TRUE(painter->set_window(1, nullptr).has_value());
  EXPECT_EQ(painter->surface_entry(1), nullptr);
  EXPECT_EQ(painter->surface_entry(2), nullptr);
  EXPECT_TRUE(painter->render_state().has_value());
  EXPECT_EQ(log.count("warning: No window - clearing all surfaces"), 1u);
}

TEST_F(PainterTest, FailedSurfaceCreationReturnsTheWindowsText) {
  auto painter = make();
  FakeWindow window;
  window.refuse = true;
  auto attached = painter->set_window(1, &window);
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(fmt::format("{}", attached.error()), "the window is gone");
  EXPECT_FALSE(painter->render_state().has_value());
}

struct AlphaCase {
  const char* name;
  bool transparent;
  std::vector<CompositeAlphaMode> offered;
  CompositeAlphaMode expected;
  bool warns;
};
void PrintTo(const AlphaCase& c, std::ostream* os) {
  *os << c.name;
}

class PainterAlpha : public PainterTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(PainterAlpha, TransparentWindowsGetATransparentMode) {
  auto log = log_lines(kLogPainter);
  auto painter = make({}, GetParam().transparent);
  FakeWindow window;
  window.script->alpha_modes = GetParam().offered;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  EXPECT_EQ(painter->surface_entry(1)->alpha_mode, GetParam().expected);
  EXPECT_EQ(window.script->configurations.back().alpha_mode, GetParam().expected);
  EXPECT_EQ(log.count("Transparent window was requested"), GetParam().warns ? 1u : 0u);
}

using A = CompositeAlphaMode;
INSTANTIATE_TEST_SUITE_P(
    Windows, PainterAlpha,
    ::testing::Values(AlphaCase{"opaque_only", true, {A::Opaque, A::Auto}, A::Auto, true},
                      AlphaCase{"post", true, {A::Opaque, A::PostMultiplied}, A::PostMultiplied, false},
                      AlphaCase{"pre_first", true, {A::PostMultiplied, A::PreMultiplied}, A::PreMultiplied, false},
                      AlphaCase{"not_wanted", false, {A::PreMultiplied}, A::Auto, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, ZeroWidthWindowIsInstalledUnconfiguredUntilResized) {
  auto log = log_lines(kLogPainter);
  RendererConfig with_targets;
  with_targets.msaa_samples = 4;
  auto painter = make(with_targets);
  FakeWindow window({0, 48});
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  EXPECT_NE(painter->surface_entry(1), nullptr);
  EXPECT_TRUE(window.script->configurations.empty());
  EXPECT_TRUE(log.saw("debug: The window width was zero; skipping generate textures"));
  // Drawn before any size: the unconfigured surface drops the frame.
  paint(*painter, window);
  EXPECT_EQ(window.script->presents, 0);
  window.size = {64, 48};
  painter->window_resized(1, 64, 48);
  ASSERT_EQ(window.script->configurations.size(), 1u);
  EXPECT_EQ(window.script->configurations[0].width, 64u);
  paint(*painter, window);
  EXPECT_EQ(window.script->presents, 1);
}

TEST_F(PainterTest, ResizeNoticesForUnknownViewportsAreIgnored) {
  auto log = log_lines(kLogPainter);
  auto painter = make();
  painter->window_resized(9, 10, 10);
  EXPECT_TRUE(
      log.saw("warning: Ignoring window resize notification with no surface created via Painter::set_window()"));
  painter->on_window_resize_state_change(9, true);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PainterTest, RedundantResizeStateChangesAreLogged) {
  auto log = log_lines(kLogPainter);
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  painter->on_window_resize_state_change(1, false);
  EXPECT_TRUE(log.saw("debug: Painter::on_window_resize_state_change() redundant call after resizing"));
  painter->on_window_resize_state_change(1, true);
  EXPECT_TRUE(painter->surface_entry(1)->resizing);
  painter->on_window_resize_state_change(1, true);
  EXPECT_TRUE(log.saw("debug: Painter::on_window_resize_state_change() redundant call while resizing"));
  EXPECT_TRUE(painter->surface_entry(1)->resizing);
}

TEST_F(PainterTest, FrameIsDrawnPresentedAndItsTexturesApplied) {
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  textures.set.push_back({TextureId::managed(0), ImageDelta{testing::solid_image(1, 1, rgba(255, 255, 255)), {}, {}}});
  textures.set.push_back({TextureId::managed(4), ImageDelta{testing::solid_image(2, 2, 0), {}, {}}});
  textures.free.push_back(TextureId::managed(4));
  const float seconds = paint(*painter, window);
  EXPECT_GE(seconds, 0.0f);
  EXPECT_EQ(window.script->presents, 1);
  EXPECT_EQ(window.pre_presents, 1);
  EXPECT_TRUE(textures.set.empty());
  EXPECT_TRUE(textures.free.empty());
  auto renderer = painter->render_state()->renderer->read();
  EXPECT_NE(renderer->texture(TextureId::managed(0)), nullptr);
  EXPECT_EQ(renderer->texture(TextureId::managed(4)), nullptr);

  auto& device = *painter->render_state()->device;
  auto pixels = read_pixels(device, window.script->last_target.render_target());
  EXPECT_EQ(pixels.at(32, 24)[0], 1.0f);  // the quad
  EXPECT_EQ(pixels.at(2, 2)[2], 1.0f);    // the clear colour
  EXPECT_EQ(pixels.at(2, 2)[0], 0.0f);
}

TEST_F(PainterTest, ViewportWithoutSurfaceLeavesTheTexturesForLater) {
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  textures.set.push_back({TextureId::managed(0), ImageDelta{testing::solid_image(1, 1, 0), {}, {}}});
  textures.free.push_back(TextureId::managed(3));
  EXPECT_EQ(paint(*painter, window, 2), 0.0f);
  EXPECT_EQ(textures.set.size(), 1u);
  EXPECT_EQ(textures.free.size(), 1u);
  EXPECT_EQ(window.script->acquisitions, 0);
}

struct OutcomeCase {
  const char* name;
  SurfaceError error;
  // Configurations made by the failed frame (beyond the first at attachment).
  std::size_t reconfigured;
  std::vector<Repaint> repaints;
  bool recreated_next;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class PainterOutcome : public PainterTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PainterOutcome, DropsTheFrameAndRecovers) {
  const auto& c = GetParam();
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  textures.free.push_back(TextureId::managed(3));
  window.script->outcomes.push_back(std::unexpected(c.error));
  paint(*painter, window);
  EXPECT_EQ(window.script->presents, 0);
  EXPECT_EQ(window.pre_presents, 0);
  EXPECT_EQ(window.script->configurations.size(), 1 + c.reconfigured);
  EXPECT_EQ(repaints, c.repaints);
  EXPECT_EQ(textures.free.size(), 1u) << "frees wait for a drawn frame";
  EXPECT_EQ(painter->surface_entry(1)->needs_recreate, c.recreated_next);

  paint(*painter, window);
  EXPECT_EQ(window.surfaces_made, c.recreated_next ? 2 : 1);
  EXPECT_EQ(window.script->presents, 1);
  EXPECT_TRUE(textures.free.empty());
}

INSTANTIATE_TEST_SUITE_P(Acquisition, PainterOutcome,
                         ::testing::Values(OutcomeCase{"occluded", SurfaceError::Occluded, 0, {}, false},
                                           OutcomeCase{"outdated", SurfaceError::Outdated, 1, {{1, 0ms}}, false},
                                           OutcomeCase{"lost", SurfaceError::Lost, 0, {{1, 0ms}}, true},
                                           OutcomeCase{"timeout", SurfaceError::Timeout, 0, {{1, 100ms}}, false},
                                           OutcomeCase{"other", SurfaceError::Other, 0, {{1, 100ms}}, false},
                                           OutcomeCase{"validation", SurfaceError::Validation, 0, {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, SuboptimalFrameIsPresentedAndTheNextReconfigures) {
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  window.script->outcomes.push_back(true);
  paint(*painter, window);
  EXPECT_EQ(window.script->presents, 1);
  EXPECT_EQ(window.script->configurations.size(), 1u);
  EXPECT_TRUE(painter->surface_entry(1)->needs_reconfigure);
  paint(*painter, window);
  EXPECT_EQ(window.script->configurations.size(), 2u);
  EXPECT_FALSE(painter->surface_entry(1)->needs_reconfigure);
  EXPECT_EQ(window.script->presents, 2);
}

TEST_F(PainterTest, FailedRecreationIsRetriedOnceASecond) {
  auto log = log_lines(kLogPainter);
  auto painter = make();
  FakeWindow window;
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  window.script->outcomes.push_back(std::unexpected(SurfaceError::Lost));
  paint(*painter, window);
  repaints.clear();

  window.refuse = true;
  EXPECT_EQ(paint(*painter, window), 0.0f);
  EXPECT_EQ(log.count("error: Failed to recreate surface for 1: the window is gone"), 1u);
  EXPECT_EQ(repaints, (std::vector<Repaint>{{1, 1000ms}}));
  ASSERT_NE(painter->surface_entry(1), nullptr) << "the viewport stays marked for re-creation";

  window.refuse = false;
  now += 400ms;
  repaints.clear();
  paint(*painter, window);
  EXPECT_EQ(window.surfaces_made, 1) << "no attempt within the second";
  EXPECT_EQ(repaints, (std::vector<Repaint>{{1, 600ms}}));

  now += 600ms;
  paint(*painter, window);
  EXPECT_EQ(window.surfaces_made, 2);
  EXPECT_EQ(window.script->presents, 1);
  EXPECT_FALSE(painter->surface_entry(1)->needs_recreate);
  EXPECT_EQ(log.count("Failed to recreate surface"), 1u);
}

TEST_F(PainterTest, PresentationChangeReconfiguresEverySurface) {
  auto painter = make();
  FakeWindow a, b;
  ASSERT_TRUE(painter->set_window(1, &a).has_value());
  ASSERT_TRUE(painter->set_window(2, &b).has_value());
  painter->set_presentation(PresentMode::AutoNoVsync, 1);
  paint(*painter, a, 1);
  ASSERT_EQ(a.script->configurations.size(), 2u);
  EXPECT_EQ(a.script->configurations[1].present_mode, PresentMode::AutoNoVsync);
  EXPECT_EQ(a.script->configurations[1].desired_maximum_frame_latency, 1u);
  EXPECT_TRUE(painter->surface_entry(2)->needs_reconfigure);
  paint(*painter, b, 2);
  EXPECT_EQ(b.script->configurations.back().present_mode, PresentMode::AutoNoVsync);
}

TEST_F(PainterTest, RetainViewportsDropsTheOthers) {
  auto painter = make();
  FakeWindow a, b;
  ASSERT_TRUE(painter->set_window(1, &a).has_value());
  ASSERT_TRUE(painter->set_window(2, &b).has_value());
  painter->retain_viewports({2});
  EXPECT_EQ(painter->surface_entry(1), nullptr);
  EXPECT_NE(painter->surface_entry(2), nullptr);
}

TEST_F(PainterTest, MultisampledDepthPassResolvesIntoTheTarget) {
  for (std::uint32_t samples : {1u, 4u}) {
    RendererConfig config;
    config.msaa_samples = samples;
    config.depth_stencil_format = depth_stencil_format(24, 8);
    ASSERT_EQ(config.depth_stencil_format, TextureFormat::Depth24PlusStencil8);
    auto painter = make(config);
    FakeWindow window;
    ASSERT_TRUE(painter->set_window(1, &window).has_value());
    textures.set.push_back(
        {TextureId::managed(0), ImageDelta{testing::solid_image(1, 1, rgba(255, 255, 255)), {}, {}}});
    // A triangle with a diagonal edge: only several samples a pixel give the edge pixels partial cover.
    const std::vector<Vertex> vertices{Vertex{{0, 0}, {0, 0}, rgba(255, 0, 0)},
                                       Vertex{{64, 0}, {0, 0}, rgba(255, 0, 0)},
                                       Vertex{{0, 48}, {0, 0}, rgba(255, 0, 0)}};
    const std::vector<std::uint32_t> indices{0, 1, 2};
    std::vector<ClippedPrimitive> frame{ClippedPrimitive{
        {0, 0, 64, 48}, Mesh{vertices, std::span<const std::uint32_t>(indices), TextureId::managed(0)}}};
    painter->paint_frame(1, 1.0f, {0, 0, 1, 1}, frame, textures, {}, window);
    auto pixels = read_pixels(*painter->render_state()->device, window.script->last_target.render_target());
    EXPECT_EQ(pixels.at(4, 4)[0], 1.0f) << samples;
    EXPECT_EQ(pixels.at(60, 44)[2], 1.0f) << samples;  // cleared
    int partial = 0;
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x)
        partial += pixels.at(x, y)[0] > 0.0f && pixels.at(x, y)[0] < 1.0f;
    }
    if (samples == 1) {
      EXPECT_EQ(partial, 0);
    } else {
      EXPECT_GT(partial, 40);
    }
  }
}

struct DepthCase {
  std::uint8_t depth;
  std::uint8_t stencil;
  std::optional<TextureFormat> format;
};

TEST(DepthStencilFormat, FromRequestedBits) {
  for (auto c : {DepthCase{0, 8, TextureFormat::Stencil8}, DepthCase{16, 0, TextureFormat::Depth16Unorm},
                 DepthCase{24, 0, TextureFormat::Depth24Plus}, DepthCase{24, 8, TextureFormat::Depth24PlusStencil8},
                 DepthCase{32, 0, TextureFormat::Depth32Float}, DepthCase{32, 8, TextureFormat::Depth32FloatStencil8},
                 DepthCase{0, 0, std::nullopt}, DepthCase{16, 8, std::nullopt}}) {
    EXPECT_EQ(depth_stencil_format(c.depth, c.stencil), c.format) << int(c.depth) << "/" << int(c.stencil);
  }
}

}  // namespace
}  // namespace zorvane::renderer
