#include "rtc/cc/pacer.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane::rtc {
namespace {

constexpr Duration kBurst = std::chrono::milliseconds(5);
constexpr Duration kMaxQueueTime = std::chrono::seconds(2);
constexpr Duration kMaxDebt = std::chrono::milliseconds(500);

double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

Pacer::Pacer(PacerMode mode, double rate_bps) : mode_(mode), rate_bps_(rate_bps) {}

double Pacer::effective_rate(Instant now, const PacerBacklog& backlog) const {
  // Whatever waits must be gone by the time the oldest packet has waited kMaxQueueTime.
  Duration left = kMaxQueueTime;
  if (backlog.oldest) left = std::max<Duration>(kMaxQueueTime - (now - *backlog.oldest), std::chrono::milliseconds(1));
  return std::max(rate_bps_, static_cast<double>(backlog.queued_bytes) * 8 / seconds(left));
}

double Pacer::debt_at(Instant now, double rate) const {
  if (!last_ || now <= *last_) return debt_bytes_;
  return std::max(0.0, debt_bytes_ - rate / 8 * seconds(now - *last_));
}

void Pacer::drain(Instant now) {
  debt_bytes_ = debt_at(now, last_rate_);
  last_ = std::max(now, last_.value_or(now));
}

std::optional<PacketClass> Pacer::next(Instant now, const PacerBacklog& backlog) {
  if (backlog.of(PacketClass::Audio)) return PacketClass::Audio;
  if (mode_ == PacerMode::RepairsOnly && backlog.of(PacketClass::Video)) return PacketClass::Video;
  std::optional<PacketClass> first;
  for (auto c : {PacketClass::Retransmission, PacketClass::Video, PacketClass::Padding})
    if (backlog.of(c)) {
      first = c;
      break;
    }
  if (!first || !limited()) return first;
  // Drain at the rate in force since the last update, then remember the rate for the next stretch.
  drain(now);
  last_rate_ = effective_rate(now, backlog);
  if (debt_bytes_ > last_rate_ / 8 * seconds(kBurst)) return std::nullopt;
  return first;
}

void Pacer::on_sent(Instant now, PacketClass, std::size_t bytes) {
  if (!limited()) return;
  drain(now);
  debt_bytes_ = std::min(debt_bytes_ + static_cast<double>(bytes), rate_bps_ / 8 * seconds(kMaxDebt));
}

std::optional<Instant> Pacer::next_timeout(Instant now, const PacerBacklog& backlog) const {
  bool any = false;
  for (auto b : backlog.next_bytes)
    any = any || b > 0;
  if (!any) return std::nullopt;
  if (unheld(backlog) || !limited()) return now;
  const double rate = effective_rate(now, backlog);
  const double excess = debt_at(now, last_rate_) - rate / 8 * seconds(kBurst);
  if (excess <= 0) return now;
  const auto wait = std::chrono::duration<double>(excess * 8 / rate);
  return now + std::chrono::ceil<Duration>(wait);
}

}  // namespace zorvane::rtc
