#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/settings.hpp"

// Which GStreamer elements receive and decode each video codec, and which of them this machine has.
namespace zorvane::decode {

using settings::VideoCodec;

// One decoder a codec may be decoded with.
struct DecoderCandidate {
  std::string_view element;
  // A VA or VA-API decoder on the GPU's video engine: converted with "vapostproc", skipped when software
  // decoding is forced.
  bool hardware = false;
  friend bool operator==(const DecoderCandidate&, const DecoderCandidate&) = default;
};

// What stands in front of a codec's decoders in a receive pipeline.
struct CodecReceive {
  VideoCodec codec;
  std::string_view display_name;   // "H.264": messages and the stream's codec name
  std::string_view encoding_name;  // "H264": the RTP caps' encoding-name
  std::string_view depayloader;
  std::optional<std::string_view> parser;      // none for VP8
  std::span<const DecoderCandidate> decoders;  // in trial order, hardware first
};

// Every codec in `VideoCodec` order (H.264, H.265, VP9, AV1, VP8).
inline constexpr VideoCodec kVideoCodecs[] = {VideoCodec::H264, VideoCodec::H265, VideoCodec::Vp9, VideoCodec::Av1,
                                              VideoCodec::Vp8};

// The codec's receive row.
const CodecReceive& codec_receive(VideoCodec codec);

// The codec's display name ("H.264", "H.265", "VP9", "AV1", "VP8").
std::string_view codec_display_name(VideoCodec codec);

// True when ZORVANE_DECODER holds "software" in any letter case; read on every call (the program asks once, at
// start, for its media switches).
bool software_decoder_forced();
// The same rule over the variable's value.
bool software_decoder_forced(const std::optional<std::string>& value);

// The rows whose element factory exists, in table order; hardware rows are dropped when `software_forced`.
std::vector<DecoderCandidate> filter_available_decoders(std::span<const DecoderCandidate> rows, bool software_forced);

// The codec with the first available decoder (without hardware rows when `software_forced`), or none.
std::optional<std::pair<VideoCodec, DecoderCandidate>> first_available_decoder(VideoCodec codec, bool software_forced);

// `first_available_decoder` of every codec that has one, in `VideoCodec` order.
std::vector<std::pair<VideoCodec, DecoderCandidate>> available_decoders(bool software_forced);

// The "--dry-run" lines under "decodificadores:": "  H.264: avdec_h264 (software) · 8 bits", one per codec
// that has a decoder.
std::vector<std::string> decoder_report_lines(bool software_forced);

namespace interop {

// What the GPU renderer says about itself, as far as decoded frames care.
struct GpuRendererInfo {
  std::string backend;  // printed form of the adapter's back end
  bool direct3d12 = false;
  bool sixteen_bit_textures = false;
};

// Logs why decoded frames reach the UI through memory (and when the GPU has no 16-bit textures); the answer is always
// false on this platform. Called once by the UI start-up, with the renderer when there is one and the value of
// ZORVANE_GPU_FRAMES.
bool gpu_frames_enabled(const GpuRendererInfo* renderer, const std::optional<std::string>& gpu_frames);

// The headless viewer's one start-up line about GPU frames.
void log_gpu_frames_unavailable();

}  // namespace interop

}  // namespace zorvane::decode
