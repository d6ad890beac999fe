#pragma once
// Small RGBA pictures of a camera for the transmit form, from an application sink into a frame slot.
#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/media/frame_slot.hpp"
#include "app/media/gst_ref.hpp"
#include "app/settings/camera_mode.hpp"

namespace zorvane::local_preview {

// Where a preview sink puts its pictures and how many it has put; readers compare the counter with the value
// at their last upload.
struct PreviewSink {
  std::shared_ptr<decode::FrameSlot> slot;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_counter;
};

// A running camera preview, owned by the transmit form; released it sets its pipeline to NULL. Nobody watches its
// bus after the start: a camera that fails later leaves the slot with its last picture.
struct LocalPreview {
  std::string camera;
  settings::CameraMode mode;
  media::GstRef<GstElement> pipeline;
  std::shared_ptr<decode::FrameSlot> slot;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_counter;

  LocalPreview() = default;
  LocalPreview(LocalPreview&&) noexcept = default;
  LocalPreview& operator=(LocalPreview&& other) noexcept;
  ~LocalPreview();
};

// The launch line of a camera preview in that mode: raw or JPEG caps, scaled to 320 × 180 RGBA into "preview".
std::string preview_pipeline_text(const settings::CameraMode& mode);

// Opens the camera `device` in `mode` and starts its preview; the bus's error text, or "a câmera não abriu", when
// it does not start, with nothing left running.
std::expected<LocalPreview, std::string> start(const std::string& device, const settings::CameraMode& mode);

// The error text of an error message, none for any other; the message is released.
std::optional<std::string> bus_error_text(GstMessage* message);

// Makes a new slot and counter and installs `on_preview_sample` as the sink's only callback.
PreviewSink attach_preview_sink(GstAppSink* sink);

// Copies one RGBA sample tightly packed into the slot; EOS when none can be pulled, ERROR when its rows do not fit.
GstFlowReturn on_preview_sample(GstAppSink* sink, gpointer data);

}  // namespace zorvane::local_preview
