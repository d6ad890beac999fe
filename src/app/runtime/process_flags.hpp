#pragma once
// A one-byte switch the window writes every frame and other threads read with relaxed ordering.
#include <atomic>
#include <cstdint>

namespace zorvane::runtime {

// The viewer's game pads are forwarded (setting on, window focused, capture not paused).
inline std::atomic<std::uint8_t> gamepads_forwarded{0};

}  // namespace zorvane::runtime
