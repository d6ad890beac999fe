// What a transmission carries by default, heard and seen by a real viewer session: the desktop's own sound,
// recorded from the default sink's monitor on a PipeWire server of the test's own, and a camera, as the source or
// as an overlay over an Xvfb monitor. The camera is a stand-in V4L2 source that a registry of the test's own loads
// in place of the real one, with a temporary file for its device node.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/test_registry.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Room = zorvane::testing::HostViewerRoom;

// The screen's colour and the stand-in camera's: far apart, so that each region of a picture tells its source.
constexpr const char* kScreenColour = "#2060a0";  // mean 96
constexpr double kScreenMean = 96.0;
constexpr double kCameraMean = 255.0;  // the camera shows a white picture

class TransmissionSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = zorvane::testing::use_test_registry("sources", ZORVANE_GST_SYSTEM_PLUGINS, "libgstvideo4linux2.so",
                                                ZORVANE_FAKE_V4L2_PLUGIN);
    ::setenv("ZORVANE_FAKE_V4L2_PATTERN", "white", 1);
    gst_init(nullptr, nullptr);
    device_ = root_ / "video3";
    std::ofstream(device_) << "";
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() {
    desktop_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    ASSERT_EQ(std::system((std::string("xsetroot -solid '") + kScreenColour + "'").c_str()), 0);
  }

  static capture::CaptureSource monitor() {
    auto sources =
        capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
    return sources.empty() ? capture::CaptureSource{} : sources.front();
  }

  static settings::CameraMode camera_mode(bool jpeg) { return {640, 360, 30, jpeg}; }

  static capture::source::Camera camera(bool jpeg) {
    return {device_.string(), "Câmera de teste", {camera_mode(jpeg)}, camera_mode(jpeg)};
  }

  static fs::path root_;
  static fs::path device_;
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

fs::path TransmissionSources::root_;
fs::path TransmissionSources::device_;
std::unique_ptr<test::XvfbDesktop> TransmissionSources::desktop_;

// The mean of the R, G and B bytes over a rectangle of an RGBA picture.
double region_mean(const decode::DecodedFrame& frame, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                   std::uint32_t y1) {
  const auto bytes = frame.pixels.bytes();
  double sum = 0;
  std::uint64_t n = 0;
  for (std::uint32_t y = y0; y < y1 && y < frame.height; ++y) {
    for (std::uint32_t x = x0; x < x1 && x < frame.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 4;
      sum += bytes[at] + bytes[at + 1] + bytes[at + 2];
      n += 3;
    }
  }
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// How many threads of this process carry a name that starts with `prefix` (the kernel keeps 15 bytes of it).
std::size_t threads_named(std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.starts_with(prefix.substr(0, 15))) ++n;
  }
  return n;
}

std::optional<decode::DecodedFrame> newest_picture(zorvane::testing::SessionMember& viewer) {
  const auto st = viewer.state();
  if (st.member_views.empty() || !st.member_views.front().frame_slot) return std::nullopt;
  return st.member_views.front().frame_slot->latest();
}

// The loudest peak the viewer's playout measures now; -inf without a reading.
double viewer_peak_db(const SharedSessionState& s) {
  if (s.member_views.empty() || !s.member_views.front().audio_level) return -std::numeric_limits<double>::infinity();
  return s.member_views.front().audio_level->second;
}

// A transmission with sound records what the desktop plays: a tone played into the default sink reaches the
// viewer's playout, and silence follows when the tone stops.
TEST_F(TransmissionSources, TheDesktopsSoundIsHeardByTheViewer) {
  zorvane::testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());
  // The desktop plays a 440 Hz tone at half volume (peaks near -6 dB).
  GstElement* tone = gst_parse_launch(
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample ! "
      "pulsesink name=desktop",
      nullptr);
  ASSERT_NE(tone, nullptr);
  ASSERT_NE(gst_element_set_state(tone, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room members(rs, "sala-som");
  auto preset = zorvane::testing::test_preset();
  preset.audio = true;
  ASSERT_TRUE(members.start_live(monitor(), preset));
  ASSERT_TRUE(members.watch(1)) << members.notices();
  // The viewer plays into the same sink: all but silent, so that the host does not record its own sound back.
  ASSERT_TRUE(members.viewer.send(command::SetStreamVolume{members.host_id, 0.0001F}));

  EXPECT_TRUE(members.viewer.wait_for(
      [](const SharedSessionState& s) {
        return !s.member_views.empty() && s.member_views.front().audio_playing && viewer_peak_db(s) > -20;
      },
      60s))
      << "peak " << viewer_peak_db(members.viewer.state()) << " dB\n"
      << members.notices();
  EXPECT_TRUE(members.host.state().live_audio);

  gst_element_set_state(tone, GST_STATE_NULL);
  gst_object_unref(tone);
  EXPECT_TRUE(members.viewer.wait_for([](const SharedSessionState& s) { return viewer_peak_db(s) < -50; }, 60s))
      << "peak " << viewer_peak_db(members.viewer.state()) << " dB";
  const auto notices = members.notices();
  EXPECT_EQ(notices.find("áudio não iniciou"), std::string::npos) << notices;
  EXPECT_EQ(notices.find("áudio indisponível"), std::string::npos) << notices;
}

// The sound a transmission takes from the desktop itself, with no mixer, is metered on the host: the level of
// what it sends reaches the host's own state, as it does with the mixer.
TEST_F(TransmissionSources, TheCapturesOwnSoundIsMeteredOnTheHost) {
  zorvane::testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());
  GstElement* tone = gst_parse_launch(
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample ! pulsesink", nullptr);
  ASSERT_NE(tone, nullptr);
  ASSERT_NE(gst_element_set_state(tone, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room members(rs, "sala-nivel");
  auto preset = zorvane::testing::test_preset();
  preset.audio = true;
  ASSERT_TRUE(members.start_live(monitor(), preset));
  EXPECT_TRUE(members.host.state().mixer_absent) << "the capture carries the sound itself";
  // The capture runs once the transmission has a route: a viewer's.
  ASSERT_TRUE(members.watch(1)) << members.notices();
  ASSERT_TRUE(members.viewer.send(command::SetStreamVolume{members.host_id, 0.0001F}));
  // The tone peaks near -6 dB; what the level element measures of it is far above silence.
  auto peak = [](const SharedSessionState& s) {
    return s.live_audio_level ? static_cast<double>(s.live_audio_level->second)
                              : -std::numeric_limits<double>::infinity();
  };
  EXPECT_TRUE(members.host.wait_for([&](const SharedSessionState& s) { return peak(s) > -20; }, 60s))
      << "peak " << peak(members.host.state()) << " dB\n"
      << members.notices();

  gst_element_set_state(tone, GST_STATE_NULL);
  gst_object_unref(tone);
  EXPECT_TRUE(members.host.wait_for([&](const SharedSessionState& s) { return peak(s) < -50; }, 60s))
      << "peak " << peak(members.host.state()) << " dB";
  ASSERT_TRUE(members.host.send(command::StopLive{}));
  EXPECT_TRUE(members.host.wait_for([](const SharedSessionState& s) { return !s.live_audio_level; }))
      << "a stopped transmission has no level";
}

// With PipeWire's PulseAudio service up and no session manager, the desktop's sound source holds its change to
// PLAYING until the sound server gives up on its stream (30 s). The room goes on meanwhile: the host's direct leg to
// its viewer connects while the server still holds that stream, and the host still stops when asked.
TEST_F(TransmissionSources, ASoundSourceThatHoldsItsStartDoesNotStopTheRoom) {
  zorvane::testing::SoundServer sound({}, zorvane::testing::SessionManager::Off);
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room members(rs, "sala-sem-gerente");
  auto preset = zorvane::testing::test_preset();
  preset.audio = true;
  ASSERT_TRUE(members.start_live(monitor(), preset));
  ASSERT_TRUE(members.watch(0)) << members.notices();
  ASSERT_TRUE(members.host.wait_notice("mídia conectada direto a")) << members.notices();
  EXPECT_EQ(sound.recording_streams(), 1) << "the sound source's stream was no longer waiting when the media "
                                             "connected:\n"
                                          << members.notices();
  ASSERT_TRUE(members.host.send(command::StopLive{}));
  EXPECT_TRUE(members.host.wait_for([](const SharedSessionState& s) {
    return s.phase == SessionPhase::InRoom &&
           zorvane::testing::SessionMember::count_notices(s, "transmissão parada") > 0;
  })) << members.notices();
  // The stopped capture is released once the sound server gives up on its stream; the screen it captured must
  // outlive it.
  bool released = false;
  for (int i = 0; i < 3000 && !released; ++i) {
    released = threads_named("pipeline-start") == 0 && threads_named("pipeline-release") == 0;
    if (!released) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(released) << "the capture was never released";
}

class CameraSource : public TransmissionSources, public ::testing::WithParamInterface<bool> {};

// A camera transmits its own picture at its mode's size, raw or in Motion-JPEG.
TEST_P(CameraSource, TheViewerDecodesTheCamerasPicture) {
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room members(rs, "sala-camera");
  ASSERT_TRUE(members.start_live(camera(GetParam()), zorvane::testing::test_preset()));
  ASSERT_TRUE(members.watch(1)) << members.notices();
  ASSERT_TRUE(members.more_frames(30)) << members.notices();
  auto frame = newest_picture(members.viewer);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 360u);
  ASSERT_EQ(frame->format, decode::FrameFormat::Rgba8);
  EXPECT_NEAR(region_mean(*frame, 0, 0, frame->width, frame->height), kCameraMean, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CameraSource, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("jpeg") : std::string("raw"); });

// A camera over the monitor sits in its corner at its size; the rest of the picture is the screen.
TEST_F(TransmissionSources, TheCameraOverlaySitsInItsCornerOfTheScreen) {
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room members(rs, "sala-sobreposta");
  ASSERT_TRUE(members.host_joins());
  settings::CameraOverlay overlay{device_.string(), "Câmera de teste", camera_mode(false),
                                  settings::CameraCorner::BottomRight, settings::OverlaySize::Small};
  ASSERT_TRUE(members.host.send(command::StartLive{monitor(), zorvane::testing::test_preset(), overlay}));
  ASSERT_TRUE(members.host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; }))
      << members.notices();
  ASSERT_TRUE(members.watch(1)) << members.notices();
  ASSERT_TRUE(members.more_frames(30)) << members.notices();
  auto frame = newest_picture(members.viewer);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->width, 640u);
  ASSERT_EQ(frame->height, 480u);
  ASSERT_EQ(frame->format, decode::FrameFormat::Rgba8);
  // Small on 640 × 480: 96 × 54 pixels, 14 from the right and bottom edges, at (530, 412).
  EXPECT_NEAR(region_mean(*frame, 530 + 6, 412 + 6, 530 + 96 - 6, 412 + 54 - 6), kCameraMean, 12.0);
  EXPECT_NEAR(region_mean(*frame, 0, 0, 500, 380), kScreenMean, 8.0);
  EXPECT_NEAR(region_mean(*frame, 530 + 6, 412 - 40, 530 + 96 - 6, 412 - 6), kScreenMean, 8.0)
      << "the screen goes on just above the camera";
}

}  // namespace
}  // namespace zorvane::session
