#pragma once
// The OBS profile "Zorvane": the user's transmission settings turned into OBS's basic.ini, streamEncoder.json and
// service.json (a custom WHIP service with the room's endpoint and bearer token), written into OBS's own folder
// before OBS is started with it.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/obs.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::obs {

using settings::VideoCodec;

enum class ObsEncoderFamily : std::uint8_t { Amf = 0, Nvenc = 1, Qsv = 2, VaApi = 3, X264 = 4 };

// "AMF", "NVENC", "QSV", "VA-API", "x264".
std::string_view family_label(ObsEncoderFamily family);

// "H.264", "H.265", "VP9", "AV1", "VP8".
std::string_view codec_label(VideoCodec codec);

// The captured monitor's colour, when known.
struct DisplayColor {
  std::string name;
  std::optional<float> white_level;  // SDR white in nits
  float peak = 0;                    // peak luminance in nits
  bool hdr_active = false;
};

struct ObsProfile {
  bool source_is_monitor = false;
  std::uint64_t monitor_index = 0;
  std::optional<DisplayColor> display;
  settings::Preset preset;
  std::uint32_t base_width = 0;
  std::uint32_t base_height = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  ObsEncoderFamily family = ObsEncoderFamily::X264;
  VideoCodec codec = VideoCodec::H264;
  bool hdr = false;
};

// The session's WHIP grant: the room's WHIP address and the bearer token.
struct WhipGrant {
  std::string endpoint;
  std::string token;
};

using EncoderList = std::span<const std::pair<VideoCodec, capture::EncoderCandidate>>;

// The OBS family and the codec it sends for a requested codec: hardware H.265 or AV1 when the machine has one,
// else H.264 through its H.264 encoder's family (x264 for software).
std::pair<ObsEncoderFamily, VideoCodec> choose_encoder(VideoCodec requested, EncoderList encoders);

// The profile for a source and preset; the canvas of a non-monitor source is the primary monitor of `monitors`
// (the first without a primary one, 1920 × 1080 without any).
ObsProfile build_profile(const std::optional<capture::CaptureSource>& source, const settings::Preset& preset,
                         EncoderList encoders, std::span<const capture::MonitorInfo> monitors);
// The same with the desktop's monitors.
ObsProfile build_profile(const std::optional<capture::CaptureSource>& source, const settings::Preset& preset,
                         EncoderList encoders);

// OBS's encoder id for the profile's family and codec.
std::string_view encoder_id(ObsEncoderFamily family, VideoCodec codec);

std::string basic_ini(const ObsProfile& profile);
nlohmann::json stream_encoder_settings(const ObsProfile& profile);
nlohmann::json service_settings(const WhipGrant& grant);

// The JSON layout OBS writes itself: two-space indentation, sorted keys, no final line feed.
std::string json_file_text(const nlohmann::json& value);

std::string profile_summary(const ObsProfile& profile);
std::vector<std::string> profile_notes(const ObsProfile& profile);
std::optional<std::string> webrtc_missing_note(const ObsRoots& roots = {});
std::optional<std::string> version_gate_note(const std::optional<ObsVersion>& version, bool uses_nvenc, bool uses_h265);

// Refuses an OBS without WHIP or a running OBS, writes the three files and starts OBS. Files already written stay
// after a later failure.
std::expected<void, ObsError> write_profile(const WhipGrant& grant, const ObsProfile& profile,
                                            const ObsRoots& roots = {});

}  // namespace zorvane::obs
