#pragma once
// The "update" worker: one command at a time from the UI's queue (Check, Install, Stage, Restart), every change of
// its state published as a new `UpdateStatus` with a repaint request.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/broadcast.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/queue.hpp"
#include "app/update/http_client.hpp"
#include "app/update/manifest.hpp"
#include "app/update/status.hpp"
#include "app/update/update_handle.hpp"

namespace zorvane::update {

namespace asio = boost::asio;

using Repaint = std::function<void()>;

// Replaces the published status and asks the window for a frame; the only way the worker publishes.
void publish_update_status(runtime::BroadcastWriter<UpdateStatus>& writer, const Repaint& repaint, UpdateStatus status);

// What the worker keeps between commands.
struct Staging {
  std::string version;
  std::filesystem::path path;
};
struct WorkerState {
  std::optional<UpdateOffer> offer;
  std::optional<Staging> staged;
};

// Stores the check's result as the offer and answers the status to publish: the staged version wins over an offer
// of that same version.
UpdateStatus apply_manifest(WorkerState& state, std::optional<UpdateOffer> offer, runtime::MonoTime now);

struct WorkerOptions {
  std::optional<UpdateConfig> config;  // none: made when the thread starts, from `desktop`
  HttpOptions http;
  runtime::DesktopEnv desktop;  // the data folder and the running AppImage
};

// Starts the detached "update" thread; a thread that cannot start leaves the queue closed and the status Idle.
UpdateHandle spawn_worker(Repaint repaint, WorkerOptions options = {});

// The worker's task; it ends when the queue closes or the HTTP client cannot be made.
asio::awaitable<void> worker(UpdateConfig config, runtime::Receiver<UpdateCommand> commands,
                             runtime::BroadcastWriter<UpdateStatus>& writer, Repaint repaint, HttpOptions http);

}  // namespace zorvane::update
