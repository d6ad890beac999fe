#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"

// Which rung of a stream's ladder one relayed viewer gets: the highest its cap allows whose rate, with the
// audio, fits the estimate of its downlink. Falls are followed within about a second, rises only once the
// estimate has held for five.
namespace zorvane::roomserver::relay {

// One rung of the ladder, top first: its picture height and its configured rate.
struct Rung {
  std::uint32_t height = 0;
  std::uint32_t kbps = 0;
  friend bool operator==(const Rung&, const Rung&) = default;
};

class LayerChoice {
 public:
  static constexpr rtc::Duration kDownAfter = std::chrono::milliseconds(750);
  static constexpr rtc::Duration kUpAfter = std::chrono::seconds(5);

  // Starts on the rung `estimate_bps` allows at once.
  LayerChoice(std::vector<Rung> rungs, std::uint32_t audio_kbps, std::optional<std::uint32_t> max_height,
              double estimate_bps);

  std::size_t rung() const { return rung_; }
  const std::vector<Rung>& rungs() const { return rungs_; }

  // A cap or a new ladder applies at once; each returns whether the rung changed.
  bool set_max_height(std::optional<std::uint32_t> max_height);
  bool set_rungs(std::vector<Rung> rungs);
  // A new estimate of the viewer's downlink.
  bool on_estimate(double bps, rtc::Instant now);
  // Moves when a pending fall or rise has held long enough.
  bool tick(rtc::Instant now);
  // When `tick` may move next; none when nothing is pending.
  std::optional<rtc::Instant> next_check() const;

  // The rung for these conditions, without hysteresis.
  static std::size_t ideal(const std::vector<Rung>& rungs, std::uint32_t audio_kbps,
                           std::optional<std::uint32_t> max_height, double estimate_bps);

 private:
  bool settle(rtc::Instant now);

  std::vector<Rung> rungs_;
  std::uint32_t audio_kbps_;
  std::optional<std::uint32_t> max_height_;
  double estimate_;
  std::size_t rung_ = 0;
  std::optional<rtc::Instant> down_since_;
  std::optional<rtc::Instant> up_since_;
};

}  // namespace zorvane::roomserver::relay
