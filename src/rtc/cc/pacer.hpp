#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// Classes of outgoing packets, highest priority first.
enum class PacketClass : std::uint8_t { Audio, Retransmission, Video, Padding };
inline constexpr std::size_t kPacketClasses = 4;

enum class PacerMode : std::uint8_t {
  Null,         // everything leaves at once, by priority
  LeakyBucket,  // media leaves at the pacing rate, audio at once
  RepairsOnly,  // media leaves at once (its bytes still count), retransmissions and padding at the pacing rate
};

// What waits to leave, as the pacer's caller sees its queues.
struct PacerBacklog {
  std::array<std::size_t, kPacketClasses> next_bytes{};  // size of each class's next packet; 0 when none waits
  std::size_t queued_bytes = 0;                          // everything waiting, of every class
  std::optional<Instant> oldest;                         // enqueue instant of the oldest waiting packet

  void set(PacketClass c, std::size_t bytes) { next_bytes[static_cast<std::size_t>(c)] = bytes; }
  std::size_t of(PacketClass c) const { return next_bytes[static_cast<std::size_t>(c)]; }
};

// Decides which queued packet leaves next and when, without holding the packets itself: the caller keeps its
// queues, asks `next` with their heads, sends that class's next packet and reports it with `on_sent`.
// Audio is never held back (its bytes still count); retransmissions go before video, padding only when nothing
// else waits. The budget drains at the pacing rate and lets up to 5 ms of data leave at once; the rate rises when
// needed so that nothing waits much longer than 2 s.
class Pacer {
 public:
  explicit Pacer(PacerMode mode = PacerMode::Null, double rate_bps = 0);

  void set_mode(PacerMode mode) { mode_ = mode; }
  PacerMode mode() const { return mode_; }
  // Without a rate (0) the leaky bucket lets everything through.
  void set_rate(double bps) { rate_bps_ = bps; }
  double rate() const { return rate_bps_; }

  // The class whose next packet may leave at `now`, or none when nothing waits or the budget is spent.
  std::optional<PacketClass> next(Instant now, const PacerBacklog& backlog);
  void on_sent(Instant now, PacketClass cls, std::size_t bytes);
  // When `next` will release something from `backlog`; none when nothing waits.
  std::optional<Instant> next_timeout(Instant now, const PacerBacklog& backlog) const;

 private:
  double effective_rate(Instant now, const PacerBacklog& backlog) const;
  double debt_at(Instant now, double rate) const;
  // Takes off the debt what has drained since the last update and moves the update to `now`.
  void drain(Instant now);
  bool limited() const { return mode_ != PacerMode::Null && rate_bps_ > 0; }
  // A class that leaves without waiting for the budget.
  bool unheld(const PacerBacklog& backlog) const {
    return backlog.of(PacketClass::Audio) || (mode_ == PacerMode::RepairsOnly && backlog.of(PacketClass::Video));
  }

  PacerMode mode_;
  double rate_bps_;
  double debt_bytes_ = 0;
  std::optional<Instant> last_;
  double last_rate_ = 0;
};

}  // namespace zorvane::rtc
