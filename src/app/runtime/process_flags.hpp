#pragma once
// Two one-byte switches the window writes every frame and other threads read with relaxed ordering.
#include <atomic>
#include <cstdint>

namespace zorvane::runtime {

// The viewer's game pads are forwarded (setting on, window focused, capture not paused).
inline std::atomic<std::uint8_t> gamepads_forwarded{0};
// The session may try direct routes between members.
inline std::atomic<std::uint8_t> direct_connections_allowed{1};

}  // namespace zorvane::runtime
