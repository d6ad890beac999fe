#include "client/send_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/overloaded.hpp"

namespace zorvane::client {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr auto kDrainTarget = std::chrono::milliseconds(50);
constexpr double kMinDrainWindow = 0.001;
// After a refusal the bucket may hold at least this much sending time, so a small burst setting cannot
// starve a fast leg.
constexpr double kBlockedAllowance = 0.004;

// Seconds in which queued video should leave so that its oldest packet leaves before it is 50 ms old.
double drain_window(rtc::Duration age) {
  if (age < rtc::Duration::zero()) age = rtc::Duration::zero();
  if (age > kDrainTarget) return kMinDrainWindow;
  return std::max(Seconds(kDrainTarget - age).count(), kMinDrainWindow);
}

}  // namespace

SendLimiter new_send_limiter(const SendLimit& setting, rtc::Instant now) {
  SendLimiter l;
  std::visit(overloaded{
                 [&](const send_limit::Adaptive& a) {
                   l.last_check = now;
                   l.rate_bps = std::max<std::uint64_t>(a.rate_bps, 8);
                   l.capacity = l.level = kAdaptiveBucketBytes;
                   l.adaptive = true;
                 },
                 [&](const send_limit::Fixed& f) {
                   l.last_check = now;
                   l.rate_bps = std::max<std::uint64_t>(f.rate_bps, 8);
                   l.capacity = l.level = f.burst_bytes == 0 ? 1.0 : static_cast<double>(f.burst_bytes);
                 },
                 [](const send_limit::Off&) {},
             },
             setting);
  return l;
}

std::optional<rtc::Instant> admit_datagram(SendLimiter& l, std::uint64_t size, rtc::Instant now,
                                           const std::optional<QueueEstimate>& estimate) {
  const rtc::Instant last = l.last_check.value_or(now);
  const double elapsed = now > last ? Seconds(now - last).count() : 0.0;
  l.last_check = now;

  double rate = static_cast<double>(l.rate_bps) * 0.125;
  if (l.adaptive && estimate)
    rate = std::max(rate, static_cast<double>(estimate->queued_bytes) / drain_window(now - estimate->oldest));

  double cap = l.capacity;
  if (l.blocked) cap = std::max(cap, kBlockedAllowance * rate);
  l.level = std::max(l.level, std::min(l.level + elapsed * rate, cap));

  const double need = static_cast<double>(size);
  // A full bucket lets even an oversized datagram go (into debt): otherwise it would block the leg for good.
  if (l.level >= need || l.level >= cap) {
    l.level -= need;
    l.blocked = false;
    return std::nullopt;
  }
  l.blocked = true;
  // The next check raises the bucket to the 4 ms allowance; the datagram goes when the level reaches its size
  // or the bucket is full, whichever comes first.
  const double target = std::min(need, std::max(l.capacity, kBlockedAllowance * rate));
  // One nanosecond more, so rounding cannot leave the level a hair short at that instant.
  const double wait_ns = std::ceil((target - l.level) / rate * 1e9) + 1;
  return now + std::chrono::nanoseconds(static_cast<std::int64_t>(wait_ns));
}

}  // namespace zorvane::client
