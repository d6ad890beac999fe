#pragma once
// Changes of the running transmission while its viewers stay on their legs: the rules a change must pass, the new
// capture started beside the running one, swapped in, announced to the server with `update_publication`, and
// kept when the server confirms the new revision or rolled back to the previous capture otherwise.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/session/context.hpp"
#include "app/session/live_prepare.hpp"

namespace zorvane::session::live {

// Runs the rules; a change that passes them starts its preparation and waits as the pending change, a refused
// one is reported.
void apply_publication_change(SessionContext& ctx, std::uint64_t request_id, std::uint64_t expected_revision,
                              LiveChange change);

// "não foi possível alterar a transmissão: {}" and the failed outcome for `request_id`.
void report_change_failed(SessionContext& ctx, std::uint64_t request_id, std::string text);

// The transmit form closed: a change still being prepared is cancelled and its status cleared.
void close_source_preview(SessionContext& ctx);

// The server's state of a publication: stored, and a pending change committed or rolled back by it.
void on_publication_state(SessionContext& ctx, const protocol::PublicationState& state);

// The server refused the update of that publication and request: the pending change is rolled back.
void on_publication_update_rejected(SessionContext& ctx, std::uint64_t publication_id, std::uint64_t request_id,
                                    std::string reason);

// The round's step: a finished preparation swapped in (or reported), `update_publication` sent while due, and the
// change given up on the server rolled back 10 s after `enable_live_updates` went unanswered.
asio::awaitable<std::expected<void, SessionError>> advance(SessionContext& ctx);

// When the round's step next has something to do by the clock; none while it only waits for an answer.
std::optional<MonoTime> next_wake(const SessionContext& ctx);

// Takes the preparation's result off its queue when it arrived; true when there is one to handle.
bool take_preparation(SessionContext& ctx);

// The request id of the session's own changes: the complement of the changes made so far.
std::uint64_t own_request_id(const LiveTransmission& live);

// The session's own change of the running transmission (monitor switch, capture restart, pointer): the current
// description with `source` and `show_pointer`, against the current revision.
void apply_own_change(SessionContext& ctx, capture::CaptureSource source, bool show_pointer);

}  // namespace zorvane::session::live

namespace zorvane::session {

// A controller of the own stream holds keyboard or mouse permission.
bool own_entry_has_flag(const RoomState& room, SessionId own);

// The light layer for a new source: the running one's encoder and codec, the source's size (a window looked up
// among the current ones, none for the portal) capped at 720 lines and even, at most 30 fps and 2 Mb/s.
capture::LightLayer capped_source_profile(const capture::LightLayer& profile, const capture::CaptureSource& source,
                                          std::uint32_t fps);

}  // namespace zorvane::session
