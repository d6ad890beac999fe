// Cursor images of a controlled host: PNGs made by the test, decoded once per serial into textures.
#include "app/ui/remote_cursor.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include "app/runtime/logging.hpp"
#include "app/ui/framework/frame_core.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui {
namespace {

// A PNG of one colour type at 8 bits a channel.
std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, int color_type, int channels) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t{w} * static_cast<std::size_t>(channels), 200);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

protocol::control::CursorShape shape(std::uint16_t serial, std::vector<std::uint8_t> png, std::uint16_t side) {
  protocol::control::CursorShape s;
  s.serial = serial;
  s.width = side;
  s.height = side;
  s.png = std::move(png);
  return s;
}

class Cursor : public ::testing::Test {
 protected:
  framework::HeadlessWindow window{{200, 200}};
  framework::Context& ctx() { return window.context(); }
  const framework::TextureMeta* named(std::string_view name) {
    for (const auto& [id, meta] : ctx().textures.textures())
      if (meta.name == name) return &meta;
    return nullptr;
  }
  RemoteCursors cursors;
};

TEST_F(Cursor, AnRgbaImageBecomesItsTextureOnceASerial) {
  const auto rgba = shape(1, make_png(32, 32, PNG_COLOR_TYPE_RGBA, 4), 32);
  auto id = cursors.texture(ctx(), 42, rgba);
  ASSERT_TRUE(id);
  const auto* meta = named("cursor-42");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->width, 32u);
  EXPECT_EQ(meta->height, 32u);
  EXPECT_EQ(meta->options.magnification, renderer::TextureFilter::Nearest);
  EXPECT_EQ(cursors.decodes(), 1u);
  EXPECT_EQ(cursors.texture(ctx(), 42, rgba), id);
  EXPECT_EQ(cursors.decodes(), 1u);
  (void)ctx().textures.take_delta();  // the frame that uploads it

  // A new serial replaces the texture; the old one goes with its last handle.
  auto next = cursors.texture(ctx(), 42, shape(2, make_png(16, 16, PNG_COLOR_TYPE_RGBA, 4), 16));
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *id);
  const auto delta = ctx().textures.take_delta();
  EXPECT_EQ(std::count(delta.free.begin(), delta.free.end(), framework::from_imgui_texture(*id)), 1);
  EXPECT_EQ(named("cursor-42")->width, 16u);
}

TEST_F(Cursor, GreyWithAlphaIsRefusedWithTheDebugLine) {
  LogCapture log(runtime::logger("zorvane_app::ui"), {.level = spdlog::level::trace});
  EXPECT_FALSE(cursors.texture(ctx(), 7, shape(1, make_png(8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 2), 8)));
  EXPECT_EQ(log.count("cursor PNG not RGBA8"), 1u);
  EXPECT_EQ(log.count("info.color_type=4"), 1u);
  EXPECT_EQ(log.count("info.bit_depth=8"), 1u);
  EXPECT_EQ(cursors.size(), 0u);
}

TEST_F(Cursor, OversizedAndBrokenImagesFailOncePerSerial) {
  // 300 × 300 is refused before it is decoded.
  EXPECT_FALSE(decode_cursor_png(make_png(300, 300, PNG_COLOR_TYPE_RGBA, 4)));
  EXPECT_TRUE(decode_cursor_png(make_png(256, 256, PNG_COLOR_TYPE_RGBA, 4)));
  auto broken = make_png(8, 8, PNG_COLOR_TYPE_RGBA, 4);
  broken.resize(broken.size() / 2);
  const auto bad = shape(5, broken, 8);
  EXPECT_FALSE(cursors.texture(ctx(), 3, bad));
  EXPECT_FALSE(cursors.texture(ctx(), 3, bad));
  EXPECT_EQ(cursors.decodes(), 1u);
  // A good image for the member after it works again.
  EXPECT_TRUE(cursors.texture(ctx(), 3, shape(6, make_png(8, 8, PNG_COLOR_TYPE_RGBA, 4), 8)));
  // Pruned members lose their textures.
  cursors.prune([](std::uint64_t) { return false; });
  EXPECT_EQ(cursors.size(), 0u);
}

}  // namespace
}  // namespace zorvane::ui
