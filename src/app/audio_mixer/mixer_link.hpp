#pragma once
// The records that cross between the audio mixer's thread and its owner (the session's transmission or the mixer
// window): what the owner asks of the mixer, what the mixer reports, the handle the owner keeps and the ends the
// mixer thread works with. Both sides of one mixer come from `make_link`.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/media/capture_source.hpp"
#include "app/media/captured_packet.hpp"
#include "app/runtime/broadcast.hpp"
#include "app/runtime/queue.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::audio_mixer::runtime {

// What the owner wants the mixer to do.
struct MixerRequest {
  // In source mode a window selects its application's sound.
  capture::CaptureSource source;
  Config config;
  // Chosen by the writer of `config` and copied back into the status, so the writer sees when it was applied.
  std::uint64_t revision = 0;
  // The transmission carries sound at all.
  bool audio = false;
  // The transmission's sound is muted; writers keep it equal to `config.muted`.
  bool muted = false;
  // The transmission's capture runs; until then the mix stays silent.
  bool live = false;
  friend bool operator==(const MixerRequest&, const MixerRequest&) = default;
};

// A level in dB, the largest channel of each.
struct Level {
  float rms = 0;
  float peak = 0;
  friend bool operator==(const Level&, const Level&) = default;
};

// What the mixer reports; replaced at most every 100 ms.
struct MixerStatus {
  // The mix pipeline's last error; once set the output stays muted for the mixer's life.
  std::optional<std::string> error;
  // The request's applications as they stood at this publication.
  std::map<std::string, Application> applications;
  // The request's revision at this publication.
  std::uint64_t revision = 0;
  // Per source branch, keyed by its label (the application key, or "source" for the desktop): its last peak.
  std::map<std::string, float> levels;
  // Keyed the same way: why that capture ended or could not start.
  std::map<std::string, std::string> ended;
  std::optional<Level> total_level;
  friend bool operator==(const MixerStatus&, const MixerStatus&) = default;
};

// A message on the stop queue.
struct Stop {};

// The mixer's Opus packets wait here; a full queue drops the newest.
inline constexpr std::size_t kPacketQueueCapacity = 256;

// What the owner keeps of a running mixer. Dropping it stops the mixer thread, which runs detached.
struct MixerHandle {
  // Different for every mixer of the process, never 0.
  std::uint64_t instance = 0;
  // Sending on it, or dropping it, stops the mixer thread.
  zorvane::runtime::Sender<Stop> stop;
  // The Opus RTP packets of the mix, marked as the audio track.
  zorvane::runtime::Receiver<capture::CapturedPacket> packets;
  zorvane::runtime::BroadcastReader<MixerStatus> status;
  zorvane::runtime::BroadcastWriter<MixerRequest> request;
  // The revision of the configuration the owner last wrote into `request`; a configuration not newer is stale.
  std::uint64_t request_revision = 0;
};

// The mixer thread's ends of the same channels.
struct MixerThreadEnds {
  zorvane::runtime::Receiver<Stop> stop;
  zorvane::runtime::Sender<capture::CapturedPacket> packets;
  zorvane::runtime::BroadcastWriter<MixerStatus> status;
  zorvane::runtime::BroadcastReader<MixerRequest> request;
  // The mixer's own writes of the request: the applications it discovers.
  zorvane::runtime::BroadcastWriter<MixerRequest> request_writer;
};

struct MixerLink {
  MixerHandle handle;
  MixerThreadEnds thread;
};

// A fresh process-wide mixer identity: 1, 2, 3 … from any thread.
std::uint64_t next_instance();

// The channels of a new mixer holding `request`, an empty status and a fresh identity.
MixerLink make_link(MixerRequest request);

}  // namespace zorvane::audio_mixer::runtime
