#pragma once
#include <cstddef>

namespace zorvane::settings::detail {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, closed ranges of the code points below U+3FFFE that the settings text escapes.
extern const CodeRange kEscapedRanges[];
extern const std::size_t kEscapedRangeCount;

}  // namespace zorvane::settings::detail
