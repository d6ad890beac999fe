#pragma once
// A new capture for a change of the running transmission, built and started beside the running one and watched
// until it can take over without a visible seam: a whole frame on every layer, a key frame from every encoder,
// nothing lost, and codec profiles the viewers' decoders already accept.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/capture_pipeline.hpp"
#include "app/media/captured_packet.hpp"
#include "app/media/portal.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::session::live {

using Profiles = std::vector<std::pair<std::string, std::string>>;

// What a change asks of the running transmission (UpdateLive's, or the session's own).
struct LiveChange {
  std::optional<settings::CameraOverlay> overlay;
  settings::Preset preset;
  bool show_pointer = true;
  capture::CaptureSource source;
  friend bool operator==(const LiveChange&, const LiveChange&) = default;
};

// A camera brings its own size and no sound, and is never overlaid with itself.
LiveChange normalised(LiveChange change);

// Everything a preparation needs; moved into it and used once.
struct CapturePreparation {
  std::vector<protocol::Layer> layers;
  LiveChange change;
  capture::EncoderCandidate encoder;
  std::optional<capture::LightLayer> light;
  std::uint8_t video_pt = 96;
  std::uint8_t audio_pt = 111;
  std::uint64_t generation = 0;
  Profiles initial_profiles;
  bool muted = false;
  bool use_mixer = false;
  std::optional<portal::PortalCapture> portal;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// A new capture that proved itself: PLAYING, bus readable, with the packets it made while being watched.
struct PreparedCapture {
  // Declared first so that it closes after the pipeline stopped.
  std::optional<portal::PortalCapture> portal;
  capture::CapturePipeline capture;
  std::vector<capture::CapturedPacket> collected;
};

using PreparationResult = std::expected<PreparedCapture, std::string>;

// Builds, starts and watches the new capture on the calling thread (it sleeps and polls); the error is the text
// the user is shown. On every failure what it built is stopped and released.
PreparationResult prepare_capture_blocking(CapturePreparation preparation);

// Starts the preparation: the portal dialog (for the system's chooser) on `executor`, then the blocking part on a
// "live-prepare" thread. The result arrives once on the returned queue; dropping the queue lets the preparation
// release what it made by itself.
runtime::Receiver<PreparationResult> spawn_preparation(const boost::asio::any_io_executor& executor,
                                                       CapturePreparation preparation);

// Stops and releases a capture pipeline on a detached "pipeline-release" thread, so that the session never waits
// for GStreamer's state change.
// `first` runs on that thread before the pipeline is stopped: a change of state still under way must end before
// the stop, or it would undo it and leave the pipeline running with nobody holding it.
void release_in_background(capture::CapturePipeline capture, std::optional<portal::PortalCapture> portal = {},
                           std::move_only_function<void()> first = {});

// Waits, at most `limit`, until every release started so far has ended; answers whether they all did.
bool wait_for_releases(std::chrono::nanoseconds limit);

// Held by a session so that it ends only after the captures it let go of have stopped (or `kLimit` passed): a
// capture can still hold the display's connection while it stops, and whoever saw the session end may take the
// display away.
struct ReleasesAwaited {
  static constexpr std::chrono::seconds kLimit{10};
  ReleasesAwaited() = default;
  // The session's context moves into its task: only the last holder waits.
  ReleasesAwaited(ReleasesAwaited&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  ReleasesAwaited& operator=(ReleasesAwaited&&) = delete;
  ~ReleasesAwaited() {
    if (armed_) (void)wait_for_releases(kLimit);
  }

 private:
  bool armed_ = true;
};

// The running capture as it was before a change was swapped in; put back by a rollback.
struct RestorePoint {
  // Declared first so that it closes after the pipeline stopped.
  std::optional<portal::PortalCapture> portal;
  capture::CapturePipeline capture;
  LiveDescription description;
  bool pointer = true;
  std::vector<protocol::Layer> layers;
  std::vector<std::string> rids;
  std::optional<capture::LightLayer> light;
};

// The one change of the running transmission under way. Dropping it raises the cancel flag (a preparation still
// running stops and releases what it built) and releases a capture it still holds.
struct PendingLiveChange {
  PendingLiveChange() = default;
  PendingLiveChange(PendingLiveChange&&) noexcept = default;
  PendingLiveChange& operator=(PendingLiveChange&&) noexcept = default;
  ~PendingLiveChange();

  std::vector<protocol::Layer> layers;
  LiveChange change;
  // Empty while the new capture is prepared, set once it is swapped in.
  std::optional<RestorePoint> restore;
  std::optional<runtime::MonoTime> last_sent;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t request_id = 0;
  // Made by the session itself (monitor switch, pointer under control): its request number means nothing to the
  // user.
  bool own = false;
  std::uint64_t publication_id = 0;
  std::uint64_t expected_revision = 0;
  runtime::Receiver<PreparationResult> task;
  // The preparation's result once the loop took it off the task.
  std::optional<PreparationResult> result;
  std::uint32_t attempts = 0;
  bool gave_up = false;
  // When the server was asked for the effective state; a change never confirmed is rolled back 10 s later.
  std::optional<runtime::MonoTime> gave_up_at;
  std::optional<capture::LightLayer> light;
};

}  // namespace zorvane::session::live
