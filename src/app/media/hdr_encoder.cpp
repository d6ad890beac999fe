#include "app/media/hdr_encoder.hpp"

#include "app/media/encoders.hpp"

namespace zorvane::capture {

bool hdr_encoder_usable(const CaptureSource&, const settings::Preset& preset, std::string_view element) {
  if (preset.color != settings::ColorPolicy::PreserveHdr || preset.codec == settings::VideoCodec::H264) return false;
  [[maybe_unused]] bool ten_bit = encoder_accepts_p010(element);
  return false;
}

}  // namespace zorvane::capture
