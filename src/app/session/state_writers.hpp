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

// The players of each stream as `joined` and `control_state` give them.
std::vector<PlayerEntry> player_entries(const protocol::ControlState& control);

}  // namespace zorvane::session
