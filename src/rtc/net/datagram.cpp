#include "rtc/net/datagram.hpp"

#include <fmt/format.h>

namespace zorvane::rtc {

Result<Datagram> Datagram::parse(std::vector<std::uint8_t>&& bytes) {
  if (bytes.empty()) return fail(Error::Kind::Parse, "empty datagram");
  const std::uint8_t b = bytes[0];
  if (b <= 3) {
    if (bytes.size() < 20) return fail(Error::Kind::Parse, fmt::format("STUN datagram of {} bytes", bytes.size()));
    return Datagram(Kind::Stun, std::move(bytes));
  }
  if (b >= 20 && b <= 63) {
    if (bytes.size() < 13) return fail(Error::Kind::Parse, fmt::format("DTLS datagram of {} bytes", bytes.size()));
    return Datagram(Kind::Dtls, std::move(bytes));
  }
  if (b >= 128 && b <= 191) {
    if (bytes.size() < 8) return fail(Error::Kind::Parse, fmt::format("RTP datagram of {} bytes", bytes.size()));
    const std::uint8_t pt = bytes[1] & 0x7f;
    // RTCP packet types 192..223 show up as 64..95 once the marker bit position is masked.
    const bool rtcp = pt >= 64 && pt <= 95;
    if (!rtcp && bytes.size() < 12)
      return fail(Error::Kind::Parse, fmt::format("RTP datagram of {} bytes", bytes.size()));
    return Datagram(rtcp ? Kind::Rtcp : Kind::Rtp, std::move(bytes));
  }
  return fail(Error::Kind::Parse, fmt::format("unknown datagram (first byte {})", b));
}

}  // namespace zorvane::rtc
