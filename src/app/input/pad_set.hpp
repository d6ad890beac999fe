#pragma once
// The host's virtual game pads as the injector holds them: one set per transmission, made on first use.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "app/input/inject_error.hpp"
#include "protocol/control.hpp"

namespace zorvane::input {

class PadSet {
 public:
  virtual ~PadSet() = default;
  // Makes sure the pad (player, index) exists, then gives it the whole state.
  virtual void apply(std::uint64_t player, std::uint8_t index, const protocol::GamepadState& state) = 0;
  // Closes every pad of the player and forgets its failures.
  virtual void disconnect(std::uint64_t player) = 0;
  // The number of open pads.
  virtual std::uint8_t connected_count() const = 0;
};

// Makes the set, or says why it cannot be made. The maker of the real set holds its own sender of the session's
// queue to viewers, through which the set tells a viewer that one of its pads could not be made.
using PadFactory = std::function<std::expected<std::unique_ptr<PadSet>, PadUnavailable>()>;

}  // namespace zorvane::input
