#pragma once
// Discord rich presence: the "presence" worker keeps the user's Discord activity current from the states the UI
// sends (only when they change): at most one command every 15 s, an unchanged activity refreshed every 60 s, a
// connection attempt at most every 30 s, and a clear when there is nothing to show.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/desktop/discord_ipc.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/queue.hpp"

namespace zorvane::presence {

struct PresenceState {
  std::optional<std::uint64_t> since;   // seconds since the UNIX epoch when the room was entered
  std::optional<std::string> room_url;  // the room's web page, also the button's target
  std::optional<std::string> watching;  // the watched member's name
  std::uint64_t members = 0;
  std::uint64_t watchers = 0;
  bool transmitting = false;
  friend bool operator==(const PresenceState&, const PresenceState&) = default;
};

// What the queue carries: empty means that nothing is to be shown.
using PresenceUpdate = std::optional<PresenceState>;

// The application id this build was configured with (`ZORVANE_DISCORD_APP_ID`); empty when none.
std::string_view discord_app_id();

// The activity's two lines, each cut to 128 characters (127 and "…").
std::pair<std::string, std::string> activity_texts(const PresenceState& state);

// The activity object of a SET_ACTIVITY command.
nlohmann::json activity_json(const PresenceState& state);

struct WorkerOptions {
  const runtime::Clock* clock = &runtime::system_clock();
  std::string app_id = std::string(discord_app_id());
  discord::IpcOptions ipc;
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR, where Discord's sockets are
};

// The worker loop; returns when the queue closes, after clearing the activity.
void run(runtime::Receiver<PresenceUpdate> updates, const WorkerOptions& options = {});

// Starts the detached "presence" thread and hands back its queue; a thread that cannot start shows nothing.
runtime::Sender<PresenceUpdate> spawn(WorkerOptions options = {});

}  // namespace zorvane::presence
