#include "rtc/rtp/twcc_feedback.hpp"

#include <algorithm>

#include "rtc/base/bytes.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::size_t kFixedSize = 20;  // common header, two SSRCs, base, count, reference time, counter
constexpr std::uint16_t kMaxRun = 0x1fff;

enum Symbol : std::uint8_t { kNotReceived = 0, kSmallDelta = 1, kLargeDelta = 2, kReserved = 3 };

Symbol symbol_of(const std::optional<std::int16_t>& d) {
  if (!d) return kNotReceived;
  return *d >= 0 && *d <= 255 ? kSmallDelta : kLargeDelta;
}

// Chunks for the symbols, greedy: long runs as run-length chunks, mixed stretches as the densest vector.
template <class Emit>
void for_each_chunk(const std::vector<std::optional<std::int16_t>>& packets, Emit emit) {
  const std::size_t n = packets.size();
  std::size_t i = 0;
  while (i < n) {
    const Symbol first = symbol_of(packets[i]);
    std::size_t run = 1;
    while (i + run < n && run < kMaxRun && symbol_of(packets[i + run]) == first)
      ++run;
    if (run >= 14 || i + run == n) {
      emit(static_cast<std::uint16_t>(first << 13 | run));
      i += run;
      continue;
    }
    const std::size_t k1 = std::min<std::size_t>(14, n - i);
    bool one_bit = true;
    for (std::size_t j = 0; j < k1 && one_bit; ++j)
      one_bit = symbol_of(packets[i + j]) != kLargeDelta;
    if (one_bit) {
      std::uint16_t c = 0x8000;
      for (std::size_t j = 0; j < k1; ++j)
        if (packets[i + j]) c |= static_cast<std::uint16_t>(1u << (13 - j));
      emit(c);
      i += k1;
    } else if (run >= 7) {
      emit(static_cast<std::uint16_t>(first << 13 | run));
      i += run;
    } else {
      const std::size_t k2 = std::min<std::size_t>(7, n - i);
      std::uint16_t c = 0xc000;
      for (std::size_t j = 0; j < k2; ++j)
        c |= static_cast<std::uint16_t>(symbol_of(packets[i + j]) << (12 - 2 * j));
      emit(c);
      i += k2;
    }
  }
}

std::size_t unpadded_size(const TwccFeedback& fb) {
  std::size_t chunks = 0;
  for_each_chunk(fb.packets, [&](std::uint16_t) { ++chunks; });
  std::size_t deltas = 0;
  for (const auto& d : fb.packets)
    deltas += symbol_of(d) == kSmallDelta ? 1 : symbol_of(d) == kLargeDelta ? 2 : 0;
  return kFixedSize + 2 * chunks + deltas;
}

Result<TwccFeedback> truncated() {
  return fail(Error::Kind::Rtp, "transport-cc feedback truncated");
}

}  // namespace

std::size_t twcc_feedback_size(const TwccFeedback& fb) {
  return (unpadded_size(fb) + 3) / 4 * 4;
}

bool write_twcc_feedback(std::vector<std::uint8_t>& out, const TwccFeedback& fb) {
  if (fb.packets.empty() || fb.packets.size() > 0xffff) return false;
  const std::size_t body = unpadded_size(fb);
  const std::size_t total = (body + 3) / 4 * 4;
  const std::size_t padding = total - body;
  out.reserve(out.size() + total);
  ByteWriter w(out);
  w.u8(static_cast<std::uint8_t>(0x80 | (padding ? 0x20 : 0) | kTwccFormat));
  w.u8(kRtcpTransportFeedback);
  w.u16(static_cast<std::uint16_t>(total / 4 - 1));
  w.u32(fb.sender_ssrc);
  w.u32(fb.media_ssrc);
  w.u16(fb.base_seq);
  w.u16(static_cast<std::uint16_t>(fb.packets.size()));
  w.u24(fb.reference_time & 0xffffff);
  w.u8(fb.feedback_count);
  for_each_chunk(fb.packets, [&](std::uint16_t c) { w.u16(c); });
  for (const auto& d : fb.packets) {
    switch (symbol_of(d)) {
      case kSmallDelta:
        w.u8(static_cast<std::uint8_t>(*d));
        break;
      case kLargeDelta:
        w.u16(static_cast<std::uint16_t>(*d));
        break;
      default:
        break;
    }
  }
  // Padding as deployed stacks write it: the P bit set and the count in the last byte.
  if (padding) {
    w.zeros(padding - 1);
    w.u8(static_cast<std::uint8_t>(padding));
  }
  return true;
}

Result<TwccFeedback> parse_twcc_feedback(std::span<const std::uint8_t> packet) {
  if (packet.size() < kFixedSize) return truncated();
  if (packet[0] >> 6 != 2) return fail(Error::Kind::Rtp, "transport-cc feedback: bad RTCP version");
  if (packet[1] != kRtcpTransportFeedback || (packet[0] & 0x1f) != kTwccFormat)
    return fail(Error::Kind::Rtp, "not a transport-cc feedback");
  const std::size_t length = (std::size_t{get_u16(packet.data() + 2)} + 1) * 4;
  if (length > packet.size() || length < kFixedSize) return truncated();
  std::size_t end = length;
  if (packet[0] & 0x20) {
    const std::size_t pad = packet[length - 1];
    if (pad == 0 || pad > length - kFixedSize) return fail(Error::Kind::Rtp, "transport-cc feedback: bad padding");
    end -= pad;
  }
  ByteReader r(packet.subspan(4, end - 4));
  TwccFeedback fb;
  fb.sender_ssrc = *r.u32();
  fb.media_ssrc = *r.u32();
  fb.base_seq = *r.u16();
  const std::uint16_t count = *r.u16();
  fb.reference_time = *r.u24();
  fb.feedback_count = *r.u8();
  if (count == 0) return fail(Error::Kind::Rtp, "transport-cc feedback reports no packet");

  std::vector<std::uint8_t> symbols;
  symbols.reserve(count);
  while (symbols.size() < count) {
    auto chunk = r.u16();
    if (!chunk) return truncated();
    const std::size_t left = count - symbols.size();
    if (!(*chunk & 0x8000)) {
      const auto s = static_cast<std::uint8_t>(*chunk >> 13 & 3);
      const std::size_t run = std::min<std::size_t>(*chunk & kMaxRun, left);
      if (s == kReserved && run > 0) return fail(Error::Kind::Rtp, "transport-cc feedback: reserved symbol");
      symbols.insert(symbols.end(), run, s);
    } else if (!(*chunk & 0x4000)) {
      for (std::size_t j = 0; j < std::min<std::size_t>(14, left); ++j)
        symbols.push_back(static_cast<std::uint8_t>(*chunk >> (13 - j) & 1));
    } else {
      for (std::size_t j = 0; j < std::min<std::size_t>(7, left); ++j) {
        const auto s = static_cast<std::uint8_t>(*chunk >> (12 - 2 * j) & 3);
        if (s == kReserved) return fail(Error::Kind::Rtp, "transport-cc feedback: reserved symbol");
        symbols.push_back(s);
      }
    }
  }
  fb.packets.reserve(count);
  for (std::uint8_t s : symbols) {
    if (s == kSmallDelta) {
      auto d = r.u8();
      if (!d) return truncated();
      fb.packets.emplace_back(static_cast<std::int16_t>(*d));
    } else if (s == kLargeDelta) {
      auto d = r.u16();
      if (!d) return truncated();
      fb.packets.emplace_back(static_cast<std::int16_t>(*d));
    } else {
      fb.packets.emplace_back(std::nullopt);
    }
  }
  return fb;
}

}  // namespace zorvane::rtc
