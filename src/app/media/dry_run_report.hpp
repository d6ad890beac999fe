#pragma once
// The capture and encoder sections of the "--dry-run" report.
#include <cstdio>

#include "app/media/switches.hpp"

namespace zorvane::capture {

// "  {label}" for every capture source, then for every camera.
void print_dry_run_sources(std::FILE* out, const media::MediaSwitches& switches);
// "  {codec}: {encoder} ({hardware|software}) · {10 bits (P010)|8 bits}" per offered codec that has an encoder.
void print_dry_run_encoders(std::FILE* out);
// "áudio: ok" or "áudio: indisponível (transmite só vídeo)".
void print_dry_run_audio_send(std::FILE* out);
// The layers and the pipeline text of the first monitor (or the portal choice) with the default preset.
void print_dry_run_pipeline(std::FILE* out, const media::MediaSwitches& switches);

}  // namespace zorvane::capture
