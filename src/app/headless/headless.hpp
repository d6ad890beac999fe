#pragma once
// The two drivers that run a room session without a window: `--watch` (a viewer) and `--publish` (a host). Both
// talk to the session only through its handle and print fixed lines for people and scripts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/session/commands.hpp"
#include "app/session/session_options.hpp"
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

// The headless viewer's test switches, read once at its start.
struct WatchSwitches {
  std::optional<std::uint32_t> synth_pad{};          // ZORVANE_TEST_SYNTH_PAD: pad number 1 to 4
  std::optional<std::uint64_t> switch_monitor_at{};  // ZORVANE_TEST_SWITCH_MONITOR_AT: seconds after the watch request
  bool self_attack = false;                          // ZORVANE_TEST_SELF_ATTACK is "1"
  bool request_only = false;                         // ZORVANE_TEST_REQUEST_ONLY is "1" and control is asked for
  friend bool operator==(const WatchSwitches&, const WatchSwitches&) = default;
};

WatchSwitches read_watch_switches(bool ask_control);

// The commands of the headless viewer's watch request for `member`, in the order they are sent.
std::vector<session::SessionCommand> watch_request(const cli::WatchArgs& args, const WatchSwitches& switches,
                                                   protocol::SessionId member);

// The input a headless viewer in control sends each tick: a monitor switch once, the synthetic pad's state, the
// self-attack cycle, and otherwise a key press every 2 s and a pointer jiggle every 100 ms to keep control alive.
class SyntheticInput {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Both keep-alive timers start due at `start`.
  SyntheticInput(const WatchSwitches& switches, Instant start);

  // This tick's messages at `now`, the watch having been requested at `watch_requested`; `wall_us` is the wall
  // clock in microseconds since the epoch, which the pad's stick axes carry.
  std::vector<protocol::ControlMessage> tick(Instant now, Instant watch_requested, std::uint64_t wall_us);

  std::uint64_t pad_states() const { return pad_states_; }

 private:
  std::optional<std::uint32_t> pad_;
  bool self_attack_ = false;
  std::optional<std::uint64_t> switch_at_;
  std::uint64_t attack_tick_ = 0;
  std::uint64_t pad_states_ = 0;
  Instant key_timer_;
  Instant jiggle_timer_;
  std::int16_t jiggle_ = 1;
};

// The headless viewer's per-event lines, each printed when what it reports changed since the last look.
class WatchEventLines {
 public:
  // "controle: rtt=…" when the pong count changed, "estatísticas do host: …" for a host sample not printed yet;
  // `since_watch` (time since the watch request) gives the samples' arrival rate.
  std::string control_lines(const session::ControlView& control, std::chrono::duration<double> since_watch);
  // "entrada: …" once inputs were sent: the first time, then once for every new second of watching.
  std::string input_line(const session::MemberView& view);
  // The round trips of the pongs seen, for the summary.
  const std::vector<float>& rtt_samples() const { return rtt_samples_; }

 private:
  std::uint64_t last_pongs_ = 0;
  std::optional<runtime::MonoTime> last_host_stats_;
  std::uint64_t host_stats_seen_ = 0;
  std::optional<std::uint64_t> last_input_second_;
  std::vector<float> rtt_samples_;
};

// The `--publish` driver; returns when the run is over.
void publish_probe(const cli::PublishArgs& args, session::SessionOptions options = {});

// The `--watch` driver; returns when the run is over.
void watch_probe(const cli::WatchArgs& args, session::SessionOptions options = {});

}  // namespace zorvane::headless
