#include "app/media/dry_run_report.hpp"

#include <fmt/format.h>

#include "app/media/capture_pipeline.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/media/layers.hpp"
#include "app/media/transmission_start.hpp"

namespace zorvane::capture {

void print_dry_run_sources(std::FILE* out, const media::MediaSwitches& switches) {
  for (const CaptureSource& source : list_sources(switches))
    fmt::print(out, "  {}\n", source_label(source));
  for (const CaptureSource& camera : list_cameras())
    fmt::print(out, "  {}\n", source_label(camera));
}

void print_dry_run_encoders(std::FILE* out) {
  for (const auto& [codec, candidate] : available_encoders(kOfferedCodecs)) {
    fmt::print(out, "  {}: {} · {}\n", codec_name(codec), encoder_label(candidate),
               encoder_accepts_p010(candidate.element) ? "10 bits (P010)" : "8 bits");
  }
}

void print_dry_run_audio_send(std::FILE* out) {
  fmt::print(out, "áudio: {}\n", audio_send_available_checked() ? "ok" : "indisponível (transmite só vídeo)");
}

void print_dry_run_pipeline(std::FILE* out, const media::MediaSwitches& switches) {
  std::optional<CaptureSource> sample;
  for (CaptureSource& source : list_sources(switches)) {
    if (std::holds_alternative<source::Monitor>(source) || std::holds_alternative<source::Portal>(source)) {
      sample = std::move(source);
      break;
    }
  }
  auto encoders = available_encoders(kOfferedCodecs);
  if (!sample || encoders.empty()) {
    fmt::print(out, "pipeline: sem monitor ou sem codificador\n");
    return;
  }
  const auto& [codec, candidate] = encoders.front();
  settings::Preset preset;
  preset.codec = codec;
  preset.layers = candidate.hardware;

  std::string labels;
  if (const auto* monitor = std::get_if<source::Monitor>(&*sample)) {
    for (const Layer& layer : layer_ladder(preset, monitor->width, monitor->height)) {
      if (!labels.empty()) labels += " · ";
      labels += layer_label(layer);
    }
  }
  fmt::print(out, "camadas (monitor 1, preset padrão): {}\n", labels);
  fmt::print(out, "pipeline (monitor 1, preset padrão, pt {}, áudio {}):\n", kVideoPayloadType, kAudioPayloadType);
  fmt::print(out, "  {}\n",
             transmission_pipeline_description(*sample, preset, candidate, kVideoPayloadType, kAudioPayloadType));
}

}  // namespace zorvane::capture
