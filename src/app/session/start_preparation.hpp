#pragma once
// Work of a transmission start that may wait for a long time, run beside the room loop so that the loop keeps
// driving the watched streams and the legs meanwhile: the capture's preparation (encoder probes, the pipeline, the
// system's screen-cast dialog, the pause) and the capture pipeline's change to PLAYING, which a sound server
// without a session manager can hold for ever.
#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/media/transmission_start.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "app/session/state_channel.hpp"

namespace zorvane::session {

// Who asked for a start, which decides what its end tells.
namespace start_purpose {
// StartLive: the outcome is published under its request number.
struct Command {
  std::uint64_t request = 0;
};
// The server ended the transmission, which starts again.
struct Restart {};
// The transmission that ran before the connection was lost, with its sound's mute.
struct Resume {
  bool audio_muted = false;
};
}  // namespace start_purpose
using StartPurpose = std::variant<start_purpose::Command, start_purpose::Restart, start_purpose::Resume>;

using PreparedStart = std::expected<capture::CaptureStart, capture::StartError>;

// A start whose capture is being prepared. Dropping it ends the preparation: an open dialog is closed, and what
// the preparation built is released on its own thread.
struct PendingStart {
  PendingStart() = default;
  PendingStart(PendingStart&&) noexcept = default;
  PendingStart& operator=(PendingStart&&) noexcept = default;
  // A prepared capture nobody took is released on a thread of its own: its sound source may hold even its stop.
  ~PendingStart();

  LiveDescription wanted;
  bool show_pointer = true;
  StartPurpose purpose;
  runtime::Receiver<PreparedStart> task;
  // Never sent on: closing it stops the preparation's wait for the dialog.
  runtime::Sender<bool> stop;
  // The preparation's result once the loop took it off the task.
  std::optional<PreparedStart> result;
};

using Notice = std::function<void(std::string)>;

// Runs the capture's preparation on a "capture-start" thread with a runtime of its own and hands the result back
// once. `make_hooks` gets the preparation's notice, which posts to `state` for as long as someone waits for the
// result; the hooks it makes run on that thread and must only read what is safe there. The error is why no thread
// could be made.
std::expected<PendingStart, std::string> spawn_start_preparation(
    capture::TransmissionInputs inputs, const std::function<capture::StartHooks(Notice)>& make_hooks,
    StateSender state);

// Takes the preparation's result off its task into `pending.result`; true once there is one.
bool take_prepared_start(PendingStart& pending);

using StateChangeResult = std::expected<void, std::string>;

// Sets `pipeline` to PLAYING on a "pipeline-start" thread with the checked state change; the result (the error
// text found on its bus) arrives once on the returned queue.
runtime::Receiver<StateChangeResult> start_pipeline_in_background(GstElement* pipeline);

}  // namespace zorvane::session
