#pragma once
// The two drivers that run a room session without a window: `--watch` (a viewer) and `--publish` (a host). Both
// talk to the session only through its handle and print fixed lines for people and scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/session/commands.hpp"
#include "app/session/session.hpp"
#include "app/session/shared_state.hpp"

namespace zorvane::headless {

// Echoes notices by their sequence number, so none is lost once the ring of 20 is full and drops its oldest.
class NoticeEcho {
 public:
  // The notices of `state` not echoed yet, oldest first.
  std::vector<std::string> take(const session::SharedSessionState& state);

 private:
  std::uint64_t printed_ = 0;
};

// The Join of a headless driver: no display name, and a device id of its own made for this run, so that the room
// knows the member again after every reconnection while a window of the same user keeps its own place.
session::command::Join headless_join(std::string server, std::string room, std::optional<std::string> token);

// The host's summary lines ("resumo:", "nível:", "camadas:", "espectadores:", "guarda:"), each ending in "\n".
std::string publish_summary(const session::SharedSessionState& state, std::uint64_t peak_bps);

// "1080p 12 Mb/s · 720p 2.5 Mb/s", or "-".
std::string published_layers_text(const std::vector<protocol::Layer>& layers);

// The StartLive of the headless host for that source.
session::command::StartLive publish_command(const cli::PublishArgs& args, capture::CaptureSource source);

// The GrantControl for a pending request: every permission for Control, the game pad only for Play.
session::command::GrantControl grant_for(const session::ControlRequestEntry& request);

// The viewer's summary lines for its first watched stream (or "resumo: nada assistido"), each ending in "\n".
// `brightness` is the newest picture's mean (none: no CPU picture; GPU-only pictures give `on_gpu`).
std::string watch_summary(const session::SharedSessionState& state, std::optional<double> brightness, bool on_gpu);

// The control summary lines of a viewer that asked for control.
std::string watch_control_summary(const session::SharedSessionState& state, std::vector<float> rtt_samples,
                                  std::optional<std::uint32_t> synth_pad, std::uint64_t pad_states);

// The `--publish` driver; returns when the run is over.
void publish_probe(const cli::PublishArgs& args, session::SessionOptions options = {});

// The `--watch` driver; returns when the run is over.
void watch_probe(const cli::WatchArgs& args, session::SessionOptions options = {});

}  // namespace zorvane::headless
