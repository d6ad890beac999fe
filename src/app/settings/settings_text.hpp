#pragma once
// The settings text: one `Settings` record in compact RON, and its reader.
#include <expected>
#include <string>
#include <string_view>

#include "app/settings/ron.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::settings {

// One line of RON with every stored field in declaration order; the access token is never written.
std::expected<std::string, WriteError> settings_to_ron(const Settings& settings);

// A whole record (absent fields from the defaults, unknown fields skipped, token empty) or the first error.
ReadResult<Settings> settings_from_ron(std::string_view text);

}  // namespace zorvane::settings
