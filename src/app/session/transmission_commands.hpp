#pragma once
// The commands that act on the running transmission without the transmit form: the monitor switch and the
// capture restart (both handed to the live-change path), muting the transmitted sound and the mixer's
// configuration.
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

// The monitors `list_sources` gives, in its order, without its window list: a switch needs only the monitors, and
// each window costs the session thread round trips to the X server while the transmission waits for it. None
// when capture goes through the portal.
std::vector<capture::CaptureSource> monitor_sources(const media::MediaSwitches& switches);

// Moves the transmission to another monitor (the hotkey, or a controller's `switch_monitor`).
void switch_monitor(SessionContext& ctx, std::int8_t step);

// A new capture of the same source; automatic restarts (not asked by the user) are limited to three a minute,
// the fourth ends the transmission. The error is only that of telling the server the transmission stopped.
asio::awaitable<std::expected<void, SessionError>> restart_capture(SessionContext& ctx, std::string reason,
                                                                   bool requested_by_user);

// Mutes or unmutes the transmitted sound: the mixer's when the transmission has one, otherwise the capture
// pipeline's "capture_volume" when the capture carries sound.
void set_capture_audio_muted(SessionContext& ctx, bool muted);

// Hands a new configuration to the transmission's mixer `instance` when `revision` is newer than the one it was
// last given. Volumes are limited to 100; applications mode needs the mixer's prerequisites (their text is a
// notice otherwise); applications the mixer holds and `config` lacks are kept. Anything else is dropped.
void update_mixer(SessionContext& ctx, std::uint64_t instance, std::uint64_t revision, audio_mixer::Config config);

}  // namespace zorvane::session
