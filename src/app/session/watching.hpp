#pragma once
// Watching a stream: legs made, ended, parked and resumed; one pass over a leg's peer; its received media.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/session/context.hpp"
#include "client/peer_media.hpp"
#include "rtc/engine/event.hpp"

namespace zorvane::session {

inline constexpr std::size_t kWatchRenameLimit = 16;
inline constexpr std::uint32_t kMaxCursorSide = 256;
inline constexpr auto kWatchSendTimeout = std::chrono::seconds(5);

// What one leg pass gathered for its end.
struct WatchLegPass {
  bool connected = false;
  bool first_start = false;
  bool dirty = false;
  std::optional<std::pair<std::string, std::optional<std::chrono::nanoseconds>>> audio_notice;
  std::optional<std::uint64_t> direct_loss;
  std::vector<std::uint8_t> gamepad_notices;
};

// A new leg towards the signalling server's address and the `watch` message; refuses the own stream and a
// stream already watched with a notice.
asio::awaitable<std::expected<void, SessionError>> watch_stream(SessionContext& ctx, SessionId stream,
                                                                bool requested_low_latency);
// Drops the leg (pipelines to NULL, readers stopped, peer closed) and tells the server when asked.
asio::awaitable<void> unwatch_stream(SessionContext& ctx, SessionId stream, bool tell_server);
// Every leg without telling the server, and every parked watch.
void unwatch_all(SessionContext& ctx);
// Keeps the view of a watch whose host went away, until the host transmits again or 150 s pass.
void park_watch(SessionContext& ctx, SessionId stream, std::string_view reason);
// Watches the host's new stream with the parked watch's settings.
asio::awaitable<void> resume_watch(SessionContext& ctx, ParkedWatch parked, SessionId new_stream);
// Parked watches 150 s old leave with "{} não voltou: parou de assistir".
void expire_parked_watches(SessionContext& ctx, MonoTime now);
void publish_views(SessionContext& ctx);

// One pass over a leg's peer; the instant it wants to run again, none without a leg.
asio::awaitable<std::expected<std::optional<rtc::Instant>, SessionError>> drive_watch_leg(SessionContext& ctx,
                                                                                          SessionId stream);

// A received RTP packet of the leg: audio to its playout, video counted, reordered and decoded.
void on_watch_rtp_packet(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass, const rtc::RtpPacket& packet);
// Stops the audio playout; the delay before the next start.
std::chrono::nanoseconds stop_audio_playout(WatchLeg& leg, MonoTime now);
// Stops a failing decoder (excluding it when asked) within the rebuild budget.
void stop_video_decoder(WatchLeg& leg, std::string_view failure, bool exclude, MonoTime now);
// A keyframe request unless one went out less than 100 ms (low latency) or 500 ms ago.
void request_keyframe_throttled(WatchLeg& leg, MonoTime now);
// Feeds the packets that the reorder buffer releases at `now` into each leg's decoder.
void release_reordered(SessionContext& ctx, MonoTime now);

// The index of the first pending entry with that sequence.
std::optional<std::size_t> queue_position_of(const std::deque<PendingEcho>& queue, std::uint32_t sequence);
// The shared record of a host's cursor; none for a PNG whose header is over 256 × 256 or unreadable.
std::shared_ptr<CursorShape> cursor_shape_record(const protocol::control::CursorShape& message);
// Whether an RTP payload of the codec begins a keyframe.
bool payload_starts_keyframe(client::CodecKind codec, std::span<const std::uint8_t> payload);

// Handles one control message of the host on a watching leg.
void on_host_control_message(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass,
                             std::span<const std::uint8_t> bytes);

}  // namespace zorvane::session
