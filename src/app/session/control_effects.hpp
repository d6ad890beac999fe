#pragma once
// What a change of the players of a stream does besides the shared state: on the host the injector's
// permissions, the pointer in the capture and the cursor reader; on the viewer the watching leg's control channel
// with its game-pad reader. Also the idle controller's revocation of the housekeeping tick.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "app/session/context.hpp"

namespace zorvane::session {

// Installs the controllers the server lists and this host granted into the transmission's injector; with none it
// resets the injector and forgets the refusal windows.
void install_own_controllers(SessionContext& ctx);

// Takes the pointer out of the captured picture (hide) or gives it back as the transmission asked, where the
// capture can change it while running.
void set_capture_cursor(SessionContext& ctx, bool hide);

// Starts the cursor reader when a transmission runs and none runs yet.
void ensure_cursor_reader(SessionContext& ctx);

// Stops the running cursor reader, if any.
void stop_cursor_reader(SessionContext& ctx);

// The host side of a new player list of the own stream, after its notices: permissions, idle mark and cursor.
void apply_players_to_transmission(SessionContext& ctx, std::optional<SessionId> old_controller,
                                   std::optional<SessionId> new_controller);

// The viewer side of a new player list of `stream`: the control channel, the view's control record and cursor,
// the views and the notice. `asked`: this member had asked that stream for control.
void apply_own_role(SessionContext& ctx, SessionId stream, const std::optional<PlayerEntry>& own_role, bool asked);

// A watch made again (a retry) of a stream this member still plays on gets its control channel back, unsaid.
void restore_control_channel(SessionContext& ctx, SessionId stream);

// "{} s" below a minute, "{} min" in whole minutes from there on.
std::string idle_duration_text(std::chrono::seconds idle);

// The first player of the own stream with keyboard or mouse; none without one.
std::optional<SessionId> own_keyboard_or_mouse_player(const SessionContext& ctx);

// Direct legs of `viewers` closed or were made anew. Input still on its way over an old leg is lost, a key's
// release with it, so when the keyboard-and-mouse controller is among them everything held is released.
void release_for_lost_legs(SessionContext& ctx, std::span<const SessionId> viewers);

// The idle limit ran out: releases what the controller holds, tells the user and asks the server to revoke it.
boost::asio::awaitable<std::expected<void, SessionError>> revoke_idle_controller(SessionContext& ctx,
                                                                                 std::chrono::seconds idle);

}  // namespace zorvane::session
