#include "app/media/decode_catalogue.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/cli/gst_checks.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::decode {
namespace {

constexpr std::string_view kInteropTarget = "zorvane_app::decode::interop";

constexpr DecoderCandidate kH264[] = {{"vah264dec", true}, {"vaapih264dec", true}, {"avdec_h264", false}};
constexpr DecoderCandidate kH265[] = {{"vah265dec", true}, {"vaapih265dec", true}, {"avdec_h265", false}};
constexpr DecoderCandidate kVp9[] = {{"vavp9dec", true}, {"vaapivp9dec", true}, {"vp9dec", false}};
constexpr DecoderCandidate kAv1[] = {{"vaav1dec", true}, {"vaapiav1dec", true}, {"dav1ddec", false}, {"av1dec", false}};
constexpr DecoderCandidate kVp8[] = {{"vp8dec", false}};

const CodecReceive kCatalogue[] = {
    {VideoCodec::H264, "H.264", "H264", "rtph264depay", "h264parse", kH264},
    {VideoCodec::H265, "H.265", "H265", "rtph265depay", "h265parse", kH265},
    {VideoCodec::Vp9, "VP9", "VP9", "rtpvp9depay", "vp9parse", kVp9},
    {VideoCodec::Av1, "AV1", "AV1", "rtpav1depay", "av1parse", kAv1},
    {VideoCodec::Vp8, "VP8", "VP8", "rtpvp8depay", std::nullopt, kVp8},
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

const CodecReceive& codec_receive(VideoCodec codec) {
  for (const auto& row : kCatalogue) {
    if (row.codec == codec) return row;
  }
  return kCatalogue[0];
}

std::string_view codec_display_name(VideoCodec codec) {
  return codec_receive(codec).display_name;
}

bool software_decoder_forced(const std::optional<std::string>& value) {
  return value && ascii_iequals(*value, "software");
}

bool software_decoder_forced() {
  const char* value = std::getenv("ZORVANE_DECODER");
  return software_decoder_forced(value ? std::optional<std::string>(value) : std::nullopt);
}

std::vector<DecoderCandidate> filter_available_decoders(std::span<const DecoderCandidate> rows, bool software_forced) {
  std::vector<DecoderCandidate> out;
  for (const auto& row : rows) {
    if (software_forced && row.hardware) continue;
    if (cli::has_gst_element(row.element)) out.push_back(row);
  }
  return out;
}

std::optional<std::pair<VideoCodec, DecoderCandidate>> first_available_decoder(VideoCodec codec, bool software_forced) {
  auto rows = filter_available_decoders(codec_receive(codec).decoders, software_forced);
  if (rows.empty()) return std::nullopt;
  return std::pair{codec, rows.front()};
}

std::vector<std::pair<VideoCodec, DecoderCandidate>> available_decoders(bool software_forced) {
  std::vector<std::pair<VideoCodec, DecoderCandidate>> out;
  for (VideoCodec codec : kVideoCodecs) {
    if (auto first = first_available_decoder(codec, software_forced)) out.push_back(*first);
  }
  return out;
}

std::vector<std::string> decoder_report_lines(bool software_forced) {
  std::vector<std::string> lines;
  for (const auto& [codec, decoder] : available_decoders(software_forced)) {
    lines.push_back(fmt::format("  {}: {} ({}) · {}", codec_display_name(codec), decoder.element,
                                decoder.hardware ? "hardware" : "software",
                                cli::decoder_outputs_p010(decoder.element) ? "10 bits (P010)" : "8 bits"));
  }
  return lines;
}

namespace interop {

bool gpu_frames_enabled(const GpuRendererInfo* renderer, const std::optional<std::string>& gpu_frames) {
  std::string_view reason;
  if (gpu_frames == "0") {
    reason = "ZORVANE_GPU_FRAMES=0";
  } else if (renderer != nullptr && renderer->direct3d12) {
    reason = "sem acesso ao ID3D12Device";
  } else if (renderer == nullptr) {
    reason = "sem renderizador de GPU";
  } else {
    reason = "o back end da GPU não é Direct3D 12";
  }
  if (renderer != nullptr && !renderer->sixteen_bit_textures) {
    runtime::log_event(kInteropTarget, spdlog::level::warn,
                       "a GPU não tem texturas normalizadas de 16 bits: recepção HDR10 em 8 bits");
  }
  std::string backend = renderer != nullptr ? renderer->backend : std::string("nenhum");
  runtime::log_event(kInteropTarget, spdlog::level::info, "quadros decodificados na GPU", runtime::kv("on", false),
                     runtime::kv("backend", backend), runtime::kv("motivo", reason));
  return false;
}

void log_gpu_frames_unavailable() {
  runtime::log_event(kInteropTarget, spdlog::level::info, "quadros na GPU só existem no Windows; headless pela CPU");
}

}  // namespace interop

}  // namespace zorvane::decode
