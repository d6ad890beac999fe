// The camera preview on a stand-in camera: a registry of its own holds the system's plug-ins without the real V4L2
// source and with the test's fake one, so a temporary file stands for the device node.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/media/local_preview.hpp"
#include "tests/support/test_registry.hpp"

namespace zorvane::local_preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every system plug-in but the V4L2 one, linked into a folder with the fake; set up before GStreamer starts.
class CameraPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = zorvane::testing::use_test_registry("camera", ZORVANE_GST_SYSTEM_PLUGINS, "libgstvideo4linux2.so",
                                                ZORVANE_FAKE_V4L2_PLUGIN);
    gst_init(nullptr, nullptr);
    device_ = root_ / "video7";
    std::ofstream(device_) << "";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static fs::path root_;
  static fs::path device_;
};

fs::path CameraPreview::root_;
fs::path CameraPreview::device_;

// How many fake camera elements exist; -1 before the plug-in's type is known.
int cameras_alive() {
  const GType type = g_type_from_name("FakeV4l2Src");
  if (type == 0) return -1;
  const auto* alive =
      static_cast<const gint*>(g_type_get_qdata(type, g_quark_from_static_string("zorvane-fake-v4l2-alive")));
  return alive != nullptr ? g_atomic_int_get(alive) : -1;
}

bool counted(const LocalPreview& preview, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (preview.frame_counter->load() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return preview.frame_counter->load() >= n;
}

TEST_F(CameraPreview, TheRegistryHasTheFakeCameraOnly) {
  auto factory = gst_element_factory_find("v4l2src");
  ASSERT_NE(factory, nullptr);
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), "Fake Video4Linux2 source");
  gst_object_unref(factory);
}

class CameraModes : public CameraPreview, public ::testing::WithParamInterface<bool> {};

TEST_P(CameraModes, GiveCountedSmallRgbaPictures) {
  const settings::CameraMode mode{640, 480, 30, GetParam()};
  auto preview = start(device_.string(), mode);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->camera, device_.string());
  EXPECT_EQ(preview->mode, mode);
  ASSERT_TRUE(counted(*preview, 5));
  auto frame = preview->slot->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 180u);
  EXPECT_EQ(frame->format, decode::FrameFormat::Rgba8);
  EXPECT_EQ(frame->pixels.bytes().size(), 320u * 180u * 4u);
  EXPECT_FALSE(frame->pts.has_value());
  EXPECT_EQ(cameras_alive(), 1);

  // Released, the pipeline stops; the picture a reader holds stays valid.
  auto pipeline = media::GstRef<GstElement>::share(preview->pipeline.get());
  preview = std::unexpected(std::string());
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  EXPECT_EQ(frame->pixels.bytes().size(), 320u * 180u * 4u);
  pipeline = {};
  EXPECT_EQ(cameras_alive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("jpeg") : std::string("raw"); });

struct MissingRow {
  const char* name;
  bool silent;
  std::string text;
  friend void PrintTo(const MissingRow& row, std::ostream* os) { *os << row.name; }
};

class MissingDevice : public CameraPreview, public ::testing::WithParamInterface<MissingRow> {};

TEST_P(MissingDevice, FailsWithTheBusTextOrItsOwnAndLeavesNothingRunning) {
  const auto& row = GetParam();
  if (row.silent) ::setenv("ZORVANE_FAKE_V4L2_SILENT", "1", 1);
  const auto missing = (root_ / "video9").string();
  auto preview = start(missing, settings::CameraMode{640, 480, 30, false});
  ::unsetenv("ZORVANE_FAKE_V4L2_SILENT");
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), row.silent ? row.text : "Cannot identify device '" + missing + "'.");
  // The failed pipeline went with its camera element: nothing of it is left holding the device.
  EXPECT_EQ(cameras_alive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingDevice,
                         ::testing::Values(MissingRow{"bus_error", false, ""},
                                           MissingRow{"silent", true, "a câmera não abriu"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewText, RawOrJpegWithItsDecoderRightAfterTheRate) {
  EXPECT_EQ(preview_pipeline_text(settings::CameraMode{1280, 720, 30, false}),
            "v4l2src name=camera_source ! video/x-raw,width=1280,height=720,framerate=30/1 ! videoscale ! "
            "videoconvert ! video/x-raw,format=RGBA,width=320,height=180,pixel-aspect-ratio=1/1 ! appsink "
            "name=preview sync=false max-buffers=1 drop=true");
  EXPECT_EQ(preview_pipeline_text(settings::CameraMode{640, 480, 15, true}),
            "v4l2src name=camera_source ! image/jpeg,width=640,height=480,framerate=15/1 ! jpegdec ! videoscale ! "
            "videoconvert ! video/x-raw,format=RGBA,width=320,height=180,pixel-aspect-ratio=1/1 ! appsink "
            "name=preview sync=false max-buffers=1 drop=true");
}

}  // namespace
}  // namespace zorvane::local_preview
