#pragma once
#include <optional>

#include "rtc/base/error.hpp"

// Whether a relayed viewer's downlink would carry the rung above the one it gets. The send-side estimate never
// runs far ahead of what gets acknowledged (one and a half times it), so a viewer sent a low rung would never
// show room for a higher one. Now and then its leg adds padding (repeats of its newest packets, which the
// receiver drops) up to a little over the next rung's rate; when that runs for a while without the estimate
// falling, the probed rate stands as the viewer's estimate until the engine's own one falls or catches up.
// A failed probe doubles the wait before the next.
namespace zorvane::roomserver::relay {

class UpProbe {
 public:
  // After a viewer settles below the rung it may have, the first probe waits this long.
  static constexpr rtc::Duration kFirstAfter = std::chrono::seconds(5);
  static constexpr rtc::Duration kMaxInterval = std::chrono::seconds(40);
  // How long the padding has to pass.
  static constexpr rtc::Duration kLength = std::chrono::seconds(2);
  // The probed rate over what the next rung needs.
  static constexpr double kHeadroom = 1.15;
  // A drop of the engine's estimate below this share of its highest since the probe started counts as a fall.
  static constexpr double kFall = 0.95;
  // The share of the probed rate the viewer has to acknowledge.
  static constexpr double kDelivered = 0.85;

  // The engine's estimate of the downlink (the first one too).
  void on_engine_estimate(double bps, rtc::Instant now);
  // What the rung above the viewer's needs, with the audio (none when it already gets the highest it may have),
  // and what the viewer acknowledged lately: a probe stands only when that reached most of its rate.
  // Returns whether `estimate` changed.
  bool update(std::optional<double> next_needs_bps, std::optional<double> acked_bps, rtc::Instant now);

  // What the viewer's rung is chosen by: the engine's estimate, or a rate a probe showed, whichever is higher.
  double estimate() const;
  // While a probe runs, the whole rate it sends at; the caller pads what its media leaves of it.
  std::optional<double> probing_bps() const;
  // When `update` may change something next.
  std::optional<rtc::Instant> next_check() const;

 private:
  void fail(rtc::Instant now);

  double engine_ = 0;
  double peak_ = 0;  // the engine's highest since the probe started or the probed rate stood
  std::optional<double> proven_;
  std::optional<double> probe_;
  rtc::Instant probe_start_{};
  std::optional<rtc::Instant> next_at_;
  rtc::Duration interval_ = kFirstAfter;
};

}  // namespace zorvane::roomserver::relay
