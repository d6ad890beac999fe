#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/seq.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {

// The receiving side of transport-wide congestion control: records the arrival of every packet that carries a
// transport-wide sequence number and turns them into feedback at a steady interval.
class TwccReceiver {
 public:
  explicit TwccReceiver(std::uint32_t sender_ssrc, Duration interval = std::chrono::milliseconds(100));

  // A packet stamped with transport-wide sequence `seq` arrived; duplicates and packets older than what was
  // already reported are ignored.
  void on_packet(Instant arrival, std::uint16_t seq, std::uint32_t media_ssrc);

  // The feedback due at `now`, covering every packet since the last feedback up to the newest arrival; empty
  // when none is due. Several when the packets do not fit one (size, or deltas beyond ±8 s).
  std::vector<TwccFeedback> poll_feedback(Instant now);

  // When feedback falls due; none while nothing waits to be reported.
  std::optional<Instant> next_timeout() const;

  void set_sender_ssrc(std::uint32_t ssrc) { sender_ssrc_ = ssrc; }

 private:
  std::optional<TwccFeedback> build_one();

  std::uint32_t sender_ssrc_;
  std::uint32_t media_ssrc_ = 0;
  Duration interval_;
  SeqExtender seq_;
  std::optional<Instant> epoch_;  // the receiver's time base for reference times
  std::uint64_t window_start_ = 0;
  std::deque<std::optional<Instant>> window_;  // arrivals from `window_start_` on
  bool pending_ = false;
  std::optional<Instant> due_;
  std::optional<Instant> last_sent_;
  std::uint8_t feedback_count_ = 0;
};

}  // namespace zorvane::rtc
