// A host session transmitting an Xvfb monitor and a viewer session watching it, both real, through the local room
// server: on a direct route, and through the server's media relay when the viewer takes no direct routes.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/session/session.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

using Member = zorvane::testing::SessionMember;
using zorvane::testing::decoded_at_least;
using zorvane::testing::notices_of;

struct CodecRow {
  const char* name;
  settings::VideoCodec codec;
  const char* codec_name;
  const char* encoder_label;
  // The route the watch takes: "p2p", or "sfu" when the viewer allows no direct route.
  const char* route;
  friend void PrintTo(const CodecRow& row, std::ostream* os) { *os << row.name; }
};

class HostToViewer : public ::testing::TestWithParam<CodecRow> {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> HostToViewer::desktop_;

TEST_P(HostToViewer, TheViewerDecodesTheHostsScreenAtItsSize) {
  const auto& row = GetParam();
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  // A known colour on the transmitted screen: the viewer's pictures must carry it, not just arrive.
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  const std::string room = std::string("sala-") + row.name;

  SessionOptions host_options;
  host_options.injector = host_input::recording_injectors(std::make_shared<host_input::InjectionLog>());
  Member host(std::move(host_options));
  ASSERT_TRUE(host.join(rs, room, "Ana"));
  const SessionId host_id = *host.state().own_session;
  auto sources = capture::list_sources();
  ASSERT_FALSE(sources.empty());
  settings::Preset preset;
  preset.codec = row.codec;
  preset.audio = false;
  preset.layers = false;
  preset.kbps = 2000;
  ASSERT_TRUE(host.send(command::StartLive{sources.front(), preset, std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; }))
      << notices_of(host.state());
  EXPECT_EQ(host.state().live_encoder_label, row.encoder_label);

  const bool relayed = std::string_view(row.route) == "sfu";
  SessionOptions viewer_options;
  viewer_options.p2p_direct = !relayed;
  Member viewer(std::move(viewer_options));
  ASSERT_TRUE(viewer.join(rs, room, "Bia"));
  ASSERT_TRUE(viewer.watch(host_id));
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(1), 90s)) << "viewer:\n"
                                                         << notices_of(viewer.state()) << "host:\n"
                                                         << notices_of(host.state());
  auto st = viewer.state();
  const auto& view = st.member_views.front();
  EXPECT_EQ(view.member, host_id);
  EXPECT_EQ(view.codec, std::optional<std::string>(row.codec_name));
  EXPECT_EQ(view.route_kind, std::optional<std::string_view>(row.route));
  auto frame = view.frame_slot->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  ASSERT_EQ(frame->format, decode::FrameFormat::Rgba8);
  // #2060a0 averages 96; the encoder's rounding moves it by a little.
  EXPECT_NEAR(decode::mean_brightness(frame->pixels.bytes()), 96.0, 8.0);

  // Pictures keep coming: a second of them at 30 frames a second, with room for a loaded machine.
  const auto first = view.decoded_frames->load();
  EXPECT_TRUE(viewer.wait_for(decoded_at_least(first + 30), 60s)) << notices_of(viewer.state());
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_connected; }));
  const auto host_notices = notices_of(host.state());
  if (relayed) {
    // The host sends once, to the relay, which forwards to the viewer.
    const auto label = host.state().route_label;
    EXPECT_TRUE(label && label->starts_with("sfu época ")) << label.value_or("(none)");
    EXPECT_EQ(host_notices.find("conexão direta ativa"), std::string::npos) << host_notices;
    const auto viewer_notices = notices_of(viewer.state());
    EXPECT_EQ(viewer_notices.find("conexão direta (p2p"), std::string::npos) << viewer_notices;
  } else {
    EXPECT_NE(host_notices.find("conexão direta ativa com Bia"), std::string::npos) << host_notices;
  }

  ASSERT_TRUE(host.send(command::StopLive{}));
  EXPECT_TRUE(viewer.wait_for([&](const SharedSessionState& s) {
    return std::find(s.streams.begin(), s.streams.end(), host_id) == s.streams.end();
  })) << "the viewer hears that the transmission stopped";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, HostToViewer,
    ::testing::Values(CodecRow{"h264", settings::VideoCodec::H264, "H.264", "x264enc (software)", "p2p"},
                      CodecRow{"vp9", settings::VideoCodec::Vp9, "VP9", "vp9enc (software)", "p2p"},
                      CodecRow{"h264_relay", settings::VideoCodec::H264, "H.264", "x264enc (software)", "sfu"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
