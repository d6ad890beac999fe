#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/session/state_channel.hpp"
#include "protocol/server_message.hpp"

// The named writers of `SharedSessionState`: each one is one write of the channel (lock, change, +2, wake,
// repaint).
namespace zorvane::session {

inline constexpr std::string_view kLogTarget = "zorvane_app::session";

// Logs the text at INFO and appends it to the notices, dropping the oldest beyond 20.
void push_notice(StateSender& state, std::string text);

// Every field back to its initial value except the notices; phase Connecting (first connection of a session).
void reset_state(StateSender& state);

// What `joined` says about the room; phase InRoom; requests, asks and the reconnection cleared.
void publish_joined(StateSender& state, const protocol::server::Joined& joined);

// The room fields emptied and phase Idle (leave clean-up).
void clear_room_state(StateSender& state);

// Phase Reconnecting after a lost connection, with the views of the watches to resume.
void publish_reconnecting(StateSender& state, std::string reason, bool resume_live, std::vector<MemberView> views);

// The progress of the reconnection: its views, attempt and the start of the next attempt (none while one runs).
void publish_reconnect_progress(StateSender& state, std::vector<MemberView> views, std::uint32_t attempt,
                                std::optional<MonoTime> next_attempt, bool resume_live);

void publish_control_idle_limit(StateSender& state, std::chrono::seconds limit);
// The answer to the StartLive numbered `request`: `error` none when it started.
void publish_start_result(StateSender& state, std::uint64_t request, std::optional<std::string> error);
void publish_member_views(StateSender& state, std::vector<MemberView> views);

// Room messages.
void state_member_joined(StateSender& state, protocol::Member member);
void state_member_left(StateSender& state, SessionId session);
void state_room_updated(StateSender& state, bool sfu, bool whip);
void state_stream_started(StateSender& state, SessionId stream);
void state_stream_stopped(StateSender& state, SessionId stream);
// An empty list removes the stream's entry.
void state_stream_watchers(StateSender& state, SessionId stream, std::vector<SessionId> sessions);
void remove_control_request(StateSender& state, SessionId member);

// Remote control and tokens.
// Replaces the kind of the member's pending request, or appends the request.
void state_control_requested(StateSender& state, SessionId session, protocol::ControlKind kind);
// The stream's players (none: its entry removed), kept sorted by stream; the requests of every player are
// answered, and so is the own ask for this stream when this member is among them.
void state_control_players(StateSender& state, SessionId stream, std::vector<PlayerEntry> players,
                           std::optional<SessionId> own_session);
void state_clear_control_asks(StateSender& state);
// The own request for control of `stream`, replacing an earlier one for that stream.
void note_control_request_sent(StateSender& state, SessionId stream, protocol::ControlKind kind, MonoTime at);
// Valid until `now` + `expires_in_secs`; replaces an older token.
void state_whip_token(StateSender& state, std::string endpoint, std::string token, std::uint64_t expires_in_secs,
                      MonoTime now);
// A WHIP token request went to the server; the server refused one.
void state_whip_requested(StateSender& state);
void state_whip_refused(StateSender& state);
// The new share link; its serial is 1 for the first link and grows by one for each further link.
void state_share_link(StateSender& state, std::string link);

// The players of each stream as `joined` and `control_state` give them.
std::vector<PlayerEntry> player_entries(const protocol::ControlState& control);

}  // namespace zorvane::session
