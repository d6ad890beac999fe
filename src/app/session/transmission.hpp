#pragma once
// Starting, running and stopping the own transmission: its capture pipeline, its direct viewers' routes, and the
// shared-state writers of the publishing side.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/transmission_start.hpp"
#include "app/session/context.hpp"
#include "app/session/live_transmission.hpp"

namespace zorvane::session {

// Starts a transmission of that source and preset for `purpose`: its capture is prepared beside the loop (encoder
// probes, pipeline, the screen-cast dialog, PAUSED) and the loop finishes the start once the capture comes back
// (`finish_start`), which then tells the outcome as `purpose` wants it. The error when the preparation could not
// begin at all.
asio::awaitable<std::expected<void, SessionError>> start_transmission(SessionContext& ctx, LiveDescription wanted,
                                                                      bool show_pointer,
                                                                      StartPurpose purpose = start_purpose::Restart{});

// The prepared capture of the pending start has come back: publishing peer, record stored, `publish` sent; a
// failure is told as the start's purpose wants it.
asio::awaitable<void> finish_start(SessionContext& ctx);

// What a failed start tells for its purpose: the notice, the stop and, for a command, its result.
asio::awaitable<void> report_start_failure(SessionContext& ctx, const StartPurpose& purpose, const SessionError& error);

// StopLive while the capture is still being prepared: the start is given up.
void give_up_pending_start(SessionContext& ctx);

// The publishing leg's peer towards the media relay, with its pacing and socket readers.
asio::awaitable<std::expected<std::optional<client::Peer>, SessionError>> create_publish_peer(
    SessionContext& ctx, const capture::CaptureStart& start);

// Once a route is ready: the capture pipeline's change to PLAYING begins beside the loop (`finish_live_pipeline`
// ends it); once started, `live_audio` is published.
std::expected<void, SessionError> start_live_pipeline(SessionContext& ctx);

// The change to PLAYING has ended: the bus watched and `live_audio` published, or the Gst error.
std::expected<void, SessionError> finish_live_pipeline(SessionContext& ctx);

// Takes the transmission out and releases it; `unpublish` when told and connected; "transmissão parada".
asio::awaitable<void> stop_live(SessionContext& ctx, bool tell_server);

// The direct viewer of `epoch` asked for at most `height` lines.
void set_direct_viewer_height(SessionContext& ctx, std::uint64_t epoch, std::optional<std::uint32_t> height);

// Removes the direct viewers' legs that `which` picks, releasing the controller's input when its leg is among
// them; the number removed.
std::size_t drop_viewer_legs(SessionContext& ctx, const std::function<bool(const ViewerLeg&)>& which);

// The route label and the copies notice after the number of direct viewers changed.
void update_direct_route_label(SessionContext& ctx);

// Gives up the direct routes that failed, each (epoch, error text): their viewers move to the media relay.
asio::awaitable<std::expected<void, SessionError>> report_direct_route_failures(
    SessionContext& ctx, std::vector<std::pair<std::uint64_t, std::string>> failures);

// Direct routes that carried no media 10 s after they began, the own viewers' and the watched ones': each is given
// up once with its notice and `p2p_failed`, so the server can move it to the media relay.
asio::awaitable<std::expected<void, SessionError>> give_up_silent_direct_routes(SessionContext& ctx, MonoTime now);

// The panic action: every controller of the own screen loses control.
asio::awaitable<std::expected<void, SessionError>> revoke_all_control(SessionContext& ctx);

// The controllers of the own stream that the server lists and this host granted, with their permissions.
std::vector<host_input::ControllerEntry> own_controllers(const SessionContext& ctx);

// What a transmission start writes into the shared state.
struct LiveStarted {
  std::uint64_t generation = 0;
  LiveDescription description;
  protocol::ColorSpec color;
  capture::EncoderCandidate encoder;
  bool audio = false;
  std::vector<protocol::Layer> layers;
  std::optional<local_preview::PreviewSink> preview;
  bool show_pointer = true;
  // An audio mixer carries the transmission's sound.
  bool mixer = false;
};

// The preview handles the state shares with the screens.
std::optional<std::pair<std::shared_ptr<decode::FrameSlot>, std::shared_ptr<std::atomic<std::uint64_t>>>> preview_of(
    const std::optional<local_preview::PreviewSink>& preview);

// The live view reset for a new transmission; phase Live; route "aguardando rota".
void publish_live_started(StateSender& state, const LiveStarted& started);

// Every live field back to none; phase Live becomes InRoom; the own stream's watchers removed when given.
void state_live_stopped(StateSender& state, RoomState& room, std::optional<SessionId> own_session);

// The SharedSessionState writers of the publishing legs.
void add_control_frames(StateSender& state, std::uint64_t n);
void store_layer_send_stats(StateSender& state, const std::vector<std::pair<std::string, LayerSendStats>>& stats);
void store_send_stats(StateSender& state, const LayerSendStats& stats, MonoTime now);
void mark_live_connected(StateSender& state);
void add_keyframe_requests(StateSender& state, std::uint64_t n);
void set_uplink_limit(StateSender& state, bool reduced, std::uint32_t kbps);
void store_live_packet_counts(StateSender& state, std::uint64_t packets, std::uint64_t drops);
// The level (RMS and peak, dB) of the capture's own sound, as its level element measured it.
void publish_capture_level(StateSender& state, float rms, float peak);

}  // namespace zorvane::session
