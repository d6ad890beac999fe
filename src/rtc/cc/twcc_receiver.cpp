#include "rtc/cc/twcc_receiver.hpp"

#include <algorithm>
#include <limits>

namespace zorvane::rtc {
namespace {

// A window this long is only reached after a sequence jump; older packets are then given up.
constexpr std::size_t kMaxWindow = 1 << 14;
// Keeps one feedback packet well inside a 1200-byte datagram.
constexpr std::size_t kMaxStatuses = 1000;
constexpr std::size_t kMaxDeltaBytes = 800;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Nearest 250 µs tick of a time since the epoch.
std::int64_t ticks_of(Duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return floor_div(us + 125, 250);
}

}  // namespace

TwccReceiver::TwccReceiver(std::uint32_t sender_ssrc, Duration interval)
    : sender_ssrc_(sender_ssrc), interval_(interval) {}

void TwccReceiver::on_packet(Instant arrival, std::uint16_t seq, std::uint32_t media_ssrc) {
  const std::uint64_t ext = seq_.extend(seq);
  media_ssrc_ = media_ssrc;
  if (!epoch_) {
    epoch_ = arrival;
    window_start_ = ext;
  }
  if (ext < window_start_) return;  // already reported as lost
  if (ext - window_start_ >= kMaxWindow) {
    const std::uint64_t new_start = ext - kMaxWindow / 2;
    const std::uint64_t drop = std::min<std::uint64_t>(new_start - window_start_, window_.size());
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    window_start_ = new_start;
  }
  const std::size_t index = static_cast<std::size_t>(ext - window_start_);
  if (index >= window_.size()) window_.resize(index + 1);
  if (window_[index]) return;
  window_[index] = arrival;
  if (!pending_) {
    pending_ = true;
    due_ = last_sent_ ? std::max(*last_sent_ + interval_, arrival) : arrival + interval_;
  }
}

std::optional<Instant> TwccReceiver::next_timeout() const {
  return pending_ ? due_ : std::nullopt;
}

std::optional<TwccFeedback> TwccReceiver::build_one() {
  // Leading packets that never arrived before the first arrival in the window still go out as lost.
  auto first = std::find_if(window_.begin(), window_.end(), [](const auto& a) { return a.has_value(); });
  if (first == window_.end()) return std::nullopt;
  std::size_t end = window_.size();
  while (end > 0 && !window_[end - 1])
    --end;

  TwccFeedback fb;
  fb.sender_ssrc = sender_ssrc_;
  fb.media_ssrc = media_ssrc_;
  fb.base_seq = static_cast<std::uint16_t>(window_start_);
  fb.feedback_count = feedback_count_;
  const std::int64_t first_ticks = ticks_of(**first - *epoch_);
  const std::int64_t reference = floor_div(first_ticks, kTwccTicksPerReference);
  fb.reference_time = static_cast<std::uint32_t>(reference) & 0xffffff;
  std::int64_t last_ticks = reference * kTwccTicksPerReference;

  std::size_t delta_bytes = 0;
  std::size_t i = 0;
  for (; i < end && i < kMaxStatuses && delta_bytes < kMaxDeltaBytes; ++i) {
    if (!window_[i]) {
      fb.packets.emplace_back(std::nullopt);
      continue;
    }
    const std::int64_t ticks = ticks_of(*window_[i] - *epoch_);
    const std::int64_t delta = ticks - last_ticks;
    if (delta < std::numeric_limits<std::int16_t>::min() || delta > std::numeric_limits<std::int16_t>::max())
      break;  // the next feedback starts here with a reference time of its own
    fb.packets.emplace_back(static_cast<std::int16_t>(delta));
    delta_bytes += delta >= 0 && delta <= 255 ? 1 : 2;
    last_ticks = ticks;
  }
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(i));
  window_start_ += i;
  ++feedback_count_;
  return fb;
}

std::vector<TwccFeedback> TwccReceiver::poll_feedback(Instant now) {
  std::vector<TwccFeedback> out;
  if (!pending_ || now < *due_) return out;
  while (auto fb = build_one())
    out.push_back(std::move(*fb));
  pending_ = false;
  last_sent_ = now;
  return out;
}

}  // namespace zorvane::rtc
