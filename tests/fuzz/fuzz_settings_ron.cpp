// The settings text and app.ron come from disk and may be anything: reading must never crash, and whatever
// reads must write back to a text that reads to the same record.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings/settings_text.hpp"
#include "app/settings/storage.hpp"

namespace settings = zorvane::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto record = settings::settings_from_ron(text);
  if (record) {
    if (!record->token.empty()) std::abort();
    auto written = settings::settings_to_ron(*record);
    if (!written) std::abort();
    auto again = settings::settings_from_ron(*written);
    if (!again) std::abort();
    // Compared as text: a NaN control_button_x is not equal to itself.
    auto rewritten = settings::settings_to_ron(*again);
    if (!rewritten || *rewritten != *written) std::abort();
  } else if (fmt::format("{}", record.error()).empty()) {
    std::abort();
  }

  auto map = settings::parse_storage_map(text);
  if (map) {
    auto back = settings::parse_storage_map(settings::write_storage_map(*map));
    if (!back || *back != *map) std::abort();
  } else if (fmt::format("{}", map.error()).empty()) {
    std::abort();
  }
  return 0;
}
