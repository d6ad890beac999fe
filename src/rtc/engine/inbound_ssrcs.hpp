#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// Which remote SSRCs the engine lets its inbound SRTP keep state for. libsrtp makes a stream for every new SSRC
// whose packet authenticates, and the remote holds the keys, so SSRCs the negotiation did not announce are held
// to a few: a new one takes a free place, or the place of one quiet for `kIdle`; otherwise its packets are dropped
// before they are unprotected.
class InboundSsrcs {
 public:
  static constexpr std::size_t kMaxUnannounced = 32;
  static constexpr Duration kIdle = std::chrono::seconds(10);

  // An SSRC (media or RTX) the remote announced: always admitted, never counted.
  void announce(std::uint32_t ssrc);
  bool announced(std::uint32_t ssrc) const;

  // Whether a packet of `ssrc` arriving at `now` may be unprotected.
  bool admits(std::uint32_t ssrc, Instant now) const;
  // Its packet authenticated: a new SSRC takes its place, and the one whose place it took is returned, for the
  // caller to forget.
  std::optional<std::uint32_t> authenticated(std::uint32_t ssrc, Instant now);

  std::size_t unannounced() const { return held_.size(); }

 private:
  struct Held {
    std::uint32_t ssrc;
    Instant last;
  };
  const Held* find(std::uint32_t ssrc) const;
  // The place a new SSRC would take when none is free: the quietest, once quiet long enough.
  std::optional<std::size_t> reclaimable(Instant now) const;

  std::vector<std::uint32_t> announced_;
  std::vector<Held> held_;
};

}  // namespace zorvane::rtc
