#pragma once
// The own transmission's GStreamer pipeline: capture, frame rate, optional camera overlay, one encoder branch per
// layer with its payloader and RTP sink, an optional light branch, preview and Opus audio; as text and built.
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/diag/host_latency_trace.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/captured_packet.hpp"
#include "app/media/encoders.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/layers.hpp"
#include "app/media/local_preview.hpp"
#include "app/runtime/unique_fd.hpp"
#include "app/settings/settings.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::capture {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// What the caller chooses for the capture; never an overlay together with a camera source.
struct CaptureOptions {
  std::optional<settings::CameraOverlay> camera_overlay;
  settings::Preset preset;
  bool show_pointer = true;
};

// The extra low-rate encoding for viewers that reach a transmission through a relay in a room without media relay.
struct LightLayer {
  EncoderCandidate candidate;
  std::uint32_t fps = 30;
  std::uint32_t kbps = 2000;
  std::optional<Size> size;
  std::optional<Size> source_size;
  VideoCodec codec = VideoCodec::H264;
  friend bool operator==(const LightLayer&, const LightLayer&) = default;
};

// Where the overlay camera goes in the picture, and the mode it is opened with.
struct OverlayPlacement {
  settings::CameraMode mode;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};

// When a key frame last entered one ladder payloader; written by its probe, polled by the session.
struct KeyframeMark {
  std::atomic<bool> seen{false};
  std::atomic<std::uint64_t> last_ms{0};  // since `started`; 0 until the first
};

// One built capture pipeline. Dropping it sets the pipeline to NULL and then closes the descriptors handed to its
// elements.
struct CapturePipeline {
  CapturePipeline() = default;
  CapturePipeline(CapturePipeline&&) noexcept = default;
  // Stops the pipeline it held before closing that pipeline's descriptors.
  CapturePipeline& operator=(CapturePipeline&& other) noexcept;

  // Declared first so that they close after the pipeline has stopped.
  std::vector<runtime::UniqueFd> handed_descriptors;
  media::OwnedPipeline pipeline;  // NULL until the caller starts it
  runtime::Receiver<CapturedPacket> packets;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  // One per ladder payloader: a single entry with fewer than two layers, else one per layer in layer order.
  std::vector<std::shared_ptr<KeyframeMark>> keyframes;
  protocol::ColorSpec color;
  runtime::MonoTime started;
  std::shared_ptr<latency_trace::HostLatencyTrace> latency;
  std::uint64_t epoch = 0;
  std::optional<local_preview::PreviewSink> preview;
  bool audio_available = false;
};

// The colour every capture is sent with: 8-bit BT.709, limited range, 4:2:0.
protocol::ColorSpec capture_color();

// The preset the pipeline is built from: audio only when asked, possible here and not carried by the mixer.
settings::Preset capture_preset(const settings::Preset& preset, bool use_mixer);

// Where the overlay goes in a picture of `picture` size.
OverlayPlacement overlay_placement(const settings::CameraOverlay& overlay, Size picture);

// The parser and payloader of one branch ("pay" or "pay_{rid}").
std::string rtp_payloader(const settings::Preset& preset, std::string_view rid, std::uint8_t payload_type);

// The branches of two or more layers, each off the tee "t".
std::string layer_branches(const std::vector<Layer>& layers, const settings::Preset& preset,
                           const EncoderCandidate& candidate, std::uint32_t gop, std::uint8_t payload_type);

// The whole description; no device path, title or name of the outside world enters it.
std::string pipeline_description(const CaptureSource& source, const settings::Preset& preset,
                                 const EncoderCandidate& candidate, std::uint8_t video_pt, std::uint8_t audio_pt,
                                 std::optional<Size> source_size, const std::vector<Layer>& layers,
                                 const std::optional<OverlayPlacement>& overlay,
                                 const std::optional<LightLayer>& light);

// The description a transmission of that source and preset would run (no mixer, no overlay, no light layer),
// with the preset's layer ladder for a monitor; nothing is started.
std::string transmission_pipeline_description(const CaptureSource& source, const settings::Preset& preset,
                                              const EncoderCandidate& candidate, std::uint8_t video_pt,
                                              std::uint8_t audio_pt);

// Parses and wires the capture pipeline, left in the NULL state; the error is the text of the session's `Gst`.
std::expected<CapturePipeline, std::string> build_capture_pipeline(
    const CaptureSource& source, const CaptureOptions& options, const EncoderCandidate& candidate,
    std::uint8_t video_pt, std::uint8_t audio_pt, const std::vector<Layer>& layers, std::uint64_t epoch, bool use_mixer,
    const std::optional<LightLayer>& light);

// The negotiated (profile, level) of each ladder payloader's input; a payloader not negotiated yet is left out.
std::vector<std::pair<std::string, std::string>> payloader_profiles(GstElement* pipeline,
                                                                    const std::vector<Layer>& layers);

// Whether a new pipeline's profiles may replace the recorded ones (same profiles, level not above).
bool profiles_compatible(const std::vector<std::pair<std::string, std::string>>& recorded,
                         const std::vector<std::pair<std::string, std::string>>& current);

}  // namespace zorvane::capture
