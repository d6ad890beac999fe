#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/media/capture_source.hpp"

namespace zorvane::capture {
namespace {

MonitorEntry monitor(const char* name, std::uint32_t w, std::uint32_t h, std::int32_t x = 0, std::int32_t y = 0) {
  MonitorEntry m;
  m.name = name;
  m.display_name = name;
  m.width = w;
  m.height = h;
  m.x = x;
  m.y = y;
  return m;
}

WindowEntry window(std::uint64_t id, std::optional<std::string> title, std::optional<std::string> app = "App",
                   std::optional<bool> minimized = false, std::optional<std::uint32_t> pid = 77) {
  return WindowEntry{id, std::move(title), std::move(app), minimized, pid};
}

TEST(SourcesFrom, MonitorsKeepTheirTruePositionWhenOneIsSkipped) {
  MonitorEntry unreadable = monitor("X", 800, 600);
  unreadable.name.reset();
  MonitorEntry no_position = monitor("DP-2", 1280, 1024);
  no_position.x.reset();
  auto sources = sources_from(std::vector{unreadable, monitor("HDMI-1", 1920, 1080, 0, 0), no_position}, std::nullopt);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(std::get<source::Monitor>(sources[0]), (source::Monitor{"HDMI-1", 1, 1920, 1080, 0, 0}));
  EXPECT_EQ(std::get<source::Monitor>(sources[1]), (source::Monitor{"DP-2", 2, 1280, 1024, 0, 0}));
  EXPECT_EQ(source_label(sources[0]), "2: HDMI-1 (1920x1080)");
  EXPECT_EQ(source_label(sources[1]), "3: DP-2 (1280x1024)");
}

TEST(SourcesFrom, WindowSkipRules) {
  std::vector<WindowEntry> windows = {
      window(1, "Editor"),
      window(2, "   "),                                 // blank title
      window(3, "Hidden", "App", true),                 // minimized
      window(4, "No pid", "", false, std::nullopt),     // listed with pid 0
      window(5, std::nullopt),                          // title unreadable
      window(6, "No class read", std::nullopt),         // class unreadable
      window(7, "No state read", "App", std::nullopt),  // state unreadable
  };
  auto sources = sources_from(std::vector{monitor("HDMI-1", 1920, 1080)}, windows);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<source::Monitor>(sources[0]));
  EXPECT_EQ(std::get<source::Window>(sources[1]), (source::Window{1, "Editor", "App", 77}));
  EXPECT_EQ(std::get<source::Window>(sources[2]), (source::Window{4, "No pid", "", 0}));
  EXPECT_EQ(source_label(sources[1]), "Editor — App");
  EXPECT_EQ(source_label(sources[2]), "No pid");
}

TEST(SourcesFrom, NothingReadableGivesNothing) {
  EXPECT_TRUE(sources_from(std::nullopt, std::nullopt).empty());
}

// The environment decides between the portal and X11 before anything is asked of a display.
TEST(ListSources, PortalChoiceByEnvironment) {
  auto list_sources = [] {
    return capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  };
  ::unsetenv("DISPLAY");
  ::setenv("ZORVANE_CAPTURE", "portal", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(list_sources(), std::vector<CaptureSource>{source::Portal{}});
  ::setenv("ZORVANE_CAPTURE", "wayland", 1);
  EXPECT_EQ(list_sources(), std::vector<CaptureSource>{source::Portal{}});
  ::setenv("ZORVANE_CAPTURE", "Portal", 1);
  EXPECT_TRUE(list_sources().empty()) << "a capital P is not recognised; no X11 display lists nothing";
  ::setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_EQ(list_sources(), std::vector<CaptureSource>{source::Portal{}}) << "an empty WAYLAND_DISPLAY counts";
  ::setenv("ZORVANE_CAPTURE", "x11", 1);
  EXPECT_TRUE(list_sources().empty()) << "x11 wins over a Wayland session";
  ::unsetenv("ZORVANE_CAPTURE");
  ::unsetenv("WAYLAND_DISPLAY");
}

TEST(SourceLabel, CameraAndPortal) {
  source::Camera camera{"/dev/video0", "Webcam C920", {}, {1280, 720, 30, true}};
  EXPECT_EQ(source_label(camera), "Webcam C920 (1280×720 · 30 fps (MJPEG))");
  camera.mode.jpeg = false;
  EXPECT_EQ(source_label(camera), "Webcam C920 (1280×720 · 30 fps)");
  EXPECT_EQ(source_label(source::Portal{}), "Tela (escolher no sistema)");
}

class CameraCaps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  static std::vector<CameraMode> modes(const char* caps_text) {
    GstCaps* caps = gst_caps_from_string(caps_text);
    auto out = modes_from_caps(caps);
    gst_caps_unref(caps);
    return out;
  }
};

TEST_F(CameraCaps, RawWinsOverMjpegOfTheSameModeInEitherOrder) {
  EXPECT_EQ(modes("video/x-raw,width=1280,height=720,framerate=30/1; image/jpeg,width=1280,height=720,framerate=30/1"),
            (std::vector<CameraMode>{{1280, 720, 30, false}}));
  EXPECT_EQ(modes("image/jpeg,width=1280,height=720,framerate=30/1; video/x-raw,width=1280,height=720,framerate=30/1"),
            (std::vector<CameraMode>{{1280, 720, 30, false}}));
}

TEST_F(CameraCaps, FrameRates) {
  EXPECT_EQ(modes("video/x-raw,width=640,height=480,framerate=[1/1,120/1]"),
            (std::vector<CameraMode>{{640, 480, 60, false}}));
  EXPECT_EQ(modes("video/x-raw,width=640,height=480,framerate=30000/1001"),
            (std::vector<CameraMode>{{640, 480, 29, false}}));
  EXPECT_TRUE(modes("video/x-raw,width=640,height=480,framerate=0/1").empty());
  EXPECT_EQ(modes("video/x-raw,width=640,height=480,framerate={30/1,15/1}"),
            (std::vector<CameraMode>{{640, 480, 30, false}, {640, 480, 15, false}}));
  EXPECT_TRUE(modes("video/x-raw,width=640,height=480").empty()) << "no framerate: no mode";
  EXPECT_TRUE(modes("video/x-raw,width=[1,640],height=480,framerate=30/1").empty()) << "a width range is no mode";
  EXPECT_TRUE(modes("video/x-bayer,width=640,height=480,framerate=30/1").empty());
}

TEST_F(CameraCaps, SortedTallestThenFastestWidthIgnored) {
  EXPECT_EQ(
      modes("video/x-raw,width=640,height=480,framerate=30/1; video/x-raw,width=1920,height=1080,framerate=30/1;"
            "video/x-raw,width=1440,height=1080,framerate=60/1; video/x-raw,width=1280,height=1080,framerate=30/1"),
      (std::vector<CameraMode>{
          {1440, 1080, 60, false}, {1920, 1080, 30, false}, {1280, 1080, 30, false}, {640, 480, 30, false}}));
}

std::optional<source::Camera> camera(const char* api, const char* caps_text, bool jpegdec) {
  GstStructure* props = gst_structure_new("props", "device.api", G_TYPE_STRING, api, "device.path", G_TYPE_STRING,
                                          "/dev/video3", nullptr);
  GstCaps* caps = gst_caps_from_string(caps_text);
  auto out = camera_from_device(props, "Cam", caps, jpegdec);
  gst_caps_unref(caps);
  gst_structure_free(props);
  return out;
}

TEST_F(CameraCaps, DefaultModeAndJpegWithoutDecoder) {
  auto c = camera("v4l2",
                  "video/x-raw,width=1920,height=1080,framerate={60/1,30/1}; video/x-raw,width=1280,height=720,"
                  "framerate=30/1",
                  true);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->device, "/dev/video3");
  EXPECT_EQ(c->mode, (CameraMode{1920, 1080, 60, false}));
  c = camera("v4l2",
             "video/x-raw,width=3840,height=2160,framerate=30/1; video/x-raw,width=1920,height=1080,framerate=15/1",
             true);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->mode, (CameraMode{3840, 2160, 30, false})) << "nothing fits both bounds: the first mode";
  EXPECT_FALSE(camera("v4l2", "image/jpeg,width=1280,height=720,framerate=30/1", false).has_value());
  EXPECT_TRUE(camera("v4l2", "image/jpeg,width=1280,height=720,framerate=30/1", true).has_value());
  EXPECT_FALSE(camera("libcamera", "video/x-raw,width=1280,height=720,framerate=30/1", true).has_value());
}

TEST(Refresh, RoundedFromTwentyFourHertz) {
  auto list = [](std::vector<std::optional<float>> rates) {
    std::vector<MonitorEntry> out;
    for (auto r : rates) {
      MonitorEntry m;
      m.name = "M";
      m.refresh = r;
      out.push_back(m);
    }
    return std::optional(out);
  };
  EXPECT_EQ(refresh_from(list({23.976F}), 0), std::nullopt);
  EXPECT_EQ(refresh_from(list({23.98F}), 0), std::nullopt);
  EXPECT_EQ(refresh_from(list({24.0F}), 0), std::optional<std::uint32_t>(24));
  EXPECT_EQ(refresh_from(list({59.94F}), 0), std::optional<std::uint32_t>(60));
  EXPECT_EQ(refresh_from(list({59.94F, std::nullopt}), 1), std::nullopt);
  EXPECT_EQ(refresh_from(list({59.94F}), 1), std::nullopt);
  EXPECT_EQ(refresh_from(list({23.976F, 143.9F, 59.94F, std::nullopt}), std::nullopt),
            std::optional<std::uint32_t>(144));
  EXPECT_EQ(refresh_from(list({23.0F}), std::nullopt), std::nullopt);
  EXPECT_EQ(refresh_from(std::nullopt, std::nullopt), std::nullopt);
}

TEST(MonitorList, BlankDisplayNameFallsBackToTheDevice) {
  MonitorEntry a = monitor("HDMI-1", 1920, 1080);
  a.display_name = "  ";
  a.primary = true;
  MonitorEntry b = monitor("DP-1", 1280, 720, 1920, 0);
  b.display_name.reset();
  MonitorEntry c = monitor("DP-2", 1280, 720);
  c.y.reset();
  auto infos = monitors_from(std::vector{a, b, c});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], (MonitorInfo{"HDMI-1", "HDMI-1", 0, 0, 1920, 1080, true}));
  EXPECT_EQ(infos[1], (MonitorInfo{"DP-1", "DP-1", 1920, 0, 1280, 720, false}));
}

TEST(SourceAvailable, CameraByItsNodePortalAlways) {
  EXPECT_TRUE(source_available(source::Portal{}));
  EXPECT_TRUE(source_available(source::Camera{"/dev/null", "n", {}, {}}));
  EXPECT_FALSE(source_available(source::Camera{"/dev/zorvane-no-such-camera", "n", {}, {}}));
}

}  // namespace
}  // namespace zorvane::capture
