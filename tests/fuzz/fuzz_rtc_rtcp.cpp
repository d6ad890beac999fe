// libFuzzer target: the compound RTCP reader, and the writer on whatever it read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/rtp/rtcp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane::rtc;
  auto packets = parse_rtcp({data, size});
  if (!packets) return 0;
  // Whatever was read must write back as a compound that reads again.
  std::vector<std::uint8_t> out;
  for (const auto& p : *packets)
    (void)write_rtcp(out, p);
  if (!out.empty() && !parse_rtcp(out)) __builtin_trap();
  return 0;
}
