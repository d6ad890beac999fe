// A real session watches a real transmitting peer through the local room server: on a direct route, through
// coturn with relay candidates only, through loss, with its audio on a private sound server, and across the
// host's leaving and coming back.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "app/media/frame_slot.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/session_options.hpp"
#include "client/test_coturn.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/test_host.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
using Viewer = zorvane::testing::SessionMember;
using zorvane::testing::decoded_at_least;
using zorvane::testing::decoded_frames;
using zorvane::testing::notices_of;

constexpr const char* kTestVideo = "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1";
constexpr const char* kX264 =
    "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay "
    "config-interval=-1 pt=96";

struct CodecRow {
  const char* name;
  settings::VideoCodec codec;
  const char* encode_and_pay;
  friend void PrintTo(const CodecRow& row, std::ostream* os) { *os << row.name; }
};

class WatchDirect : public ::testing::TestWithParam<CodecRow> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(WatchDirect, FramesOfTheRealPeerReachTheFrameSlot) {
  const auto& row = GetParam();
  auto video = zorvane::testing::record_rtp(kTestVideo, row.encode_and_pay);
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
  zorvane::testing::TestHost host({.port = rs.port(), .room = room, .codec = row.codec, .video = std::move(*video)});
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return host.session().has_value(); }));

  Viewer viewer;
  ASSERT_TRUE(viewer.join(rs, room, "Ana"));
  const auto host_id = *host.session();
  ASSERT_TRUE(viewer.watch(host_id));

  const bool playing = viewer.wait_for(decoded_at_least(1), 60s);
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
  const auto decoded = decoded_frames(st);
  EXPECT_TRUE(viewer.wait_for([&](const SharedSessionState& s) { return decoded_frames(s) > decoded + 10; }, 30s))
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
        CodecRow{"h264_x264", settings::VideoCodec::H264, kX264},
        CodecRow{"h264_openh264", settings::VideoCodec::H264,
                 "openh264enc ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay config-interval=-1 "
                 "pt=96"},
        CodecRow{"h265_x265", settings::VideoCodec::H265,
                 "x265enc tune=zerolatency key-int-max=30 ! rtph265pay name=pay config-interval=-1 pt=96"},
        CodecRow{"vp8", settings::VideoCodec::Vp8, "vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay name=pay pt=96"},
        CodecRow{"vp9", settings::VideoCodec::Vp9, "vp9enc deadline=1 keyframe-max-dist=30 ! rtpvp9pay name=pay pt=96"},
        CodecRow{"av1", settings::VideoCodec::Av1, "av1enc ! rtpav1pay name=pay pt=96"}),
    [](const auto& info) { return std::string(info.param.name); });

// A room with the test host in it and a viewer that joined it; the host's options are completed with the
// server's port and the room.
struct WatchedHost {
  WatchedHost(const test::RoomServerProcess& rs, zorvane::testing::HostOptions options,
              session::SessionOptions viewer_options = {})
      : host(with_room(rs, std::move(options))), viewer(std::move(viewer_options)) {}
  static zorvane::testing::HostOptions with_room(const test::RoomServerProcess& rs,
                                                 zorvane::testing::HostOptions options) {
    options.port = rs.port();
    return options;
  }
  // The host is in the room and the viewer joined; its id is `host_id`.
  bool ready(const test::RoomServerProcess& rs, const std::string& room) {
    if (!zorvane::testing::wait_until([&] { return host.session().has_value(); })) return false;
    host_id = *host.session();
    return viewer.join(rs, room, "Ana");
  }
  zorvane::testing::TestHost host;
  Viewer viewer;
  SessionId host_id = 0;
};

zorvane::testing::EncodedRtp h264_video() {
  auto video = zorvane::testing::record_rtp(kTestVideo, kX264);
  EXPECT_TRUE(video.has_value()) << video.error();
  return video ? std::move(*video) : zorvane::testing::EncodedRtp{};
}

// Frames still come when the host's datagrams are lost on the way; `lose_keyframe` loses the keyframe that the
// first keyframe request brings.
void watch_through_loss(double loss, bool lose_keyframe, const std::string& room) {
  gst_init(nullptr, nullptr);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  WatchedHost w(rs, {.room = room, .video = h264_video(), .loss = loss, .lose_next_keyframe = lose_keyframe});
  ASSERT_TRUE(w.ready(rs, room));
  ASSERT_TRUE(w.viewer.watch(w.host_id));
  ASSERT_TRUE(w.viewer.wait_for(decoded_at_least(1), 60s)) << notices_of(w.viewer.state());
  const auto first = decoded_frames(w.viewer.state());
  // Two more seconds of pictures at 30 frames a second, with room for a loaded machine.
  EXPECT_TRUE(w.viewer.wait_for(decoded_at_least(first + 60), 60s)) << notices_of(w.viewer.state());
  const auto st = w.viewer.state();
  const auto& view = st.member_views.front();
  EXPECT_FALSE(std::holds_alternative<playback::Error>(view.state));
  EXPECT_EQ(notices_of(st).find("decodificação de"), std::string::npos) << notices_of(st);
  if (loss > 0) {
    EXPECT_GT(w.host.dropped(), 0u);
  }
  if (lose_keyframe) {
    EXPECT_GE(w.host.keyframe_requests(), 1u);
    EXPECT_GT(w.host.dropped(), 0u);
  }
}

TEST(WatchView, CarriesTheAnnouncedColourAndTheSoftwareDecodingNotice) {
  runtime::testing::EnvGuard env;
  env.set("ZORVANE_DECODER", "software");
  gst_init(nullptr, nullptr);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  const protocol::ColorSpec announced{.depth = protocol::BitDepth::Eight,
                                      .primaries = protocol::ColorPrimaries::Bt709,
                                      .transfer = protocol::TransferFunction::Bt709,
                                      .matrix = protocol::MatrixCoefficients::Bt709,
                                      .range = protocol::ColorRange::Limited,
                                      .chroma = protocol::ChromaSubsampling::C420};
  WatchedHost w(rs, {.room = "sala-cor", .video = h264_video(), .color = announced});
  ASSERT_TRUE(w.ready(rs, "sala-cor"));
  ASSERT_TRUE(w.viewer.watch(w.host_id));
  // Before the decoder starts the view already has the announced colour and no notice.
  ASSERT_TRUE(w.viewer.wait_for([](const SharedSessionState& s) { return !s.member_views.empty(); }, 30s));
  {
    const auto st = w.viewer.state();
    EXPECT_EQ(st.member_views.front().announced_color, announced);
  }
  ASSERT_TRUE(w.viewer.wait_for(decoded_at_least(1), 60s)) << notices_of(w.viewer.state());
  const auto st = w.viewer.state();
  const auto& view = st.member_views.front();
  EXPECT_EQ(view.announced_color, announced);
  EXPECT_EQ(view.decoder, std::optional<std::string>("avdec_h264 (software)"));
  EXPECT_EQ(view.software_notice,
            std::optional<std::string>("Reprodução por software (CPU): forçada por ZORVANE_DECODER=software."));
}

TEST(WatchImpaired, FivePercentLossKeepsThePicture) {
  watch_through_loss(0.05, false, "sala-perda");
}

TEST(WatchImpaired, ALostKeyframeIsRecovered) {
  watch_through_loss(0, true, "sala-pli");
}

// In remote-control mode the watch negotiates no NACK, so a lost keyframe can only come back through a new
// keyframe request: the viewer asks again soon after the loss and the picture goes on.
TEST(WatchImpaired, ALostKeyframeComesBackThroughAKeyframeRequestAlone) {
  gst_init(nullptr, nullptr);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  WatchedHost w(rs, {.room = "sala-so-pli", .video = h264_video(), .lose_next_keyframe = true, .low_latency = true});
  ASSERT_TRUE(w.ready(rs, "sala-so-pli"));
  ASSERT_TRUE(w.viewer.watch(w.host_id, true));
  ASSERT_TRUE(w.viewer.wait_for(decoded_at_least(1), 60s)) << notices_of(w.viewer.state());
  EXPECT_TRUE(w.viewer.state().member_views.front().low_latency);
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return w.host.keyframe_lost_at().has_value(); }))
      << "the first keyframe request restarts the host on a keyframe, which is lost";
  const auto lost_at = *w.host.keyframe_lost_at();
  const auto next_request = [&]() -> std::optional<std::chrono::steady_clock::duration> {
    for (auto at : w.host.keyframe_requests_at())
      if (at > lost_at) return at - lost_at;
    return std::nullopt;
  };
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return next_request().has_value(); })) << notices_of(w.viewer.state());
  const auto asked_after = *next_request();
  std::printf("keyframe requested again %.0f ms after the loss\n",
              std::chrono::duration<double, std::milli>(asked_after).count());
  // Well under a second on an idle machine (see the figure above); the bound leaves room for a loaded one.
  EXPECT_LT(asked_after, 5s);

  const auto resumed_from = decoded_frames(w.viewer.state());
  EXPECT_TRUE(w.viewer.wait_for(decoded_at_least(resumed_from + 60), 60s)) << notices_of(w.viewer.state());
  EXPECT_EQ(w.host.nacks(), 0u) << "nothing was repaired by retransmission";
  const auto st = w.viewer.state();
  EXPECT_FALSE(std::holds_alternative<playback::Error>(st.member_views.front().state));
  EXPECT_EQ(notices_of(st).find("decodificação de"), std::string::npos) << notices_of(st);
}

// The `route_connected` frames a session sent, as their "path" values, from a `--record` file.
std::vector<std::string> recorded_paths(const std::string& record, SessionId session) {
  std::vector<std::string> paths;
  const std::regex path(R"(\\"type\\":\\"route_connected\\".*\\"path\\":\\"(\w+)\\")");
  for (const auto& line : test::read_lines(record)) {
    std::smatch m;
    if (line.find(fmt::format("\"session\":{}}}", session)) != std::string::npos && std::regex_search(line, m, path))
      paths.push_back(m[1]);
  }
  return paths;
}

// A viewer whose direct legs take relay candidates only (the test switch) watches through a real coturn that the
// room server hands out with the route: its answer offers nothing but coturn's relay, frames come, and the route
// is reported connected on the relay path.
TEST(WatchThroughTurn, ARelayOnlyViewerShowsFramesThroughCoturn) {
  gst_init(nullptr, nullptr);
  client::testing::Coturn turn;
  const auto turn_url = fmt::format("turn:127.0.0.1:{}?transport=udp", turn.address().port());
  const std::string record = ::testing::TempDir() + "/turn-watch-" + std::to_string(::getpid()) + ".jsonl";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record, "--direct-only", "--ice-server", turn_url,
                                                       "--ice-username", "u", "--ice-credential", "p"});
  ASSERT_TRUE(rs.ready());
  SessionOptions viewer_options;
  viewer_options.switches.test_p2p_relay = true;
  WatchedHost w(rs, {.room = "sala-turn", .video = h264_video()}, std::move(viewer_options));
  ASSERT_TRUE(w.ready(rs, "sala-turn"));
  ASSERT_TRUE(w.viewer.watch(w.host_id));
  const bool playing = w.viewer.wait_for(decoded_at_least(1), 90s);
  ASSERT_TRUE(playing) << "host: " << w.host.failure() << "\n" << notices_of(w.viewer.state()) << turn.log();

  const auto answer = w.host.answer_sdp();
  std::size_t candidates = 0;
  for (std::size_t at = answer.find("a=candidate:"); at != std::string::npos;
       at = answer.find("a=candidate:", at + 1)) {
    const auto line = answer.substr(at, answer.find('\r', at) - at);
    EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
    ++candidates;
  }
  EXPECT_GT(candidates, 0u) << answer;
  const auto notices = notices_of(w.viewer.state());
  EXPECT_NE(notices.find(fmt::format("(turn 127.0.0.1:{})", turn.address().port())), std::string::npos) << notices;
  const auto decoded = decoded_frames(w.viewer.state());
  EXPECT_TRUE(w.viewer.wait_for(decoded_at_least(decoded + 30), 60s)) << notices_of(w.viewer.state());
  const SessionId viewer_id = w.viewer.state().own_session.value_or(0);
  EXPECT_TRUE(zorvane::testing::wait_until([&] { return !recorded_paths(record, viewer_id).empty(); }));
  EXPECT_EQ(recorded_paths(record, viewer_id), std::vector<std::string>{"relay"});
  std::filesystem::remove(record);
}

// The host's Opus reaches the viewer's sound server: the viewer plays it, and the private null sink that
// the viewer's pulsesink plays into carries sound, heard on its monitor.
TEST(WatchAudio, TheHostsAudioPlaysOnTheSoundServer) {
  gst_init(nullptr, nullptr);
  zorvane::testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());
  auto audio = zorvane::testing::record_rtp(
      "audiotestsrc num-buffers=100 wave=sine freq=440 volume=0.5 ! "
      "audio/x-raw,rate=48000,channels=2",
      "opusenc frame-size=20 ! rtpopuspay name=pay pt=111");
  ASSERT_TRUE(audio.has_value()) << audio.error();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  WatchedHost w(rs, {.room = "sala-audio", .video = h264_video(), .audio = std::move(*audio)});
  ASSERT_TRUE(w.ready(rs, "sala-audio"));
  ASSERT_TRUE(w.viewer.watch(w.host_id));
  ASSERT_TRUE(w.viewer.wait_for(
      [](const SharedSessionState& s) {
        return !s.member_views.empty() && s.member_views.front().audio_playing &&
               s.member_views.front().audio_bitrate_bps > 0 && s.member_views.front().audio_level.has_value();
      },
      60s))
      << "host: " << w.host.failure() << "\n"
      << notices_of(w.viewer.state());
  EXPECT_GT(w.host.audio_packets_sent(), 0u);
  // A sine at half volume peaks near -6 dB; the monitor hears it well above silence.
  double loudest = -std::numeric_limits<double>::infinity();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (loudest < -30 && std::chrono::steady_clock::now() < deadline)
    loudest = std::max(loudest, sound.loudest_played_db(1000ms));
  EXPECT_GT(loudest, -30) << notices_of(w.viewer.state());
  const auto st = w.viewer.state();
  ASSERT_FALSE(st.member_views.empty());
  EXPECT_TRUE(st.member_views.front().audio_playing);
  EXPECT_EQ(notices_of(st).find("áudio de"), std::string::npos) << notices_of(st);
}

// The host connects the direct leg and never sends media: 10 s after the route the viewer gives it up once,
// with its notice and one p2p_failed, and the server (without a media relay here) closes the watch.
TEST(WatchSilentRoute, ADirectRouteWithoutMediaForTenSecondsIsGivenUpOnceByTheViewer) {
  gst_init(nullptr, nullptr);
  const std::string record = ::testing::TempDir() + "/silent-watch-" + std::to_string(::getpid()) + ".jsonl";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record, "--direct-only"});
  ASSERT_TRUE(rs.ready());
  WatchedHost w(rs, {.room = "sala-calada", .video = h264_video(), .media = false});
  ASSERT_TRUE(w.ready(rs, "sala-calada"));
  // Taken before the watch is asked for, so before the route: a lower bound that load cannot make too short.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.viewer.watch(w.host_id));
  ASSERT_TRUE(w.viewer.wait_notice("conexão direta (p2p, época "));
  const std::string given_up = "conexão direta sem mídia em 10 s (época ";
  ASSERT_TRUE(w.viewer.wait_notice(given_up, 60s)) << notices_of(w.viewer.state());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 10s) << "not before the route had 10 s for its media";
  EXPECT_TRUE(zorvane::testing::wait_until([&] { return w.host.connected(); })) << "the leg itself connected";
  EXPECT_TRUE(w.viewer.wait_notice(fmt::format("mídia de Bia ({}) encerrada pelo servidor: p2p_failed", w.host_id)))
      << notices_of(w.viewer.state());
  EXPECT_TRUE(w.viewer.wait_for([](const SharedSessionState& s) { return s.member_views.empty(); }));

  const SessionId viewer_id = w.viewer.state().own_session.value_or(0);
  const auto sent_by_viewer = [&](std::string_view type) {
    std::size_t n = 0;
    for (const auto& line : test::read_lines(record))
      if (line.find(fmt::format(R"(\"type\":\"{}\")", type)) != std::string::npos &&
          line.find(fmt::format("\"session\":{}}}", viewer_id)) != std::string::npos)
        ++n;
    return n;
  };
  EXPECT_TRUE(zorvane::testing::wait_until([&] { return sent_by_viewer("p2p_failed") > 0; }));
  EXPECT_EQ(Viewer::count_notices(w.viewer.state(), given_up), 1u) << notices_of(w.viewer.state());
  // The viewer's frames reach the server in order and leaving ends its route: once its leave is recorded, every
  // p2p_failed it sent in the room is too.
  ASSERT_TRUE(w.viewer.send(command::Leave{}));
  EXPECT_TRUE(zorvane::testing::wait_until([&] { return sent_by_viewer("leave") > 0; })) << "the leave never arrived";
  EXPECT_EQ(sent_by_viewer("p2p_failed"), 1u);
  std::filesystem::remove(record);
}

// The host leaves while watched and comes back under a new session id: the watch waits for it, follows it to the
// new id with a watch rename, keeps its volume and shows frames again.
TEST(WatchResume, AHostWhoLeavesAndComesBackIsWatchedAgainUnderItsNewId) {
  gst_init(nullptr, nullptr);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  const zorvane::testing::HostOptions options{.port = rs.port(), .room = "sala-volta", .video = h264_video()};
  auto host = std::make_unique<zorvane::testing::TestHost>(options);
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return host->session().has_value(); }));
  const SessionId first_id = *host->session();
  Viewer viewer;
  ASSERT_TRUE(viewer.join(rs, "sala-volta", "Ana"));
  ASSERT_TRUE(viewer.watch(first_id));
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(1), 60s)) << notices_of(viewer.state());
  ASSERT_TRUE(viewer.send(command::SetStreamVolume{first_id, 0.4F}));
  ASSERT_TRUE(viewer.wait_for(
      [](const SharedSessionState& s) { return !s.member_views.empty() && s.member_views.front().volume == 0.4F; }));

  host.reset();
  ASSERT_TRUE(viewer.wait_notice("Bia saiu da sala: o bloco espera 150 s por ele")) << notices_of(viewer.state());
  // The parked view waits in its place (published right after the notice).
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return s.member_views.size() == 1 && s.member_views.front().state == PlaybackState(playback::Waiting{"Bia"});
  }));

  host = std::make_unique<zorvane::testing::TestHost>(options);
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return host->session().has_value(); }));
  const SessionId second_id = *host->session();
  ASSERT_NE(second_id, first_id);
  ASSERT_TRUE(viewer.wait_notice("voltando a assistir Bia")) << notices_of(viewer.state());
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) { return !s.watch_renames.empty(); }));
  auto st = viewer.state();
  ASSERT_FALSE(st.watch_renames.empty());
  EXPECT_EQ(st.watch_renames.back().old_stream, first_id);
  EXPECT_EQ(st.watch_renames.back().new_stream, second_id);
  ASSERT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) { return decoded_at_least(1)(s) && s.member_views.front().member == second_id; },
      60s))
      << notices_of(viewer.state());
  st = viewer.state();
  ASSERT_EQ(st.member_views.size(), 1u);
  EXPECT_EQ(st.member_views.front().member, second_id);
  EXPECT_EQ(st.member_views.front().volume, 0.4F);
}

}  // namespace
}  // namespace zorvane::session
