#pragma once
// Test support: a host session that transmits and a viewer session that watches it, both real, in one room of the
// local room server — the steps every host-to-viewer test takes before its own: the host joins and goes live, the
// viewer joins, sees the stream, watches it and decodes its first pictures; the viewer asks for control and the
// host grants it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"

namespace zorvane::testing {

// What the tests transmit unless they say otherwise: one layer without audio at 2 Mb/s.
inline settings::Preset test_preset(settings::VideoCodec codec = settings::VideoCodec::H264,
                                    std::uint32_t kbps = 2000) {
  settings::Preset preset;
  preset.codec = codec;
  preset.audio = false;
  preset.layers = false;
  preset.kbps = kbps;
  return preset;
}

class HostViewerRoom {
 public:
  HostViewerRoom(const test::RoomServerProcess& server, std::string room, session::SessionOptions host_options = {},
                 session::SessionOptions viewer_options = {})
      : host(std::move(host_options)), viewer(std::move(viewer_options)), server_(server), room_(std::move(room)) {}

  // The host is in the room (joined now when it was not).
  ::testing::AssertionResult host_joins(const std::string& name = "Ana") {
    if (host_id != 0) return ::testing::AssertionSuccess();
    if (!host.send(session::command::Join{server_.url(), room_, std::nullopt, name, std::nullopt}))
      return ::testing::AssertionFailure() << "the host's join was not queued";
    if (!host.wait_for([](const session::SharedSessionState& s) { return s.phase == session::SessionPhase::InRoom; }))
      return ::testing::AssertionFailure() << "the host never got into the room:\n" << notices();
    host_id = host.state().own_session.value_or(0);
    return ::testing::AssertionSuccess();
  }

  // The host transmits `source` with `preset`, its pointer drawn or not; success once it is live.
  ::testing::AssertionResult start_live(const capture::CaptureSource& source, const settings::Preset& preset,
                                        bool show_pointer = true) {
    if (auto joined = host_joins(); !joined) return joined;
    if (!host.send(session::command::StartLive{source, preset, std::nullopt, show_pointer}))
      return ::testing::AssertionFailure() << "StartLive was not queued";
    if (!host.wait_for([](const session::SharedSessionState& s) { return s.phase == session::SessionPhase::Live; }))
      return ::testing::AssertionFailure() << "the host never went live:\n" << notices();
    return ::testing::AssertionSuccess();
  }

  // The viewer joins, sees the host's stream and watches it until it has decoded `frames` pictures (none: until the
  // watch request is sent).
  ::testing::AssertionResult watch(std::uint64_t frames = 1, const std::string& name = "Bia", bool low_latency = false,
                                   std::chrono::nanoseconds limit = std::chrono::seconds(90)) {
    if (host_id == 0) return ::testing::AssertionFailure() << "the host is not in the room";
    if (!viewer.send(session::command::Join{server_.url(), room_, std::nullopt, name, std::nullopt}))
      return ::testing::AssertionFailure() << "the viewer's join was not queued";
    if (!viewer.wait_for([&](const session::SharedSessionState& s) {
          return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end();
        }))
      return ::testing::AssertionFailure() << "the viewer never saw the host's stream:\n" << notices();
    viewer_id = viewer.state().own_session.value_or(0);
    if (!viewer.send(session::command::WatchMember{host_id, low_latency}))
      return ::testing::AssertionFailure() << "WatchMember was not queued";
    if (frames == 0) return ::testing::AssertionSuccess();
    if (!viewer.wait_for([&](const session::SharedSessionState& s) { return decoded_frames(s) >= frames; }, limit))
      return ::testing::AssertionFailure() << "the viewer decoded " << decoded() << " of " << frames << " pictures:\n"
                                           << notices();
    return ::testing::AssertionSuccess();
  }

  // The viewer asks for control (or to play only with its game-pad) and the host grants `permissions`; success once
  // the viewer's control channels are open.
  ::testing::AssertionResult take_control(protocol::ControlPermissions permissions, bool gamepad_only = false,
                                          std::chrono::nanoseconds limit = std::chrono::seconds(90)) {
    if (!viewer.send(session::command::RequestControl{host_id, gamepad_only}))
      return ::testing::AssertionFailure() << "RequestControl was not queued";
    if (!host.wait_for([&](const session::SharedSessionState& s) {
          return std::any_of(s.control_requests.begin(), s.control_requests.end(),
                             [&](const session::ControlRequestEntry& r) { return r.session == viewer_id; });
        }))
      return ::testing::AssertionFailure() << "the host never heard the request:\n" << notices();
    if (!host.send(session::command::GrantControl{viewer_id, permissions}))
      return ::testing::AssertionFailure() << "GrantControl was not queued";
    if (!viewer.wait_for(
            [](const session::SharedSessionState& s) {
              return !s.member_views.empty() && s.member_views.front().control &&
                     s.member_views.front().control->channels_open;
            },
            limit))
      return ::testing::AssertionFailure() << "the viewer's control channels never opened:\n" << notices();
    return ::testing::AssertionSuccess();
  }

  // Pictures the viewer has decoded so far.
  std::uint64_t decoded() { return decoded_frames(viewer.state()); }
  // The viewer decodes `n` pictures more than it has now.
  bool more_frames(std::uint64_t n, std::chrono::nanoseconds limit = std::chrono::seconds(60)) {
    const auto from = decoded();
    return viewer.wait_for([&](const session::SharedSessionState& s) { return decoded_frames(s) >= from + n; }, limit);
  }
  // Both members' notices, for failure messages.
  std::string notices() { return "viewer:\n" + notices_of(viewer.state()) + "host:\n" + notices_of(host.state()); }

  SessionMember host;
  SessionMember viewer;
  session::SessionId host_id = 0;
  session::SessionId viewer_id = 0;

 private:
  const test::RoomServerProcess& server_;
  std::string room_;
};

}  // namespace zorvane::testing
