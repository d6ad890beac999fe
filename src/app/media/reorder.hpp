#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "app/runtime/clock.hpp"

// Received video RTP back in sequence order before it enters the decoder, with a bounded wait for gaps.
namespace zorvane::decode {

using RtpBytes = std::vector<std::uint8_t>;

// One RTP packet as bytes: version 2, no padding, extension or CSRC; big-endian fields; the payload unchanged.
RtpBytes build_rtp_packet(std::uint8_t payload_type, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                          std::uint32_t ssrc, std::span<const std::uint8_t> payload);

// A stream's reorder state; used on the session thread only.
struct ReorderBuffer {
  // Extended sequence number expected next; none until the first packet.
  std::optional<std::uint64_t> next;
  // Remember the numbers given up on, so that they still pass when they come late (off in low-latency mode).
  bool track_skipped = true;
  // Extended numbers given up on, kept within 4096 of the newest released number.
  std::set<std::uint64_t> skipped;
  // How long a gap may hold packets back.
  std::chrono::nanoseconds wait = std::chrono::milliseconds(200);
  // Waiting packets by extended sequence number, with their monotonic arrival time.
  std::map<std::uint64_t, std::pair<RtpBytes, runtime::MonoTime>> pending;
  // Above this many waiting packets a gap is given up on at once.
  std::size_t max_pending = 4096;
};

// The first packet of a buffer is numbered from here, so that older packets stay above zero.
inline constexpr std::uint64_t kFirstExtendedBase = std::uint64_t{1} << 32;

// The state a new video pipeline starts from: nothing expected, nothing waiting, wait 200 ms (8 ms and no
// tracking of skipped numbers in low-latency mode).
void reorder_reset(ReorderBuffer& buffer, bool low_latency);

// Takes one packet and returns what may enter the pipeline now, in order (a packet under 4 bytes at once).
std::vector<RtpBytes> reorder_push(ReorderBuffer& buffer, RtpBytes packet, runtime::MonoTime now);

// Appends to `out` the packets whose gap has waited long enough at `now`.
void reorder_release_due(ReorderBuffer& buffer, runtime::MonoTime now, std::vector<RtpBytes>& out);

// When the oldest waiting packet's wait runs out; none when nothing waits.
std::optional<runtime::MonoTime> reorder_next_deadline(const ReorderBuffer& buffer);

// The earliest of `start` and every stream's reorder deadline; `buffer_of` gives a stream's buffer.
template <class Streams, class BufferOf>
runtime::MonoTime earliest_reorder_deadline(const Streams& streams, runtime::MonoTime start, BufferOf buffer_of) {
  runtime::MonoTime earliest = start;
  for (const auto& stream : streams) {
    if (auto due = reorder_next_deadline(buffer_of(stream)); due && *due < earliest) earliest = *due;
  }
  return earliest;
}

}  // namespace zorvane::decode
