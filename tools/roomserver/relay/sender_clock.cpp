#include "relay/sender_clock.hpp"

#include <chrono>

namespace zorvane::roomserver::relay {
namespace {

std::int64_t ntp_to_ns(std::uint64_t ntp) {
  const auto seconds = static_cast<std::int64_t>(ntp >> 32);
  const auto fraction = static_cast<std::int64_t>(((ntp & 0xFFFFFFFFULL) * 1'000'000'000ULL) >> 32);
  return seconds * 1'000'000'000LL + fraction;
}

}  // namespace

rtc::Instant SenderClock::place(const std::optional<rtc::SenderInfo>& report, std::uint32_t timestamp,
                                std::uint32_t clock, rtc::Instant arrival) {
  if (!report || clock == 0) return arrival;
  const std::int64_t reported_ns = ntp_to_ns(report->ntp);
  if (!offset_ns_) {
    offset_ns_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(report->received.time_since_epoch()).count() - reported_ns;
  }
  const auto ticks = static_cast<std::int32_t>(timestamp - report->rtp_time);
  const std::int64_t since_report_ns = static_cast<std::int64_t>(ticks) * 1'000'000'000LL / clock;
  return rtc::Instant(
      std::chrono::duration_cast<rtc::Duration>(std::chrono::nanoseconds(reported_ns + since_report_ns + *offset_ns_)));
}

}  // namespace zorvane::roomserver::relay
