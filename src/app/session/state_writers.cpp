#include "app/session/state_writers.hpp"

#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/session/member_texts.hpp"

namespace zorvane::session {

void push_notice(StateSender& state, std::string text) {
  runtime::log_event(kLogTarget, spdlog::level::info, text);
  state.modify([&](SharedSessionState& s) {
    while (s.notices.size() >= kNoticeRing)
      s.notices.pop_front();
    s.notices.push_back(std::move(text));
    ++s.notice_count;
  });
}

void reset_state(StateSender& state, const RoomState& room) {
  state.modify([&](SharedSessionState& s) {
    auto fresh = new_shared_state();
    fresh.notices = std::move(s.notices);
    fresh.notice_count = s.notice_count;
    // The idle limit in force is the session's setting, not the room's: it outlives every join.
    fresh.control_idle_limit = s.control_idle_limit;
    fresh.phase = SessionPhase::Connecting;
    s = std::move(fresh);
    write_room(s, room);
  });
}

void publish(StateSender& state, const RoomState& room) {
  state.modify([&](SharedSessionState& s) { write_room(s, room); });
}

void publish_joined(StateSender& state, const RoomState& room) {
  state.modify([&](SharedSessionState& s) {
    write_room(s, room);
    s.phase = SessionPhase::InRoom;
    s.reconnect.reset();
  });
}

void publish_start_result(StateSender& state, std::uint64_t request, std::optional<std::string> error) {
  state.modify([&](SharedSessionState& s) { s.start_result = StartResult{request, std::move(error)}; });
}

void clear_room_state(StateSender& state, const RoomState& room) {
  state.modify([&](SharedSessionState& s) {
    write_room(s, room);
    s.phase = SessionPhase::Idle;
    s.route_label.reset();
    s.whip_token.reset();
    s.whip_answers = s.whip_requests;
    s.reconnect.reset();
    s.live_audio_level.reset();
    s.live_connected = false;
    s.live_confirmed = false;
  });
}

void publish_reconnecting(StateSender& state, const RoomState& room, std::string reason, bool resume_live,
                          std::vector<MemberView> views) {
  state.modify([&](SharedSessionState& s) {
    write_room(s, room);
    s.phase = SessionPhase::Reconnecting;
    s.reconnect = ReconnectView{std::move(reason), std::nullopt, 1, resume_live};
    s.live_layers.clear();
    s.route_label.reset();
    s.whip_token.reset();
    s.whip_answers = s.whip_requests;
    s.live_audio_level.reset();
    s.uplink_limit_kbps.reset();
    s.live_connected = false;
    s.live_confirmed = false;
    s.live_audio = false;
    s.live_audio_requested = false;
    s.member_views = std::move(views);
  });
}

void publish_reconnect_progress(StateSender& state, std::vector<MemberView> views, std::uint32_t attempt,
                                std::optional<MonoTime> next_attempt, bool resume_live) {
  state.modify([&](SharedSessionState& s) {
    s.member_views = std::move(views);
    std::string reason = s.reconnect ? std::move(s.reconnect->reason) : std::string();
    s.reconnect = ReconnectView{std::move(reason), next_attempt, attempt, resume_live};
  });
}

void publish_control_idle_limit(StateSender& state, std::chrono::seconds limit) {
  state.modify([&](SharedSessionState& s) { s.control_idle_limit = limit; });
}

void publish_member_views(StateSender& state, std::vector<MemberView> views) {
  state.modify([&](SharedSessionState& s) { s.member_views = std::move(views); });
}

void state_whip_token(StateSender& state, std::string endpoint, std::string token, std::uint64_t expires_in_secs,
                      MonoTime now) {
  // A lifetime beyond what the clock can hold is as good as for ever.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24 * 365 * 100));
  const auto lifetime = std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min<std::uint64_t>(expires_in_secs, kLongest.count())));
  state.modify([&](SharedSessionState& s) {
    s.whip_token = WhipTokenView{std::move(endpoint), std::move(token), now + lifetime};
    s.whip_answers = std::min(s.whip_answers + 1, s.whip_requests);
  });
}

void state_whip_requested(StateSender& state) {
  state.modify([](SharedSessionState& s) { ++s.whip_requests; });
}

void state_whip_refused(StateSender& state) {
  state.modify([](SharedSessionState& s) { s.whip_answers = std::min(s.whip_answers + 1, s.whip_requests); });
}

void state_share_link(StateSender& state, std::string link) {
  state.modify([&](SharedSessionState& s) {
    s.share_token_serial = s.share_token ? s.share_token_serial + 1 : 1;
    s.share_token = std::move(link);
  });
}

}  // namespace zorvane::session
