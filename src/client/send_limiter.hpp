#pragma once
#include <cstdint>
#include <optional>
#include <variant>

#include "rtc/base/error.hpp"

// The token bucket in front of a peer's engine datagrams.
namespace zorvane::client {

namespace send_limit {
// Refills at `rate_bps`, faster while queued video must drain before it is 50 ms old.
struct Adaptive {
  std::uint64_t rate_bps = 0;
};
struct Fixed {
  std::uint64_t rate_bps = 0;
  std::uint64_t burst_bytes = 0;
};
struct Off {};
}  // namespace send_limit

// The limiter setting the session gives a leg; the variant index is the setting's tag.
using SendLimit = std::variant<send_limit::Adaptive, send_limit::Fixed, send_limit::Off>;

// The bucket itself; off while `last_check` is absent.
struct SendLimiter {
  std::optional<rtc::Instant> last_check;
  std::uint64_t rate_bps = 8;
  double capacity = 0;
  double level = 0;
  bool adaptive = false;
  // The previous check refused a datagram.
  bool blocked = false;

  bool on() const { return last_check.has_value(); }
};

// What the engine still holds of unsent video: its bytes and the enqueue instant of its oldest packet.
struct QueueEstimate {
  std::uint64_t queued_bytes = 0;
  rtc::Instant oldest;
};

inline constexpr double kAdaptiveBucketBytes = 24576;

// A full bucket for `setting` as of `now` (Adaptive: 24576 bytes; Fixed: the burst, at least 1 byte; rates at
// least 8 bit/s).
SendLimiter new_send_limiter(const SendLimit& setting, rtc::Instant now);

// None when a datagram of `size` bytes may go at `now` (taken from the bucket), else the instant it may go.
// A datagram larger than the bucket goes once the bucket is full, leaving the bucket in debt.
std::optional<rtc::Instant> admit_datagram(SendLimiter& limiter, std::uint64_t size, rtc::Instant now,
                                           const std::optional<QueueEstimate>& estimate);

}  // namespace zorvane::client
