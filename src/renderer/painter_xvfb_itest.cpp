// The painter on real X11 windows of an Xvfb server: EGL window surfaces, presentation and screen capture.
#include <gtest/gtest.h>

#include <thread>

#include "renderer/painter.hpp"
#include "renderer/test_support.hpp"
#include "tests/support/xvfb_desktop.hpp"
// Last: Xlib's macros.
#include "renderer/test_xvfb.hpp"

namespace zorvane::renderer {
namespace {

using namespace std::chrono_literals;
using testing::log_lines;
using testing::Quads;
using testing::rgba;
using testing::XlibWindow;

// A window whose EGL surface claims other formats than its 8-bit RGBA one: GL hides the byte order of the
// window's framebuffer, and an rgba16float claim draws the scRGB entry into it, so both are presentable.
class FormatOverride final : public Surface {
 public:
  FormatOverride(std::unique_ptr<Surface> inner, std::vector<TextureFormat> formats)
      : inner_(std::move(inner)), formats_(std::move(formats)) {}
  bool supported_by(const Adapter& a) const override { return inner_->supported_by(a); }
  SurfaceCapabilities capabilities(const Adapter& a) const override {
    auto caps = inner_->capabilities(a);
    caps.formats = formats_;
    return caps;
  }
  void configure(Device& d, const SurfaceConfiguration& c) override { inner_->configure(d, c); }
  std::expected<SurfaceTexture, SurfaceError> acquire() override { return inner_->acquire(); }
  void present() override { inner_->present(); }

 private:
  std::unique_ptr<Surface> inner_;
  std::vector<TextureFormat> formats_;
};

class OverriddenWindow final : public XlibWindow {
 public:
  OverriddenWindow(::Display* d, unsigned w, unsigned h, std::vector<TextureFormat> formats)
      : XlibWindow(d, w, h), formats_(std::move(formats)) {}
  std::expected<std::unique_ptr<Surface>, std::string> create_surface(const Instance& instance) override {
    auto made = instance.create_surface(*this);
    if (!made) return made;
    return std::unique_ptr<Surface>(std::make_unique<FormatOverride>(std::move(*made), formats_));
  }

 private:
  std::vector<TextureFormat> formats_;
};

class PainterOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = std::make_unique<test::XvfbDesktop>(1280, 1024, std::vector<test::MonitorSpec>{}, false);
    ASSERT_TRUE(xvfb->ready());
    display = std::make_unique<testing::XDisplay>(xvfb->display());
    setup::GpuConfiguration configuration;
    std::get<setup::CreateNew>(configuration.setup.kind).instance.display = NativeDisplay{display->get()};
    painter = std::make_unique<Painter>([this](ViewportId, std::chrono::milliseconds) { ++repaints; },
                                        std::move(configuration), RendererConfig{}, false);
  }
  void TearDown() override {
    painter.reset();
    display.reset();
    xvfb.reset();
  }

  // A frame of four coloured quadrants, a gradient band and the colour (30, 20, 10) at the top-left.
  float paint(XlibWindow& window, std::vector<std::any> capture = {}) {
    const Extent size = window.inner_size();
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    quads = Quads();
    quads.add({0, 0, w / 2, h / 2}, rgba(30, 20, 10));
    quads.add({w / 2, 0, w, h / 2}, rgba(255, 0, 0));
    quads.add({0, h / 2, w / 2, h}, rgba(0, 255, 0));
    quads.add({w / 2, h / 2, w, h}, rgba(0, 0, 255, 128));
    const auto base = static_cast<std::uint32_t>(quads.vertices.size());
    quads.vertices.push_back(Vertex{{0, h / 3}, {0, 0}, rgba(0, 0, 0)});
    quads.vertices.push_back(Vertex{{w, h / 3}, {0, 0}, rgba(255, 255, 255)});
    quads.vertices.push_back(Vertex{{w, h / 3 + 8}, {0, 0}, rgba(255, 255, 255)});
    quads.vertices.push_back(Vertex{{0, h / 3 + 8}, {0, 0}, rgba(0, 0, 0)});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
      quads.indices.push_back(base + i);
    primitives = {testing::primitive({0, 0, w, h}, quads.mesh(TextureId::managed(0)))};
    if (!white_sent) {
      textures.set.push_back(
          {TextureId::managed(0), ImageDelta{testing::solid_image(1, 1, rgba(255, 255, 255)), {}, {}}});
      white_sent = true;
    }
    return painter->paint_frame(1, 1.0f, {0.1f, 0.1f, 0.1f, 1}, primitives, textures, std::move(capture), window);
  }

  // The screenshots of one request batch, polled until they arrive.
  std::vector<ScreenshotEvent> screenshots() {
    std::vector<ScreenshotEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (events.empty() && std::chrono::steady_clock::now() < deadline) {
      painter->collect_screenshots(events);
      if (events.empty()) std::this_thread::sleep_for(2ms);
    }
    return events;
  }

  static void expect_same_picture(const capture::CapturedImage& image, const std::vector<std::uint8_t>& server) {
    ASSERT_EQ(server.size(), std::size_t{image.width} * image.height * 3);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
      for (int c = 0; c < 3; ++c)
        differing += image.rgba[i * 4 + c] != server[i * 3 + c];
    }
    EXPECT_EQ(differing, 0u);
  }

  std::unique_ptr<test::XvfbDesktop> xvfb;
  std::unique_ptr<testing::XDisplay> display;
  std::unique_ptr<Painter> painter;
  int repaints = 0;
  TexturesDelta textures;
  Quads quads;
  std::vector<ClippedPrimitive> primitives;
  bool white_sent = false;
};

TEST_F(PainterOnX11, CapturedFrameEqualsTheServersPixelsAtPaddedAndUnpaddedWidths) {
  for (unsigned width : {1000u, 1024u}) {
    XlibWindow window(display->get(), width, 40);
    ASSERT_TRUE(painter->set_window(width, &window).has_value());
    ASSERT_EQ(painter->render_state()->target_format, TextureFormat::Rgba8Unorm);
    const ViewportId viewport = width;
    const Extent size = window.inner_size();
    const float w = static_cast<float>(size.width);
    quads = Quads();
    quads.add({0, 0, w / 2, 20}, rgba(30, 20, 10));
    quads.add({w / 2, 0, w, 40}, rgba(200, 100, 50));
    quads.add({0, 20, 1, 21}, rgba(255, 255, 255));  // one pixel that a row shear would move
    primitives = {testing::primitive({0, 0, w, 40}, quads.mesh(TextureId::managed(0)))};
    if (!white_sent) {
      textures.set.push_back(
          {TextureId::managed(0), ImageDelta{testing::solid_image(1, 1, rgba(255, 255, 255)), {}, {}}});
      white_sent = true;
    }
    painter->paint_frame(viewport, 1.0f, {0, 0, 0, 1}, primitives, textures, {std::any(1)}, window);
    auto events = screenshots();
    ASSERT_EQ(events.size(), 1u);
    const auto& image = *events[0].image;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, 40u);
    EXPECT_EQ(image.source_size, (std::array<float, 2>{static_cast<float>(width), 40.0f}));
    ASSERT_EQ(image.rgba.size(), std::size_t{width} * 40 * 4);
    EXPECT_EQ(painter->screen_capture()->padding().padded_bytes_per_row, 4096u);
    expect_same_picture(image, window.server_pixels());
    const std::uint8_t* top_left = &image.rgba[0];
    EXPECT_EQ((std::array<std::uint8_t, 4>{top_left[0], top_left[1], top_left[2], top_left[3]}),
              (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
    const std::uint8_t* marked = &image.rgba[std::size_t{20} * width * 4];
    EXPECT_EQ(marked[0], 255);
    EXPECT_EQ(marked[4], 0);
    painter->set_window(0, nullptr);
  }
}

TEST_F(PainterOnX11, BgraSurfaceIsCapturedInRgbaOrder) {
  OverriddenWindow window(display->get(), 64, 48, {TextureFormat::Bgra8Unorm});
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  ASSERT_EQ(painter->render_state()->target_format, TextureFormat::Bgra8Unorm);
  paint(window, {std::any(1)});
  auto events = screenshots();
  ASSERT_EQ(events.size(), 1u);
  const auto& px = events[0].image->rgba;
  EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
  expect_same_picture(*events[0].image, window.server_pixels());
}

TEST_F(PainterOnX11, TwoRequestsShareOneImage) {
  XlibWindow window(display->get(), 64, 48);
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  paint(window, {std::any(std::string("first")), std::any(std::string("second"))});
  auto events = screenshots();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::any_cast<std::string>(events[0].user_data), "first");
  EXPECT_EQ(std::any_cast<std::string>(events[1].user_data), "second");
  EXPECT_EQ(events[0].image, events[1].image);
  EXPECT_EQ(events[0].viewport, 1u);
  EXPECT_GT(repaints, 0) << "the read-back asks for the frame that collects it";
}

TEST_F(PainterOnX11, CaptureAfterAResizeHasTheNewSizeAndKeepsThePipeline) {
  XlibWindow window(display->get(), 200, 100);
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  paint(window, {std::any(1)});
  ASSERT_EQ(screenshots().size(), 1u);
  const GLuint pipeline = painter->screen_capture()->pipeline();
  window.resize(300, 150);
  painter->window_resized(1, 300, 150);
  paint(window, {std::any(2)});
  auto events = screenshots();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].image->width, 300u);
  EXPECT_EQ(events[0].image->height, 150u);
  EXPECT_EQ(painter->screen_capture()->pipeline(), pipeline);
  expect_same_picture(*events[0].image, window.server_pixels());
}

TEST_F(PainterOnX11, HalfFloatSurfaceIsRefusedButStillPresented) {
  auto log = log_lines(kLogCapture);
  setup::GpuConfiguration configuration;
  std::get<setup::CreateNew>(configuration.setup.kind).instance.display = NativeDisplay{display->get()};
  configuration.preferred_target_format = TextureFormat::Rgba16Float;
  painter = std::make_unique<Painter>(nullptr, std::move(configuration), RendererConfig{}, false);
  OverriddenWindow window(display->get(), 64, 48, {TextureFormat::Bgra8Unorm, TextureFormat::Rgba16Float});
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  ASSERT_EQ(painter->render_state()->target_format, TextureFormat::Rgba16Float);
  paint(window, {std::any(1)});
  EXPECT_EQ(log.count("error: Screen can't be captured unless the surface format is Rgba8Unorm or Bgra8Unorm. "
                      "Current surface format is Rgba16Float"),
            1u);
  for (int i = 0; i < 20; ++i) {
    std::vector<ScreenshotEvent> events;
    painter->collect_screenshots(events);
    ASSERT_TRUE(events.empty());
    std::this_thread::sleep_for(2ms);
  }
  // The frame reached the window: the red quadrant at the top right, the clear colour nowhere there.
  auto server = window.server_pixels();
  const std::size_t top_right = (std::size_t{10} * 64 + 50) * 3;
  EXPECT_EQ(server[top_right], 255);
  EXPECT_EQ(server[top_right + 1], 0);
  EXPECT_EQ(server[top_right + 2], 0);
}

TEST_F(PainterOnX11, SurfaceShowsTheSamePictureWithOrWithoutCapture) {
  XlibWindow window(display->get(), 120, 80);
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  paint(window, {std::any(1)});
  auto events = screenshots();
  ASSERT_EQ(events.size(), 1u);
  const auto captured = window.server_pixels();
  expect_same_picture(*events[0].image, captured);
  paint(window);
  EXPECT_EQ(window.server_pixels(), captured);
}

TEST_F(PainterOnX11, HiddenWindowIsOccludedAndAResizedOneOutdated) {
  XlibWindow window(display->get(), 64, 48);
  ASSERT_TRUE(painter->set_window(1, &window).has_value());
  paint(window);
  window.hide();
  const int before = repaints;
  paint(window);
  EXPECT_EQ(repaints, before) << "an occluded frame asks for nothing";
  window.show();
  // The window grew but the painter was not told: the frame is dropped and the surface configured again.
  window.resize(80, 60);
  paint(window);
  EXPECT_EQ(repaints, before + 1);
  painter->window_resized(1, 80, 60);
  paint(window, {std::any(1)});
  auto events = screenshots();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].image->width, 80u);
  expect_same_picture(*events[0].image, window.server_pixels());
}

TEST_F(PainterOnX11, NewPainterOnAReopenedDisplayDraws) {
  painter.reset();
  display.reset();
  // A closed X connection's memory is commonly reused by the next one; EGL must not hand back the old display.
  std::vector<const void*> addresses;
  for (int round = 0; round < 3; ++round) {
    testing::XDisplay reopened(xvfb->display());
    addresses.push_back(reopened.get());
    setup::GpuConfiguration configuration;
    std::get<setup::CreateNew>(configuration.setup.kind).instance.display = NativeDisplay{reopened.get()};
    painter = std::make_unique<Painter>(nullptr, std::move(configuration), RendererConfig{}, false);
    XlibWindow window(reopened.get(), 64, 48);
    ASSERT_TRUE(painter->set_window(1, &window).has_value()) << "round " << round;
    white_sent = false;
    paint(window, {std::any(round)});
    auto events = screenshots();
    ASSERT_EQ(events.size(), 1u) << "round " << round;
    expect_same_picture(*events[0].image, window.server_pixels());
    painter.reset();
  }
  RecordProperty("display_address_reused", addresses[0] == addresses[1] || addresses[1] == addresses[2]);
}

}  // namespace
}  // namespace zorvane::renderer
