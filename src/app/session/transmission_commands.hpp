#pragma once
// The commands that act on the running transmission without the transmit form: the monitor switch and the
// capture restart (both handed to the live-change path), and muting the transmitted sound.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/session/context.hpp"

namespace zorvane::session {

// The monitor `step` places from `current` among the monitors of `sources` (in their order), counting from the
// first when `current` is not among them; none with fewer than two monitors.
std::optional<capture::source::Monitor> next_monitor(const std::vector<capture::CaptureSource>& sources,
                                                     const capture::source::Monitor& current, std::int8_t step);

// Moves the transmission to another monitor (the hotkey, or a controller's `switch_monitor`).
void switch_monitor(SessionContext& ctx, std::int8_t step);

// A new capture of the same source; automatic restarts (not asked by the user) are limited to three a minute,
// the fourth ends the transmission. The error is only that of telling the server the transmission stopped.
asio::awaitable<std::expected<void, SessionError>> restart_capture(SessionContext& ctx, std::string reason,
                                                                   bool requested_by_user);

// Mutes or unmutes the sound the capture pipeline transmits.
void set_capture_audio_muted(SessionContext& ctx, bool muted);

}  // namespace zorvane::session
