#pragma once
// The choices the record makes when it is built and when the capture sources are listed again.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::ui {

using EncoderList = std::vector<std::pair<settings::VideoCodec, capture::EncoderCandidate>>;

// ZORVANE_PROBE set to anything, the empty text included, asks for the encoders to be test-run.
bool encoder_probe_requested();

// A preset codec no encoder offers becomes the first encoder's; with no encoder at all it is left alone.
void fix_preset_codec(settings::Preset& preset, const EncoderList& encoders);

// 0 monitor or the portal entry, 1 window, 2 camera.
std::uint8_t source_kind(const capture::CaptureSource& source);

struct SourceChoice {
  std::optional<capture::CaptureSource> source;
  // None when nothing was chosen: the form keeps the kind it had.
  std::optional<std::uint8_t> kind;
};

// The source whose label is the saved one, else the first monitor or portal entry; windows and cameras only by
// their saved label.
SourceChoice choose_transmit_source(const std::vector<capture::CaptureSource>& sources,
                                    const std::optional<std::string>& saved_label);

}  // namespace zorvane::ui
