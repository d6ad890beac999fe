#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"

// What the relay tells a host its uplink carries, as a receiver-estimated maximum bitrate in the host's terms:
// the host scales every rung by the REMB over its top rung's rate, so the relay asks for (uplink − audio) × top
// ÷ the sum of the rungs. On a clean path (no overuse and under 10 % loss for a while) it never asks for less
// than the configured rates, so an estimate that merely follows what the host sends reduces nothing.
namespace zorvane::roomserver::relay {

class RembPolicy {
 public:
  static constexpr rtc::Duration kInterval = std::chrono::seconds(1);
  // How long after the last overuse or heavy loss the path counts as clean again.
  static constexpr rtc::Duration kCleanAfter = std::chrono::seconds(10);
  static constexpr float kHeavyLoss = 0.10f;
  // Overuse counts once it has lasted this long: a sender held back by its machine's load sends a late burst that
  // reads as a moment of rising delay, a full queue keeps it rising.
  static constexpr rtc::Duration kSustained = std::chrono::milliseconds(500);
  // A fall of more than this share goes out at once.
  static constexpr double kFall = 0.03;

  RembPolicy(std::vector<std::uint32_t> rung_kbps, std::uint32_t audio_kbps, std::optional<std::uint32_t> cap_kbps);
  void set_rungs(std::vector<std::uint32_t> rung_kbps) { rungs_ = std::move(rung_kbps); }

  // The uplink estimate (none before the first), whether it sees overuse, the latest loss share and the rate
  // that arrives. Returns the REMB in bit/s when one is due: about once a second, and at once when it falls.
  // Under heavy loss the uplink carries no more than what arrives, less half the share lost: a queue that
  // overflows at a steady depth shows no rising delay.
  std::optional<std::uint64_t> update(rtc::Instant now, std::optional<double> uplink_bps, bool overusing, float loss,
                                      std::optional<double> incoming_bps = std::nullopt);
  // When the next regular REMB is due; none before the first.
  std::optional<rtc::Instant> next_due() const;

  // The REMB for these conditions, without the timing.
  std::uint64_t value(std::optional<double> uplink_bps, bool clean) const;

 private:
  double host_terms(double link_bps) const;

  std::vector<std::uint32_t> rungs_;
  std::uint32_t audio_kbps_;
  std::optional<std::uint32_t> cap_kbps_;
  std::optional<rtc::Instant> last_trouble_;
  std::optional<rtc::Instant> overuse_since_;
  std::optional<rtc::Instant> last_sent_at_;
  std::uint64_t last_sent_ = 0;
};

}  // namespace zorvane::roomserver::relay
