#pragma once
// The video encoders the program can use, which of them this machine has and which really work, and the text that
// puts one into a pipeline description.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/settings/settings.hpp"

namespace zorvane::capture {

using settings::VideoCodec;

// A GStreamer encoder element; only hardware ones are test-run before use.
struct EncoderCandidate {
  std::string element;
  bool hardware = false;
  friend bool operator==(const EncoderCandidate&, const EncoderCandidate&) = default;
};

// Decides the converter in front of an encoder and its rate-control properties.
enum class EncoderFamily : std::uint8_t { Va, Vaapi, Nvenc, Qsv, X264, X265, Vpx, Other };

// The candidates of a codec in preference order (none for VP8, which is always "vp8enc").
std::span<const EncoderCandidate> encoder_candidates(VideoCodec codec);

// "H.264", "H.265", "VP9", "AV1", "VP8".
std::string_view codec_name(VideoCodec codec);

// "x264enc (software)", "vah264enc (hardware)".
std::string encoder_label(const EncoderCandidate& candidate);

// The codecs offered for transmitting, in the order the reports list them.
inline constexpr VideoCodec kOfferedCodecs[] = {VideoCodec::H264, VideoCodec::H265, VideoCodec::Vp9, VideoCodec::Av1};

// The family of an element by the beginning of its name.
EncoderFamily encoder_family_of(std::string_view element);

// The rate-control properties appended after the element name.
std::string encoder_settings(std::string_view element, std::uint32_t kbps, std::uint32_t gop);

// Converter and encoder of one branch: "… ! name=enc[_suffix] …", scaled by `caps_suffix` (may be empty).
std::string encoder_chain(const settings::Preset& preset, const EncoderCandidate& candidate, std::uint32_t kbps,
                          std::uint32_t gop, std::string_view caps_suffix, std::string_view name_suffix);

// Two test frames through the candidate at `kbps` (at least 100).
std::string encoder_probe_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t kbps);

// Two test frames through `branches` encoders of the candidate at once.
std::string layered_probe_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t branches,
                                   std::uint32_t kbps);

// The first installed candidate of the codec.
std::optional<std::pair<VideoCodec, EncoderCandidate>> first_available_encoder(VideoCodec codec);

// One entry per codec that has an installed candidate, in the order asked.
std::vector<std::pair<VideoCodec, EncoderCandidate>> available_encoders(std::span<const VideoCodec> codecs);

// Keeps software entries and the hardware ones whose probe passes at 4000 kb/s; a failed codec is not retried.
void retain_working_encoders(std::vector<std::pair<VideoCodec, EncoderCandidate>>& encoders);

// True when the encoder's sink pads take 10-bit 4:2:0 input (P010_10LE).
bool encoder_accepts_p010(std::string_view element);

// True when every element of the Opus send branch exists.
bool audio_send_available();
// The same answer, its last test made through the start-up's element check.
bool audio_send_available_checked();

// An encoder the start-up found, with whether it takes 10-bit input.
struct StartupEncoder {
  VideoCodec codec = VideoCodec::H264;
  EncoderCandidate candidate;
  bool p010 = false;
};

// What the window's start-up knows of the encoders: the first installed one per offered codec, the hardware
// ones test-run when `ZORVANE_PROBE` is set, and whether the audio send branch exists.
struct StartupEncoders {
  std::vector<StartupEncoder> encoders;
  bool audio_send = false;
};
StartupEncoders startup_encoder_check();

// Test-runs one candidate with `branches` parallel encoding sessions at `kbps`.
bool probe_capture_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t branches,
                            std::uint32_t kbps);

// The search for a light layer's hardware H.265 encoder: not asked, nothing works, or the first that does.
struct NotAsked {};
using HwEncoderAnswer = std::variant<NotAsked, std::optional<EncoderCandidate>>;
HwEncoderAnswer first_working_hw_encoder(bool ask);

}  // namespace zorvane::capture

namespace zorvane::decode {

// The rows whose element factory exists, in table order.
std::vector<capture::EncoderCandidate> filter_available_encoders(std::span<const capture::EncoderCandidate> rows);

}  // namespace zorvane::decode
