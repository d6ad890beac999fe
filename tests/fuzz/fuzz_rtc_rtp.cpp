// libFuzzer target: datagram demux and the RTP header and extension reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/net/datagram.hpp"
#include "rtc/rtp/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane::rtc;
  static const ExtensionMap map = [] {
    auto m = ExtensionMap::defaults();
    m.set(5, Extension::AbsCaptureTime);
    m.set(20, Extension::Mid);  // reachable only through the two-byte form
    return m;
  }();
  (void)Datagram::parse(std::vector<std::uint8_t>(data, data + size));
  auto h = parse_rtp({data, size}, map);
  if (h && h->header_len + h->payload_len > size) __builtin_trap();
  return 0;
}
