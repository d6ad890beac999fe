#pragma once

namespace zorvane::roomserver::relay {

// Per-packet latency through the media relay and direct, `seconds` of recording each; prints both and their
// ratios. Non-zero when media did not flow.
int run_relay_latency(double seconds);

}  // namespace zorvane::roomserver::relay
