#pragma once
// Where a frame's milliseconds go between the host's capture and the viewer's decoder: the host's "frame_tx" and
// the viewer's "frame_rx" telemetry records of one frame, joined by the capture time the host stated in its
// packets, cut into stages that follow each other, so that they add up to the frame's capture-to-decoded time.
#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::bench {

// The stages in the order a frame passes them; their sum is the frame's capture-to-decoded time.
enum class Stage : std::size_t {
  // Capture source, conversion, the capture chain's queues and rate control, and the encoder, up to the
  // payloader's input: the trace has no stamp in between.
  CaptureToEncoded,
  // Payloader and the capture pipeline's sink, up to the session taking the first packet.
  Payload,
  // The session until the frame's last packet was handed to the connection.
  SessionWrite,
  // From there to the last packet's arrival at the viewer's session: the send limiter and pacer, the socket, the
  // receive path.
  SendToArrival,
  // Last packet received until the frame left the jitter buffer or reorder step.
  Jitter,
  // Depayloader and parser up to the decoder's input.
  Depayload,
  Decode,
};
inline constexpr std::size_t kStageCount = 7;
inline constexpr std::array<std::string_view, kStageCount> kStageNames = {
    "capture → encoded (host)", "payload (host)",       "session write (host)", "pacer + socket + receive",
    "jitter / reorder (viewer)", "depayload (viewer)", "decode (viewer)"};

// Figures beside the chain: they overlap its stages or come after the decoder.
enum class Extra : std::size_t {
  // First to last packet of the frame at the viewer: how far the frame was spread on its way.
  ArrivalSpread,
  // The first packet from the session taking it to its arrival: a packet's own way without waiting behind its
  // frame.
  FirstPacketToArrival,
  // After the decoder: decoded frame to the frame sink, and the sink's hand-off to the window.
  Download,
  HandOff,
  // The window's texture upload; only frames a window showed have it.
  Texture,
};
inline constexpr std::size_t kExtraCount = 5;
inline constexpr std::array<std::string_view, kExtraCount> kExtraNames = {
    "frame spread at arrival", "first packet → arrival", "decoded → sink", "hand-off (sink)", "texture (window)"};

struct FrameSplit {
  // The host's capture time, microseconds since the epoch.
  std::uint64_t t_capture_us = 0;
  // When its first packet arrived at the viewer, microseconds since the epoch.
  std::uint64_t t_arrival_us = 0;
  bool keyframe = false;
  std::uint32_t packets = 0;
  // Capture to decoded as the viewer alone measures it: the host's stated capture time to the first packet's
  // arrival, then the viewer's own stamps up to the decoder's output.
  double total_ms = 0;
  std::array<double, kStageCount> stages{};
  std::array<std::optional<double>, kExtraCount> extras{};
};

// The frames both records describe completely, in the order of their capture. Host records without a viewer
// record and frames a stamp is missing from are left out; a viewer record is matched to the host record whose
// capture time lies within `tolerance_us` of its own (the capture time crosses the wire in a fixed-point form).
std::vector<FrameSplit> split_frames(const std::vector<nlohmann::json>& frame_tx,
                                     const std::vector<nlohmann::json>& frame_rx, std::uint64_t tolerance_us = 2);

// The records of `kind` in the telemetry files under `folder` (or in the file `folder` names), in file order.
std::vector<nlohmann::json> read_records(const std::filesystem::path& folder, std::string_view kind);

// A printed table: p50 and p95 of each stage and extra over `frames`, with the total.
std::string split_table(const std::vector<FrameSplit>& frames);

}  // namespace zorvane::bench
