// Source listing and capture against a real X server: Xvfb with two RandR monitors and openbox managing windows.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/media/capture_pipeline.hpp"
#include "app/media/capture_source.hpp"
#include "rtc/format/keyframe.hpp"
#include "tests/support/captured_decoder.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::capture {
namespace {

using namespace std::chrono_literals;
using test::Rect;

const Rect kLeft{0, 0, 960, 540};
const Rect kRight{960, 0, 640, 360};
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(
        1600, 600, std::vector<test::MonitorSpec>{{"MON-A", kLeft}, {"MON-B", kRight}}, true);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb, xrandr and openbox must start";
    windows_ = std::make_unique<test::TestWindows>();
    ASSERT_TRUE(windows_->ok());
  }
  void TearDown() override {
    for (auto w : made_)
      windows_->destroy(w);
  }

  xcb_window_t managed(std::string_view title, std::string_view klass, std::optional<std::uint32_t> pid,
                       std::uint32_t w = 200, std::uint32_t h = 150, std::uint32_t colour = 0x808080) {
    xcb_window_t id = windows_->window(title, klass, pid, w, h, colour);
    made_.push_back(id);
    EXPECT_TRUE(test::TestWindows::eventually([&] {
      auto list = windows_->stacking();
      return std::find(list.begin(), list.end(), id) != list.end();
    })) << "openbox manages "
        << title;
    return id;
  }

  std::vector<source::Monitor> monitors() {
    std::vector<source::Monitor> out;
    for (auto& s : list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment())))
      if (auto* m = std::get_if<source::Monitor>(&s)) out.push_back(*m);
    return out;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::unique_ptr<test::TestWindows> windows_;
  std::vector<xcb_window_t> made_;
};

std::unique_ptr<test::XvfbDesktop> X11Capture::desktop_;

settings::Preset light_preset() {
  settings::Preset p;
  p.codec = VideoCodec::H264;
  p.fps = 10;
  p.kbps = 1500;
  p.audio = false;
  p.layers = false;
  return p;
}

// Plays the capture and decodes what reaches its RTP sink until `pictures` came out (or a generous limit).
std::optional<test::DecodedPicture> capture_pictures(CapturePipeline& capture, std::size_t pictures) {
  test::CapturedDecoder decoder;
  if (gst_element_set_state(capture.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (decoder.pictures() < pictures && std::chrono::steady_clock::now() < deadline) {
    auto packet = capture.packets.receive_until(std::chrono::steady_clock::now() + 200ms, runtime::system_clock());
    if (packet) decoder.push(*packet);
  }
  if (decoder.pictures() < pictures) return std::nullopt;
  return decoder.last();
}

TEST_F(X11Capture, ListsMonitorsThenTitledWindowsInStackingOrder) {
  xcb_window_t editor = managed("Editor de texto", "Gedit", 4242);
  managed("   ", "Blank", 1);
  xcb_window_t hidden = managed("Escondida", "Hidden", 2);
  xcb_window_t terminal = managed("Terminal", "", std::nullopt);
  windows_->minimize(hidden);
  ASSERT_TRUE(test::TestWindows::eventually([&] { return windows_->has_state(hidden, "_NET_WM_STATE_HIDDEN"); }));

  auto sources = list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  std::vector<std::string> labels;
  for (const auto& s : sources)
    labels.push_back(source_label(s));
  EXPECT_EQ(labels, (std::vector<std::string>{"1: MON-A (960x540)", "2: MON-B (640x360)", "Editor de texto — Gedit",
                                              "Terminal"}));
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(std::get<source::Monitor>(sources[1]), (source::Monitor{"MON-B", 1, 640, 360, 960, 0}));
  EXPECT_EQ(std::get<source::Window>(sources[2]), (source::Window{editor, "Editor de texto", "Gedit", 4242}));
  EXPECT_EQ(std::get<source::Window>(sources[3]), (source::Window{terminal, "Terminal", "", 0}));

  EXPECT_EQ(window_size(editor), (Size{200, 150}));
  EXPECT_EQ(capture_source_size(sources[1]), (Size{640, 360}));
  EXPECT_TRUE(source_available(source::Window{hidden, "Escondida", "Hidden", 2})) << "minimized still exists";
  EXPECT_TRUE(source_available(sources[1]));
  EXPECT_FALSE(source_available(source::Monitor{"MON-C", 2, 640, 360, 0, 0}));
  windows_->destroy(editor);
  made_.erase(std::find(made_.begin(), made_.end(), editor));
  EXPECT_TRUE(test::TestWindows::eventually([&] { return !source_available(sources[2]); }));
  EXPECT_EQ(window_size(editor), std::nullopt);

  auto infos = list_monitors();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].device, "MON-B");
  EXPECT_EQ(infos[1].name, "MON-B");
  EXPECT_EQ(infos[1].x, 960);
  EXPECT_EQ(monitor_refresh_known(sources[1]), std::nullopt) << "a monitor without an output has no known rate";
}

TEST_F(X11Capture, EachMonitorIsCapturedAtItsOwnSizeAndPlace) {
  made_.push_back(windows_->rectangle(kLeft, kBlue));
  made_.push_back(windows_->rectangle(kRight, kRed));
  auto list = monitors();
  ASSERT_EQ(list.size(), 2u);
  const std::uint32_t colours[] = {kBlue, kRed};
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto built = build_capture_pipeline(list[i], {std::nullopt, light_preset(), true}, {"x264enc", false}, 96, 111, {},
                                        0, false, std::nullopt);
    ASSERT_TRUE(built.has_value()) << built.error();
    auto picture = capture_pictures(*built, 3);
    ASSERT_TRUE(picture.has_value()) << list[i].name << ": no pictures decoded";
    EXPECT_EQ(picture->width, list[i].width) << list[i].name;
    EXPECT_EQ(picture->height, list[i].height) << list[i].name;
    EXPECT_TRUE(test::near_colour(picture->centre(), colours[i]))
        << list[i].name << fmt::format(" shows {:06x}", picture->centre());
    EXPECT_EQ(built->dropped->load(), 0u);
    EXPECT_TRUE(built->keyframes[0]->seen.load()) << "the payloader saw a key frame";
  }
}

TEST_F(X11Capture, AWindowIsCapturedByIdAtItsSize) {
  xcb_window_t id = managed("Janela verde", "Verde", 99, 320, 240, kGreen);
  std::optional<source::Window> window;
  for (auto& s : list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment())))
    if (auto* w = std::get_if<source::Window>(&s); w && w->id == id) window = *w;
  ASSERT_TRUE(window.has_value());
  auto built = build_capture_pipeline(*window, {std::nullopt, light_preset(), true}, {"x264enc", false}, 96, 111, {}, 0,
                                      false, std::nullopt);
  ASSERT_TRUE(built.has_value()) << built.error();
  auto picture = capture_pictures(*built, 3);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);
  EXPECT_TRUE(test::near_colour(picture->centre(), kGreen)) << fmt::format("{:06x}", picture->centre());
}

// What the session does with each captured packet of the running pipeline, reduced to the clock and the counters.
struct Outgoing {
  RtpClockState clock{std::chrono::steady_clock::now() - 1s, {}};
  PacketCounters counters{7};
  struct Sent {
    std::uint64_t epoch;
    std::uint32_t payloader_ts;
    std::uint64_t extended;
    std::uint64_t sequence;
  };
  std::vector<Sent> sent;

  void send(const CapturedPacket& p, test::CapturedDecoder& decoder) {
    auto [extended, highest] = rtp_timestamp_extend(clock, p);
    std::uint64_t seq = counters.next(p.track);
    sent.push_back({p.epoch, p.rtp_timestamp, extended, seq});
    decoder.push(p, static_cast<std::uint32_t>(extended), static_cast<std::uint16_t>(seq));
  }
};

TEST_F(X11Capture, RtpClockAndSequenceRunOnAcrossAPipelineSwap) {
  made_.push_back(windows_->rectangle(kLeft, kBlue));
  made_.push_back(windows_->rectangle(kRight, kRed));
  auto list = monitors();
  ASSERT_EQ(list.size(), 2u);
  test::CapturedDecoder decoder;
  Outgoing out;

  auto run = [&](const source::Monitor& m, std::uint64_t epoch, std::size_t packets) {
    auto built = build_capture_pipeline(m, {std::nullopt, light_preset(), true}, {"x264enc", false}, 96, 111, {}, epoch,
                                        false, std::nullopt);
    ASSERT_TRUE(built.has_value()) << built.error();
    ASSERT_NE(gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (got < packets && std::chrono::steady_clock::now() < deadline) {
      auto p = built->packets.receive_until(std::chrono::steady_clock::now() + 200ms, runtime::system_clock());
      if (!p) continue;
      out.send(*p, decoder);
      ++got;
    }
    ASSERT_EQ(got, packets);
  };
  run(list[0], 0, 40);
  std::size_t before_swap = out.sent.size();
  std::size_t pictures_before = decoder.pictures();
  run(list[1], 1, 40);

  for (std::size_t i = 1; i < out.sent.size(); ++i) {
    const auto& a = out.sent[i - 1];
    const auto& b = out.sent[i];
    EXPECT_EQ(b.sequence, a.sequence + 1) << "packet " << i;
    if (a.epoch == b.epoch) {
      EXPECT_EQ(b.extended - a.extended, static_cast<std::uint32_t>(b.payloader_ts - a.payloader_ts))
          << "within a pipeline the payloader's steps are kept, packet " << i;
    } else {
      EXPECT_GT(b.extended, a.extended) << "the swap never goes back";
    }
  }
  EXPECT_EQ(out.sent.front().sequence, 7u);
  EXPECT_EQ(out.sent[before_swap].epoch, 1u);
  ASSERT_TRUE(test::TestWindows::eventually(
      [&] {
        auto last = decoder.last();
        return decoder.pictures() > pictures_before && last && last->width == 640;
      },
      30s))
      << "one receiver goes on decoding the new pipeline's pictures";
  EXPECT_TRUE(test::near_colour(decoder.last()->centre(), kRed));
}

// A viewer that joins mid-stream (and a clip) starts at a later key frame, not at the stream's first: that key
// frame must carry what a decoder needs to begin there.
TEST_F(X11Capture, AnH265ViewerJoiningAtALaterKeyFrameDecodesIt) {
  made_.push_back(windows_->rectangle(kLeft, kBlue));
  auto list = monitors();
  ASSERT_FALSE(list.empty());
  auto preset = light_preset();
  preset.codec = VideoCodec::H265;
  auto built = build_capture_pipeline(list[0], {std::nullopt, preset, true}, {"x265enc", false}, 96, 111, {}, 0, false,
                                      std::nullopt);
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_NE(gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  // Frames grouped from their first packet; key frames found the way the forwarding finds them.
  std::vector<std::vector<CapturedPacket>> frames;
  std::vector<std::size_t> key_frames;
  bool frame_open = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (key_frames.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    auto p = built->packets.receive_until(std::chrono::steady_clock::now() + 200ms, runtime::system_clock());
    if (!p) continue;
    if (!frame_open) {
      if (rtc::payload_starts_keyframe(rtc::Codec::H265, p->payload.span())) key_frames.push_back(frames.size());
      frames.emplace_back();
    }
    frames.back().push_back(*p);
    frame_open = !p->marker;
  }
  ASSERT_EQ(key_frames.size(), 4u) << "four key frames in " << frames.size() << " frames";

  // The second and third key frames each begin a group that a fresh decoder must decode on its own.
  for (std::size_t k : {1u, 2u}) {
    test::CapturedDecoder decoder("H265");
    for (std::size_t f = key_frames[k]; f < key_frames[k + 1]; ++f)
      for (const auto& p : frames[f])
        decoder.push(p);
    const std::size_t group = key_frames[k + 1] - key_frames[k];
    // The decoder may hold a few pictures back while nothing follows; most of the group must come out.
    EXPECT_TRUE(test::TestWindows::eventually([&] { return decoder.pictures() >= group / 2; }, 30s))
        << "key frame " << k << ": " << decoder.pictures() << " of " << group << " pictures decoded";
    auto last = decoder.last();
    ASSERT_TRUE(last.has_value()) << "key frame " << k;
    EXPECT_TRUE(test::near_colour(last->centre(), kBlue));
  }
}

// A desktop whose interface is scaled to 200 % ("Xft.dpi: 192", as desktops set it) on one 3840 × 2160 monitor.
class ScaledDesktopCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(3840, 2160,
                                                   std::vector<test::MonitorSpec>{{"BIG", {0, 0, 3840, 2160}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> ScaledDesktopCapture::desktop_;

// The monitor is listed and captured in its pixels: the decoded picture holds all four quarters of the screen,
// and the capture element delivers the full size.
TEST_F(ScaledDesktopCapture, TheWholeMonitorIsCaptured) {
  ASSERT_TRUE(desktop_->ready());
  test::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  windows.set_resources("Xft.dpi:\t192\n");
  windows.rectangle({0, 0, 1920, 1080}, kBlue);
  windows.rectangle({1920, 0, 1920, 1080}, kGreen);
  windows.rectangle({1920, 1080, 1920, 1080}, kRed);

  std::vector<source::Monitor> listed;
  for (auto& s : list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment())))
    if (auto* m = std::get_if<source::Monitor>(&s)) listed.push_back(*m);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (source::Monitor{"BIG", 0, 3840, 2160, 0, 0}));
  EXPECT_EQ(source_label(listed[0]), "1: BIG (3840x2160)");
  auto infos = list_monitors();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].width, 3840u);

  settings::Preset preset = light_preset();
  preset.height = 540;
  auto built = build_capture_pipeline(listed[0], {std::nullopt, preset, true}, {"x264enc", false}, 96, 111, {}, 0,
                                      false, std::nullopt);
  ASSERT_TRUE(built.has_value()) << built.error();
  auto picture = capture_pictures(*built, 3);
  ASSERT_TRUE(picture.has_value()) << "no pictures decoded";
  ASSERT_EQ(picture->width, 960u);
  ASSERT_EQ(picture->height, 540u);
  EXPECT_TRUE(test::near_colour(picture->pixel(240, 135), kBlue)) << fmt::format("{:06x}", picture->pixel(240, 135));
  EXPECT_TRUE(test::near_colour(picture->pixel(720, 135), kGreen)) << fmt::format("{:06x}", picture->pixel(720, 135));
  EXPECT_TRUE(test::near_colour(picture->pixel(720, 405), kRed)) << fmt::format("{:06x}", picture->pixel(720, 405));

  GstElement* source = gst_bin_get_by_name(GST_BIN(built->pipeline.get()), "capture_source");
  ASSERT_NE(source, nullptr);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  GstCaps* caps = gst_pad_get_current_caps(pad);
  ASSERT_NE(caps, nullptr);
  int width = 0;
  int height = 0;
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  EXPECT_TRUE(gst_structure_get_int(st, "width", &width) && gst_structure_get_int(st, "height", &height));
  EXPECT_EQ(width, 3840);
  EXPECT_EQ(height, 2160);
  gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(source);
}

}  // namespace
}  // namespace zorvane::capture
