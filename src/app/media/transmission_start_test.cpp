#include "app/media/transmission_start.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zorvane::capture {
namespace {

TEST(LightLayer, AtMost720LinesEven) {
  EXPECT_EQ(light_layer_size(Size{3840, 2160}), (Size{1280, 720}));
  EXPECT_EQ(light_layer_size(Size{1366, 768}), (Size{1280, 720}));
  EXPECT_EQ(light_layer_size(Size{1000, 700}), (Size{1000, 700}));
  EXPECT_EQ(light_layer_size(Size{3, 1}), (Size{2, 2}));
  EXPECT_EQ(light_layer_size(Size{1001, 701}), (Size{1000, 700}));
  EXPECT_EQ(light_layer_size(std::nullopt), std::nullopt);
}

TEST(LightLayer, Description) {
  LightLayer light{{"vah265enc", true}, 30, 2000, Size{1280, 720}, Size{1920, 1080}, VideoCodec::H265};
  EXPECT_EQ(light_layer_description(light), "720p30, 2.0 Mb/s, H.265");
  light.size.reset();
  light.fps = 15;
  light.codec = VideoCodec::H264;
  EXPECT_EQ(light_layer_description(light), "720p15, 2.0 Mb/s, H.264");
}

TEST(Generation, CountsUpFromTheFirstStart) {
  std::uint64_t first = next_generation();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(next_generation(), first + 1);
}

TEST(PacketCounterStart, NoticeOnlyForAValue) {
  std::vector<std::string> notices;
  StartHooks hooks;
  hooks.notice = [&](std::string n) { notices.push_back(std::move(n)); };
  ::setenv("ZORVANE_TEST_SEQ_ADVANCE", " +42 ", 1);
  EXPECT_EQ(packet_counter_start(hooks), 42u);
  ::setenv("ZORVANE_TEST_SEQ_ADVANCE", "abc", 1);
  EXPECT_EQ(packet_counter_start(hooks), 0u);
  ::unsetenv("ZORVANE_TEST_SEQ_ADVANCE");
  EXPECT_EQ(packet_counter_start(hooks), 0u);
  EXPECT_EQ(notices,
            (std::vector<std::string>{"teste: contadores de pacotes começando em 42 (ZORVANE_TEST_SEQ_ADVANCE)"}));
}

TEST(Announcement, PublishAndClosingNotices) {
  CaptureStart start;
  start.encoder = {"vah264enc", true};
  start.inputs.preset.codec = VideoCodec::H264;
  start.inputs.preset.fps = 60;
  start.transmitted = start.inputs.preset;
  start.transmitted.audio = true;
  start.capture.color = capture_color();
  std::vector<std::string> notices;
  StartHooks hooks;
  hooks.notice = [&](std::string n) { notices.push_back(std::move(n)); };

  start.topology = {{"1080", 1920, 1080, 6000}};
  auto single = publish_message(start);
  EXPECT_TRUE(single.layers.empty()) << "one layer is not announced";
  EXPECT_FALSE(single.capabilities.low_latency);
  EXPECT_EQ(single.color, capture_color());
  post_closing_notices(start, hooks);

  start.topology = {{"1080", 1920, 1080, 12000}, {"720", 1280, 720, 2666}};
  start.inputs.preset.mode = settings::PresetMode::RemoteControl;
  auto layered = publish_message(start);
  EXPECT_EQ(layered.layers, start.topology);
  EXPECT_TRUE(layered.capabilities.low_latency);
  post_closing_notices(start, hooks);
  start.transmitted.audio = false;
  post_closing_notices(start, hooks);
  EXPECT_EQ(notices, (std::vector<std::string>{"transmitindo H.264 com vah264enc (hardware) e áudio Opus",
                                               "transmitindo H.264 com vah264enc (hardware) e áudio Opus",
                                               "camadas: 1080p 12 Mb/s · 720p 2.7 Mb/s, 60 fps",
                                               "transmitindo H.264 com vah264enc (hardware)",
                                               "camadas: 1080p 12 Mb/s · 720p 2.7 Mb/s, 60 fps"}));
}

}  // namespace
}  // namespace zorvane::capture
