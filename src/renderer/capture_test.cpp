#include "renderer/capture.hpp"

#include <gtest/gtest.h>

namespace zorvane::renderer::capture {
namespace {

TEST(RowPadding, RoundsRowsUpTo256Bytes) {
  EXPECT_EQ(RowPadding::for_width(1000), (RowPadding{4000, 4096}));
  EXPECT_EQ(RowPadding::for_width(1024), (RowPadding{4096, 4096}));
  EXPECT_EQ(RowPadding::for_width(64), (RowPadding{256, 256}));
  EXPECT_EQ(RowPadding::for_width(1), (RowPadding{4, 256}));
}

TEST(ChannelOrder, OnlyTheTwo8BitFormatsCanBeCaptured) {
  EXPECT_EQ(channel_order(TextureFormat::Rgba8Unorm), (ChannelOrder{0, 1, 2, 3}));
  EXPECT_EQ(channel_order(TextureFormat::Bgra8Unorm), (ChannelOrder{2, 1, 0, 3}));
  EXPECT_EQ(channel_order(TextureFormat::Rgba16Float), std::nullopt);
  EXPECT_EQ(channel_order(TextureFormat::Bgra8UnormSrgb), std::nullopt);
  EXPECT_EQ(channel_order(TextureFormat::Rgba8UnormSrgb), std::nullopt);
}

TEST(UnpackRows, DropsThePaddingSwizzlesAndPutsTheTopRowFirst) {
  // Two rows of one pixel, padded to 256 bytes; GL's first row is the picture's bottom one.
  std::vector<std::uint8_t> bytes(512, 0xEE);
  const std::uint8_t bottom[] = {1, 2, 3, 4};
  const std::uint8_t top[] = {10, 20, 30, 255};
  std::copy(std::begin(bottom), std::end(bottom), bytes.begin());
  std::copy(std::begin(top), std::end(top), bytes.begin() + 256);
  EXPECT_EQ(unpack_rows(bytes, RowPadding::for_width(1), 1, 2, *channel_order(TextureFormat::Bgra8Unorm)),
            (std::vector<std::uint8_t>{30, 20, 10, 255, 3, 2, 1, 4}));
  EXPECT_EQ(unpack_rows(bytes, RowPadding::for_width(1), 1, 2, *channel_order(TextureFormat::Rgba8Unorm)),
            (std::vector<std::uint8_t>{10, 20, 30, 255, 1, 2, 3, 4}));
}

TEST(CaptureChannel, SendsToALiveReceiverOnly) {
  auto channel = std::make_unique<CaptureChannel>();
  CaptureSender sender = channel->sender();
  sender.send(CapturedScreen{7, {}, {}});
  auto got = channel->try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->viewport, 7u);
  EXPECT_FALSE(channel->try_receive().has_value());
  channel.reset();
  sender.send(CapturedScreen{8, {}, {}});  // dropped quietly
}

}  // namespace
}  // namespace zorvane::renderer::capture
