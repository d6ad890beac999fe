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

void reset_state(StateSender& state) {
  state.modify([](SharedSessionState& s) {
    auto fresh = new_shared_state();
    fresh.notices = std::move(s.notices);
    fresh.notice_count = s.notice_count;
    // The idle limit in force is the session's setting, not the room's: it outlives every join.
    fresh.control_idle_limit = s.control_idle_limit;
    fresh.phase = SessionPhase::Connecting;
    s = std::move(fresh);
  });
}

std::vector<PlayerEntry> player_entries(const protocol::ControlState& control) {
  std::vector<PlayerEntry> out;
  for (const auto& p : control_players_of(control).players)
    out.push_back(PlayerEntry{p.session, p.permissions.keyboard, p.permissions.mouse, p.permissions.gamepad});
  return out;
}

namespace {

void sort_watchers(std::vector<StreamWatchersEntry>& watchers) {
  std::stable_sort(watchers.begin(), watchers.end(), [](const auto& a, const auto& b) { return a.stream < b.stream; });
}

}  // namespace

void publish_joined(StateSender& state, const protocol::server::Joined& joined) {
  state.modify([&](SharedSessionState& s) {
    s.own_session = joined.session_id;
    s.own_name = joined.name;
    s.streams = joined.streams;
    s.members = joined.members;
    std::stable_sort(s.members.begin(), s.members.end(),
                     [](const auto& a, const auto& b) { return a.session < b.session; });
    s.watchers.clear();
    for (const auto& w : joined.watchers) {
      if (!w.watchers.empty()) s.watchers.push_back(StreamWatchersEntry{w.stream, w.watchers});
    }
    sort_watchers(s.watchers);
    s.control_players.clear();
    for (const auto& c : joined.controllers) {
      auto players = player_entries(c);
      if (!players.empty()) s.control_players.push_back(StreamPlayers{std::move(players), c.stream});
    }
    std::stable_sort(s.control_players.begin(), s.control_players.end(),
                     [](const auto& a, const auto& b) { return a.stream < b.stream; });
    if (joined.capabilities) {
      s.room_sfu = joined.capabilities->sfu;
      s.room_whip = joined.capabilities->whip;
    } else {
      s.room_sfu = !joined.direct_only;
      s.room_whip = !joined.direct_only;
    }
    s.room_updates = joined.capabilities.has_value();
    s.live_updates = joined.live_reconfigure;
    s.reception_updates = joined.reception_updates;
    s.remote_control = joined.remote_control;
    s.direct_mesh = joined.direct_mesh;
    s.direct_layers = joined.direct_layers;
    s.media_report = joined.media_report;
    s.guest = joined.guest;
    s.supervisor = joined.supervisor;
    s.phase = SessionPhase::InRoom;
    s.control_requests.clear();
    s.control_asks.clear();
    s.reconnect.reset();
  });
}

void publish_start_result(StateSender& state, std::uint64_t request, std::optional<std::string> error) {
  state.modify([&](SharedSessionState& s) { s.start_result = StartResult{request, std::move(error)}; });
}

void clear_room_state(StateSender& state) {
  state.modify([](SharedSessionState& s) {
    s.phase = SessionPhase::Idle;
    s.own_session.reset();
    s.streams.clear();
    s.watchers.clear();
    s.control_requests.clear();
    s.control_players.clear();
    s.route_label.reset();
    s.whip_token.reset();
    s.whip_answers = s.whip_requests;
    s.reconnect.reset();
    s.live_audio_level.reset();
    s.live_connected = false;
    s.live_confirmed = false;
  });
}

void publish_reconnecting(StateSender& state, std::string reason, bool resume_live, std::vector<MemberView> views) {
  state.modify([&](SharedSessionState& s) {
    s.phase = SessionPhase::Reconnecting;
    s.reconnect = ReconnectView{std::move(reason), std::nullopt, 1, resume_live};
    s.own_session.reset();
    s.streams.clear();
    s.watchers.clear();
    s.control_requests.clear();
    s.control_players.clear();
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

void state_member_joined(StateSender& state, protocol::Member member) {
  state.modify([&](SharedSessionState& s) {
    std::erase_if(s.members, [&](const auto& m) { return m.session == member.session; });
    s.members.push_back(std::move(member));
    std::stable_sort(s.members.begin(), s.members.end(),
                     [](const auto& a, const auto& b) { return a.session < b.session; });
  });
}

void state_member_left(StateSender& state, SessionId session) {
  state.modify([&](SharedSessionState& s) {
    std::erase_if(s.members, [&](const auto& m) { return m.session == session; });
    std::erase_if(s.watchers, [&](const auto& w) { return w.stream == session; });
    std::erase_if(s.control_requests, [&](const auto& r) { return r.session == session; });
  });
}

void state_room_updated(StateSender& state, bool sfu, bool whip) {
  state.modify([&](SharedSessionState& s) {
    s.room_sfu = sfu;
    s.room_whip = whip;
  });
}

void state_stream_started(StateSender& state, SessionId stream) {
  state.modify([&](SharedSessionState& s) {
    if (std::find(s.streams.begin(), s.streams.end(), stream) == s.streams.end()) s.streams.push_back(stream);
  });
}

void state_stream_stopped(StateSender& state, SessionId stream) {
  state.modify([&](SharedSessionState& s) {
    std::erase(s.streams, stream);
    std::erase_if(s.watchers, [&](const auto& w) { return w.stream == stream; });
    std::erase_if(s.control_players, [&](const auto& p) { return p.stream == stream; });
  });
}

void state_stream_watchers(StateSender& state, SessionId stream, std::vector<SessionId> sessions) {
  state.modify([&](SharedSessionState& s) {
    std::erase_if(s.watchers, [&](const auto& w) { return w.stream == stream; });
    if (!sessions.empty()) {
      s.watchers.push_back(StreamWatchersEntry{stream, std::move(sessions)});
      sort_watchers(s.watchers);
    }
  });
}

void remove_control_request(StateSender& state, SessionId member) {
  state.modify([&](SharedSessionState& s) {
    std::erase_if(s.control_requests, [&](const auto& r) { return r.session == member; });
  });
}

void state_control_requested(StateSender& state, SessionId session, protocol::ControlKind kind) {
  state.modify([&](SharedSessionState& s) {
    auto it = std::find_if(s.control_requests.begin(), s.control_requests.end(),
                           [&](const auto& r) { return r.session == session; });
    if (it != s.control_requests.end()) {
      it->kind = kind;
    } else {
      s.control_requests.push_back(ControlRequestEntry{session, kind});
    }
  });
}

void state_control_players(StateSender& state, SessionId stream, std::vector<PlayerEntry> players,
                           std::optional<SessionId> own_session) {
  state.modify([&](SharedSessionState& s) {
    auto is_player = [&](SessionId session) {
      return std::any_of(players.begin(), players.end(), [&](const auto& p) { return p.session == session; });
    };
    std::erase_if(s.control_requests, [&](const auto& r) { return is_player(r.session); });
    if (own_session && is_player(*own_session))
      std::erase_if(s.control_asks, [&](const auto& a) { return a.stream == stream; });
    std::erase_if(s.control_players, [&](const auto& p) { return p.stream == stream; });
    if (!players.empty()) s.control_players.push_back(StreamPlayers{std::move(players), stream});
    std::stable_sort(s.control_players.begin(), s.control_players.end(),
                     [](const auto& a, const auto& b) { return a.stream < b.stream; });
  });
}

void state_clear_control_asks(StateSender& state) {
  state.modify([](SharedSessionState& s) { s.control_asks.clear(); });
}

void note_control_request_sent(StateSender& state, SessionId stream, protocol::ControlKind kind, MonoTime at) {
  state.modify([&](SharedSessionState& s) {
    std::erase_if(s.control_asks, [&](const auto& a) { return a.stream == stream; });
    s.control_asks.push_back(ControlAsk{at, stream, kind});
  });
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
