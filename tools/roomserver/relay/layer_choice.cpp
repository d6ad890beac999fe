#include "relay/layer_choice.hpp"

namespace zorvane::roomserver::relay {

LayerChoice::LayerChoice(std::vector<Rung> rungs, std::uint32_t audio_kbps, std::optional<std::uint32_t> max_height,
                         double estimate_bps)
    : rungs_(std::move(rungs)), audio_kbps_(audio_kbps), max_height_(max_height), estimate_(estimate_bps) {
  rung_ = ideal(rungs_, audio_kbps_, max_height_, estimate_);
}

std::size_t LayerChoice::ideal(const std::vector<Rung>& rungs, std::uint32_t audio_kbps,
                               std::optional<std::uint32_t> max_height, double estimate_bps) {
  if (rungs.empty()) return 0;
  // The ladder's last rung is the floor: a viewer is never cut off for its cap or its link.
  const std::size_t last = rungs.size() - 1;
  std::size_t first = 0;
  while (first < last && max_height && rungs[first].height > *max_height)
    ++first;
  for (std::size_t i = first; i <= last; ++i) {
    const double needs = (static_cast<double>(rungs[i].kbps) + audio_kbps) * 1000.0;
    if (needs <= estimate_bps) return i;
  }
  return last;
}

bool LayerChoice::set_max_height(std::optional<std::uint32_t> max_height) {
  max_height_ = max_height;
  down_since_.reset();
  up_since_.reset();
  const auto before = rung_;
  rung_ = ideal(rungs_, audio_kbps_, max_height_, estimate_);
  return rung_ != before;
}

bool LayerChoice::set_rungs(std::vector<Rung> rungs) {
  rungs_ = std::move(rungs);
  down_since_.reset();
  up_since_.reset();
  const auto before = rung_;
  rung_ = ideal(rungs_, audio_kbps_, max_height_, estimate_);
  return rung_ != before;
}

bool LayerChoice::on_estimate(double bps, rtc::Instant now) {
  estimate_ = bps;
  return settle(now);
}

bool LayerChoice::tick(rtc::Instant now) {
  return settle(now);
}

bool LayerChoice::settle(rtc::Instant now) {
  const std::size_t want = ideal(rungs_, audio_kbps_, max_height_, estimate_);
  if (want == rung_) {
    down_since_.reset();
    up_since_.reset();
    return false;
  }
  // A higher index is a lower rung.
  auto& since = want > rung_ ? down_since_ : up_since_;
  (want > rung_ ? up_since_ : down_since_).reset();
  if (!since) since = now;
  const rtc::Duration hold = want > rung_ ? kDownAfter : kUpAfter;
  if (now - *since < hold) return false;
  rung_ = want;
  down_since_.reset();
  up_since_.reset();
  return true;
}

std::optional<rtc::Instant> LayerChoice::next_check() const {
  if (down_since_) return *down_since_ + kDownAfter;
  if (up_since_) return *up_since_ + kUpAfter;
  return std::nullopt;
}

}  // namespace zorvane::roomserver::relay
