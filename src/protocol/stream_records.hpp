#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/ids.hpp"

// The records of streams, layers, colour and publications.
namespace zorvane::protocol {

// One simulcast layer of a transmission.
struct Layer {
  std::string rid{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t kbps = 0;
  friend bool operator==(const Layer&, const Layer&) = default;
};

// The layers of one stream.
struct StreamLayers {
  SessionId stream = 0;
  std::vector<Layer> layers{};
  friend bool operator==(const StreamLayers&, const StreamLayers&) = default;
};

// Who watches one stream.
struct StreamWatchers {
  SessionId stream = 0;
  std::vector<SessionId> watchers{};
  friend bool operator==(const StreamWatchers&, const StreamWatchers&) = default;
};

// What a stream offers.
struct StreamCapabilities {
  bool low_latency = false;
  friend bool operator==(const StreamCapabilities&, const StreamCapabilities&) = default;
};

// The capabilities of one stream.
struct StreamCapabilitiesEntry {
  SessionId stream = 0;
  StreamCapabilities capabilities{};
  friend bool operator==(const StreamCapabilitiesEntry&, const StreamCapabilitiesEntry&) = default;
};

// A CIE 1931 point in units of 0.00002.
struct Chromaticity {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const Chromaticity&, const Chromaticity&) = default;
};

// Mastering-display colour volume in GStreamer's units (SMPTE ST 2086); luminances in 0.0001 cd/m².
struct MasteringDisplay {
  Chromaticity red{};
  Chromaticity green{};
  Chromaticity blue{};
  Chromaticity white{};
  std::uint32_t max_luminance = 0;
  std::uint32_t min_luminance = 0;
  friend bool operator==(const MasteringDisplay&, const MasteringDisplay&) = default;
};

// Content light level (CTA-861.3) in cd/m².
struct ContentLight {
  std::uint16_t max_cll = 0;
  std::uint16_t max_fall = 0;
  friend bool operator==(const ContentLight&, const ContentLight&) = default;
};

// The colour description of a stream; every field defaults to "not specified".
struct ColorSpec {
  BitDepth depth = BitDepth::Unknown;
  ColorPrimaries primaries = ColorPrimaries::Unknown;
  TransferFunction transfer = TransferFunction::Unknown;
  MatrixCoefficients matrix = MatrixCoefficients::Unknown;
  ColorRange range = ColorRange::Unknown;
  ChromaSubsampling chroma = ChromaSubsampling::Unknown;
  std::optional<MasteringDisplay> mastering{};
  std::optional<ContentLight> light{};
  friend bool operator==(const ColorSpec&, const ColorSpec&) = default;
};

// The colour of one stream.
struct StreamColor {
  SessionId stream = 0;
  ColorSpec color{};
  friend bool operator==(const StreamColor&, const StreamColor&) = default;
};

// The codec of a reception as the server describes it.
struct SafeCodecSpec {
  std::string name{};
  std::uint32_t clock_rate = 0;
  std::string fmtp{};
  friend bool operator==(const SafeCodecSpec&, const SafeCodecSpec&) = default;
};

// The settings of a running publication; on the wire always flattened into its holder's object.
struct PublicationConfig {
  std::vector<Layer> layers{};
  std::uint32_t fps = 0;
  bool audio_enabled = false;
  friend bool operator==(const PublicationConfig&, const PublicationConfig&) = default;
};

// The state of this member's publication as the server confirms it; `config` is flattened on the wire.
struct PublicationState {
  SessionId stream = 0;
  std::uint64_t publication_id = 0;
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> request_id{};
  PublicationConfig config{};
  friend bool operator==(const PublicationState&, const PublicationState&) = default;
};

// One media leg of the media report; written only.
struct MediaReportLeg {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  SessionId peer = 0;
  LegRoute route = LegRoute::Direct;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  friend bool operator==(const MediaReportLeg&, const MediaReportLeg&) = default;
};

// True when the six enumerations are all unknown and neither mastering nor light data is present.
bool color_spec_is_unspecified(const ColorSpec& color);

// The compact JSON of a record the program writes, keys in declaration order (ColorSpec: the six enumerations
// always, `mastering` and `light` only when present; StreamCapabilities: `{}` unless low-latency).
std::string record_to_json(const Layer& layer);
std::string record_to_json(const StreamCapabilities& capabilities);
std::string record_to_json(const ColorSpec& color);
std::string record_to_json(const MediaReportLeg& leg);

}  // namespace zorvane::protocol
