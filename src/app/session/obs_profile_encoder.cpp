#include "app/session/obs_profile_encoder.hpp"

#include <algorithm>
#include <optional>

namespace zorvane::obs {
namespace {

using capture::EncoderFamily;

// Hardware families map to their OBS encoder; the others have none of their own.
std::optional<ObsEncoderKind> hardware_kind(EncoderFamily family) {
  switch (family) {
    case EncoderFamily::Va:
    case EncoderFamily::Vaapi:
      return ObsEncoderKind::VaApi;
    case EncoderFamily::Nvenc:
      return ObsEncoderKind::Nvenc;
    case EncoderFamily::Qsv:
      return ObsEncoderKind::Qsv;
    case EncoderFamily::X264:
    case EncoderFamily::X265:
    case EncoderFamily::Vpx:
    case EncoderFamily::Other:
      break;
  }
  return std::nullopt;
}

const capture::EncoderCandidate* first_of(std::span<const std::pair<VideoCodec, capture::EncoderCandidate>> available,
                                          VideoCodec codec) {
  auto it = std::find_if(available.begin(), available.end(), [&](const auto& e) { return e.first == codec; });
  return it == available.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view encoder_kind_label(ObsEncoderKind kind) {
  switch (kind) {
    case ObsEncoderKind::Nvenc:
      return "NVENC";
    case ObsEncoderKind::Qsv:
      return "QSV";
    case ObsEncoderKind::VaApi:
      return "VA-API";
    case ObsEncoderKind::X264:
      return "x264";
  }
  return "x264";
}

std::pair<ObsEncoderKind, VideoCodec> choose_profile_encoder(
    VideoCodec chosen, std::span<const std::pair<VideoCodec, capture::EncoderCandidate>> available) {
  if (chosen == VideoCodec::H265 || chosen == VideoCodec::Av1) {
    if (const auto* entry = first_of(available, chosen)) {
      if (auto kind = hardware_kind(capture::encoder_family_of(entry->element))) return {*kind, chosen};
    }
  }
  const auto* h264 = first_of(available, VideoCodec::H264);
  if (h264 == nullptr) return {ObsEncoderKind::X264, VideoCodec::H264};
  return {hardware_kind(capture::encoder_family_of(h264->element)).value_or(ObsEncoderKind::X264), VideoCodec::H264};
}

}  // namespace zorvane::obs
