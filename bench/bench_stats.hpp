#pragma once
// Small statistics the benchmarks print.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace zorvane::bench {

// The value at fraction `p` (0…1) of the sorted values, nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace zorvane::bench
