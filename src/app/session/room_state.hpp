#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/session/shared_state.hpp"
#include "protocol/server_message.hpp"

// The session's own model of the room: who is in it, who transmits, who watches and plays on which stream, the
// own requests for control and what the room offers. Handlers change it; the snapshot for the screens is built
// from it, and the session never decides from that snapshot. The rules here are pure: a message and the state in,
// the new state and what the handler has to do out.
namespace zorvane::session {

struct RoomState {
  std::optional<SessionId> own_session;
  std::string own_name;
  // Sorted by session id.
  std::vector<protocol::Member> members;
  std::vector<SessionId> streams;
  // Sorted by stream; a stream without watchers has no entry.
  std::vector<StreamWatchersEntry> watchers;
  std::vector<ControlRequestEntry> control_requests;
  std::vector<ControlAsk> control_asks;
  // Sorted by stream; a stream without players has no entry.
  std::vector<StreamPlayers> control_players;
  // What the room offers, from `joined` (and `room_updated` for the first two).
  bool room_sfu = true;
  bool room_whip = true;
  bool live_updates = false;
  bool reception_updates = false;
  bool remote_control = false;
  bool direct_mesh = false;
  bool direct_layers = false;
  bool media_report = false;
  bool room_updates = false;
  bool guest = false;
  bool supervisor = false;
  // The own transmission's sound is muted; it outlives a reconnection and ends with the transmission.
  bool live_audio_muted = false;
  friend bool operator==(const RoomState&, const RoomState&) = default;
};

// Copies the room into the snapshot's fields of the same names.
void write_room(SharedSessionState& snapshot, const RoomState& room);

// ---- queries ----

// The players of each stream as `joined` and `control_state` give them.
std::vector<PlayerEntry> player_entries(const protocol::ControlState& control);

const protocol::Member* find_member(const RoomState& room, SessionId session);
// "{name} ({id})" for a listed member, otherwise "membro {id}".
std::string member_label(const RoomState& room, SessionId member);
// The roster's name, "membro {id}" for one not listed.
std::string member_name(const RoomState& room, SessionId member);
// The players of `stream`, none when nobody plays on it.
std::vector<PlayerEntry> players_of(const RoomState& room, SessionId stream);
// The entry of `member` among the players of `stream`.
std::optional<PlayerEntry> player_entry(const RoomState& room, SessionId stream, SessionId member);
// Someone plays on `stream`.
bool has_players(const RoomState& room, SessionId stream);
bool is_streaming(const RoomState& room, SessionId stream);
// An own request for control of `stream` is waiting for its answer.
bool asked_for_control(const RoomState& room, SessionId stream);

// ---- changes ----

// What `joined` says of the room; the requests and the own asks start empty.
void apply_joined(RoomState& room, const protocol::server::Joined& joined);
// Who is where, gone with the connection or the leave: the own session, the streams, their watchers, the requests
// and the players. The roster, the own asks and what the room offers stay until the next `joined`.
void clear_presence(RoomState& room);
// A member joining again replaces its entry.
void add_member(RoomState& room, protocol::Member member);
// The member with its watchers entry and its request.
void remove_member(RoomState& room, SessionId session);
void add_stream(RoomState& room, SessionId stream);
// The stream with its watchers and players.
void remove_stream(RoomState& room, SessionId stream);
// An empty list removes the stream's entry.
void set_watchers(RoomState& room, SessionId stream, std::vector<SessionId> sessions);
// Replaces the kind of the member's pending request, or appends the request.
void add_control_request(RoomState& room, SessionId session, protocol::ControlKind kind);
void remove_control_request(RoomState& room, SessionId session);
// The stream's players (none: its entry removed); the requests of every player are answered, and so is the own
// ask for this stream when `own` is among them.
void set_control_players(RoomState& room, SessionId stream, std::vector<PlayerEntry> players,
                         std::optional<SessionId> own);
// The own request for control of `stream`, replacing an earlier one for that stream.
void add_control_ask(RoomState& room, SessionId stream, protocol::ControlKind kind, MonoTime at);
void remove_control_ask(RoomState& room, SessionId stream);
// The own transmission ended: nobody watches it and its sound is no longer muted.
void end_own_transmission(RoomState& room, std::optional<SessionId> own);

// ---- the room messages ----

// What the handler does after a room message changed the state: the notices, in order, and for a control state
// what the host and the viewer sides need.
struct ControlChange {
  std::vector<PlayerEntry> old_players;
  std::optional<SessionId> old_controller;
  std::optional<SessionId> new_controller;
  std::optional<PlayerEntry> own_role;
  // This member had asked the stream for control.
  bool asked = false;
  friend bool operator==(const ControlChange&, const ControlChange&) = default;
};
struct RoomEffects {
  std::vector<std::string> notices;
  std::optional<ControlChange> control;
  friend bool operator==(const RoomEffects&, const RoomEffects&) = default;
};

RoomEffects on_member_joined(RoomState& room, const protocol::server::MemberJoined& m);
RoomEffects on_member_left(RoomState& room, const protocol::server::MemberLeft& m);
RoomEffects on_room_updated(RoomState& room, const protocol::server::RoomUpdated& m);
// Another member's stream; `heights` are its layers' heights, highest first.
RoomEffects on_stream_started(RoomState& room, const protocol::server::StreamStarted& m,
                              const std::vector<std::uint32_t>& heights);
// Another member's stream.
RoomEffects on_stream_stopped(RoomState& room, const protocol::server::StreamStopped& m);
// `own`: this member's session, whose stream's watchers are counted in a notice.
RoomEffects on_stream_watchers(RoomState& room, const protocol::server::StreamWatchers& m,
                               std::optional<SessionId> own);
RoomEffects on_control_requested(RoomState& room, const protocol::server::ControlRequested& m);
// `own`: this member's session; the host's notices when the stream is its own.
RoomEffects on_control_state(RoomState& room, const protocol::server::ControlState& m, std::optional<SessionId> own);

}  // namespace zorvane::session
