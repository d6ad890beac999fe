#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "rtc/base/error.hpp"
#include "rtc/base/ring.hpp"
#include "rtc/streams/send_queue.hpp"

namespace zorvane::rtc {

// A packet the engine is to send again: the original as it first left.
struct Retransmission {
  QueuedRtp packet;
};

// A send stream's sent packets kept for retransmission, and the retransmissions NACKs asked for, within three
// limits: packets kept, their age, and the share of the last second's media bytes retransmissions may take.
class RetransmissionCache {
 public:
  explicit RetransmissionCache(std::size_t max_packets) : max_packets_(max_packets) {}

  void set_limits(std::size_t max_packets, Duration max_age, std::optional<float> ratio_cap);
  std::size_t max_packets() const { return max_packets_; }
  Duration max_age() const { return max_age_; }
  std::optional<float> ratio_cap() const { return ratio_cap_; }
  // Packets kept now.
  std::size_t size() const { return cache_.size(); }

  // A media packet left at `now`: counted against the ratio cap, and kept when it was written nackable.
  void on_sent(QueuedRtp&& packet, Instant now);
  // A NACK for these numbers arrived: kept packets young enough, not resent within `spacing` and within the ratio
  // cap are queued to go again, each costing its payload and `overhead` bytes. Returns how many were queued.
  std::size_t on_nack(std::span<const std::uint16_t> seqs, Instant now, Duration spacing, std::size_t overhead);
  std::optional<Retransmission> pop();
  bool has_pending() const { return !pending_.empty(); }

 private:
  struct Cached {
    QueuedRtp packet;
    Instant sent;
    std::optional<Instant> resent;
  };
  // Bytes sent over the last second, media and retransmission apart, for the ratio cap.
  struct Sent {
    Instant at;
    std::size_t bytes;
    bool rtx;
  };
  void expire(Instant now);
  void trim_window(Instant now);
  void note_sent(Instant now, std::size_t bytes, bool rtx);
  // Where `seq_ext` is or would be in the cache (which is in order of number).
  std::size_t index_of(std::uint64_t seq_ext) const;

  Ring<Cached> cache_;
  std::deque<Retransmission> pending_;
  Ring<Sent> window_;
  std::size_t window_media_ = 0;
  std::size_t window_rtx_ = 0;  // sent and queued
  std::size_t max_packets_;
  Duration max_age_ = std::chrono::seconds(3);
  std::optional<float> ratio_cap_;
};

}  // namespace zorvane::rtc
