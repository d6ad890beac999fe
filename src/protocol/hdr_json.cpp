#include "protocol/hdr_json.hpp"

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

nlohmann::json hdr_metadata_to_json(const ColorSpec& color) {
  return json_value<nlohmann::json>(color);
}

}  // namespace zorvane::protocol
