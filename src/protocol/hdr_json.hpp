#pragma once
#include <nlohmann/json.hpp>

#include "protocol/stream_records.hpp"

namespace zorvane::protocol {

// The colour as a generic JSON value for diagnostics: the six enumeration strings always, "mastering" and "light"
// only when present, numbers unchanged. Its members come out sorted by key when written.
nlohmann::json hdr_metadata_to_json(const ColorSpec& color);

}  // namespace zorvane::protocol
