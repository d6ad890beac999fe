// A host session transmitting an Xvfb monitor and viewer sessions watching it, all real, through the local room
// server: on direct routes, and through the server's media relay when the viewer takes no direct routes.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/media/capture_source.hpp"
#include "app/media/frame_slot.hpp"
#include "app/session/session.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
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
  auto sources = capture::list_sources();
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
    ::testing::Values(CodecRow{"h264", settings::VideoCodec::H264, "H.264", "x264enc (software)", "p2p"},
                      CodecRow{"vp9", settings::VideoCodec::Vp9, "VP9", "vp9enc (software)", "p2p"},
                      CodecRow{"h264_relay", settings::VideoCodec::H264, "H.264", "x264enc (software)", "sfu"}),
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
  auto sources = capture::list_sources();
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

}  // namespace
}  // namespace zorvane::session
