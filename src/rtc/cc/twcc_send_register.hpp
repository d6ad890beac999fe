#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {

// What feedback told about one sent packet.
struct PacketResult {
  std::uint64_t seq = 0;  // extended transport-wide sequence number
  Instant sent{};
  std::size_t bytes = 0;
  // Arrival on the receiver's clock, whose origin is its own; none when the receiver reported it missing.
  std::optional<Duration> arrival;
};

// The sending side: the transport-wide sequence number, send instant and size of every packet that left, matched
// against the receiver's feedback.
class TwccSendRegister {
 public:
  explicit TwccSendRegister(Duration history = std::chrono::seconds(60));

  // Records a packet of `bytes` leaving now and returns the sequence number to stamp into it.
  std::uint16_t on_send(Instant now, std::size_t bytes);

  // The packets `fb` reports on, in sequence order. Each packet is reported once as received; a packet reported
  // missing appears once as lost and again if later feedback says it arrived after all. Packets never sent or
  // already forgotten are left out.
  std::vector<PacketResult> on_feedback(const TwccFeedback& fb);

  // The number the next packet gets.
  std::uint16_t next_seq() const { return static_cast<std::uint16_t>(next_); }

 private:
  enum class State : std::uint8_t { Unreported, Lost, Received };
  struct Sent {
    Instant at;
    std::uint32_t bytes;
    State state;
  };

  Duration history_;
  std::uint64_t next_ = std::uint64_t{1} << 16;  // room below for feedback that reaches back
  std::uint64_t first_ = next_;                  // extended number of sent_.front()
  std::deque<Sent> sent_;
  std::optional<std::int64_t> reference_;  // unwrapped reference time of the last feedback
};

}  // namespace zorvane::rtc
