#pragma once
#include <cstdint>
#include <optional>

#include "rtc/base/error.hpp"
#include "rtc/cc/gcc.hpp"
#include "rtc/cc/pacer.hpp"
#include "rtc/cc/twcc_send_register.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {

// Send-side congestion control as the engine drives it: the pacer says which queued packet leaves and when, each
// packet that leaves gets its transport-wide sequence number here, and the remote's feedback moves the estimate
// and with it the pacing rate.
class SendSideBwe {
 public:
  explicit SendSideBwe(GccConfig config = {});

  // The class whose next packet may leave at `now`; none: wait until `next_timeout`.
  std::optional<PacketClass> next(Instant now, const PacerBacklog& backlog) { return pacer_.next(now, backlog); }
  std::optional<Instant> next_timeout(Instant now, const PacerBacklog& backlog) const {
    return pacer_.next_timeout(now, backlog);
  }
  // A packet of `bytes` (the whole RTP packet) leaves now; returns the sequence number to stamp into it.
  std::uint16_t on_send(Instant now, PacketClass cls, std::size_t bytes);
  // The number the next `on_send` returns.
  std::uint16_t next_seq() const { return register_.next_seq(); }
  // Transport-cc feedback the remote sent about our packets.
  void on_feedback(Instant now, const TwccFeedback& fb);
  // A round-trip time from RTCP; until one comes, the feedback's own timing stands in.
  void set_rtt(Duration rtt) { gcc_.set_rtt(rtt); }

  // The target in bit/s when it changed since the last call (the first call gives the initial one).
  std::optional<double> take_estimate() { return gcc_.take_estimate(); }

  const Gcc& gcc() const { return gcc_; }
  const Pacer& pacer() const { return pacer_; }
  void set_pacer_mode(PacerMode mode) { pacer_.set_mode(mode); }

 private:
  TwccSendRegister register_;
  Gcc gcc_;
  Pacer pacer_;
};

}  // namespace zorvane::rtc
