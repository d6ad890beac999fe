#pragma once
#include <string_view>

namespace zorvane::runtime {

// True when the environment variable `name` is set to exactly `expected` (no trimming, case-sensitive); read
// afresh on every call.
bool env_is_exactly(const char* name, std::string_view expected);

}  // namespace zorvane::runtime
