// The cursor reader against a real X server: the pointer moved by a client of the test's own, cursors made with
// the core protocol and RENDER, and what the reader queues for the session.
#include <gtest/gtest.h>
#include <png.h>
#include <xcb/render.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/input/cursor.hpp"
#include "app/input/cursor_shape.hpp"
#include "app/runtime/clock.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::input::cursor {
namespace {

using namespace std::chrono_literals;
namespace ctl = protocol::control;

using Receiver = runtime::Receiver<ctl::ControlMessage>;

// Cursors of the test's own, on the fixture's connection.
xcb_cursor_t blank_cursor(xcb_connection_t* c, xcb_window_t root) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 1, pixmap, root, 1, 1);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_create_cursor(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  return cursor;
}

// A cursor of premultiplied ARGB pixels, rows top to bottom.
xcb_cursor_t argb_cursor(xcb_connection_t* c, xcb_window_t root, std::uint16_t width, std::uint16_t height,
                         std::uint16_t hot_x, std::uint16_t hot_y, const std::vector<std::uint32_t>& pixels) {
  xcb_render_pictformat_t format = 0;
  if (auto* r = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr)) {
    for (auto it = xcb_render_query_pict_formats_formats_iterator(r); it.rem > 0; xcb_render_pictforminfo_next(&it)) {
      const auto& f = *it.data;
      if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && f.direct.alpha_shift == 24 &&
          f.direct.alpha_mask == 0xFF && f.direct.red_shift == 16 && f.direct.green_shift == 8 &&
          f.direct.blue_shift == 0) {
        format = f.id;
      }
    }
    std::free(r);
  }
  if (format == 0) return XCB_NONE;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 32, pixmap, root, width, height);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, 32,
                static_cast<std::uint32_t>(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, format, 0, nullptr);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_render_create_cursor(c, cursor, picture, hot_x, hot_y);
  xcb_render_free_picture(c, picture);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  return cursor;
}

std::vector<std::uint8_t> png_pixels(const std::vector<std::uint8_t>& bytes, std::uint32_t& width,
                                     std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
  width = image.width;
  height = image.height;
  return out;
}

class CursorReaderX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<test::XvfbDesktop>(1920, 1080, std::vector<test::MonitorSpec>{}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    fixture_ = std::make_unique<test::X11InputFixture>();
    ASSERT_TRUE(fixture_->ok());
  }
  void TearDown() override { reader_.reset(); }

  void start(const zorvane::capture::CaptureSource& source, std::size_t capacity = 64) {
    auto [sender, receiver] = runtime::bounded<ctl::ControlMessage>(capacity);
    receiver_ = std::move(receiver);
    reader_ = std::make_unique<CursorReader>(spawn_reader(source, std::move(sender), false));
    ASSERT_TRUE(reader_->has_thread());
  }

  std::optional<ctl::ControlMessage> next(std::chrono::milliseconds limit = 10s) {
    auto r = receiver_.receive_until(clock_.now() + limit, clock_);
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Waits for this position record, passing over others (the pointer's start is not the test's).
  bool position(const ctl::CursorPos& wanted) {
    const auto deadline = clock_.now() + 10s;
    while (clock_.now() < deadline) {
      auto m = next(10s);
      if (!m) return false;
      if (auto* p = std::get_if<ctl::CursorPos>(&*m); p != nullptr && *p == wanted) return true;
    }
    return false;
  }

  std::optional<ctl::CursorShape> next_shape() {
    while (auto m = next()) {
      if (auto* s = std::get_if<ctl::CursorShape>(&*m)) return *s;
    }
    return std::nullopt;
  }

  // A window over the whole screen showing `cursor`.
  xcb_window_t cover(xcb_cursor_t cursor) {
    xcb_connection_t* c = fixture_->connection();
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {1, cursor};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, fixture_->root(), 0, 0, fixture_->width(), fixture_->height(), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR,
                      values);
    xcb_map_window(c, w);
    fixture_->sync();
    return w;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::X11InputFixture> fixture_;
  runtime::SystemClock clock_;
  Receiver receiver_;
  std::unique_ptr<CursorReader> reader_;
};

std::unique_ptr<test::XvfbDesktop> CursorReaderX11::desktop_;

TEST_F(CursorReaderX11, PositionsFollowTheRegionCornersAndEdges) {
  fixture_->warp(500, 500);
  start(zorvane::capture::source::Monitor{"M", 0, 800, 600, 100, 50});
  fixture_->warp(100, 50);
  EXPECT_TRUE(position({0, 0, true, true}));
  fixture_->warp(899, 649);
  EXPECT_TRUE(position({65535, 65535, true, true}));
  fixture_->warp(900, 60);  // one pixel right of the region: 10 / 599 of the way down
  EXPECT_TRUE(position({65535, 1094, false, true}));
  fixture_->warp(99, 50);
  EXPECT_TRUE(position({0, 0, false, true}));
}

TEST_F(CursorReaderX11, OnePixelRegionDividesByOne) {
  fixture_->warp(500, 500);
  start(zorvane::capture::source::Monitor{"M", 0, 1, 1080, 10, 0});
  fixture_->warp(10, 0);
  EXPECT_TRUE(position({0, 0, true, true}));
  fixture_->warp(11, 0);
  EXPECT_TRUE(position({65535, 0, false, true}));
}

TEST_F(CursorReaderX11, StillPointerSendsNothingMore) {
  fixture_->warp(300, 200);
  start(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0});
  ASSERT_TRUE(position({10245, 12147, true, true}));
  ASSERT_TRUE(next_shape());
  EXPECT_FALSE(next(300ms));
}

TEST_F(CursorReaderX11, KnownArgbCursorArrivesAsItsPng) {
  xcb_connection_t* c = fixture_->connection();
  // Opaque blue, half-transparent red (premultiplied 0x40 of 0x80), transparent, quarter-transparent grey.
  const std::vector<std::uint32_t> pixels = {0xFF0000FF, 0x80400000, 0x00000000, 0x40202020, 0xFFFFFFFF, 0xFF00FF00,
                                             0x80008000, 0xFF000000, 0x00000000, 0xC0606060, 0xFFFF0000, 0x20100000};
  const xcb_cursor_t cursor = argb_cursor(c, fixture_->root(), 4, 3, 1, 2, pixels);
  ASSERT_NE(cursor, static_cast<xcb_cursor_t>(XCB_NONE)) << "RENDER has an ARGB format";
  const xcb_window_t w = cover(cursor);
  fixture_->warp(700, 400);

  start(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0});
  auto shape = next_shape();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->serial, 1);
  EXPECT_EQ(shape->width, 4);
  EXPECT_EQ(shape->height, 3);
  EXPECT_EQ(shape->hot_x, 1);
  EXPECT_EQ(shape->hot_y, 2);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const auto rgba = png_pixels(shape->png, width, height);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(rgba, straight_rgba(pixels, pixels.size()));
  ASSERT_EQ(rgba.size(), 48u);
  EXPECT_EQ(rgba[4], 0x7F);  // 0x40 × 255 / 0x80: straight, not premultiplied
  EXPECT_EQ(rgba[7], 0x80);

  xcb_destroy_window(c, w);
  xcb_free_cursor(c, cursor);
  fixture_->sync();
}

TEST_F(CursorReaderX11, HiddenCursorIsInvisibleAndSendsNoShape) {
  xcb_connection_t* c = fixture_->connection();
  const xcb_cursor_t blank = blank_cursor(c, fixture_->root());
  const xcb_window_t w = cover(blank);
  fixture_->warp(960, 540);
  start(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0});
  auto first = next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<ctl::CursorPos>(*first));
  EXPECT_EQ(std::get<ctl::CursorPos>(*first), (ctl::CursorPos{32785, 32798, false, false}));
  EXPECT_FALSE(next(300ms)) << "a hidden cursor has no shape";

  // The root's cursor comes back: its shape is the reader's first.
  xcb_destroy_window(c, w);
  xcb_free_cursor(c, blank);
  fixture_->sync();
  auto pos = next();
  ASSERT_TRUE(pos);
  EXPECT_EQ(std::get<ctl::CursorPos>(*pos), (ctl::CursorPos{32785, 32798, true, true}));
  auto shape = next();
  ASSERT_TRUE(shape);
  ASSERT_TRUE(std::holds_alternative<ctl::CursorShape>(*shape));
  EXPECT_EQ(std::get<ctl::CursorShape>(*shape).serial, 1);
  EXPECT_GE(std::get<ctl::CursorShape>(*shape).width, 2);
}

TEST_F(CursorReaderX11, FullQueueOffersTheSameShapeAgain) {
  xcb_connection_t* c = fixture_->connection();
  const xcb_cursor_t first = argb_cursor(c, fixture_->root(), 2, 2, 0, 0, {0xFF112233, 0xFF112233, 0, 0});
  const xcb_cursor_t second = argb_cursor(c, fixture_->root(), 3, 2, 2, 1, std::vector<std::uint32_t>(6, 0xFF445566));
  const xcb_window_t w = cover(first);
  fixture_->warp(20, 20);

  // One slot: the position takes it, so the shape meets a full queue on every tick until the test reads.
  start(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0}, 1);
  std::this_thread::sleep_for(200ms);
  auto pos = next();
  ASSERT_TRUE(pos);
  EXPECT_TRUE(std::holds_alternative<ctl::CursorPos>(*pos));
  auto shape = next_shape();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->serial, 1) << "the number grows only when the queue takes a shape";
  EXPECT_EQ(shape->width, 2);

  xcb_change_window_attributes(c, w, XCB_CW_CURSOR, &second);
  fixture_->sync();
  shape = next_shape();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->serial, 2);
  EXPECT_EQ(shape->width, 3);
  EXPECT_EQ(shape->hot_x, 2);

  xcb_destroy_window(c, w);
  xcb_free_cursor(c, first);
  xcb_free_cursor(c, second);
  fixture_->sync();
}

TEST_F(CursorReaderX11, DestroyedWindowSourceGivesOneEmptyPosition) {
  xcb_connection_t* c = fixture_->connection();
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, fixture_->root(), 100, 100, 301, 201, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  fixture_->warp(400, 300);
  start(zorvane::capture::source::Window{w, "janela", "app", 1});
  EXPECT_TRUE(position({65535, 65535, true, true}));

  xcb_destroy_window(c, w);
  fixture_->sync();
  EXPECT_TRUE(position({0, 0, false, false}));
  // The region stays unknown and the pointer still: nothing more, not even a shape.
  EXPECT_FALSE(next(300ms));
}

TEST_F(CursorReaderX11, CameraSourceSendsOneEmptyPositionThenSilence) {
  fixture_->warp(10, 10);
  start(zorvane::capture::source::Camera{});
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ctl::CursorPos>(*first), (ctl::CursorPos{0, 0, false, false}));
  fixture_->warp(500, 500);
  EXPECT_FALSE(next(300ms));
}

// On Wayland the cursor cannot be read: the reader only says, twice a second, whether absolute pointing works.
TEST(CursorReaderWayland, RepeatsTheStatusWithTheReadyFlag) {
  ::setenv("WAYLAND_DISPLAY", "dummy", 1);
  absolute_pointer_ready().store(true);
  auto [sender, receiver] = runtime::bounded<ctl::ControlMessage>(8);
  runtime::SystemClock clock;
  {
    CursorReader reader =
        spawn_reader(zorvane::capture::source::Monitor{"M", 0, 1920, 1080, 0, 0}, std::move(sender), true);
    for (int i = 0; i < 2; ++i) {
      auto m = receiver.receive_until(clock.now() + 10s, clock);
      ASSERT_TRUE(m);
      EXPECT_EQ(std::get<ctl::CursorPos>(*m), (ctl::CursorPos{0, 0, false, true}));
    }
    absolute_pointer_ready().store(false);
    bool cleared = false;
    for (int i = 0; i < 4 && !cleared; ++i) {
      auto m = receiver.receive_until(clock.now() + 10s, clock);
      ASSERT_TRUE(m);
      cleared = std::get<ctl::CursorPos>(*m) == ctl::CursorPos{0, 0, false, false};
    }
    EXPECT_TRUE(cleared);
  }
  ::unsetenv("WAYLAND_DISPLAY");
}

TEST(CursorReaderStop, WithoutThreadReturnsAtOnce) {
  CursorReader reader(std::make_shared<std::atomic<bool>>(false), std::nullopt);
  reader.stop();
  reader.stop();
  EXPECT_FALSE(reader.has_thread());
}

}  // namespace
}  // namespace zorvane::input::cursor
