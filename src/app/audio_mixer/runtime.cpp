#include "app/audio_mixer/runtime.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "app/runtime/clock.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using Ready = std::expected<void, std::string>;
using zorvane::runtime::ReceiveFailure;

constexpr std::chrono::milliseconds kPass{10};
constexpr std::chrono::milliseconds kPublishEvery{100};

WantedSource node_source(const std::string& label, const AudioNode& node, double volume, bool muted) {
  return WantedSource{label, kNodeHead, volume, muted, node.serial, node.pid};
}

void mixer_loop(zorvane::runtime::Sender<Ready> ready, MixerThreadEnds ends, int audio_kbps, bool low_latency,
                StartOptions options) {
  if (options.before_build) options.before_build();
  auto built = build_pipeline(audio_kbps, low_latency, std::move(ends.packets));
  if (!built) {
    (void)ready.try_send(std::unexpected(std::move(built.error())));
    return;
  }
  MixRuntime mix = std::move(*built);
  // A starter that gave up has dropped every end: nothing is left to run for.
  if (!ready.try_send(Ready{})) return;
  { auto answered = std::move(ready); }

  discovery::ScanHandle scan = options.scan ? options.scan() : discovery::spawn_scan();
  const auto& clock = zorvane::runtime::system_clock();
  auto last_publication = clock.now();
  // The scan (icons included) and the request are copied again only once their watch moved: the same values, without
  // copying every icon a hundred times a second.
  AudioScan scanned = scan.apps.copy();
  MixerRequest request = ends.request.copy();
  for (;;) {
    if (scan.apps.has_changed()) scanned = scan.apps.copy();
    ends.request_writer.modify_if(
        [&](MixerRequest& r) { return add_discovered(r.config.applications, scanned.apps); });
    if (ends.request.has_changed()) request = ends.request.copy();

    const auto now = clock.now();
    const MixPlan plan = plan_mix(request, scanned.apps, mix.error.has_value());
    set_master(mix, plan.master_volume, plan.master_muted);
    reconcile_sources(mix, plan.wanted, now);
    poll_capture_buses(mix, now);

    if (now - last_publication >= kPublishEvery) {
      mix.applications = request.config.applications;
      mix.revision = request.revision;
      ends.status.send(MixerStatus{mix.error, mix.applications, mix.revision, mix.levels, mix.ended, mix.total_level});
      last_publication = now;
    }

    auto stop = ends.stop.receive_until(clock.now() + kPass, clock);
    if (stop || stop.error() == ReceiveFailure::Closed) break;
  }
  scan.join();
}

}  // namespace

MixPlan plan_mix(const MixerRequest& request, const std::vector<AudioApp>& apps, bool mix_failed) {
  MixPlan plan;
  const Config& config = request.config;
  plan.master_volume = std::min<int>(config.volume, 100) / 100.0;
  plan.master_muted = !(request.audio && !request.muted && request.live && !mix_failed);
  if (!request.audio) return plan;

  if (config.mode == MixerMode::Applications) {
    for (const AudioApp& app : apps) {
      const auto stored = config.applications.find(app.key);
      if (stored == config.applications.end() || !stored->second.selected) continue;
      const double volume = std::min<int>(stored->second.volume, 100) / 100.0;
      for (const AudioNode& node : app.nodes)
        plan.wanted.insert_or_assign("node:" + node.serial, node_source(app.key, node, volume, stored->second.muted));
    }
    return plan;
  }
  if (const auto* window = std::get_if<capture::source::Window>(&request.source); window && window->pid != 0) {
    for (const AudioApp& app : apps)
      for (const AudioNode& node : app.nodes)
        if (node.pid == window->pid)
          plan.wanted.insert_or_assign("node:" + node.serial, node_source(app.key, node, 1.0, false));
    if (!plan.wanted.empty()) return plan;
  }
  plan.wanted.insert_or_assign("monitor", WantedSource{"source", kDesktopHead, 1.0, false, std::nullopt, 0});
  return plan;
}

std::expected<MixerHandle, std::string> start(MixerRequest request, int audio_kbps, bool low_latency,
                                              StartOptions options) {
  if (request.config.mode == MixerMode::Applications) {
    if (auto ready = check_prerequisites(); !ready) return std::unexpected(std::move(ready.error()));
  }
  MixerLink link = make_link(std::move(request));
  auto [ready_tx, ready_rx] = zorvane::runtime::bounded<Ready>(1);
  const auto timeout = options.ready_timeout;
  auto thread = zorvane::runtime::spawn_detached(
      "", [ready = std::move(ready_tx), ends = std::move(link.thread), audio_kbps, low_latency,
           options = std::move(options)]() mutable {
        mixer_loop(std::move(ready), std::move(ends), audio_kbps, low_latency, std::move(options));
      });
  if (!thread) return std::unexpected(std::string("Mixer não iniciou a tempo"));
  const auto& clock = zorvane::runtime::system_clock();
  auto answer = ready_rx.receive_until(clock.now() + timeout, clock);
  if (!answer) return std::unexpected(std::string("Mixer não iniciou a tempo"));
  if (!*answer) return std::unexpected(std::move(answer->error()));
  return std::move(link.handle);
}

}  // namespace zorvane::audio_mixer::runtime
