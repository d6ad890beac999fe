#include "app/ui/start_up.hpp"

#include <algorithm>
#include <cstdlib>

namespace zorvane::ui {

bool encoder_probe_requested() {
  return std::getenv("ZORVANE_PROBE") != nullptr;
}

void fix_preset_codec(settings::Preset& preset, const EncoderList& encoders) {
  if (encoders.empty()) return;
  const bool offered =
      std::any_of(encoders.begin(), encoders.end(), [&](const auto& e) { return e.first == preset.codec; });
  if (!offered) preset.codec = encoders.front().first;
}

std::uint8_t source_kind(const capture::CaptureSource& source) {
  if (std::holds_alternative<capture::source::Window>(source)) return 1;
  if (std::holds_alternative<capture::source::Camera>(source)) return 2;
  return 0;
}

SourceChoice choose_transmit_source(const std::vector<capture::CaptureSource>& sources,
                                    const std::optional<std::string>& saved_label) {
  auto found = sources.end();
  if (saved_label) {
    found = std::find_if(sources.begin(), sources.end(),
                         [&](const auto& s) { return capture::source_label(s) == *saved_label; });
  }
  if (found == sources.end()) {
    found = std::find_if(sources.begin(), sources.end(), [](const auto& s) { return source_kind(s) == 0; });
  }
  if (found == sources.end()) return {};
  return SourceChoice{*found, source_kind(*found)};
}

}  // namespace zorvane::ui
