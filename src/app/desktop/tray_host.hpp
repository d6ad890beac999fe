#pragma once
// Whether the desktop runs a tray host at all, so that a window hidden into the tray can come back: a
// StatusNotifierWatcher on the session bus, or an owner of an X11 system-tray selection. The probe runs off the
// UI thread, at most every 10 s, and the UI reads its last answer.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/clock.hpp"

namespace zorvane::tray {

// What one D-Bus step of the probe may take.
inline constexpr std::chrono::milliseconds kBusLimit{500};

// True when "org.kde.StatusNotifierWatcher" or "org.freedesktop.StatusNotifierWatcher" has an owner on a new
// connection of its own to the session bus at `bus_address`; every failure and every step past `limit` counts as no.
bool sni_watcher_present(const std::optional<std::string>& bus_address, std::chrono::milliseconds limit = kBusLimit);

// True when some screen of the X display has an owner of its "_NET_SYSTEM_TRAY_S{n}" selection.
bool xembed_tray_present();

// Both checks on the calling thread, logged at debug; true when either found a host.
bool probe_hosts(const std::optional<std::string>& bus_address);

// The probe's schedule and its last answer. `poll` never waits for a probe: it starts one on a helper thread when
// 10 whole seconds have passed since the last one started (and none is running) and answers the last result.
class HostWatch {
 public:
  using Probe = std::function<bool()>;
  HostWatch(const runtime::Clock& clock, Probe probe);

  // Starts the first probe and waits at most `wait` for its answer (real time); a later answer still lands. Logs
  // the no-host warning when the first answer is no.
  void start(std::chrono::milliseconds wait);

  // The current answer; the per-frame call.
  bool poll();

 private:
  struct Shared;
  void launch();
  // Logs the first answer when it is no, and every change after it, on the caller's thread.
  void report();

  const runtime::Clock& clock_;
  Probe probe_;
  runtime::MonoTime last_probe_{};
  std::optional<bool> reported_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvane::tray
