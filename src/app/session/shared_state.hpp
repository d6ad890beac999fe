#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/diag/latency_trace.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/clock.hpp"
#include "app/settings/settings.hpp"
#include "protocol/control.hpp"
#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The one record every screen and headless report reads about the room, the watched streams and the own
// transmission.
// The slots and traces are shared with the threads that fill them; the state only hands them on.
namespace zorvane::latency_trace {
class ViewerLatencyTrace;
}  // namespace zorvane::latency_trace
namespace zorvane::decode {
class FrameSlot;
}  // namespace zorvane::decode

namespace zorvane::session {

using protocol::SessionId;
using runtime::MonoTime;

using CursorShape = protocol::control::CursorShape;

// Where the session is; the window shows the join screen in Idle.
enum class SessionPhase : std::uint8_t { Idle = 0, Connecting = 1, InRoom = 2, Reconnecting = 3, Live = 4 };

// How a watched stream plays.
namespace playback {
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Waiting {
  std::string name;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct UnsupportedCodec {
  std::string codec;
  friend bool operator==(const UnsupportedCodec&, const UnsupportedCodec&) = default;
};
struct Recovering {
  friend bool operator==(const Recovering&, const Recovering&) = default;
};
struct Playing {
  friend bool operator==(const Playing&, const Playing&) = default;
};
struct WaitingMedia {
  friend bool operator==(const WaitingMedia&, const WaitingMedia&) = default;
};
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace playback
using PlaybackState = std::variant<playback::Connecting, playback::Waiting, playback::UnsupportedCodec,
                                   playback::Recovering, playback::Playing, playback::WaitingMedia, playback::Error>;

// A lost connection being re-established.
struct ReconnectView {
  std::string reason;
  std::optional<MonoTime> next_attempt;
  std::uint32_t attempt = 1;
  bool resume_live = false;
  friend bool operator==(const ReconnectView&, const ReconnectView&) = default;
};

struct LayerSendStats {
  std::optional<float> rtt_ms;
  std::optional<float> loss_pct;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
};

// The own transmission while it runs.
struct LiveView {
  std::string codec;
  std::uint32_t fps = 0;
  std::uint8_t mode = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  protocol::ColorSpec color_intended;
  std::optional<protocol::ColorSpec> color_detected;
  std::optional<latency_trace::LatencySummary> latency;
  std::optional<float> send_wait_ms;
  std::optional<std::chrono::seconds> control_idle;
  std::optional<float> rtt_ms;
  std::optional<float> loss_pct;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::optional<MonoTime> stats_at;
  std::map<std::string, LayerSendStats> layer_stats;
  std::uint64_t injected = 0;
  std::uint64_t input_denied = 0;
  std::uint64_t keys_held = 0;
  std::uint64_t buttons_held = 0;
  std::uint64_t input_blocked = 0;
  std::uint64_t refused = 0;
  std::uint64_t input_unexpected = 0;
  std::uint64_t filtered = 0;
  std::uint8_t cursor_shape_state = 255;
  std::uint8_t gamepads = 0;
  // Whether this host can make virtual game pads: none until the first game-pad message tried.
  std::optional<bool> gamepads_available;
};

// The control-channel statistics of a watched stream while remote control or play runs on it.
struct ControlView {
  std::optional<std::int64_t> clock_offset_us;
  std::optional<float> control_rtt_ms;
  std::optional<std::tuple<float, float, std::uint32_t>> input_latency;
  std::optional<std::pair<std::uint8_t, MonoTime>> last_refusal;
  std::optional<std::pair<protocol::HostWindowStats, MonoTime>> host_stats;
  std::uint64_t pings_sent = 0;
  std::uint64_t pongs_received = 0;
  std::uint64_t inputs_sent = 0;
  std::uint64_t inputs_injected = 0;
  std::uint64_t input_refusals = 0;
  std::optional<std::uint16_t> cursor_shape_serial;
  bool channels_open = false;
  std::uint8_t input_blocked = 0;
  bool keyboard = false;
  bool mouse = false;
  bool gamepad = false;
  bool asked = false;
  std::uint8_t cursor_flags = 0;
  std::uint8_t gamepad_fault = 255;
  std::uint8_t gamepads = 0;
};

struct CursorView {
  std::shared_ptr<CursorShape> shape;
  std::uint16_t state = 2;
  // The host's pointer as fractions of the shared area, 0..65535 (as the host's message carries them).
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t flags = 0;
};

using JitterCounters = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// One watched stream (or parked watch) as the screens see it.
struct MemberView {
  SessionId member = 0;
  PlaybackState state = playback::Connecting{};
  std::optional<std::string_view> failure;
  std::optional<std::string> codec;
  std::optional<std::string> decoder;
  std::optional<std::string_view> route_kind;
  std::optional<std::uint32_t> max_height;
  std::vector<std::uint32_t> layer_heights;
  std::optional<std::uint32_t> layer_height;
  std::optional<float> rtt_ms;
  std::optional<ControlView> control;
  std::optional<CursorView> cursor;
  std::uint64_t bitrate_bps = 0;
  std::uint64_t audio_bitrate_bps = 0;
  std::uint64_t packets = 0;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  // Key frames that reached the leg, each counted once however many packets carry it.
  std::uint64_t keyframes = 0;
  std::uint64_t audio_nacks = 0;
  std::optional<JitterCounters> video_jitter_counters;
  std::optional<JitterCounters> audio_jitter_counters;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  float received_fps = 0;
  float shown_fps = 0;
  float loss_pct = 0;
  float jitter_ms = 0;
  float volume = 1.0F;
  float audio_loss_pct = 0;
  float audio_jitter_ms = 0;
  std::optional<std::int64_t> av_offset_ms;
  std::optional<std::pair<float, float>> audio_level;
  // The colour the decoder reports, and the one the host announced when it published (unspecified when it
  // announced none).
  protocol::ColorSpec color;
  protocol::ColorSpec announced_color;
  // Set while the picture is decoded on the CPU: "Reprodução por software (CPU): …".
  std::optional<std::string> software_notice;
  std::optional<latency_trace::LatencySummary> latency;
  std::deque<nlohmann::json> reception_history;
  std::optional<nlohmann::json> decoder_event;
  std::optional<nlohmann::json> audio_event;
  std::uint64_t generation = 0;
  std::uint64_t watching_secs = 0;
  std::uint64_t awaiting_keyframe_secs = 0;
  std::shared_ptr<decode::FrameSlot> frame_slot;
  std::shared_ptr<std::atomic<std::uint64_t>> decoded_frames;
  // The decoder's latency trace, which the window stamps when it puts a picture into its texture.
  std::shared_ptr<latency_trace::ViewerLatencyTrace> latency_trace;
  bool low_latency = false;
  bool audio_playing = false;
  bool muted = false;
};

struct ControlRequestEntry {
  SessionId session = 0;
  protocol::ControlKind kind = protocol::ControlKind::Control;
  friend bool operator==(const ControlRequestEntry&, const ControlRequestEntry&) = default;
};

struct ControlAsk {
  std::optional<MonoTime> asked_at;
  SessionId stream = 0;
  protocol::ControlKind kind = protocol::ControlKind::Control;
  friend bool operator==(const ControlAsk&, const ControlAsk&) = default;
};

struct PlayerEntry {
  SessionId session = 0;
  bool keyboard = false;
  bool mouse = false;
  bool gamepad = false;
  friend bool operator==(const PlayerEntry&, const PlayerEntry&) = default;
};

struct StreamPlayers {
  std::vector<PlayerEntry> players;
  SessionId stream = 0;
  friend bool operator==(const StreamPlayers&, const StreamPlayers&) = default;
};

struct StreamWatchersEntry {
  SessionId stream = 0;
  std::vector<SessionId> sessions;
  friend bool operator==(const StreamWatchersEntry&, const StreamWatchersEntry&) = default;
};

struct WatchRename {
  std::uint64_t serial = 0;
  SessionId old_stream = 0;
  SessionId new_stream = 0;
};

struct WhipTokenView {
  std::string endpoint;
  std::string token;
  MonoTime expires_at;
};

// The audio mixer's published tables: its applications, the level and the end of each source, and the revision
// of the configuration it shows.
struct MixerTables {
  std::map<std::string, audio_mixer::Application> applications;
  std::map<std::string, float> levels;
  std::map<std::string, std::string> ended;
  std::uint64_t revision = 0;
  friend bool operator==(const MixerTables&, const MixerTables&) = default;
};

struct LiveConfig {
  std::optional<settings::CameraOverlay> overlay;
  settings::Preset preset;
  capture::CaptureSource source;
  // The user's pointer choice (a controller may still keep the pointer out of the picture).
  bool show_pointer = true;
};

// The session's answer to the StartLive numbered `request`: none when it started, else why not.
struct StartResult {
  std::uint64_t request = 0;
  std::optional<std::string> error;
};

struct LiveChangeRefused {
  std::optional<std::string> reason;
  std::uint64_t request = 0;
};

inline constexpr std::size_t kNoticeRing = 20;
inline constexpr std::size_t kSendHistoryRing = 60;
inline constexpr std::size_t kWatchRenameRing = 16;

struct SharedSessionState {
  std::optional<SessionId> own_session;
  std::optional<LiveView> live;
  std::vector<SessionId> streams;
  std::string own_name;
  std::vector<protocol::Member> members;
  std::vector<StreamWatchersEntry> watchers;
  std::vector<ControlRequestEntry> control_requests;
  std::vector<ControlAsk> control_asks;
  std::vector<StreamPlayers> control_players;
  std::deque<nlohmann::json> send_history;
  std::vector<protocol::Layer> live_layers;
  std::vector<MemberView> member_views;
  std::deque<WatchRename> watch_renames;
  std::deque<std::string> notices;
  // Every notice ever pushed, so a reader tells new ones apart once the ring is full.
  std::uint64_t notice_count = 0;
  // The identity of the running transmission's audio mixer (0: none); UpdateMixer names it.
  std::uint64_t mixer_instance = 0;
  // The running transmission has no audio mixer (its sound, if any, is the capture's own): a mixer configuration
  // is kept for the next transmission and reaches nothing now.
  bool mixer_absent = false;
  std::optional<std::string> mixer_status;
  MixerTables mixer_tables;
  std::optional<std::pair<float, float>> mixer_level;
  std::optional<std::string> live_encoder_label;
  std::optional<std::string> route_label;
  std::optional<WhipTokenView> whip_token;
  // WHIP token requests sent, and those answered by a token or a refusal: one is in flight while fewer are
  // answered. A room that ends answers whatever it left open.
  std::uint64_t whip_requests = 0;
  std::uint64_t whip_answers = 0;
  std::optional<std::string> share_token;
  std::uint64_t share_token_serial = 0;
  std::optional<ReconnectView> reconnect;
  std::optional<LiveConfig> live_config;
  std::optional<StartResult> start_result;
  std::optional<LiveChangeRefused> live_change_refused;
  bool live_change_pending = false;
  std::optional<std::uint32_t> uplink_limit_kbps;
  std::chrono::seconds control_idle_limit{0};
  std::uint64_t live_serial = 0;
  // The own camera's preview (a camera source or overlay) and its picture counter.
  std::optional<std::pair<std::shared_ptr<decode::FrameSlot>, std::shared_ptr<std::atomic<std::uint64_t>>>>
      live_preview;
  std::uint64_t live_revision = 0;
  std::uint64_t live_control_frames = 0;
  std::uint64_t live_packets = 0;
  std::uint64_t live_dropped = 0;
  std::uint64_t live_keyframes = 0;
  std::uint64_t live_bitrate_bps = 0;
  std::uint64_t live_audio_bitrate_bps = 0;
  std::optional<std::pair<float, float>> live_audio_level;
  float live_fps = 0;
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
  bool live_connected = false;
  // The server took the publication: it answered it with a route (also one without viewers yet), or its media
  // is connected.
  bool live_confirmed = false;
  bool live_audio = false;
  bool live_audio_requested = false;
  bool live_audio_muted = false;
  SessionPhase phase = SessionPhase::Idle;
};

// The initial value.
SharedSessionState new_shared_state();

}  // namespace zorvane::session

// The participants list's two groups; they live beside the state they read so that every screen shares them.
namespace zorvane::ui::room {

// Listed in `streams`, or this member itself while Live.
bool member_is_transmitting(const session::SharedSessionState& state, const protocol::Member& member);
// The exact negation of `member_is_transmitting`.
bool member_is_not_transmitting(const session::SharedSessionState& state, const protocol::Member& member);

}  // namespace zorvane::ui::room
