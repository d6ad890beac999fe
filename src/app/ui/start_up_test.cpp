#include "app/ui/start_up.hpp"

#include <gtest/gtest.h>

#include "app/runtime/test_env.hpp"

namespace zorvane::ui {
namespace {

using settings::VideoCodec;
namespace src = capture::source;

TEST(StartUp, TheEncoderProbeRunsWhenTheVariableIsSetEvenEmpty) {
  runtime::testing::EnvGuard env;
  env.unset("ZORVANE_PROBE");
  EXPECT_FALSE(encoder_probe_requested());
  for (const char* value : {"", "0", "1", "não"}) {
    env.set("ZORVANE_PROBE", value);
    EXPECT_TRUE(encoder_probe_requested()) << '"' << value << '"';
  }
}

TEST(StartUp, APresetCodecNoEncoderOffersTakesTheFirstEncodersCodec) {
  const capture::EncoderCandidate vp9{"vp9enc", false};
  const capture::EncoderCandidate x264{"x264enc", false};
  const capture::EncoderCandidate av1{"svtav1enc", false};
  struct Case {
    const char* name;
    VideoCodec preset;
    EncoderList encoders;
    VideoCodec after;
  };
  const Case cases[] = {
      {"av1 without an av1 encoder",
       VideoCodec::Av1,
       {{VideoCodec::Vp9, vp9}, {VideoCodec::H264, x264}},
       VideoCodec::Vp9},
      {"no encoder at all", VideoCodec::Av1, {}, VideoCodec::Av1},
      {"av1 offered later in the list",
       VideoCodec::Av1,
       {{VideoCodec::H264, x264}, {VideoCodec::Av1, av1}},
       VideoCodec::Av1},
      {"h264 offered", VideoCodec::H264, {{VideoCodec::Vp9, vp9}, {VideoCodec::H264, x264}}, VideoCodec::H264},
  };
  for (const auto& c : cases) {
    settings::Preset preset;
    preset.codec = c.preset;
    preset.fps = 48;
    fix_preset_codec(preset, c.encoders);
    EXPECT_EQ(preset.codec, c.after) << c.name;
    EXPECT_EQ(preset.fps, 48u) << c.name << ": only the codec changes";
  }
}

TEST(StartUp, TheTransmitSourceIsTheSavedOneElseTheFirstMonitorOrPortal) {
  const capture::CaptureSource window = src::Window{7, "Editor", "gedit", 1};
  const capture::CaptureSource left = src::Monitor{"DP-1", 0, 1920, 1080, 0, 0};
  const capture::CaptureSource right = src::Monitor{"HDMI-1", 1, 1280, 1024, 1920, 0};
  const capture::CaptureSource camera = src::Camera{"/dev/video0", "Webcam", {}, {}};
  const capture::CaptureSource portal = src::Portal{};
  const std::vector<capture::CaptureSource> x11 = {window, left, right, camera};
  struct Case {
    const char* name;
    std::vector<capture::CaptureSource> sources;
    std::optional<std::string> label;
    std::optional<capture::CaptureSource> source;
    std::optional<std::uint8_t> kind;
  };
  const Case cases[] = {
      {"x11 without a label: the first monitor, never the window before it", x11, std::nullopt, left, 0},
      {"saved window", x11, capture::source_label(window), window, 1},
      {"saved second monitor", x11, capture::source_label(right), right, 0},
      {"saved camera", x11, capture::source_label(camera), camera, 2},
      {"a label that matches nothing", x11, "3: DP-9 (800x600)", left, 0},
      {"wayland: the portal entry", {portal}, std::nullopt, portal, 0},
      {"wayland with an old monitor label", {portal}, capture::source_label(left), portal, 0},
      {"windows and cameras only", {window, camera}, std::nullopt, std::nullopt, std::nullopt},
      {"nothing listed", {}, capture::source_label(left), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_transmit_source(c.sources, c.label);
    EXPECT_EQ(chosen.source, c.source) << c.name;
    EXPECT_EQ(chosen.kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace zorvane::ui
