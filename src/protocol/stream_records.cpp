#include "protocol/stream_records.hpp"

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

bool color_spec_is_unspecified(const ColorSpec& color) {
  return color.depth == BitDepth::Unknown && color.primaries == ColorPrimaries::Unknown &&
         color.transfer == TransferFunction::Unknown && color.matrix == MatrixCoefficients::Unknown &&
         color.range == ColorRange::Unknown && color.chroma == ChromaSubsampling::Unknown && !color.mastering &&
         !color.light;
}

std::string record_to_json(const Layer& layer) {
  return record_text(layer);
}
std::string record_to_json(const StreamCapabilities& capabilities) {
  return record_text(capabilities);
}
std::string record_to_json(const ColorSpec& color) {
  return record_text(color);
}
std::string record_to_json(const MediaReportLeg& leg) {
  return record_text(leg);
}

}  // namespace zorvane::protocol
