#pragma once
// Test support: the program's two control channels, as the engine is asked to open them.
#include "rtc/engine/engine.hpp"

namespace zorvane::rtc::testing {

inline ChannelConfig control() {
  ChannelConfig c;
  c.label = "control";
  return c;
}

inline ChannelConfig control_lossy() {
  ChannelConfig c;
  c.label = "control-lossy";
  c.ordered = false;
  c.reliability = Reliability::MaxRetransmits;
  c.reliability_value = 0;
  return c;
}

}  // namespace zorvane::rtc::testing
