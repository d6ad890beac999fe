#pragma once
// The session's record of its own running transmission and of each direct viewer of it.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio_mixer/mixer_link.hpp"
#include "app/media/capture_pipeline.hpp"
#include "app/media/captured_packet.hpp"
#include "app/media/clip.hpp"
#include "app/media/portal.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/commands.hpp"
#include "app/session/injector.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/leg_readers.hpp"
#include "app/session/live_prepare.hpp"
#include "app/session/start_preparation.hpp"
#include "client/peer.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::session {

using runtime::MonoTime;

// The layer a direct viewer is fed: a rung of the ladder (0 the top) or the light layer.
struct LayerChoice {
  enum class Kind : std::uint8_t { Ladder, Light };
  Kind kind = Kind::Ladder;
  std::size_t index = 0;

  static LayerChoice ladder(std::size_t i) { return {Kind::Ladder, i}; }
  static LayerChoice light() { return {Kind::Light, 0}; }
  friend bool operator==(const LayerChoice&, const LayerChoice&) = default;
};

// "Ladder(2)", "Light".
std::string debug_form(const LayerChoice& choice);

// Which encoders a rate applies to.
struct BitrateTarget {
  enum class Kind : std::uint8_t { Rung, Light, All };
  Kind kind = Kind::All;
  std::size_t index = 0;
  friend bool operator==(const BitrateTarget&, const BitrateTarget&) = default;
};

// When a controller's refused input was last answered and last shown to the user.
struct RefusalWindow {
  std::optional<MonoTime> last_accepted;
  std::optional<MonoTime> last_reported;
};

// One direct viewer of the own transmission, identified by the epoch of its direct route.
struct ViewerLeg {
  ViewerLeg(std::uint64_t epoch, SessionId session, client::Peer peer, MonoTime created)
      : peer(std::move(peer)), epoch(epoch), session(session), created(created) {}

  client::Peer peer;
  SocketReaders readers;
  std::uint64_t epoch = 0;
  SessionId session = 0;
  MonoTime created;
  LayerChoice current_layer;
  LayerChoice wanted_layer;
  std::optional<std::uint8_t> video_pt;
  std::optional<std::uint8_t> light_pt;
  std::optional<std::uint8_t> audio_pt;
  std::uint64_t video_seq = 0;
  std::uint64_t audio_seq = 0;
  std::optional<std::uint32_t> requested_height;
  std::optional<bool> relayed;
  bool media_reported = false;
  bool no_response_reported = false;
};

// The window of the periodic send statistics.
struct SendStatsWindow {
  MonoTime window_start;
  std::uint64_t prev_video_bytes = 0;
  std::uint64_t prev_frames = 0;
  std::uint64_t prev_audio_bytes = 0;
  std::uint64_t prev_local_drops = 0;
  std::uint64_t prev_keyframe_requests = 0;
};

// The own running transmission.
struct LiveTransmission {
  // Declared first so that it is released last: the pipeline stops before the portal session closes.
  std::optional<portal::PortalCapture> portal;
  capture::CapturePipeline capture;
  LiveDescription description;  // the preset as transmitted
  bool show_pointer = true;     // what the user asked for
  bool pointer = true;          // what the capture does now
  capture::EncoderCandidate encoder;
  // The layers the start computed for its source, and those of the running capture.
  std::vector<protocol::Layer> topology;
  std::vector<protocol::Layer> ladder;
  std::vector<std::string> rids;
  std::optional<capture::LightLayer> light;
  std::uint64_t generation = 0;
  MonoTime started;

  std::unique_ptr<host_input::Injector> injector;
  // Sends the host's pointer to the viewers while someone controls the screen.
  std::unique_ptr<InputReader> cursor_reader;

  std::optional<client::Peer> sfu_peer;
  SocketReaders sfu_readers;
  std::optional<std::uint64_t> sfu_route;
  std::optional<std::uint8_t> video_pt;
  std::optional<std::uint8_t> audio_pt;
  bool carries_audio = true;
  // The first capture had sound: a change may switch it off and on again, never add it.
  bool audio_at_start = false;
  bool pipeline_started = false;
  // The change to PLAYING while it runs beside the loop, with its result once the loop took it.
  struct PipelineStart {
    runtime::Receiver<StateChangeResult> task;
    std::optional<StateChangeResult> result;
  };
  std::optional<PipelineStart> pipeline_start;
  bool bus_watched = false;
  // The audio mixer whose mix is the transmission's sound, when it has one.
  std::optional<audio_mixer::runtime::MixerHandle> mixer;

  capture::RtpClockState rtp_clock;
  // The clip buffer of the own stream: the top layer's video of one capture pipeline and the audio.
  clip::ReplayBuffer replay;
  std::optional<std::uint64_t> replay_epoch;
  std::array<std::uint64_t, 4> layer_packets{};
  std::array<std::uint64_t, 4> layer_seq_base{};
  std::uint64_t light_packets = 0;
  std::uint64_t video_bytes = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t audio_packets = 0;
  std::uint64_t audio_seq_base = 0;
  std::uint64_t audio_bytes = 0;
  bool first_packet_seen = false;

  std::vector<ViewerLeg> viewer_legs;
  std::map<std::uint64_t, SessionId> pending_direct;
  std::size_t counted_viewer_legs = 0;

  std::optional<MonoTime> last_forced_keyframe;
  // The last input of the current keyboard-or-mouse controller; the control idle limit counts from it.
  std::optional<MonoTime> last_control_input;
  std::map<SessionId, RefusalWindow> refusal_windows;
  std::uint64_t rejected_frames = 0;

  bool control_mode = false;
  std::uint32_t configured_kbps = 0;
  bool reduced = false;
  std::uint32_t applied_kbps = 0;
  BitrateTarget bitrate_target;

  SendStatsWindow stats;
  // What the statistics tick decides on again, kept here beside the copies it publishes: the colour the encoder
  // negotiated, the publishing leg's last send statistics with their instant, and the keyframe requests so far.
  std::optional<protocol::ColorSpec> color_detected;
  std::optional<LayerSendStats> send_stats;
  std::optional<MonoTime> send_stats_at;
  std::uint64_t keyframe_requests = 0;

  // The server's last accepted state of the own publication.
  std::optional<protocol::PublicationState> publication;
  // The epoch the next swapped-in capture gets.
  std::uint64_t capture_generation = 1;
  // Changes started so far; the session's own changes use its complement as their request id.
  std::uint64_t change_count = 0;
  // The profile and level each payloader of the first capture negotiated; read when first needed.
  std::optional<live::Profiles> initial_profiles;
  std::optional<live::PendingLiveChange> pending;
  // The automatic capture restarts of the last minute.
  std::deque<MonoTime> restart_times;
};

// The shared count of packets lost before any leg; 0 without a counter.
std::uint64_t local_drops(const LiveTransmission& live);

// Takes the transmission out of `live` and releases it; its capture pipeline stops first, on a thread of its own
// while a change to PLAYING still holds it.
void release_live(std::optional<LiveTransmission>& live);

}  // namespace zorvane::session
