#include "app/media/capture_pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/media/encoders.hpp"

namespace zorvane::capture {
namespace {

using settings::CameraCorner;
using settings::OverlaySize;

settings::Preset preset(VideoCodec codec = VideoCodec::H264) {
  settings::Preset p;
  p.codec = codec;
  p.fps = 30;
  p.kbps = 6000;
  p.layers = false;
  p.audio = false;
  return p;
}

const EncoderCandidate kX264{"x264enc", false};

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class CapturePipelineText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(CapturePipelineText, MonitorSingleLayer) {
  source::Monitor monitor{"HDMI-1", 0, 1920, 1080, 0, 0};
  EXPECT_EQ(pipeline_description(monitor, preset(), kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt),
            "ximagesrc name=capture_source use-damage=false show-pointer=true startx=0 starty=0 endx=1919 endy=1079 "
            "! videorate drop-only=true ! video/x-raw,framerate=30/1 ! videoconvert ! videoscale ! "
            "video/x-raw,format=I420 ! "
            "x264enc name=enc tune=zerolatency speed-preset=veryfast bitrate=6000 key-int-max=60 ! "
            "video/x-h264,profile=main ! h264parse ! rtph264pay name=pay pt=96 mtu=1200 config-interval=-1 "
            "aggregate-mode=zero-latency ! appsink name=rtp sync=false max-buffers=64 drop=true");
}

TEST_F(CapturePipelineText, MonitorAreaOnTheRootWindow) {
  source::Monitor monitor{"DP-2", 1, 2560, 1440, 1920, 0};
  auto text = pipeline_description(monitor, preset(), kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(text, "startx=1920 starty=0 endx=4479 endy=1439")) << text;
}

TEST_F(CapturePipelineText, WindowWithoutSizeGetsNoScalingCaps) {
  source::Window window{0x400007, "Editor", "editor", 42};
  auto text = pipeline_description(window, preset(), kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(text, "ximagesrc name=capture_source xid=4194311 use-damage=false show-pointer=true ! ")) << text;
  EXPECT_TRUE(has(text, "video/x-raw,format=I420 ! x264enc")) << text;
  EXPECT_FALSE(has(text, "Editor")) << "a window title never enters the description";
  auto sized = pipeline_description(window, preset(), kX264, 96, 111, Size{801, 601}, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(sized, "format=I420,width=800,height=600,pixel-aspect-ratio=1/1 ! x264enc")) << sized;
}

TEST_F(CapturePipelineText, PortalWithHeightLimitKeepsAspect) {
  auto p = preset();
  p.height = 720;
  auto text = pipeline_description(source::Portal{}, p, kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(text.rfind("pipewiresrc name=src do-timestamp=true always-copy=true ! video/x-raw ! videorate", 0), 0u)
      << text;
  EXPECT_TRUE(has(text, "format=I420,height=720,pixel-aspect-ratio=1/1 ! x264enc")) << text;
  EXPECT_FALSE(has(text, "capture_source"));
}

TEST_F(CapturePipelineText, MjpegCameraLeavesItsDeviceOutAndGetsAPreview) {
  source::Camera camera{"/dev/video0", "Webcam", {}, {1280, 720, 30, true}};
  auto p = preset();
  p.fps = 60;
  auto text = pipeline_description(camera, p, kX264, 96, 111, Size{1280, 720}, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(text.rfind("v4l2src name=camera_source ! image/jpeg,width=1280,height=720,framerate=30/1 ! jpegdec ! "
                       "videorate ! video/x-raw,framerate=30/1 ! tee name=t ! queue max-size-buffers=2 "
                       "leaky=downstream ! videoconvert ! videoscale ! "
                       "video/x-raw,format=I420,width=1280,height=720,pixel-aspect-ratio=1/1 ! x264enc",
                       0),
            0u)
      << text;
  EXPECT_TRUE(has(text, "key-int-max=60")) << "the camera's rate decides the interval";
  EXPECT_TRUE(has(text,
                  " t. ! queue max-size-buffers=1 leaky=downstream ! videoconvert ! videoscale ! "
                  "video/x-raw,format=RGBA,width=320,height=180,pixel-aspect-ratio=1/1 ! appsink name=preview "
                  "sync=false max-buffers=1 drop=true"))
      << text;
  EXPECT_FALSE(has(text, "/dev/video0"));
}

TEST_F(CapturePipelineText, ThreeLayersNameTheirBranchesByRid) {
  source::Monitor monitor{"HDMI-1", 0, 1920, 1080, 0, 0};
  auto p = preset();
  p.layers = true;
  auto layers = layer_ladder(p, 1920, 1080);
  auto text =
      pipeline_description(monitor, p, {"nvh264enc", true}, 96, 111, std::nullopt, layers, std::nullopt, std::nullopt);
  for (const char* name : {"pay_1080", "pay_720", "pay_480", "appsink name=rtp_1080", "appsink name=rtp_720",
                           "appsink name=rtp_480", "enc_720", "width=852,height=480"})
    EXPECT_TRUE(has(text, name)) << name << " in " << text;
  EXPECT_TRUE(has(text, "framerate=30/1 ! tee name=t t. ! queue max-size-buffers=2 leaky=downstream ! videoconvert"))
      << text;
  EXPECT_TRUE(has(text, "nvh264enc name=enc_480 rc-mode=cbr bitrate=1183 ")) << text;
  EXPECT_FALSE(has(text, "name=rtp ")) << text;
}

// A layer below 100 kb/s is encoded at 100, in the real branches as in the probe that runs one encoder per layer.
TEST_F(CapturePipelineText, ALayerUnderOneHundredKilobitsIsEncodedAtOneHundred) {
  source::Monitor monitor{"HDMI-1", 0, 1280, 720, 0, 0};
  auto p = preset();
  p.layers = true;
  const std::vector<Layer> layers{{"720", 1280, 720, 50}, {"360", 640, 360, 150}};
  auto text =
      pipeline_description(monitor, p, {"nvh264enc", true}, 96, 111, std::nullopt, layers, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(text, "nvh264enc name=enc_720 rc-mode=cbr bitrate=100 ")) << text;
  EXPECT_TRUE(has(text, "nvh264enc name=enc_360 rc-mode=cbr bitrate=150 ")) << text;
  auto probe = layered_probe_pipeline(VideoCodec::H264, {"nvh264enc", true}, 2, 50);
  EXPECT_TRUE(has(probe, "name=enc_p0 rc-mode=cbr bitrate=100 ")) << probe;
  EXPECT_TRUE(has(probe, "name=enc_p1 rc-mode=cbr bitrate=100 ")) << probe;
}

TEST_F(CapturePipelineText, LightLayerRateStageOnlyBelowTheMainRate) {
  source::Monitor monitor{"HDMI-1", 0, 1920, 1080, 0, 0};
  LightLayer light{{"nvh265enc", true}, 15, 2000, Size{1280, 720}, Size{1920, 1080}, VideoCodec::H265};
  auto text =
      pipeline_description(monitor, preset(), {"nvh264enc", true}, 96, 111, std::nullopt, {}, std::nullopt, light);
  EXPECT_TRUE(has(text,
                  " t. ! queue max-size-buffers=2 leaky=downstream ! videorate drop-only=true ! "
                  "video/x-raw,framerate=15/1 ! videoconvert ! videoscale ! "
                  "video/x-raw,format=NV12,width=1280,height=720,pixel-aspect-ratio=1/1 ! nvh265enc "
                  "name=enc_light rc-mode=cbr bitrate=2000 max-bitrate=2000 gop-size=30 zerolatency=true "
                  "bframes=0 ! h265parse ! rtph265pay name=pay_light pt=96"))
      << text;
  EXPECT_TRUE(has(text, "! tee name=t ! queue max-size-buffers=2 leaky=downstream ! ")) << text;
  light.fps = 30;
  light.size.reset();
  text = pipeline_description(monitor, preset(), {"nvh264enc", true}, 96, 111, std::nullopt, {}, std::nullopt, light);
  EXPECT_FALSE(has(text, "leaky=downstream ! videorate")) << "no rate stage in the light branch: " << text;
  EXPECT_TRUE(has(text, "format=NV12,height=720,pixel-aspect-ratio=1/1 ! nvh265enc name=enc_light")) << text;
}

TEST_F(CapturePipelineText, AudioBitRateIsClamped) {
  source::Monitor monitor{"HDMI-1", 0, 1920, 1080, 0, 0};
  auto p = preset();
  p.audio = true;
  p.audio_kbps = 8;
  auto text = pipeline_description(monitor, p, kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(text,
                  " pulsesrc device=@DEFAULT_MONITOR@ provide-clock=false ! audioconvert ! audioresample ! "
                  "audio/x-raw,rate=48000,channels=2 ! volume name=capture_volume ! level name=lvl "
                  "interval=100000000 post-messages=true ! opusenc bitrate=32000 frame-size=20 "
                  "audio-type=generic ! rtpopuspay name=apay pt=111 mtu=1200 ! appsink name=rtpaudio "
                  "sync=false max-buffers=256 drop=true"))
      << text;
  p.audio_kbps = 1000;
  text = pipeline_description(monitor, p, kX264, 96, 111, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(has(text, "opusenc bitrate=510000 ")) << text;
}

TEST_F(CapturePipelineText, OverlayPlacement) {
  settings::CameraOverlay overlay{
      "/dev/video2", "Cam", {1280, 720, 30, false}, CameraCorner::BottomRight, OverlaySize::Medium};
  EXPECT_EQ(overlay_placement(overlay, {1920, 1080}), (OverlayPlacement{overlay.mode, 1466, 812, 422, 236}));
  overlay.corner = CameraCorner::TopLeft;
  EXPECT_EQ(overlay_placement(overlay, {1920, 1080}), (OverlayPlacement{overlay.mode, 32, 32, 422, 236}));
  overlay.corner = CameraCorner::TopRight;
  overlay.size = OverlaySize::Large;
  EXPECT_EQ(overlay_placement(overlay, {1920, 1080}), (OverlayPlacement{overlay.mode, 1920 - 576 - 32, 32, 576, 324}));
}

TEST_F(CapturePipelineText, OverlayFeedsTheCompositorAndThePreview) {
  source::Monitor monitor{"HDMI-1", 0, 1920, 1080, 0, 0};
  OverlayPlacement placement{{640, 480, 30, false}, 1466, 812, 422, 316};
  auto text = pipeline_description(monitor, preset(), kX264, 96, 111, std::nullopt, {}, placement, std::nullopt);
  EXPECT_TRUE(has(text,
                  "! videorate drop-only=true ! video/x-raw,framerate=30/1 ! compositor name=comp background=black "
                  "sink_1::xpos=1466 sink_1::ypos=812 sink_1::width=422 sink_1::height=316 sink_1::zorder=1 ! "
                  "video/x-raw,framerate=30/1 ! videoconvert"))
      << text;
  EXPECT_TRUE(has(text,
                  " v4l2src name=overlay_camera ! video/x-raw,width=640,height=480,framerate=30/1 ! queue "
                  "max-size-buffers=2 leaky=downstream ! tee name=ov ! queue max-size-buffers=2 "
                  "leaky=downstream ! comp.sink_1 ov. ! queue max-size-buffers=1"))
      << text;
}

TEST(ProfilesCompatible, SameProfileAndNoHigherLevel) {
  using List = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(profiles_compatible({{"main", "4.1"}}, {{"main", "4"}}));
  EXPECT_FALSE(profiles_compatible({{"main", "4.1"}}, {{"main", "5.1"}}));
  EXPECT_FALSE(profiles_compatible({{"main", "4.1"}}, {{"high", "4.1"}}));
  EXPECT_TRUE(profiles_compatible({}, {{"high", "5.1"}}));
  EXPECT_TRUE(profiles_compatible({{"main", ""}}, {{"main", ""}}));
  EXPECT_FALSE(profiles_compatible({{"main", "x"}}, {{"main", "y"}}));
  EXPECT_FALSE(profiles_compatible({{"main", "4"}, {"main", "4"}}, List{{"main", "4"}}));
}

class CapturePipelineBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

GstElement* element(const CapturePipeline& c, const char* name) {
  return gst_bin_get_by_name(GST_BIN(c.pipeline.get()), name);
}

TEST_F(CapturePipelineBuild, DevicePathIsAPropertyNotText) {
  // Whatever a device path holds, it cannot add elements to the pipeline.
  std::string hostile = "/dev/video0 ! fakesink name=smuggled";
  source::Camera camera{hostile, "Webcam", {}, {640, 480, 30, false}};
  auto built =
      build_capture_pipeline(camera, {std::nullopt, preset(), true}, kX264, 96, 111, {}, 3, false, std::nullopt);
  ASSERT_TRUE(built.has_value()) << built.error();
  GstElement* src = element(*built, "camera_source");
  ASSERT_NE(src, nullptr);
  gchar* device = nullptr;
  g_object_get(src, "device", &device, nullptr);
  EXPECT_EQ(std::string(device), hostile);
  g_free(device);
  gst_object_unref(src);
  EXPECT_EQ(element(*built, "smuggled"), nullptr);
  EXPECT_TRUE(built->preview.has_value()) << "a camera source has a preview sink";
  EXPECT_EQ(built->keyframes.size(), 1u);
  EXPECT_EQ(built->epoch, 3u);
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(built->pipeline.get(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
}

TEST_F(CapturePipelineBuild, MixerTakesTheAudioBranchButNotItsAvailability) {
  auto p = preset();
  p.audio = true;
  auto with_branch =
      build_capture_pipeline(source::Portal{}, {std::nullopt, p, true}, kX264, 96, 111, {}, 0, false, std::nullopt);
  ASSERT_TRUE(with_branch.has_value()) << with_branch.error();
  auto mixed =
      build_capture_pipeline(source::Portal{}, {std::nullopt, p, true}, kX264, 96, 111, {}, 0, true, std::nullopt);
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  bool send = audio_send_available();
  EXPECT_EQ(with_branch->audio_available, send);
  EXPECT_EQ(mixed->audio_available, send);
  GstElement* audio = element(*with_branch, "rtpaudio");
  EXPECT_EQ(audio != nullptr, send);
  if (audio != nullptr) gst_object_unref(audio);
  EXPECT_EQ(element(*mixed, "rtpaudio"), nullptr);
  EXPECT_EQ(mixed->color.depth, protocol::BitDepth::Eight);
  EXPECT_EQ(mixed->color.transfer, protocol::TransferFunction::Bt709);
}

TEST_F(CapturePipelineBuild, ParserErrorsAreTheText) {
  // An encoder that does not exist leaves the parser's own words.
  auto built = build_capture_pipeline(source::Portal{}, {std::nullopt, preset(VideoCodec::H265), true},
                                      {"zorvanenosuchenc", true}, 96, 111, {}, 0, false, std::nullopt);
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error().find("zorvanenosuchenc"), std::string::npos) << built.error();
}

}  // namespace
}  // namespace zorvane::capture
