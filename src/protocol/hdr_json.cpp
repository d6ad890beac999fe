#include "protocol/hdr_json.hpp"

namespace zorvane::protocol {
namespace {

nlohmann::json chromaticity(const Chromaticity& point) {
  return {{"x", point.x}, {"y", point.y}};
}

}  // namespace

nlohmann::json hdr_metadata_to_json(const ColorSpec& color) {
  nlohmann::json out = nlohmann::json::object();
  out["depth"] = json_name(color.depth);
  out["primaries"] = json_name(color.primaries);
  out["transfer"] = json_name(color.transfer);
  out["matrix"] = json_name(color.matrix);
  out["range"] = json_name(color.range);
  out["chroma"] = json_name(color.chroma);
  if (color.mastering) {
    const auto& m = *color.mastering;
    out["mastering"] = {{"red", chromaticity(m.red)},       {"green", chromaticity(m.green)},
                        {"blue", chromaticity(m.blue)},     {"white", chromaticity(m.white)},
                        {"max_luminance", m.max_luminance}, {"min_luminance", m.min_luminance}};
  }
  if (color.light) out["light"] = {{"max_cll", color.light->max_cll}, {"max_fall", color.light->max_fall}};
  return out;
}

}  // namespace zorvane::protocol
