#pragma once
// Test support: one room member as a real session thread — its commands, its input and waits on its state — and
// the steps every two-member test takes through the local room server (join, see a stream, watch it).
#include <algorithm>
#include <chrono>
#include <string>

#include "app/media/frame_slot.hpp"
#include "app/session/session_options.hpp"
#include "tests/support/roomserver_process.hpp"

namespace zorvane::testing {

class SessionMember {
 public:
  explicit SessionMember(session::SessionOptions options = {}) : handle_(session::spawn({}, {}, std::move(options))) {}
  SessionMember(const SessionMember&) = delete;
  SessionMember& operator=(const SessionMember&) = delete;
  ~SessionMember() {
    using namespace std::chrono_literals;
    handle_.commands = runtime::Sender<session::SessionCommand>{};
    handle_.input = runtime::Sender<session::InputBatch>{};
    (void)wait_for([&](const session::SharedSessionState&) { return handle_.state.is_closed(); }, 15s);
  }

  bool send(session::SessionCommand command) { return session::send_command(handle_, std::move(command)); }
  bool send_input(session::InputBatch batch) { return static_cast<bool>(handle_.input.try_send(std::move(batch))); }
  session::SharedSessionState state() { return handle_.state.copy(); }

  // Generous limits: a host's encoder and a viewer's decoder may share two loaded cores.
  template <class P>
  bool wait_for(P pred, std::chrono::nanoseconds limit = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred(state())) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      handle_.state.wait_changed(std::min<std::chrono::nanoseconds>(left, 200ms));
    }
  }
  bool wait_notice(const std::string& part, std::chrono::nanoseconds limit = std::chrono::seconds(60)) {
    return wait_for([&](const session::SharedSessionState& s) { return count_notices(s, part) > 0; }, limit);
  }
  static std::size_t count_notices(const session::SharedSessionState& s, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        s.notices.begin(), s.notices.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; }));
  }

  // Joins `room` on the server as `name`; true once in the room.
  bool join(const test::RoomServerProcess& rs, const std::string& room, const std::string& name) {
    if (!send(session::command::Join{rs.url(), room, std::nullopt, name, std::nullopt})) return false;
    return wait_for([](const session::SharedSessionState& s) {
      return s.phase == session::SessionPhase::InRoom || s.phase == session::SessionPhase::Live;
    });
  }
  // Waits until `stream` is listed as transmitting and asks to watch it.
  bool watch(session::SessionId stream, bool low_latency = false) {
    if (!wait_for([&](const session::SharedSessionState& s) {
          return std::find(s.streams.begin(), s.streams.end(), stream) != s.streams.end();
        }))
      return false;
    return send(session::command::WatchMember{stream, low_latency});
  }

 private:
  session::SessionHandle handle_;
};

// Every notice, one a line, for failure messages.
inline std::string notices_of(const session::SharedSessionState& s) {
  std::string all;
  for (const auto& n : s.notices)
    all += n + "\n";
  return all;
}

// The first watched view has decoded at least `n` frames into its slot and plays.
inline auto decoded_at_least(std::uint64_t n) {
  return [n](const session::SharedSessionState& s) {
    if (s.member_views.empty()) return false;
    const auto& v = s.member_views.front();
    return v.frame_slot && v.frame_slot->has_frame() && v.decoded_frames && v.decoded_frames->load() >= n &&
           std::holds_alternative<session::playback::Playing>(v.state);
  };
}

// The frames the first watched view has decoded so far (0 without a view).
inline std::uint64_t decoded_frames(const session::SharedSessionState& s) {
  if (s.member_views.empty() || !s.member_views.front().decoded_frames) return 0;
  return s.member_views.front().decoded_frames->load();
}

}  // namespace zorvane::testing
