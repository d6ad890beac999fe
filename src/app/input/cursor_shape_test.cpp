// The pure steps of the cursor reader: where the pointer is over the region, and the cursor image as a PNG.
#include "app/input/cursor_shape.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <random>
#include <string>

#include "app/input/cursor.hpp"

namespace zorvane::input::cursor {
namespace {

using protocol::control::CursorPos;

struct PositionCase {
  const char* name;
  std::optional<ScreenRect> rect;
  std::int32_t px;
  std::int32_t py;
  bool cursor_visible;
  CursorPos expected;
};

class CursorPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CursorPosition, IsNormalisedToTheRegion) {
  const auto& c = GetParam();
  EXPECT_EQ(cursor_position(c.rect, c.px, c.py, c.cursor_visible), c.expected);
}

const ScreenRect kRegion{100, 50, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorPosition,
    ::testing::Values(
        PositionCase{"top_left", kRegion, 100, 50, true, {0, 0, true, true}},
        PositionCase{"bottom_right", kRegion, 2019, 1129, true, {65535, 65535, true, true}},
        PositionCase{"right_of_region", kRegion, 2020, 60, true, {65535, 607, false, true}},
        PositionCase{"left_of_region", kRegion, 99, 50, true, {0, 0, false, true}},
        PositionCase{"below_region", kRegion, 100, 1130, true, {0, 65535, false, true}},
        PositionCase{"middle", kRegion, 1059, 589, true, {32750, 32737, true, true}},
        PositionCase{"hidden_cursor", kRegion, 500, 500, false, {13660, 27332, false, false}},
        PositionCase{"one_pixel_column", ScreenRect{10, 0, 1, 100}, 10, 0, true, {0, 0, true, true}},
        PositionCase{"right_of_one_pixel", ScreenRect{10, 0, 1, 100}, 11, 0, true, {65535, 0, false, true}},
        PositionCase{"no_region", std::nullopt, 10, 10, true, {0, 0, false, false}},
        PositionCase{
            "region_at_the_end", ScreenRect{2147483640, 0, 100, 1}, 2147483646, 0, true, {3972, 0, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

CursorImage solid(std::uint16_t w, std::uint16_t h, std::uint32_t argb) {
  return CursorImage{1, w, h, 0, 0, std::vector<std::uint32_t>(std::size_t{w} * h, argb)};
}

TEST(CursorShape, StraightensPremultipliedPixels) {
  const std::vector<std::uint32_t> argb = {0xFF102030, 0x80402000, 0x00FFFFFF, 0x40FF0000};
  EXPECT_EQ(straight_rgba(argb, 4), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF,  // opaque: as it is
                                                               127, 63, 0, 0x80,        // × 255 / alpha
                                                               0, 0, 0, 0,              // transparent: black
                                                               255, 0, 0, 0x40}));      // above alpha: kept full
}

TEST(CursorShape, PngDecodesToTheImage) {
  CursorImage image{7, 3, 2, 1, 1, {0xFF0000FF, 0x80800000, 0x00000000, 0xFFFFFFFF, 0x40202020, 0xFF00FF00}};
  auto png = cursor_png(image);
  ASSERT_TRUE(png);
  auto d = decode(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 3u);
  EXPECT_EQ(d->height, 2u);
  EXPECT_EQ(d->rgba, straight_rgba(image.pixels, 6));
}

TEST(CursorShape, SidesBeyond256AndMissingPixelsAreNotSent) {
  EXPECT_TRUE(cursor_png(solid(256, 1, 0xFF000000)));
  EXPECT_TRUE(cursor_png(solid(1, 256, 0xFF000000)));
  EXPECT_FALSE(cursor_png(solid(257, 1, 0xFF000000)));
  EXPECT_FALSE(cursor_png(solid(1, 257, 0xFF000000)));
  EXPECT_FALSE(cursor_png(solid(0, 4, 0xFF000000)));
  auto short_image = solid(4, 4, 0xFF000000);
  short_image.pixels.pop_back();
  EXPECT_FALSE(cursor_png(short_image));
}

TEST(CursorShape, PngOverTheMessageLimitIsNotSent) {
  auto plain = solid(256, 256, 0xFF336699);
  auto small = cursor_png(plain);
  ASSERT_TRUE(small);
  EXPECT_LE(small->size(), protocol::control::kMaxPngLen);

  std::mt19937 random(7);
  auto noisy = solid(256, 256, 0);
  for (auto& p : noisy.pixels)
    p = 0xFF000000 | (random() & 0xFFFFFF);
  EXPECT_FALSE(cursor_png(noisy));
  auto unlimited = encode_png(straight_rgba(noisy.pixels, noisy.pixels.size()), 256, 256, SIZE_MAX);
  ASSERT_TRUE(unlimited);
  EXPECT_GT(unlimited->size(), protocol::control::kMaxPngLen);
}

TEST(CursorShape, IdsCountFromOneAndSkipZero) {
  ShapeTracker t;
  EXPECT_EQ(t.next_id(), 1);
  for (int i = 0; i < 65534; ++i)
    t.accepted();
  EXPECT_EQ(t.next_id(), 65535);
  t.accepted();
  EXPECT_EQ(t.next_id(), 1);
}

TEST(CursorShape, TrackerWantsEachSerialOnce) {
  ShapeTracker t;
  EXPECT_TRUE(t.wants(0));
  t.handled(0);
  EXPECT_FALSE(t.wants(0));
  EXPECT_TRUE(t.wants(5));
  t.handled(5);
  EXPECT_TRUE(t.wants(0));
}

}  // namespace
}  // namespace zorvane::input::cursor
