#include "app/media/reorder.hpp"

#include <algorithm>

namespace zorvane::decode {
namespace {

constexpr std::uint64_t kJumpLimit = 4096;
constexpr std::uint64_t kSkippedSpan = 4096;

}  // namespace

RtpBytes build_rtp_packet(std::uint8_t payload_type, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                          std::uint32_t ssrc, std::span<const std::uint8_t> payload) {
  RtpBytes out;
  out.reserve(12 + payload.size());
  out.push_back(0x80);
  out.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0x00) | (payload_type & 0x7f)));
  out.push_back(static_cast<std::uint8_t>(sequence >> 8));
  out.push_back(static_cast<std::uint8_t>(sequence));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(timestamp >> shift));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(ssrc >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void reorder_reset(ReorderBuffer& buffer, bool low_latency) {
  buffer.next.reset();
  buffer.track_skipped = !low_latency;
  buffer.skipped.clear();
  buffer.wait = low_latency ? std::chrono::milliseconds(8) : std::chrono::milliseconds(200);
  buffer.pending.clear();
  buffer.max_pending = 4096;
}

std::vector<RtpBytes> reorder_push(ReorderBuffer& buffer, RtpBytes packet, runtime::MonoTime now) {
  std::vector<RtpBytes> out;
  if (packet.size() < 4) {
    out.push_back(std::move(packet));
    return out;
  }
  auto sequence = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
  if (!buffer.next) buffer.next = kFirstExtendedBase + sequence;
  std::uint64_t next = *buffer.next;
  auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(next)));
  std::uint64_t extended = next + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));

  if (extended < next) {
    if (buffer.track_skipped && buffer.skipped.erase(extended) > 0) out.push_back(std::move(packet));
    return out;
  }
  if (extended - next > kJumpLimit) {
    for (auto& [number, waiting] : buffer.pending)
      out.push_back(std::move(waiting.first));
    buffer.pending.clear();
    buffer.next = extended;
    if (buffer.track_skipped) buffer.skipped.clear();
  }
  buffer.pending.insert_or_assign(extended, std::pair{std::move(packet), now});
  reorder_release_due(buffer, now, out);
  return out;
}

void reorder_release_due(ReorderBuffer& buffer, runtime::MonoTime now, std::vector<RtpBytes>& out) {
  while (!buffer.pending.empty()) {
    auto first_it = buffer.pending.begin();
    std::uint64_t first = first_it->first;
    std::uint64_t expected = buffer.next.value_or(first);
    if (first != expected) {
      if (buffer.pending.size() <= buffer.max_pending) {
        auto earliest =
            std::min_element(buffer.pending.begin(), buffer.pending.end(), [](const auto& a, const auto& b) {
              return a.second.second < b.second.second;
            })->second.second;
        if (now - earliest < buffer.wait) return;
      }
      if (buffer.track_skipped) {
        for (std::uint64_t n = expected; n < first; ++n)
          buffer.skipped.insert(n);
        if (first >= kSkippedSpan)
          buffer.skipped.erase(buffer.skipped.begin(), buffer.skipped.lower_bound(first - kSkippedSpan));
      }
    }
    out.push_back(std::move(first_it->second.first));
    buffer.pending.erase(first_it);
    buffer.next = first + 1;
  }
}

std::optional<runtime::MonoTime> reorder_next_deadline(const ReorderBuffer& buffer) {
  std::optional<runtime::MonoTime> earliest;
  for (const auto& [number, waiting] : buffer.pending) {
    if (!earliest || waiting.second < *earliest) earliest = waiting.second;
  }
  if (!earliest) return std::nullopt;
  return *earliest + buffer.wait;
}

}  // namespace zorvane::decode
