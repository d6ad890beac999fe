#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/clip.hpp"
#include "app/media/lipsync.hpp"
#include "app/media/playout.hpp"
#include "app/media/playout_target.hpp"
#include "app/media/receive_pipeline.hpp"
#include "app/media/recovery.hpp"
#include "app/media/reorder.hpp"
#include "app/session/decoder_recovery.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/leg_readers.hpp"
#include "app/session/shared_state.hpp"
#include "client/peer.hpp"
#include "protocol/records.hpp"

// The session's record of one watched stream: its peer, its receive pipelines and what it measures.
namespace zorvane::session {

// A direct route towards the host, while the watch uses or waits for one.
struct DirectRoute {
  std::vector<protocol::IceServer> ice_servers;
  MonoTime accepted_at;
  std::uint64_t epoch = 0;
  SessionId host = 0;
  bool loss_reported = false;
  // Given up once for carrying no media in its first 10 s.
  bool silence_reported = false;
};

// A sent ping or input waiting for the host's answer.
struct PendingEcho {
  MonoTime sent_at;
  std::uint32_t sequence = 0;
  std::uint64_t sent_us = 0;
};

// The control channel while remote control or play runs on the stream.
struct ControlChannelState {
  std::deque<PendingEcho> pending_pings;
  std::deque<PendingEcho> pending_inputs;
  std::vector<float> input_latency_ms;
  std::optional<MonoTime> last_ping_at;
  std::uint32_t ping_sequence = 0;
  // The sequence of the next input this viewer sends; every message takes one, written or not.
  std::uint32_t next_input_seq = 0;
  // The local game pads' reader while this member plays on the stream.
  std::unique_ptr<InputReader> gamepad_reader;
};

// Audio re-anchoring and playout-delay bookkeeping of the reception supervision.
struct LipSyncState {
  std::int64_t anchor_offset_ns = 0;
  std::uint64_t anchor_corrections = 0;
  std::uint32_t anchor_strikes = 0;
  std::uint32_t anchor_cooldown = 0;
  std::uint32_t anchor_ticks = 0;
  std::uint32_t late_audio_secs = 0;
  std::int64_t reanchor_threshold_ms = 80;
};

struct RateMark {
  MonoTime at;
  std::uint64_t count = 0;
};

// What the leg knows of its running decoder besides the playout itself.
struct WatchVideo {
  decode::VideoPlayout playout;
  std::string decoder_label;
  bool hardware = false;
};

struct WatchLeg {
  WatchLeg(SessionId stream, MonoTime now, bool low_latency);

  SessionId stream = 0;
  MemberView view;
  std::optional<std::pair<std::string, std::string>> member_identity;
  // When watching began; orders the views.
  MonoTime since;
  bool requested_low_latency = false;
  bool low_latency = false;
  std::optional<std::uint64_t> route_epoch;
  std::optional<std::uint64_t> watch_attempt;
  std::optional<DirectRoute> direct_route;
  std::optional<ControlChannelState> control_channel;

  std::optional<client::Peer> peer;
  SocketReaders readers;
  // The peer's next deadline (engine's clock); none until its first pass.
  std::optional<rtc::Instant> wake_at;

  decode::ReceiveClock clock;
  decode::ReorderBuffer reorder;
  playout::PlayoutController playout_target;
  decode::TroubleMark trouble;
  LipSyncState lipsync;
  DecoderRecovery recovery;
  std::optional<WatchVideo> video;
  std::optional<decode::AudioPlayout> audio;
  clip::ReplayBuffer replay;
  std::vector<std::string> excluded_decoders;
  recovery::RestartBackoff audio_backoff;
  bool audio_unavailable = false;
  std::optional<MonoTime> audio_started_at;
  std::optional<std::uint32_t> last_audio_rtp_ts;
  std::optional<std::uint32_t> newest_video_rtp_ts;
  // The RTP timestamp of the last key frame counted.
  std::optional<std::uint32_t> keyframe_rtp_ts;
  std::optional<playout::RtpClockReference> video_timing;
  std::optional<playout::RtpClockReference> audio_timing;
  std::optional<std::int64_t> max_audio_lead_ms;
  std::optional<MonoTime> last_keyframe_request;
  std::uint64_t audio_bytes = 0;
  std::uint64_t video_bytes = 0;
  std::uint64_t frames = 0;
  RateMark fps_mark;
  RateMark received_fps_mark;
  MonoTime bitrate_at;
  std::uint64_t bitrate_video_mark = 0;
  std::uint64_t bitrate_audio_mark = 0;
  MonoTime stats_tick_at;
  bool ten_bit_rebuilt = false;
  bool started = false;
};

}  // namespace zorvane::session
