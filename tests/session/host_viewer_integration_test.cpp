// A host session transmitting an Xvfb monitor and a viewer session watching it, both real, through the local room
// server on a direct route.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/session/session.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

// One member: a session thread, its commands and a wait on its state.
class Member {
 public:
  explicit Member(SessionOptions options = {}) : handle_(spawn({}, {}, std::move(options))) {}
  ~Member() {
    handle_.commands = runtime::Sender<SessionCommand>{};
    handle_.input = runtime::Sender<InputBatch>{};
    (void)wait_for([&](const SharedSessionState&) { return handle_.state.is_closed(); }, 15s);
  }
  bool send(SessionCommand c) { return send_command(handle_, std::move(c)); }
  SharedSessionState state() { return handle_.state.copy(); }
  // Generous limits: the host's encoder and the viewer's decoder may share two loaded cores.
  template <class P>
  bool wait_for(P pred, std::chrono::nanoseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred(state())) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      handle_.state.wait_changed(std::min<std::chrono::nanoseconds>(left, 200ms));
    }
  }

 private:
  SessionHandle handle_;
};

std::string notices_of(const SharedSessionState& s) {
  std::string all;
  for (const auto& n : s.notices)
    all += n + "\n";
  return all;
}

struct CodecRow {
  const char* name;
  settings::VideoCodec codec;
  const char* codec_name;
  const char* encoder_label;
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
  ASSERT_TRUE(host.send(command::Join{rs.url(), room, std::nullopt, std::string("Ana"), std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }));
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

  Member viewer;
  ASSERT_TRUE(viewer.send(command::Join{rs.url(), room, std::nullopt, std::string("Bia"), std::nullopt}));
  ASSERT_TRUE(viewer.wait_for([&](const SharedSessionState& s) {
    return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end();
  }));
  ASSERT_TRUE(viewer.send(command::WatchMember{host_id, false}));

  auto decoded_at_least = [](std::uint64_t n) {
    return [n](const SharedSessionState& s) {
      if (s.member_views.empty()) return false;
      const auto& v = s.member_views.front();
      return v.frame_slot && v.frame_slot->has_frame() && v.decoded_frames && v.decoded_frames->load() >= n &&
             std::holds_alternative<playback::Playing>(v.state);
    };
  };
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(1), 90s)) << "viewer:\n"
                                                         << notices_of(viewer.state()) << "host:\n"
                                                         << notices_of(host.state());
  auto st = viewer.state();
  const auto& view = st.member_views.front();
  EXPECT_EQ(view.member, host_id);
  EXPECT_EQ(view.codec, std::optional<std::string>(row.codec_name));
  EXPECT_EQ(view.route_kind, std::optional<std::string_view>("p2p"));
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
  EXPECT_NE(host_notices.find("conexão direta ativa com Bia"), std::string::npos) << host_notices;

  ASSERT_TRUE(host.send(command::StopLive{}));
  EXPECT_TRUE(viewer.wait_for([&](const SharedSessionState& s) {
    return std::find(s.streams.begin(), s.streams.end(), host_id) == s.streams.end();
  })) << "the viewer hears that the transmission stopped";
}

INSTANTIATE_TEST_SUITE_P(Codecs, HostToViewer,
                         ::testing::Values(CodecRow{"h264", settings::VideoCodec::H264, "H.264", "x264enc (software)"},
                                           CodecRow{"vp9", settings::VideoCodec::Vp9, "VP9", "vp9enc (software)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
