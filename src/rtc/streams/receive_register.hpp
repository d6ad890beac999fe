#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// Which extended sequence numbers arrived, over a window, so duplicates and losses are known.
class ReceiveRegister {
 public:
  explicit ReceiveRegister(std::size_t window) : bits_(window, false) {}
  // False when `seq` was already seen or is older than the window.
  bool record(std::uint64_t seq);
  std::optional<std::uint64_t> max() const { return max_; }
  std::size_t window() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
  std::optional<std::uint64_t> max_;
};

// Missing packets of a receive stream and when to ask for them again.
class NackTracker {
 public:
  // Reordering is waited out this long before the first NACK.
  static constexpr Duration kReorderWait = std::chrono::milliseconds(10);
  static constexpr Duration kMinSpacing = std::chrono::milliseconds(20);
  static constexpr int kMaxTries = 10;
  static constexpr Duration kMaxAge = std::chrono::seconds(3);

  explicit NackTracker(std::size_t window) : window_(window) {}
  // `seq` arrived; `previous_max` was the highest before it (none for the first packet).
  void on_arrival(Instant now, std::uint64_t seq, std::optional<std::uint64_t> previous_max);
  // Numbers due for a NACK at `now`, repeats spaced by `rtt` (at least kMinSpacing).
  std::vector<std::uint64_t> due(Instant now, std::optional<Duration> rtt);
  std::optional<Instant> next_due(std::optional<Duration> rtt) const;
  std::size_t missing() const { return missing_.size(); }

 private:
  struct Missing {
    Instant detected;
    std::optional<Instant> last_sent;
    int tries = 0;
  };
  std::size_t window_;
  std::map<std::uint64_t, Missing> missing_;
};

}  // namespace zorvane::rtc
