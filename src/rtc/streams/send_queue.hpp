#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/ring.hpp"
#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {

struct QueueSnapshot {
  std::size_t queued_bytes = 0;
  std::size_t packets = 0;
  std::optional<Instant> oldest_unsent;
};

// An RTP packet waiting to leave; the payload is shared with the writer, never copied until it is sent.
struct QueuedRtp {
  std::uint8_t pt;
  std::uint16_t seq;
  std::uint32_t timestamp;
  bool marker;
  bool nackable;
  ExtensionValues ext;
  SharedBytes payload;
  Instant wallclock;
  Instant enqueued;
  std::uint64_t seq_ext = 0;  // as written, for the retransmission cache
};

// A send stream's written packets in writing order, with the payload bytes they hold.
class SendQueue {
 public:
  void push(QueuedRtp packet) {
    queued_bytes_ += packet.payload.size();
    queue_.emplace_back(std::move(packet));
  }
  std::optional<QueuedRtp> pop() {
    if (queue_.empty()) return std::nullopt;
    auto p = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= p.payload.size();
    return p;
  }
  // Bytes and packets waiting, and when the oldest of them was written.
  QueueSnapshot snapshot() const {
    QueueSnapshot s;
    s.queued_bytes = queued_bytes_;
    s.packets = queue_.size();
    if (!queue_.empty()) s.oldest_unsent = queue_.front().enqueued;
    return s;
  }

 private:
  Ring<QueuedRtp> queue_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace zorvane::rtc
