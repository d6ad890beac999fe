// The record's capture sources: listing them again, the camera scan and the transmit source chosen from them.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using capture::CaptureSource;
using test::AppHarness;
namespace src = capture::source;

const CaptureSource kLeft = src::Monitor{"DP-1", 0, 1920, 1080, 0, 0};
const CaptureSource kRight = src::Monitor{"HDMI-1", 1, 1280, 1024, 1920, 0};
const CaptureSource kEditor = src::Window{7, "Editor", "gedit", 1};
const CaptureSource kPortal = src::Portal{};
const CaptureSource kWebcam = src::Camera{"/dev/video0", "Webcam", {{1280, 720, 30, false}}, {1280, 720, 30, false}};
const CaptureSource kDeskCam = src::Camera{"/dev/video2", "Mesa", {{640, 480, 30, true}}, {640, 480, 30, true}};

// Hands the camera scan started last its list, and lets the frame loop take it.
void finish_scan(AppHarness& h, std::vector<CaptureSource> cameras) {
  ASSERT_FALSE(h.scans.empty());
  ASSERT_TRUE(h.scans.back().try_send(std::move(cameras)).has_value());
  h.frame();
}

TEST(CaptureSources, CamerasStayListedUntilTheScansListArrives) {
  AppHarness h;
  finish_scan(h, {kWebcam});
  EXPECT_EQ(h.app().capture_sources, std::vector<CaptureSource>{kWebcam});

  h.sources = {kLeft, kEditor};
  h.app().refresh_capture_sources();
  h.frame();
  EXPECT_EQ(h.app().capture_sources, (std::vector<CaptureSource>{kLeft, kEditor, kWebcam}))
      << "the new listing, then the cameras of the last scan while the next one runs";

  h.sources = {kRight, kLeft, kEditor};
  finish_scan(h, {kDeskCam, kWebcam});
  EXPECT_EQ(h.app().capture_sources, (std::vector<CaptureSource>{kLeft, kEditor, kDeskCam, kWebcam}))
      << "the scan's list replaces the cameras only; the other sources keep their order";
}

TEST(CaptureSources, AScanStartsOnlyWhenNoneIsPendingAndIsPolledEvery100ms) {
  AppHarness h;
  EXPECT_EQ(h.scans.size(), 1u) << "construction starts the first scan";
  h.app().refresh_capture_sources();
  h.frame();
  EXPECT_EQ(h.scans.size(), 1u) << "a refresh while the scan runs starts no second one";
  ASSERT_TRUE(h.app().camera_scan.has_value());
  const auto deadline = h.ctx().repaint->deadline();
  ASSERT_TRUE(deadline.has_value()) << "the awaited result keeps the window repainting";
  EXPECT_LE(*deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));

  finish_scan(h, {});
  EXPECT_FALSE(h.app().camera_scan.has_value());
  h.app().refresh_capture_sources();
  EXPECT_EQ(h.scans.size(), 2u) << "with the result taken, the next refresh scans again";
  EXPECT_TRUE(h.app().camera_scan.has_value());
}

TEST(CaptureSources, AScanQueueThatClosesWithoutAListIsDropped) {
  AppHarness h;
  finish_scan(h, {kWebcam});
  h.app().refresh_capture_sources();
  ASSERT_EQ(h.scans.size(), 2u);
  h.scans.back() = {};  // the scan thread is gone without a list
  h.frame();
  EXPECT_FALSE(h.app().camera_scan.has_value());
  EXPECT_EQ(h.app().capture_sources, std::vector<CaptureSource>{kWebcam}) << "the cameras listed before stay";
  h.app().refresh_capture_sources();
  EXPECT_EQ(h.scans.size(), 3u) << "a dropped scan lets the next refresh start one";
}

TEST(CaptureSources, TheTransmitSourceIsChosenAgainOnEveryRefresh) {
  struct Case {
    const char* name;
    std::vector<CaptureSource> sources;
    std::optional<std::string> saved;
    std::uint8_t kind_before;
    std::optional<CaptureSource> selected;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"the saved window", {kLeft, kEditor}, capture::source_label(kEditor), 0, kEditor, 1},
      {"the saved camera, still listed from the last scan", {kLeft}, capture::source_label(kWebcam), 0, kWebcam, 2},
      {"no saved label: the first monitor", {kEditor, kRight, kLeft}, std::nullopt, 2, kRight, 0},
      {"a saved label nobody has: the first monitor", {kEditor, kLeft}, "HDMI-9", 1, kLeft, 0},
      {"the portal entry counts as a monitor", {kPortal}, std::nullopt, 1, kPortal, 0},
      {"windows and cameras are never a default: none, kind kept", {kEditor}, std::nullopt, 1, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    AppHarness h;
    finish_scan(h, {kWebcam});
    h.sources = c.sources;
    h.app().settings.source_label = c.saved;
    h.app().selected_source = kDeskCam;
    h.app().source_kind = c.kind_before;
    h.app().refresh_capture_sources();
    EXPECT_EQ(h.app().selected_source, c.selected) << c.name;
    EXPECT_EQ(h.app().source_kind, c.kind) << c.name;
  }
}

TEST(CaptureSources, AScanWithoutTheChosenCameraChoosesAgain) {
  struct Case {
    const char* name;
    std::vector<CaptureSource> sources;
    CaptureSource chosen;
    std::vector<CaptureSource> scanned;
    std::optional<CaptureSource> selected;
    std::uint8_t kind;
  };
  auto webcam_other_modes = kWebcam;
  std::get<src::Camera>(webcam_other_modes).modes.push_back({640, 480, 15, false});
  const Case cases[] = {
      {"no cameras any more: the first monitor", {kEditor, kLeft}, kWebcam, {}, kLeft, 0},
      {"another camera only: the portal entry", {kPortal}, kWebcam, {kDeskCam}, kPortal, 0},
      {"no monitor either: none, the camera kind kept", {kEditor}, kWebcam, {}, std::nullopt, 2},
      {"the same device with other modes stays chosen", {kLeft}, kWebcam, {webcam_other_modes}, kWebcam, 2},
      {"a chosen window is left alone", {kLeft, kEditor}, kEditor, {}, kEditor, 1},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.sources = c.sources;
    finish_scan(h, {kWebcam});
    h.app().settings.source_label = capture::source_label(c.chosen);
    h.app().refresh_capture_sources();
    ASSERT_EQ(h.app().selected_source, c.chosen) << c.name;
    finish_scan(h, c.scanned);
    EXPECT_EQ(h.app().selected_source, c.selected) << c.name;
    EXPECT_EQ(h.app().source_kind, c.kind) << c.name;
    const bool camera_listed = std::ranges::any_of(h.app().capture_sources, [](const auto& s) { return s == kWebcam; });
    EXPECT_EQ(camera_listed, false) << c.name << ": the old camera entry is gone";
  }
}

TEST(CaptureSources, TheRealScanSendsItsListFromItsOwnThreadAndEnds) {
  gst_init(nullptr, nullptr);
  auto [result, receiver] = runtime::bounded<std::vector<CaptureSource>>(1);
  default_services().camera_scan(std::move(result));
  const auto& clock = runtime::system_clock();
  auto cameras = receiver.receive_until(clock.now() + std::chrono::seconds(60), clock);
  ASSERT_TRUE(cameras.has_value()) << "the scan sends one list, empty on a machine without cameras";
  for (const auto& camera : *cameras)
    EXPECT_TRUE(std::holds_alternative<src::Camera>(camera));
  EXPECT_EQ(receiver.receive_until(clock.now() + std::chrono::seconds(60), clock).error(),
            runtime::ReceiveFailure::Closed)
      << "and then lets its sender go";
}

}  // namespace
}  // namespace zorvane::ui
