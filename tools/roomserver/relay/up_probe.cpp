#include "relay/up_probe.hpp"

#include <algorithm>

namespace zorvane::roomserver::relay {

void UpProbe::on_engine_estimate(double bps, rtc::Instant now) {
  engine_ = bps;
  if (!probe_ && !proven_) return;
  if (bps < peak_ * kFall) {
    // The path pushed back: what the probe claimed does not hold.
    fail(now);
    return;
  }
  peak_ = std::max(peak_, bps);
  // The engine's own estimate has caught up: nothing left to stand in for.
  if (proven_ && !probe_ && bps >= *proven_) proven_.reset();
}

void UpProbe::fail(rtc::Instant now) {
  probe_.reset();
  proven_.reset();
  interval_ = std::min(interval_ * 2, kMaxInterval);
  next_at_ = now + interval_;
}

bool UpProbe::update(std::optional<double> next_needs_bps, std::optional<double> acked_bps, rtc::Instant now) {
  const double before = estimate();
  if (!next_needs_bps) {
    // On the highest rung it may have: nothing to find out, and the next climb starts afresh.
    probe_.reset();
    next_at_.reset();
    interval_ = kFirstAfter;
    return estimate() != before;
  }
  if (probe_) {
    if (now - probe_start_ >= kLength) {
      if (!acked_bps || *acked_bps < *probe_ * kDelivered) {
        // Too little went out to tell; a rate shown before still stands.
        const auto shown = proven_;
        fail(now);
        proven_ = shown;
      } else {
        proven_ = *probe_;
        probe_.reset();
        next_at_.reset();
      }
    }
    return estimate() != before;
  }
  if (estimate() >= *next_needs_bps) return false;
  if (!next_at_) {
    next_at_ = now + interval_;
    return false;
  }
  if (now < *next_at_) return false;
  probe_ = *next_needs_bps * kHeadroom;
  probe_start_ = now;
  // A rate shown before stands while the next is tried: the viewer keeps the rung it brought.
  peak_ = engine_;
  return estimate() != before;
}

double UpProbe::estimate() const {
  return std::max(engine_, proven_.value_or(0));
}

std::optional<double> UpProbe::probing_bps() const {
  return probe_;
}

std::optional<rtc::Instant> UpProbe::next_check() const {
  if (probe_) return probe_start_ + kLength;
  return next_at_;
}

}  // namespace zorvane::roomserver::relay
