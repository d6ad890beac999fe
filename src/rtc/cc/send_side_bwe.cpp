#include "rtc/cc/send_side_bwe.hpp"

namespace zorvane::rtc {

SendSideBwe::SendSideBwe(GccConfig config) : gcc_(config), pacer_(PacerMode::LeakyBucket, gcc_.pacing_bps()) {}

std::uint16_t SendSideBwe::on_send(Instant now, PacketClass cls, std::size_t bytes) {
  pacer_.on_sent(now, cls, bytes);
  return register_.on_send(now, bytes);
}

void SendSideBwe::on_feedback(Instant now, const TwccFeedback& fb) {
  const auto results = register_.on_feedback(fb);
  gcc_.on_feedback(now, results);
  pacer_.set_rate(gcc_.pacing_bps());
}

}  // namespace zorvane::rtc
