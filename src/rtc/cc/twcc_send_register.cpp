#include "rtc/cc/twcc_send_register.hpp"

namespace zorvane::rtc {
namespace {

// Feedback must name packets unambiguously by their 16 low bits.
constexpr std::size_t kMaxPackets = 1 << 15;
constexpr std::int64_t kReferenceWrap = std::int64_t{1} << 24;

}  // namespace

TwccSendRegister::TwccSendRegister(Duration history) : history_(history) {}

std::uint16_t TwccSendRegister::on_send(Instant now, std::size_t bytes) {
  while (!sent_.empty() && (sent_.size() >= kMaxPackets || now - sent_.front().at > history_)) {
    sent_.pop_front();
    ++first_;
  }
  sent_.push_back(Sent{now, static_cast<std::uint32_t>(bytes), State::Unreported});
  return static_cast<std::uint16_t>(next_++);
}

std::vector<PacketResult> TwccSendRegister::on_feedback(const TwccFeedback& fb) {
  std::vector<PacketResult> out;
  if (next_ == first_) return out;
  const std::uint64_t last = next_ - 1;
  std::uint64_t base = (last & ~std::uint64_t{0xffff}) | fb.base_seq;
  if (base > last) base -= 0x10000;

  // The 24-bit reference time wraps after about 12 days; take the value nearest the last one.
  std::int64_t reference = fb.reference_time & 0xffffff;
  if (reference_) {
    const std::int64_t near = *reference_;
    std::int64_t near_mod = near % kReferenceWrap;
    if (near_mod < 0) near_mod += kReferenceWrap;
    reference += near - near_mod;
    if (reference - near > kReferenceWrap / 2) reference -= kReferenceWrap;
    if (near - reference > kReferenceWrap / 2) reference += kReferenceWrap;
  }
  reference_ = reference;

  std::int64_t ticks = reference * kTwccTicksPerReference;
  out.reserve(fb.packets.size());
  for (std::size_t i = 0; i < fb.packets.size(); ++i) {
    const auto& delta = fb.packets[i];
    if (delta) ticks += *delta;
    const std::uint64_t seq = base + i;
    if (seq < first_ || seq >= next_) continue;
    Sent& s = sent_[static_cast<std::size_t>(seq - first_)];
    if (delta) {
      if (s.state == State::Received) continue;
      s.state = State::Received;
      out.push_back(PacketResult{seq, s.at, s.bytes, ticks * kTwccDeltaTick});
    } else {
      if (s.state != State::Unreported) continue;
      s.state = State::Lost;
      out.push_back(PacketResult{seq, s.at, s.bytes, std::nullopt});
    }
  }
  return out;
}

}  // namespace zorvane::rtc
