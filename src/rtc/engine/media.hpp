#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "rtc/negotiate/negotiate.hpp"

namespace zorvane::rtc {

// One negotiated (or offered) m-line.
class Media {
 public:
  explicit Media(MediaSpec spec) : spec_(std::move(spec)) {}
  const Mid& mid() const { return spec_.mid; }
  MediaKind kind() const { return spec_.kind; }
  bool application() const { return spec_.application; }
  Direction direction() const { return spec_.direction; }
  // Our simulcast send rids, or the rids the other side sends us.
  std::span<const Rid> rids() const { return spec_.send_rids.empty() ? spec_.recv_rids : spec_.send_rids; }
  // Payload types of this m-line, in order (RTX not listed).
  std::vector<std::uint8_t> payload_types() const;
  const PayloadParams* payload(std::uint8_t pt) const;
  // The payload an RTX payload type repairs.
  const PayloadParams* repaired_by(std::uint8_t rtx_pt) const;
  const ExtensionMap& extensions() const { return spec_.extensions; }
  const MediaSpec& spec() const { return spec_; }
  MediaSpec& mutable_spec() { return spec_; }

 private:
  MediaSpec spec_;
};

}  // namespace zorvane::rtc
