#include "rtc/format/keyframe.hpp"

namespace zorvane::rtc {
namespace {

bool h264_key(std::uint8_t type) {
  return type == 5 || type == 7;  // IDR slice, SPS
}

bool h265_key(std::uint8_t type) {
  return (type >= 16 && type <= 21) || (type >= 32 && type <= 34);  // BLA, IDR, CRA; VPS, SPS, PPS
}

// Aggregation units after a header of `header` bytes: a 16-bit size, then the unit.
template <class IsKey>
bool aggregate_has_key(std::span<const std::uint8_t> p, std::size_t header, IsKey is_key) {
  std::size_t at = header;
  while (p.size() - at >= 2) {
    const std::size_t size = static_cast<std::size_t>(p[at] << 8 | p[at + 1]);
    at += 2;
    if (size > p.size() - at) return false;
    if (size > 0 && is_key(p[at])) return true;
    at += size;
  }
  return false;
}

bool h264(std::span<const std::uint8_t> p) {
  const std::uint8_t type = p[0] & 0x1F;
  if (type >= 1 && type <= 23) return h264_key(type);
  if (type == 24) {
    if (p.size() <= 2) return false;
    return aggregate_has_key(p, 1, [](std::uint8_t nal) { return h264_key(nal & 0x1F); });
  }
  if (type == 28) return p.size() >= 2 && (p[1] & 0x80) && h264_key(p[1] & 0x1F);
  return false;
}

bool h265(std::span<const std::uint8_t> p) {
  const std::uint8_t type = (p[0] >> 1) & 0x3F;
  if (type <= 47) return h265_key(type);
  if (type == 48) {
    if (p.size() < 4) return false;
    return aggregate_has_key(p, 2, [](std::uint8_t nal) { return h265_key((nal >> 1) & 0x3F); });
  }
  if (type == 49) return p.size() > 2 && (p[2] & 0x80) && h265_key(p[2] & 0x3F);
  return false;
}

bool vp8(std::span<const std::uint8_t> p) {
  // S set and partition 0: the start of a frame's first partition.
  if ((p[0] & 0x17) != 0x10) return false;
  std::size_t at = 1;
  if (p[0] & 0x80) {
    if (p.size() < 2) return false;
    const std::uint8_t x = p[1];
    at = 2;
    if (x & 0x80) {
      if (p.size() <= at) return false;
      at += (p[at] & 0x80) ? 2 : 1;
    }
    if (x & 0x40) at += 1;
    if (x & 0x30) at += 1;
  }
  return at < p.size() && (p[at] & 0x01) == 0;
}

}  // namespace

bool payload_starts_keyframe(Codec codec, std::span<const std::uint8_t> payload) {
  if (payload.empty()) return false;
  switch (codec) {
    case Codec::H264:
      return h264(payload);
    case Codec::H265:
      return h265(payload);
    case Codec::VP9:
      return (payload[0] & 0x08) && !(payload[0] & 0x40);
    case Codec::AV1:
      return (payload[0] & 0x08) != 0;
    case Codec::VP8:
      return vp8(payload);
    default:
      return false;
  }
}

}  // namespace zorvane::rtc
