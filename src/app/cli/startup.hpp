#pragma once
#include <cstdint>

// Pieces of the process start-up that sit beside logging and GStreamer.
namespace zorvane::cli {

// The smallest non-zero step between consecutive readings of 1001 wall-clock readings, in microseconds; 0 when
// no two readings differed.
std::uint64_t min_wall_clock_step_us();

// Sets up OpenSSL's process-wide TLS state; false when it was already set up (or cannot be).
bool install_tls_provider();

}  // namespace zorvane::cli
