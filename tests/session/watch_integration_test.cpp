// A real session watches a real transmitting peer through the local room server on a direct route.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/media/frame_slot.hpp"
#include "app/session/session.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/test_host.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

class Viewer {
 public:
  explicit Viewer(SessionOptions options = {}) : handle_(spawn({}, {}, std::move(options))) {}
  ~Viewer() {
    handle_.commands = runtime::Sender<SessionCommand>{};
    handle_.input = runtime::Sender<InputBatch>{};
    (void)wait_for([&](const SharedSessionState&) { return handle_.state.is_closed(); }, 15s);
  }
  bool send(SessionCommand c) { return send_command(handle_, std::move(c)); }
  SharedSessionState state() { return handle_.state.copy(); }
  template <class P>
  bool wait_for(P pred, std::chrono::nanoseconds limit = 30s) {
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
  const char* encode_and_pay;
};

class WatchDirect : public ::testing::TestWithParam<CodecRow> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(WatchDirect, FramesOfTheRealPeerReachTheFrameSlot) {
  const auto& row = GetParam();
  auto video = testing::record_rtp("videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1",
                                   row.encode_and_pay);
  if (std::string_view(row.name) == "av1") {
    // No AV1 payloader in this GStreamer: the sender cannot be built, with the parser's missing-element text.
    ASSERT_FALSE(video.has_value());
    EXPECT_NE(video.error().find("rtpav1pay"), std::string::npos) << video.error();
    return;
  }
  ASSERT_TRUE(video.has_value()) << video.error();

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  const std::string room = std::string("sala-") + row.name;
  testing::TestHost host({.port = rs.port(), .room = room, .codec = row.codec, .video = std::move(*video)});
  ASSERT_TRUE(testing::wait_until([&] { return host.session().has_value(); }));

  Viewer viewer;
  ASSERT_TRUE(viewer.send(command::Join{rs.url(), room, std::nullopt, std::string("Ana"), std::nullopt}));
  const auto host_id = *host.session();
  ASSERT_TRUE(viewer.wait_for([&](const SharedSessionState& s) {
    return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end();
  }));
  ASSERT_TRUE(viewer.send(command::WatchMember{host_id, false}));

  const bool playing = viewer.wait_for(
      [&](const SharedSessionState& s) {
        if (s.member_views.empty()) return false;
        const auto& v = s.member_views.front();
        return v.frame_slot && v.frame_slot->has_frame() && std::holds_alternative<playback::Playing>(v.state);
      },
      60s);
  auto st = viewer.state();
  ASSERT_TRUE(playing) << "host: " << host.failure() << "\n" << notices_of(st);
  const auto& view = st.member_views.front();
  EXPECT_EQ(view.member, host_id);
  EXPECT_EQ(view.route_kind, std::optional<std::string_view>("p2p"));
  auto frame = view.frame_slot->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 240u);
  EXPECT_EQ(frame->format, decode::FrameFormat::Rgba8);
  ASSERT_TRUE(view.decoded_frames);
  const auto decoded = view.decoded_frames->load();
  EXPECT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) {
        return !s.member_views.empty() && s.member_views.front().decoded_frames &&
               s.member_views.front().decoded_frames->load() > decoded + 10;
      },
      30s))
      << "frames stopped after the first";
  EXPECT_TRUE(host.connected());
  const auto notices = notices_of(viewer.state());
  EXPECT_NE(notices.find("conexão direta (p2p, época "), std::string::npos) << notices;
  EXPECT_NE(notices.find(fmt::format("assistindo Bia ({}): ", host_id)), std::string::npos) << notices;

  ASSERT_TRUE(viewer.send(command::UnwatchMember{host_id}));
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) { return s.member_views.empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, WatchDirect,
    ::testing::Values(
        CodecRow{"h264_x264", settings::VideoCodec::H264,
                 "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline ! rtph264pay "
                 "name=pay config-interval=-1 pt=96"},
        CodecRow{"h264_openh264", settings::VideoCodec::H264,
                 "openh264enc ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay config-interval=-1 "
                 "pt=96"},
        CodecRow{"h265_x265", settings::VideoCodec::H265,
                 "x265enc tune=zerolatency key-int-max=30 ! rtph265pay name=pay config-interval=-1 pt=96"},
        CodecRow{"vp8", settings::VideoCodec::Vp8, "vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay name=pay pt=96"},
        CodecRow{"vp9", settings::VideoCodec::Vp9, "vp9enc deadline=1 keyframe-max-dist=30 ! rtpvp9pay name=pay pt=96"},
        CodecRow{"av1", settings::VideoCodec::Av1, "av1enc ! rtpav1pay name=pay pt=96"}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames still come when the host's datagrams are lost on the way; `lose_keyframe` loses the keyframe that the
// first keyframe request brings.
void watch_through_loss(double loss, bool lose_keyframe, const std::string& room) {
  gst_init(nullptr, nullptr);
  auto video =
      testing::record_rtp("videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1",
                          "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline "
                          "! rtph264pay name=pay config-interval=-1 pt=96");
  ASSERT_TRUE(video.has_value()) << video.error();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  testing::TestHost host(
      {.port = rs.port(), .room = room, .video = std::move(*video), .loss = loss, .lose_next_keyframe = lose_keyframe});
  ASSERT_TRUE(testing::wait_until([&] { return host.session().has_value(); }));
  const auto host_id = *host.session();
  Viewer viewer;
  ASSERT_TRUE(viewer.send(command::Join{rs.url(), room, std::nullopt, std::string("Ana"), std::nullopt}));
  ASSERT_TRUE(viewer.wait_for([&](const SharedSessionState& s) {
    return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end();
  }));
  ASSERT_TRUE(viewer.send(command::WatchMember{host_id, false}));
  auto decoded_at_least = [&](std::uint64_t n) {
    return [n](const SharedSessionState& s) {
      return !s.member_views.empty() && s.member_views.front().decoded_frames &&
             s.member_views.front().decoded_frames->load() >= n;
    };
  };
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(1), 60s)) << notices_of(viewer.state());
  const auto first = viewer.state().member_views.front().decoded_frames->load();
  // Two more seconds of pictures at 30 frames a second, with room for a loaded machine.
  EXPECT_TRUE(viewer.wait_for(decoded_at_least(first + 60), 60s)) << notices_of(viewer.state());
  const auto st = viewer.state();
  const auto& view = st.member_views.front();
  EXPECT_FALSE(std::holds_alternative<playback::Error>(view.state));
  EXPECT_EQ(notices_of(st).find("decodificação de"), std::string::npos) << notices_of(st);
  if (loss > 0) {
    EXPECT_GT(host.dropped(), 0u);
  }
  if (lose_keyframe) {
    EXPECT_GE(host.keyframe_requests(), 1u);
    EXPECT_GT(host.dropped(), 0u);
  }
}

TEST(WatchImpaired, FivePercentLossKeepsThePicture) {
  watch_through_loss(0.05, false, "sala-perda");
}

TEST(WatchImpaired, ALostKeyframeIsRecovered) {
  watch_through_loss(0, true, "sala-pli");
}

}  // namespace
}  // namespace zorvane::session
