// Remote control end to end: a host session transmitting an Xvfb monitor and a viewer session watching it, both
// real, through the local room server on a direct route. The viewer asks for control, the host grants it, the
// viewer's input reaches the host's recording injector and is acknowledged; an idle controller loses control, a
// game-pad-only player never does, and the panic action revokes everyone. With the program's XTEST injector the
// input reaches the X server and a revoke lets a held key go; a controller's dropped leg releases too.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/input/session_bridge.hpp"
#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/x11_input_fixture.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
namespace c = protocol::control;

using Member = zorvane::testing::SessionMember;
using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::notices_of;
using zorvane::testing::test_preset;

// The `control_revoke` frames the server got, as (stream, session).
// The "leave" frames the server recorded from `session`.
std::size_t recorded_leaves(const std::string& path, std::uint64_t session) {
  std::size_t n = 0;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.contains("frame") || !record["session"].is_number_unsigned() ||
        record["session"].get<std::uint64_t>() != session)
      continue;
    auto frame = record["frame"];
    if (frame.is_string()) frame = nlohmann::json::parse(frame.get<std::string>(), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "leave") ++n;
  }
  return n;
}

std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> recorded_revokes(const std::string& path) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.contains("frame")) continue;
    auto frame = record["frame"];
    if (frame.is_string()) frame = nlohmann::json::parse(frame.get<std::string>(), nullptr, false);
    if (!frame.is_object() || frame.value("type", "") != "control_revoke") continue;
    std::optional<std::uint64_t> session;
    if (frame.contains("session")) session = frame["session"].get<std::uint64_t>();
    out.emplace_back(frame["stream"].get<std::uint64_t>(), session);
  }
  return out;
}

bool has_player(const SharedSessionState& s, SessionId stream, SessionId player) {
  for (const auto& entry : s.control_players) {
    if (entry.stream != stream) continue;
    for (const auto& p : entry.players) {
      if (p.session == player) return true;
    }
  }
  return false;
}

class RemoteControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(640, 480,
                                                   std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
};

std::unique_ptr<test::XvfbDesktop> RemoteControl::desktop_;

TEST_F(RemoteControl, InputReachesTheHostAndAnIdleControllerLosesControlButAPlayerDoesNot) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  const std::string record =
      (std::filesystem::temp_directory_path() / ("zorvane-control-" + std::to_string(::getpid()) + ".jsonl")).string();
  std::filesystem::remove(record);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(rs.ready());

  // The host's idle limit is fixed by the environment, read when its options are made.
  ASSERT_EQ(::setenv("ZORVANE_CONTROL_IDLE_SECS", "2", 1), 0);
  SessionOptions host_options;
  ::unsetenv("ZORVANE_CONTROL_IDLE_SECS");
  auto injections = std::make_shared<host_input::InjectionLog>();
  auto host_readers = std::make_shared<ReaderLog>();
  host_options.injector = host_input::recording_injectors(injections);
  host_options.cursor_readers = recording_cursor_readers(host_readers);
  SessionOptions viewer_options;
  auto viewer_readers = std::make_shared<ReaderLog>();
  viewer_options.gamepad_readers = recording_gamepad_readers(viewer_readers);
  Room room(rs, "sala-controle", std::move(host_options), std::move(viewer_options));
  auto& host = room.host;
  auto& viewer = room.viewer;
  ASSERT_TRUE(room.host_joins());
  const SessionId host_id = room.host_id;
  EXPECT_EQ(host.state().control_idle_limit, 2s);
  // Fixed by the environment: the preference cannot move it.
  ASSERT_TRUE(host.send(command::SetControlIdleLimit{300}));
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), test_preset(settings::VideoCodec::H264, 1500)));
  EXPECT_EQ(host.state().control_idle_limit, 2s);

  ASSERT_TRUE(room.watch(0));
  const SessionId viewer_id = room.viewer_id;
  ASSERT_TRUE(viewer.wait_for(
      [](const SharedSessionState& s) {
        return !s.member_views.empty() && std::holds_alternative<playback::Playing>(s.member_views.front().state);
      },
      90s))
      << "viewer:\n"
      << notices_of(viewer.state()) << "host:\n"
      << notices_of(host.state());

  // Input before control has no channel to go on: dropped.
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 44, false}}, host_id}));

  // The viewer asks, the host grants.
  ASSERT_TRUE(room.take_control({true, true, true}, false, 60s));
  EXPECT_TRUE(viewer.wait_notice("você controla Ana")) << notices_of(viewer.state());
  EXPECT_EQ(viewer_readers->snapshot(), std::vector<std::string>{fmt::format("gamepad {} start", host_id)});
  EXPECT_TRUE(host.wait_for([&](const SharedSessionState& s) { return has_player(s, host_id, viewer_id); }));
  EXPECT_EQ(host_readers->snapshot(), std::vector<std::string>{"cursor start"});

  // One batch of five: each message takes the next sequence; the mouse motion at 2 is neither acknowledged nor
  // tracked, the other four are.
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 30, false}, c::KeyUp{0, 30, false}, c::MouseMove{0, 3, -2},
                                            c::Button{0, 1, true}, c::Button{0, 1, false}},
                                           host_id}));
  auto injected_from_viewer = [&] {
    std::vector<std::uint32_t> seqs;
    for (const auto& e : injections->snapshot()) {
      if (e.sender == viewer_id)
        seqs.push_back(*std::visit(
            [](const auto& m) -> std::optional<std::uint32_t> {
              if constexpr (requires { m.seq; }) return m.seq;
              return std::nullopt;
            },
            e.message));
    }
    return seqs;
  };
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState&) { return injected_from_viewer().size() >= 5; }, 30s))
      << injected_from_viewer().size();
  // The key sent before control never reached the host; the channel's first message carries sequence 0.
  EXPECT_EQ(injected_from_viewer(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return !s.member_views.empty() && s.member_views.front().control &&
           s.member_views.front().control->inputs_injected >= 4;
  }));
  auto control = *viewer.state().member_views.front().control;
  EXPECT_EQ(control.inputs_sent, 5U);
  // Every tracked input was found among the waiting ones and taken out.
  EXPECT_EQ(control.inputs_injected, 4U);

  // Two seconds without input: the host releases, tells, and revokes through the server.
  const auto last_input = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.wait_notice("revogado:", 30s)) << notices_of(host.state());
  EXPECT_GE(std::chrono::steady_clock::now() - last_input, 2s);
  {
    const auto notices = host.state().notices;
    const std::regex revoked(R"(controle de Bia \(\d+\) revogado: (\d+) s sem entrada)");
    bool seen = false;
    for (const auto& n : notices) {
      std::smatch m;
      if (!std::regex_search(n, m, revoked)) continue;
      seen = true;
      EXPECT_GE(std::stoi(m[1]), 2) << n;
    }
    EXPECT_TRUE(seen) << notices_of(host.state());
  }
  EXPECT_GE(injections->release_alls, 1U);
  EXPECT_TRUE(viewer.wait_notice("você não controla mais Ana")) << notices_of(viewer.state());
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return !s.member_views.empty() && !s.member_views.front().control && !s.member_views.front().cursor;
  }));
  EXPECT_EQ(viewer_readers->snapshot(), (std::vector<std::string>{fmt::format("gamepad {} start", host_id),
                                                                  fmt::format("gamepad {} stop", host_id)}));
  EXPECT_TRUE(host.wait_for([&](const SharedSessionState& s) { return !has_player(s, host_id, viewer_id); }));
  EXPECT_TRUE(host.wait_for([&](const SharedSessionState&) { return host_readers->snapshot().size() == 2; }));
  EXPECT_EQ(host_readers->snapshot(), (std::vector<std::string>{"cursor start", "cursor stop"}));
  auto revokes = recorded_revokes(record);
  ASSERT_EQ(revokes.size(), 1U);
  EXPECT_EQ(revokes[0], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{host_id, viewer_id}));

  // A game-pad-only player is never idle: four limits pass without a revoke.
  ASSERT_TRUE(viewer.send(command::RequestControl{host_id, true}));
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState& s) {
    return std::any_of(s.control_requests.begin(), s.control_requests.end(),
                       [&](const ControlRequestEntry& r) { return r.session == viewer_id; });
  }));
  ASSERT_TRUE(host.send(command::GrantControl{viewer_id, {false, false, true}}));
  EXPECT_TRUE(viewer.wait_notice("você joga em Ana")) << notices_of(viewer.state());
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState& s) { return has_player(s, host_id, viewer_id); }));
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(Member::count_notices(host.state(), "revogado:"), 1U) << notices_of(host.state());
  EXPECT_TRUE(has_player(host.state(), host_id, viewer_id));
  EXPECT_EQ(recorded_revokes(record).size(), 1U);
  // Nobody controls: the cursor reader was not started again.
  EXPECT_EQ(host_readers->snapshot().size(), 2U);

  // Panic with a player: everyone loses control at once; then panic with nobody left.
  ASSERT_TRUE(host.send(command::RevokeAllControl{}));
  EXPECT_TRUE(host.wait_notice("atalho de pânico: controle revogado")) << notices_of(host.state());
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    return Member::count_notices(s, "você não controla mais Ana") == 2;
  })) << notices_of(viewer.state());
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState& s) { return !has_player(s, host_id, viewer_id); }));
  revokes = recorded_revokes(record);
  ASSERT_EQ(revokes.size(), 2U);
  EXPECT_EQ(revokes[1], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{host_id, std::nullopt}));
  ASSERT_TRUE(host.send(command::RevokeAllControl{}));
  EXPECT_TRUE(host.wait_notice("atalho de pânico: ninguém controla a sua tela")) << notices_of(host.state());

  // Input after control ended is not injected.
  const auto before = injected_from_viewer().size();
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 31, false}}, host_id}));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(injected_from_viewer().size(), before);

  // The panic with nobody left revoked nothing: the host's frames reach the server in order, so once its leave is
  // recorded, every revoke it sent in the room is too.
  ASSERT_TRUE(host.send(command::Leave{}));
  EXPECT_TRUE(zorvane::testing::wait_until([&] { return recorded_leaves(record, host_id) > 0; }))
      << "the leave never arrived";
  EXPECT_EQ(recorded_revokes(record).size(), 2U);
  std::filesystem::remove(record);
}

TEST_F(RemoteControl, TheHostsXtestInjectorCarriesOutTheViewersInputAndReleasesItOnRevoke) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::X11InputFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.listen_everywhere();
  fixture.warp(10, 10);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  // The program's own options: XTEST injection and the XFIXES cursor reader.
  Room room(rs, "sala-xtest", input::session_options(runtime::desktop_env_from_environment()));
  auto& host = room.host;
  auto& viewer = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), test_preset(settings::VideoCodec::H264, 1500)));
  ASSERT_TRUE(room.watch(0));
  const SessionId host_id = room.host_id;
  const SessionId viewer_id = room.viewer_id;
  ASSERT_TRUE(room.take_control({true, true, true}));

  // The middle of the transmitted monitor, a click there, and a key: read back from the X server.
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::MouseAbs{0, 32768, 32768}, c::Button{0, 1, true}, c::Button{0, 1, false},
                                            c::KeyDown{0, 30, false}, c::KeyUp{0, 30, false}},
                                           host_id}));
  std::vector<test::InputEvent> seen;
  for (int i = 0; i < 4; ++i) {
    auto e = fixture.next_key_or_button();
    if (!e) break;
    seen.push_back(*e);
  }
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[0].type, XCB_BUTTON_PRESS);
  EXPECT_EQ(seen[0].detail, 1);
  EXPECT_EQ(seen[1].type, XCB_BUTTON_RELEASE);
  EXPECT_EQ(seen[2].type, XCB_KEY_PRESS);
  EXPECT_EQ(seen[2].detail, 38);
  EXPECT_EQ(seen[3].type, XCB_KEY_RELEASE);
  const auto pointer = fixture.pointer();
  EXPECT_NEAR(pointer.x, 320, 1);
  EXPECT_NEAR(pointer.y, 240, 1);
  // The host's cursor reader saw the pointer move there and the viewer got its position: the middle of the
  // captured area in 0..65535, inside and visible.
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    if (s.member_views.empty() || !s.member_views.front().cursor) return false;
    const auto& cursor = *s.member_views.front().cursor;
    const auto near_middle = [](std::uint16_t v) { return std::abs(static_cast<int>(v) - 32768) <= 128; };
    return near_middle(cursor.x) && near_middle(cursor.y) && (cursor.flags & 1) != 0;
  })) << "the host's pointer never reached the viewer";
  // And what the pointer looks like there: the server's default cursor, as a picture the viewer can draw.
  EXPECT_TRUE(viewer.wait_for([](const SharedSessionState& s) {
    if (s.member_views.empty() || !s.member_views.front().cursor || !s.member_views.front().cursor->shape) return false;
    const auto& shape = *s.member_views.front().cursor->shape;
    return shape.width > 0 && shape.height > 0 && !shape.png.empty();
  })) << "the host's cursor shape never reached the viewer";

  // A key held when the host revokes is let go at once, and later keys never arrive.
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 31, false}}, host_id}));
  auto pressed = fixture.next_key_or_button();
  ASSERT_TRUE(pressed.has_value());
  EXPECT_EQ(pressed->type, XCB_KEY_PRESS);
  EXPECT_EQ(pressed->detail, 39);
  ASSERT_TRUE(host.send(command::RevokeControl{viewer_id, host_id}));
  auto released = fixture.next_key_or_button();
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->type, XCB_KEY_RELEASE);
  EXPECT_EQ(released->detail, 39);
  EXPECT_FALSE(fixture.key_down(39));
  EXPECT_TRUE(viewer.wait_notice("você não controla mais Ana")) << notices_of(viewer.state());
  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 32, false}}, host_id}));
  // Two quiet seconds: no key or button (pointer motion may still come from the reader's own wakes).
  std::optional<test::InputEvent> late;
  while (auto e = fixture.next_event(std::chrono::seconds(2))) {
    if (e->type != XCB_MOTION_NOTIFY) {
      late = e;
      break;
    }
  }
  EXPECT_FALSE(late.has_value()) << static_cast<int>(late->type) << " " << static_cast<int>(late->detail);
}

// The viewer's direct leg closes while it holds a key: the host releases at once, before the server's new player
// list takes its control away (that one resets, it does not count as a release).
TEST_F(RemoteControl, TheControllersDroppedLegReleasesWhatItHolds) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  auto injections = std::make_shared<host_input::InjectionLog>();
  SessionOptions host_options;
  host_options.injector = host_input::recording_injectors(injections);
  Room room(rs, "sala-xtest", std::move(host_options));
  auto& host = room.host;
  auto& viewer = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(room.start_live(sources.front(), test_preset(settings::VideoCodec::H264, 1500)));
  ASSERT_TRUE(room.watch(0));
  const SessionId host_id = room.host_id;
  const SessionId viewer_id = room.viewer_id;
  ASSERT_TRUE(room.take_control({true, true, true}));

  ASSERT_TRUE(viewer.send_input(InputBatch{{c::KeyDown{0, 30, false}}, host_id}));
  ASSERT_TRUE(host.wait_for([&](const SharedSessionState&) {
    const auto entries = injections->snapshot();
    return std::any_of(entries.begin(), entries.end(), [&](const host_input::InjectionLog::Entry& e) {
      return e.sender == viewer_id && std::holds_alternative<c::KeyDown>(e.message);
    });
  })) << notices_of(host.state());
  {
    std::lock_guard lock(injections->mutex);
    ASSERT_EQ(injections->release_alls, 0U);
  }
  ASSERT_TRUE(viewer.send(command::UnwatchMember{host_id}));
  EXPECT_TRUE(host.wait_notice("encerrada pelo servidor")) << notices_of(host.state());
  EXPECT_TRUE(host.wait_for([&](const SharedSessionState& s) { return !has_player(s, host_id, viewer_id); }));
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->release_alls, 1U);
}

}  // namespace
}  // namespace zorvane::session
