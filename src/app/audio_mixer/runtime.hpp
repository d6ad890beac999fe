#pragma once
// The audio mixer's runtime: the start handshake, the mixer thread's loop, and the rule that turns a request and
// the latest application scan into the sources to capture.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/audio_mixer/discovery.hpp"
#include "app/audio_mixer/mixer_link.hpp"
#include "app/audio_mixer/pipeline.hpp"
#include "app/audio_mixer/prerequisites.hpp"

namespace zorvane::audio_mixer::runtime {

// What one pass wants of the mix.
struct MixPlan {
  std::map<std::string, WantedSource> wanted;
  double master_volume = 1.0;
  bool master_muted = true;
  friend bool operator==(const MixPlan&, const MixPlan&) = default;
};

// The sources and the master that `request` asks for, given the scanned applications and whether the mix has
// failed.
MixPlan plan_mix(const MixerRequest& request, const std::vector<AudioApp>& apps, bool mix_failed);

// Seams of the start, for tests: how long the starter waits, what the thread runs before building, and the scan
// the thread starts.
struct StartOptions {
  std::chrono::milliseconds ready_timeout{5000};
  std::function<void()> before_build;
  std::function<discovery::ScanHandle()> scan = discovery::spawn_scan;
};

// Starts a mixer for `request`, waiting at most the ready timeout (5 s) for its mix pipeline; applications mode
// first checks the prerequisites. The handle, or why nothing runs.
std::expected<MixerHandle, std::string> start(MixerRequest request, int audio_kbps, bool low_latency,
                                              StartOptions options = {});

}  // namespace zorvane::audio_mixer::runtime
