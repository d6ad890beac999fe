// A host session transmitting an Xvfb monitor and viewer sessions watching it, all real, through the local room
// server: on direct routes, and through the server's media relay when the viewer takes no direct routes; the
// host's pointer choice in what the viewer decodes; what both had chosen after their connections were lost; and the
// host's telemetry of its frames, which follows its switch.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/diag/latency_trace.hpp"
#include "app/diag/telemetry_log.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/tcp_forwarder.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

using Member = zorvane::testing::SessionMember;
using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::decoded_at_least;
using zorvane::testing::notices_of;

// The `media_report` frames the server got from `session`, newest last.
std::vector<nlohmann::json> recorded_reports(const std::string& path, SessionId session) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.contains("frame") || record.value("session", nlohmann::json()) != session)
      continue;
    auto frame = record["frame"];
    if (frame.is_string()) frame = nlohmann::json::parse(frame.get<std::string>(), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "media_report") out.push_back(std::move(frame));
  }
  return out;
}

// The frames of one kind the server got from `session`, oldest first.
std::vector<nlohmann::json> recorded_frames(const std::string& path, SessionId session, std::string_view type) {
  std::vector<nlohmann::json> out;
  for (const auto& line : test::read_lines(path)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record.value("session", nlohmann::json()) != session) continue;
    auto frame = nlohmann::json::parse(record.value("frame", std::string()), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == type) out.push_back(std::move(frame));
  }
  return out;
}

// The pixels around (x, y) of a `screen_width` × `screen_height` screen that stand out from the picture's
// background (its top-left corner): the pointer drawn into the picture, when it was.
std::size_t pointer_pixels(const decode::DecodedFrame& frame, std::uint32_t screen_width, std::uint32_t screen_height,
                           std::uint32_t x, std::uint32_t y) {
  const auto bytes = frame.pixels.bytes();
  auto at = [&](std::uint32_t px, std::uint32_t py) { return bytes.data() + (std::size_t{py} * frame.width + px) * 4; };
  const std::uint8_t* background = at(8, 8);
  const auto cx = static_cast<std::int64_t>(std::uint64_t{x} * frame.width / screen_width);
  const auto cy = static_cast<std::int64_t>(std::uint64_t{y} * frame.height / screen_height);
  std::size_t count = 0;
  for (std::int64_t py = std::max<std::int64_t>(cy - 24, 0); py < std::min<std::int64_t>(cy + 24, frame.height); ++py) {
    for (std::int64_t px = std::max<std::int64_t>(cx - 24, 0); px < std::min<std::int64_t>(cx + 24, frame.width);
         ++px) {
      const std::uint8_t* p = at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
      int off = 0;
      for (int c = 0; c < 3; ++c)
        off += std::abs(int{p[c]} - int{background[c]});
      if (off > 150) ++count;
    }
  }
  return count;
}

struct HostCodecRow {
  const char* name;
  settings::VideoCodec codec;
  const char* codec_name;
  const char* encoder_label;
  // The route the watch takes: "p2p", or "sfu" when the viewer allows no direct route.
  const char* route;
  friend void PrintTo(const HostCodecRow& row, std::ostream* os) { *os << row.name; }
};

class HostToViewer : public ::testing::TestWithParam<HostCodecRow> {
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
  // The software encoders whose labels the rows name, whatever hardware stand-in an earlier test left.
  test::remove_element("nvh264enc");
  // A known colour on the transmitted screen: the viewer's pictures must carry it, not just arrive.
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  const std::string room = std::string("sala-") + row.name;

  const bool relayed = std::string_view(row.route) == "sfu";
  SessionOptions viewer_options;
  viewer_options.p2p_direct = !relayed;
  Room members(rs, room, {}, std::move(viewer_options));
  auto& host = members.host;
  auto& viewer = members.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(members.start_live(sources.front(), zorvane::testing::test_preset(row.codec)));
  const SessionId host_id = members.host_id;
  EXPECT_EQ(host.state().live_encoder_label, row.encoder_label);

  ASSERT_TRUE(members.watch(0));
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(1), 90s)) << members.notices();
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
    ::testing::Values(HostCodecRow{"h264", settings::VideoCodec::H264, "H.264", "x264enc (software)", "p2p"},
                      HostCodecRow{"vp9", settings::VideoCodec::Vp9, "VP9", "vp9enc (software)", "p2p"},
                      HostCodecRow{"h264_relay", settings::VideoCodec::H264, "H.264", "x264enc (software)", "sfu"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two direct viewers of one transmission, each fed the layer it asked for: the top layer at the screen's size
// for one, the light layer at 720 lines for the other, which caps its height.
class TwoDirectViewers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(1600, 900,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 1600, 900}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> TwoDirectViewers::desktop_;

TEST_F(TwoDirectViewers, EachDecodesItsOwnLayerAndTheMediaReportListsBothLegs) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);
  // The light layer needs a hardware encoder: a stand-in with a software encoder inside.
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", test::FakeEncoder::Works));

  const auto record = ::testing::TempDir() + "two-viewers-record.jsonl";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--direct-only", "--record", record});
  ASSERT_TRUE(rs.ready());

  Room room(rs, "sala-camadas");
  auto& host = room.host;
  auto& bia = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  auto preset = zorvane::testing::test_preset();
  preset.fps = 10;
  ASSERT_TRUE(room.start_live(sources.front(), preset));
  const SessionId host_id = room.host_id;
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) {
    return s.phase == SessionPhase::Live && s.route_label && *s.route_label != "aguardando rota";
  })) << notices_of(host.state());
  EXPECT_EQ(host.state().live_encoder_label, "nvh264enc (hardware)");
  const std::string light = "720p10, 2.0 Mb/s, H.264";
  EXPECT_NE(notices_of(host.state()).find("camada leve para quem chegar por relay: " + light + " (nvh264enc)"),
            std::string::npos)
      << notices_of(host.state());

  auto newest_size = [](const SharedSessionState& s) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    if (s.member_views.empty() || !s.member_views.front().frame_slot) return std::nullopt;
    auto frame = s.member_views.front().frame_slot->latest();
    if (!frame) return std::nullopt;
    return std::pair{frame->width, frame->height};
  };
  auto decoded = [](const SharedSessionState& s) -> std::uint64_t {
    if (s.member_views.empty() || !s.member_views.front().decoded_frames) return 0;
    return s.member_views.front().decoded_frames->load();
  };
  const std::pair<std::uint32_t, std::uint32_t> top{1600, 900};
  const std::pair<std::uint32_t, std::uint32_t> light_size{1280, 720};

  ASSERT_TRUE(room.watch(0));
  // A second viewer of its own beside the room's.
  Member caio;
  ASSERT_TRUE(caio.join(rs, "sala-camadas", "Caio"));
  ASSERT_TRUE(caio.watch(host_id));
  const SessionId bia_id = room.viewer_id;
  const SessionId caio_id = *caio.state().own_session;
  for (auto* viewer : {&bia, &caio}) {
    ASSERT_TRUE(viewer->wait_for([&](const SharedSessionState& s) { return newest_size(s) == top; }, 90s))
        << "viewer:\n"
        << notices_of(viewer->state()) << "host:\n"
        << notices_of(host.state());
    EXPECT_EQ(viewer->state().member_views.front().route_kind, std::optional<std::string_view>("p2p"));
  }

  ASSERT_TRUE(caio.send(command::SetStreamQuality{720, host_id}));
  ASSERT_TRUE(caio.wait_for([&](const SharedSessionState& s) { return newest_size(s) == light_size; }, 60s))
      << "host:\n"
      << notices_of(host.state());
  EXPECT_NE(notices_of(host.state())
                .find(fmt::format("conexão direta com Caio ({}) a pedido de quem assiste (720p): camada leve {}",
                                  caio_id, light)),
            std::string::npos)
      << notices_of(host.state());
  // Bia goes on with the top layer after Caio's switch.
  const auto bia_frames = decoded(bia.state());
  EXPECT_TRUE(bia.wait_for([&](const SharedSessionState& s) { return decoded(s) >= bia_frames + 10; }, 60s));
  EXPECT_EQ(newest_size(bia.state()), top);
  const auto caio_frames = decoded(caio.state());
  EXPECT_TRUE(caio.wait_for([&](const SharedSessionState& s) { return decoded(s) >= caio_frames + 10; }, 60s));
  EXPECT_EQ(newest_size(caio.state()), light_size);

  // Every 30 s each member reports its direct legs that carried media: the host one per viewer, a viewer its own.
  auto host_report_names_both = [&] {
    auto reports = recorded_reports(record, host_id);
    if (reports.empty()) return false;
    std::set<SessionId> peers;
    for (const auto& leg : reports.back()["legs"]) {
      if (leg["stream"] != host_id || leg["route"] != "direct" || leg["sent"].get<std::uint64_t>() == 0) return false;
      peers.insert(leg["peer"].get<SessionId>());
    }
    return peers == std::set<SessionId>{bia_id, caio_id};
  };
  EXPECT_TRUE(test::TestWindows::eventually(host_report_names_both, 75s));
  auto viewer_reported = [&](SessionId viewer) {
    return [&, viewer] {
      auto reports = recorded_reports(record, viewer);
      if (reports.empty() || reports.back()["legs"].size() != 1) return false;
      const auto& leg = reports.back()["legs"][0];
      return leg["stream"] == host_id && leg["peer"] == host_id && leg["route"] == "direct" &&
             leg["received"].get<std::uint64_t>() > 0;
    };
  };
  EXPECT_TRUE(test::TestWindows::eventually(viewer_reported(bia_id), 75s));
  EXPECT_TRUE(test::TestWindows::eventually(viewer_reported(caio_id), 75s));
}

// What the viewer decodes with the host's pointer shown and hidden: "Mostrar cursor" reaches the X11 capture.
struct PointerRow {
  const char* name;
  bool show_pointer;
  friend void PrintTo(const PointerRow& row, std::ostream* os) { *os << row.name; }
};

class HostPointer : public ::testing::TestWithParam<PointerRow> {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> HostPointer::desktop_;

TEST_P(HostPointer, TheViewerSeesThePointerOnlyWhenTheFormAskedForIt) {
  const auto& row = GetParam();
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::remove_element("nvh264enc");
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);
  test::TestWindows x;
  ASSERT_TRUE(x.ok());
  x.warp_pointer(200, 150);

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, std::string("sala-cursor-") + row.name);
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), zorvane::testing::test_preset(), row.show_pointer));
  ASSERT_TRUE(room.watch(5));
  auto frame = room.viewer.state().member_views.front().frame_slot->latest();
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->format, decode::FrameFormat::Rgba8);
  const auto drawn = pointer_pixels(*frame, 640, 480, 200, 150);
  if (row.show_pointer) {
    EXPECT_GE(drawn, 12u) << "the pointer is in the picture";
  } else {
    EXPECT_LE(drawn, 2u) << "no pointer in the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, HostPointer,
                         ::testing::Values(PointerRow{"shown", true}, PointerRow{"hidden", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host transmitting muted with its pointer hidden, and a viewer watching it with a quality cap, lose their
// connections to the room server: the viewer's first, kept out until the host (dropped by the server) is back under
// a new id, then the viewer's alone again. After each rejoin the viewer decodes the host's screen without the
// pointer and hears silence while a tone plays on the host's desktop, and the server was asked for the cap again.
class LostConnections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> LostConnections::desktop_;

// A 440 Hz tone played on the desktop's sound server for as long as it lives.
class Tone {
 public:
  Tone()
      : pipeline_(gst_parse_launch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! pulsesink",
                                   nullptr)) {
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;
  ~Tone() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  bool ok() const { return pipeline_ != nullptr; }

 private:
  GstElement* pipeline_;
};

// The loudest peak (dB) of the viewer's decoded sound over the next `frames` pictures; none when it has no reading.
std::optional<float> loudest_heard(Member& viewer, std::uint64_t frames) {
  const auto from = zorvane::testing::decoded_frames(viewer.state());
  std::optional<float> loudest;
  const bool done = viewer.wait_for([&](const SharedSessionState& s) {
    if (!s.member_views.empty() && s.member_views.front().audio_level) {
      const float peak = s.member_views.front().audio_level->second;
      loudest = std::max(loudest.value_or(peak), peak);
    }
    return zorvane::testing::decoded_frames(s) >= from + frames;
  });
  if (!done) return std::nullopt;
  return loudest;
}

TEST_F(LostConnections, WhatBothChoseHoldsAfterTheRejoins) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::remove_element("nvh264enc");
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);
  test::TestWindows x;
  ASSERT_TRUE(x.ok());
  x.warp_pointer(200, 150);
  zorvane::testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());
  Tone tone;
  ASSERT_TRUE(tone.ok());

  const auto record = ::testing::TempDir() + "lost-connections-" + std::to_string(::getpid()) + ".jsonl";
  // Every connection is dropped 60 s after its join: the host's once the viewer is out, and
  // again long after the checks.
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--drop-after", "60", "--record", record});
  ASSERT_TRUE(rs.ready());
  zorvane::testing::TcpForwarder line(rs.port());
  Member host;
  Member viewer;
  auto notices = [&] { return "viewer:\n" + notices_of(viewer.state()) + "host:\n" + notices_of(host.state()); };
  auto in_room = [](const SharedSessionState& s) {
    return s.phase == SessionPhase::InRoom || s.phase == SessionPhase::Live;
  };

  ASSERT_TRUE(host.join(rs, "sala-volta", "Ana"));
  auto preset = zorvane::testing::test_preset();
  preset.audio = true;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(host.send(command::StartLive{sources.front(), preset, std::nullopt, false}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live && s.live_audio; }))
      << notices();
  const SessionId first_host = *host.state().own_session;

  ASSERT_TRUE(viewer.send(command::Join{line.url(), "sala-volta", std::nullopt, "Bia", std::nullopt}));
  ASSERT_TRUE(viewer.wait_for(in_room)) << notices();
  ASSERT_TRUE(viewer.watch(first_host));
  ASSERT_TRUE(viewer.send(command::SetStreamQuality{360, first_host}));
  ASSERT_TRUE(viewer.wait_for(decoded_at_least(5), 90s)) << notices();
  // The tone reaches the viewer until the host mutes its sound.
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return !s.member_views.empty() && s.member_views.front().audio_level &&
           s.member_views.front().audio_level->second > -30.0F;
  })) << notices();
  ASSERT_TRUE(host.send(command::SetCaptureAudioMuted{true}));
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return !s.member_views.empty() && s.member_views.front().audio_level &&
           s.member_views.front().audio_level->second < -50.0F;
  })) << notices();
  ASSERT_TRUE(host.state().phase == SessionPhase::Live) << "the host was dropped before the viewer left:\n"
                                                        << notices();

  // The viewer's connection is cut and stays cut while the host's connection drops and the host comes back.
  line.cut();
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Reconnecting; }))
      << notices();
  ASSERT_TRUE(host.wait_for(
      [&](const SharedSessionState& s) {
        return s.phase == SessionPhase::Live && s.own_session && *s.own_session != first_host;
      },
      120s))
      << notices();
  const SessionId second_host = *host.state().own_session;
  // The window, which never stopped showing the mute, agrees with the restarted transmission again.
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_audio_muted; })) << notices();

  // The viewer comes back: its watch follows the host to its new id, with its cap.
  line.open();
  ASSERT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) {
        return in_room(s) && !s.member_views.empty() && s.member_views.front().member == second_host &&
               zorvane::testing::decoded_at_least(1)(s);
      },
      120s))
      << notices();
  auto st = viewer.state();
  EXPECT_EQ(Member::count_notices(st, "voltando a assistir Ana"), 1u) << notices();
  EXPECT_TRUE(std::any_of(st.watch_renames.begin(), st.watch_renames.end(), [&](const WatchRename& r) {
    return r.old_stream == first_host && r.new_stream == second_host;
  })) << "the screens are told of the new id";
  auto expect_capped = [&](SessionId viewer_id, SessionId stream) {
    const auto asked = recorded_frames(record, viewer_id, "set_layer");
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                            [&](const nlohmann::json& f) {
                              return f.value("stream", SessionId{0}) == stream && f.value("max_height", 0u) == 360u;
                            }))
        << "no set_layer for " << stream << " from " << viewer_id;
  };
  expect_capped(*st.own_session, second_host);
  auto check_picture_and_sound = [&] {
    const auto loudest = loudest_heard(viewer, 30);
    ASSERT_TRUE(loudest.has_value()) << "no sound heard, or the pictures stopped:\n" << notices();
    EXPECT_LT(*loudest, -50.0F) << "the viewer hears the host's desktop";
    auto frame = viewer.state().member_views.front().frame_slot->latest();
    ASSERT_TRUE(frame.has_value());
    EXPECT_LE(pointer_pixels(*frame, 640, 480, 200, 150), 2u) << "the host's pointer is in the picture";
  };
  check_picture_and_sound();

  // The viewer alone loses its connection again; the host is still there under the same id.
  const SessionId before = *viewer.state().own_session;
  line.cut();
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Reconnecting; }))
      << notices();
  line.open();
  ASSERT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) {
        return in_room(s) && s.own_session && *s.own_session != before && !s.member_views.empty() &&
               s.member_views.front().member == second_host && zorvane::testing::decoded_at_least(1)(s);
      },
      60s))
      << notices();
  expect_capped(*viewer.state().own_session, second_host);
  check_picture_and_sound();
  EXPECT_EQ(host.state().own_session, std::optional<SessionId>(second_host)) << "the host was dropped meanwhile";
  std::filesystem::remove(record);
}

// A transmission stopped while the connection was lost does not come back, and the rejoined room no longer shows
// it as running.
TEST_F(LostConnections, ATransmissionStoppedWhileAwayIsNotShownAfterTheRejoin) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::remove_element("nvh264enc");
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  zorvane::testing::TcpForwarder line(rs.port());
  Member host;
  ASSERT_TRUE(host.send(command::Join{line.url(), "sala-parada", std::nullopt, "Ana", std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }));
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(host.send(command::StartLive{sources.front(), zorvane::testing::test_preset(), std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Live; }))
      << notices_of(host.state());

  line.cut();
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::Reconnecting; }));
  ASSERT_TRUE(host.send(command::StopLive{}));
  // The next attempt's progress tells that nothing is to be transmitted again.
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.reconnect && !s.reconnect->resume_live; }))
      << notices_of(host.state());
  line.open();
  ASSERT_TRUE(host.wait_notice("de volta à sala como Ana", 60s)) << notices_of(host.state());
  // The notice comes with `joined`, before what ran is restored.
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) {
    return s.phase == SessionPhase::InRoom && !s.live && !s.live_config;
  })) << "the window would still show the transmission";
}

// The records of the process's telemetry files, each parsed; lines that are not JSON are left out.
std::vector<nlohmann::json> telemetry_records(const std::filesystem::path& dir) {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!telemetry_log::is_telemetry_file_name(entry.path().filename().string())) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object()) out.push_back(std::move(record));
    }
  }
  return out;
}

std::size_t count_kind(const std::vector<nlohmann::json>& records, std::string_view kind) {
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                [&](const nlohmann::json& r) { return r.value("kind", "") == kind; }));
}

// The host's "Gravar a latência de cada quadro": off, its telemetry file gets the periodic records and none of its
// frames; switched on during the transmission, every written frame gets its record.
class HostTelemetry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> HostTelemetry::desktop_;

TEST_F(HostTelemetry, FrameRecordsAreWrittenOnlyWithTheSwitchOn) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  runtime::testing::TempDir state;
  runtime::testing::EnvGuard env;
  env.set("XDG_STATE_HOME", state.path().string());
  env.unset("ZORVANE_TRACE_LATENCY");
  latency_trace::set_enabled(false);
  telemetry_log::start();
  const auto dir = telemetry_log::telemetry_dir();
  ASSERT_EQ(dir, state.path() / "zorvane-app" / "telemetry") << "the process's log was started before this test";

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-telemetria");
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), zorvane::testing::test_preset()));
  ASSERT_TRUE(room.watch(1));
  ASSERT_TRUE(room.more_frames(30)) << room.notices();
  // The writer keeps the queue's order: a periodic record queued after these frames were sent comes after
  // every record of theirs.
  const auto sent_by =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::vector<nlohmann::json> records;
  ASSERT_TRUE(test::TestWindows::eventually(
      [&] {
        records = telemetry_records(dir);
        return std::any_of(records.begin(), records.end(), [&](const nlohmann::json& r) {
          return r.value("kind", "") == "send" && r.value("t", std::int64_t{0}) > sent_by;
        });
      },
      60s))
      << count_kind(records, "send") << " periodic records";
  EXPECT_EQ(count_kind(records, "frame_tx"), 0u);

  // The preferences window's switch, while the transmission runs.
  latency_trace::set_enabled(true);
  ASSERT_TRUE(test::TestWindows::eventually(
      [&] {
        records = telemetry_records(dir);
        return std::any_of(records.begin(), records.end(), [](const nlohmann::json& r) {
          return r.value("kind", "") == "frame_tx" && r.value("complete", false);
        });
      },
      60s))
      << count_kind(records, "frame_tx") << " frame records";
  latency_trace::set_enabled(false);
}

}  // namespace
}  // namespace zorvane::session
