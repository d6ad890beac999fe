#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/session/room_state.hpp"
#include "app/session/state_channel.hpp"
#include "protocol/server_message.hpp"

// The named writers of `SharedSessionState`: each one is one write of the channel (lock, change, +2, wake,
// repaint).
namespace zorvane::session {

inline constexpr std::string_view kLogTarget = "zorvane_app::session";

// Logs the text at INFO and appends it to the notices, dropping the oldest beyond 20.
void push_notice(StateSender& state, std::string text);

// Every field back to its initial value except the notices and the idle limit, the room from `room`; phase
// Connecting (first connection of a session).
void reset_state(StateSender& state, const RoomState& room);

// The snapshot's room fields from `room`: the one write of every change of the room.
void publish(StateSender& state, const RoomState& room);

// The room after `joined`; phase InRoom; the reconnection cleared.
void publish_joined(StateSender& state, const RoomState& room);

// The room after the leave, the own transmission's route and tokens gone; phase Idle (leave clean-up).
void clear_room_state(StateSender& state, const RoomState& room);

// Phase Reconnecting after a lost connection, with the room as it stays and the views of the watches to resume.
void publish_reconnecting(StateSender& state, const RoomState& room, std::string reason, bool resume_live,
                          std::vector<MemberView> views);

// The progress of the reconnection: its views, attempt and the start of the next attempt (none while one runs).
void publish_reconnect_progress(StateSender& state, std::vector<MemberView> views, std::uint32_t attempt,
                                std::optional<MonoTime> next_attempt, bool resume_live);

void publish_control_idle_limit(StateSender& state, std::chrono::seconds limit);
// The answer to the StartLive numbered `request`: `error` none when it started.
void publish_start_result(StateSender& state, std::uint64_t request, std::optional<std::string> error);
void publish_member_views(StateSender& state, std::vector<MemberView> views);

// Tokens.
// Valid until `now` + `expires_in_secs`; replaces an older token.
void state_whip_token(StateSender& state, std::string endpoint, std::string token, std::uint64_t expires_in_secs,
                      MonoTime now);
// A WHIP token request went to the server; the server refused one.
void state_whip_requested(StateSender& state);
void state_whip_refused(StateSender& state);
// The new share link; its serial is 1 for the first link and grows by one for each further link.
void state_share_link(StateSender& state, std::string link);

}  // namespace zorvane::session
