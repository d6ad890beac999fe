// The recoveries a real network needs, each between a host session transmitting an Xvfb monitor and real viewer
// sessions, through the local room server with its media relay on: a direct route that carries nothing gives way
// to the relay on both sides; the media server falls and the host transmits again while the viewer waits for it
// and resumes; the host's route goes back to pending under two direct viewers; and IPv6 that never reaches the
// media server gives way to IPv4, on a network of the test's own.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_tap.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

using Member = zorvane::testing::SessionMember;
using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::decoded_at_least;
using zorvane::testing::notices_of;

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

// A record file of the test's own, removed with it.
struct RecordFile {
  explicit RecordFile(const std::string& name)
      : path(
            (std::filesystem::temp_directory_path() / ("zorvane-" + name + "-" + std::to_string(::getpid()) + ".jsonl"))
                .string()) {}
  ~RecordFile() { std::filesystem::remove(path); }
  std::string path;
};

std::size_t count_of(const SharedSessionState& s, const std::string& part) {
  return Member::count_notices(s, part);
}

// The view of `stream` in the state, or null.
const MemberView* view_of(const SharedSessionState& s, SessionId stream) {
  auto it = std::find_if(s.member_views.begin(), s.member_views.end(),
                         [&](const MemberView& v) { return v.member == stream; });
  return it == s.member_views.end() ? nullptr : &*it;
}

// The watched view of `stream` plays on the route `route` and has decoded `n` pictures into its slot.
auto plays_on(SessionId stream, std::string_view route, std::uint64_t n) {
  return [=](const SharedSessionState& s) {
    const auto* v = view_of(s, stream);
    return v != nullptr && v->route_kind == std::optional<std::string_view>(route) && v->frame_slot &&
           v->frame_slot->has_frame() && v->decoded_frames && v->decoded_frames->load() >= n &&
           std::holds_alternative<playback::Playing>(v->state);
  };
}

class Recoveries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    test::remove_element("nvh264enc");
    ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);
  }
  static capture::CaptureSource monitor() {
    auto sources =
        capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
    return sources.empty() ? capture::CaptureSource{capture::source::Portal{}} : sources.front();
  }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> Recoveries::desktop_;

// The viewer's test switch starves its side of the direct route: nothing plays on it, the side that gives it up
// first tells the server, and both move to the relay, where the viewer decodes the host's screen.
TEST_F(Recoveries, ADirectRouteThatCarriesNothingMovesBothSidesToTheRelay) {
  RecordFile record("p2p-failed");
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record.path});
  ASSERT_TRUE(rs.ready());
  SessionOptions viewer_options;
  viewer_options.switches.test_p2p_drop = true;
  Room room(rs, "sala-p2p-falhou", {}, std::move(viewer_options));
  ASSERT_TRUE(room.start_live(monitor(), zorvane::testing::test_preset()));
  ASSERT_TRUE(room.watch(0));
  const SessionId host_id = room.host_id;

  ASSERT_TRUE(room.viewer.wait_for(plays_on(host_id, "sfu", 10), 120s)) << room.notices();
  // The direct route was offered, answered and given up.
  const auto offers = recorded_frames(record.path, host_id, "p2p_offer");
  ASSERT_EQ(offers.size(), 1u) << room.notices();
  const auto direct_epoch = offers[0]["epoch"].get<std::uint64_t>();
  const auto answers = recorded_frames(record.path, room.viewer_id, "p2p_answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["epoch"], direct_epoch);
  auto failed = recorded_frames(record.path, host_id, "p2p_failed");
  const auto viewer_failed = recorded_frames(record.path, room.viewer_id, "p2p_failed");
  failed.insert(failed.end(), viewer_failed.begin(), viewer_failed.end());
  ASSERT_FALSE(failed.empty()) << room.notices();
  for (const auto& f : failed)
    EXPECT_EQ(f, (nlohmann::json{{"type", "p2p_failed"}, {"stream", host_id}, {"epoch", direct_epoch}}));
  const std::string given_up =
      fmt::format("conexão direta sem mídia em 10 s (época {}): indo para o SFU", direct_epoch);
  EXPECT_EQ(count_of(room.viewer.state(), given_up) + count_of(room.host.state(), given_up), failed.size())
      << room.notices();

  // Both sides offered to the relay once, and only the viewer's route through it ever connected.
  const auto host_offers = recorded_frames(record.path, host_id, "offer");
  ASSERT_EQ(host_offers.size(), 1u);
  EXPECT_FALSE(host_offers[0].contains("watch_attempt") && !host_offers[0]["watch_attempt"].is_null());
  const auto viewer_offers = recorded_frames(record.path, room.viewer_id, "offer");
  ASSERT_EQ(viewer_offers.size(), 1u);
  EXPECT_EQ(viewer_offers[0]["stream"], host_id);
  const auto connected = recorded_frames(record.path, room.viewer_id, "route_connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_NE(connected[0]["epoch"], direct_epoch);
  EXPECT_TRUE(!connected[0].contains("path") || connected[0]["path"].is_null()) << connected[0].dump();

  const auto host_state = room.host.state();
  EXPECT_TRUE(host_state.route_label && host_state.route_label->starts_with("sfu época "))
      << host_state.route_label.value_or("(none)");
  EXPECT_EQ(count_of(host_state, "mídia conectada ao SFU"), 1u) << room.notices();
  EXPECT_EQ(count_of(host_state, "mídia conectada direto a"), 0u) << room.notices();
  EXPECT_TRUE(room.more_frames(30)) << room.notices();
}

// The media server falls once the host's media reached it: the host is told, stops and transmits again; the
// viewer parks its watch, waits for the host and resumes it, and decodes the new transmission.
TEST_F(Recoveries, TheMediaServerFallsTheHostTransmitsAgainAndTheViewerResumes) {
  RecordFile record("relay-lost");
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--relay-lost-after", "8", "--record", record.path});
  ASSERT_TRUE(rs.ready());
  // The viewer takes no direct route: its watch moves the stream to the relay, whose fall counts from there.
  SessionOptions viewer_options;
  viewer_options.p2p_direct = false;
  Room room(rs, "sala-sfu-caiu", {}, std::move(viewer_options));
  ASSERT_TRUE(room.start_live(monitor(), zorvane::testing::test_preset()));
  ASSERT_TRUE(room.watch(0));
  const SessionId host_id = room.host_id;
  auto& host = room.host;
  auto& viewer = room.viewer;

  ASSERT_TRUE(host.wait_notice("o servidor de mídia caiu: transmitindo de novo", 90s)) << room.notices();
  ASSERT_TRUE(viewer.wait_notice("voltando a assistir Ana", 90s)) << room.notices();
  ASSERT_TRUE(viewer.wait_for(plays_on(host_id, "sfu", 10), 90s)) << room.notices();
  EXPECT_TRUE(room.more_frames(30)) << room.notices();

  const auto host_state = host.state();
  EXPECT_EQ(count_of(host_state, "transmissão encerrada pelo servidor: sfu_node_lost"), 1u) << room.notices();
  EXPECT_EQ(count_of(host_state, "o servidor de mídia caiu: transmitindo de novo"), 1u);
  EXPECT_EQ(count_of(host_state, "não foi possível transmitir"), 0u) << room.notices();
  EXPECT_EQ(host_state.phase, SessionPhase::Live);
  const auto viewer_state = viewer.state();
  EXPECT_EQ(count_of(viewer_state, fmt::format("mídia de Ana ({}) encerrada pelo servidor: sfu_node_lost", host_id)),
            1u)
      << room.notices();
  EXPECT_EQ(count_of(viewer_state, "Ana perdeu o servidor de mídia: o bloco espera 150 s por ele"), 1u)
      << room.notices();
  EXPECT_EQ(count_of(viewer_state, "voltando a assistir Ana"), 1u);
  EXPECT_TRUE(std::any_of(viewer_state.watch_renames.begin(), viewer_state.watch_renames.end(),
                          [&](const WatchRename& r) { return r.old_stream == host_id && r.new_stream == host_id; }))
      << "the screens are told the watch came back";

  // The host published twice and offered to the relay twice; the viewer asked to watch twice, without leaving.
  EXPECT_EQ(recorded_frames(record.path, host_id, "publish").size(), 2u);
  EXPECT_EQ(recorded_frames(record.path, host_id, "offer").size(), 2u);
  EXPECT_EQ(recorded_frames(record.path, room.viewer_id, "watch").size(), 2u);
  EXPECT_EQ(recorded_frames(record.path, room.viewer_id, "unwatch").size(), 0u);
  EXPECT_EQ(recorded_frames(record.path, room.viewer_id, "offer").size(), 2u);
}

// The host's route goes back to pending under two direct viewers: the host closes both legs, one notice per
// epoch; the first viewer to notice its direct connection lost tells the server, which moves the whole stream to
// the relay, and both watches go on through it.
TEST_F(Recoveries, APendingRouteClosesEveryDirectLegAndTheViewersGoOnThroughTheRelay) {
  RecordFile record("route-pending");
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--route-pending-after-direct", "2", "--record", record.path});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-pendente");
  ASSERT_TRUE(room.start_live(monitor(), zorvane::testing::test_preset()));
  const SessionId host_id = room.host_id;
  auto& host = room.host;
  ASSERT_TRUE(room.watch(0));
  Member caio;
  ASSERT_TRUE(caio.join(rs, "sala-pendente", "Caio"));
  ASSERT_TRUE(caio.watch(host_id));
  auto notices = [&] { return room.notices() + "caio:\n" + notices_of(caio.state()); };

  // Both watched directly before the route went back to pending.
  const auto offers = [&] { return recorded_frames(record.path, host_id, "p2p_offer"); };
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState&) { return offers().size() == 2; })) << notices();
  std::set<std::uint64_t> epochs;
  for (const auto& o : offers())
    epochs.insert(o["epoch"].get<std::uint64_t>());
  ASSERT_EQ(epochs.size(), 2u);
  for (auto epoch : epochs) {
    ASSERT_TRUE(host.wait_notice(fmt::format("conexão direta (época {}) encerrada: aguardando quem assista", epoch)))
        << notices();
  }
  const auto direct_connected = recorded_frames(record.path, host_id, "route_connected");
  EXPECT_EQ(direct_connected.size(), 2u) << "the host's media reached both viewers directly";

  for (auto* viewer : {&room.viewer, &caio})
    ASSERT_TRUE(viewer->wait_for(plays_on(host_id, "sfu", 10), 120s)) << notices();
  const auto st = host.state();
  for (auto epoch : epochs)
    EXPECT_EQ(count_of(st, fmt::format("conexão direta (época {}) encerrada: aguardando quem assista", epoch)), 1u);
  EXPECT_TRUE(st.route_label && st.route_label->starts_with("sfu época ")) << st.route_label.value_or("(none)");
  EXPECT_EQ(count_of(st, "mídia conectada ao SFU"), 1u) << notices();
  // A viewer that noticed the loss before the relay route reached it said so once, for its own epoch; the one
  // that did not was moved along with the stream.
  std::size_t reports = 0;
  for (auto* viewer : {&room.viewer, &caio}) {
    const SessionId id = *viewer->state().own_session;
    const auto answers = recorded_frames(record.path, id, "p2p_answer");
    ASSERT_EQ(answers.size(), 1u) << notices();
    const auto failed = recorded_frames(record.path, id, "p2p_failed");
    ASSERT_LE(failed.size(), 1u) << notices();
    const auto lost = fmt::format("conexão direta com Ana ({}) perdida (época {})", host_id,
                                  answers[0]["epoch"].get<std::uint64_t>());
    EXPECT_EQ(count_of(viewer->state(), lost), failed.size()) << notices();
    if (!failed.empty()) {
      EXPECT_EQ(failed[0]["epoch"], answers[0]["epoch"]);
    }
    reports += failed.size();
  }
  EXPECT_GE(reports, 1u) << "the relay route came from a viewer's report";
  EXPECT_TRUE(caio.wait_for([&](const SharedSessionState& s) {
    const auto* v = view_of(s, host_id);
    return v != nullptr && v->decoded_frames && v->decoded_frames->load() >= 40;
  }));
}

// A network of the test's own, whose loopback also holds an IPv4 and a global IPv6 address. The room
// server and its media relay listen on the IPv4 address only, and the routes name a STUN server by its IPv6
// address: the members' first media legs bind IPv6 and never reach the relay.
class Ipv6Fallback : public ::testing::Test {
 protected:
  static constexpr const char* kIpv4 = "10.77.0.1";
  static void SetUpTestSuite() {
    // Before any thread or socket: everything the test starts afterwards shares the namespace.
    if (::geteuid() != 0) return;
    if (zorvane::testing::enter_private_network() != "") return;
    network_ = std::system(
                   "ip addr add 10.77.0.1/24 dev lo && ip -6 addr add 2001:db8:77::1/64 dev lo nodad && "
                   "ip route add default dev lo && ip -6 route add default dev lo") == 0;
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    if (!network_) GTEST_SKIP() << "needs root for a network namespace of its own";
    ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
    test::remove_element("nvh264enc");
  }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
  static bool network_;
};

std::unique_ptr<test::XvfbDesktop> Ipv6Fallback::desktop_;
bool Ipv6Fallback::network_ = false;

// The media lines' candidates of an offer's SDP.
std::vector<std::string> candidates_of(const nlohmann::json& offer) {
  std::vector<std::string> out;
  const auto sdp = offer.value("sdp", std::string());
  std::size_t at = 0;
  while ((at = sdp.find("a=candidate:", at)) != std::string::npos) {
    const auto end = sdp.find_first_of("\r\n", at);
    out.push_back(sdp.substr(at, end - at));
    at = end;
  }
  return out;
}

bool all_contain(const std::vector<std::string>& lines, std::string_view part) {
  return !lines.empty() && std::all_of(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The host's SFU leg over IPv6 is closed by the server and the host transmits again over IPv4; then a viewer's
// watch does the same, and decodes the host's screen over IPv4. Each falls back once.
TEST_F(Ipv6Fallback, MediaThatNeverReachesTheServerOverIpv6GoesAgainOverIpv4) {
  RecordFile record("ipv6-fallback");
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH,
                             {"--ice-server", "stun:[2001:db8:77::1]:3478", "--record", record.path}, kIpv4);
  ASSERT_TRUE(rs.ready());
  // The host takes the relay from its publication, so its leg is the first to fall back.
  SessionOptions host_options;
  host_options.p2p_direct = false;
  Room room(rs, "sala-ipv6", std::move(host_options));
  auto& host = room.host;
  auto& viewer = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), zorvane::testing::test_preset()));
  const SessionId host_id = room.host_id;
  ASSERT_TRUE(host.wait_notice("IPv6 não alcançou o servidor: transmitindo de novo por IPv4", 90s)) << room.notices();
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_connected; }, 60s)) << room.notices();

  ASSERT_TRUE(room.watch(0));
  ASSERT_TRUE(viewer.wait_notice("IPv6 não alcançou o servidor: assistindo de novo por IPv4", 90s)) << room.notices();
  ASSERT_TRUE(viewer.wait_for(plays_on(host_id, "sfu", 10), 90s)) << room.notices();
  EXPECT_TRUE(room.more_frames(30)) << room.notices();

  const auto host_state = host.state();
  EXPECT_EQ(count_of(host_state, "transmissão encerrada pelo servidor: ice_disconnected"), 1u) << room.notices();
  EXPECT_EQ(count_of(host_state, "IPv6 não alcançou o servidor"), 1u);
  EXPECT_EQ(host_state.phase, SessionPhase::Live);
  const auto viewer_state = viewer.state();
  EXPECT_EQ(count_of(viewer_state, fmt::format("mídia de Ana ({}) encerrada pelo servidor: ice_disconnected", host_id)),
            1u)
      << room.notices();
  EXPECT_EQ(count_of(viewer_state, "IPv6 não alcançou o servidor"), 1u);

  // What each side offered the relay: first from its IPv6 address only, then from its IPv4 address only.
  for (SessionId member : {host_id, room.viewer_id}) {
    const auto offers = recorded_frames(record.path, member, "offer");
    ASSERT_EQ(offers.size(), 2u) << member;
    EXPECT_TRUE(all_contain(candidates_of(offers[0]), "2001:db8:77::1")) << offers[0].dump();
    EXPECT_TRUE(all_contain(candidates_of(offers[1]), kIpv4)) << offers[1].dump();
  }
  EXPECT_EQ(recorded_frames(record.path, host_id, "publish").size(), 2u);
  EXPECT_EQ(recorded_frames(record.path, room.viewer_id, "watch").size(), 2u);
}

}  // namespace
}  // namespace zorvane::session
