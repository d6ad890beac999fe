#pragma once
#include <chrono>
#include <utility>

#include "app/media/switches.hpp"

// The environment variables the session obeys, read once when its options are made.
namespace zorvane::session {

// A test switch is on only when its variable is exactly "1".
struct SessionSwitches {
  bool p2p_off = false;  // ZORVANE_P2P is exactly "0"
  // ZORVANE_CONTROL_IDLE_SECS: the remote-control idle limit, and whether the variable fixed it.
  std::chrono::seconds control_idle_limit{600};
  bool control_idle_fixed = false;
  bool test_p2p_relay = false;           // ZORVANE_TEST_P2P_RELAY
  bool test_p2p_no_relay = false;        // ZORVANE_TEST_P2P_NO_RELAY
  bool test_direct_layer_light = false;  // ZORVANE_TEST_DIRECT_LAYER is exactly "light"
  bool test_p2p_drop = false;            // ZORVANE_TEST_P2P_DROP
  // What the capture and receive pipelines obey; the program sets it from the records it read at start.
  media::MediaSwitches media;
};

// The switches as the environment sets them now.
SessionSwitches switches_from_env();

// A WARN line for each route-forcing test switch that is on, so a log shows why a member never took its usual
// route.
void warn_test_switches(const SessionSwitches& switches);

// The remote-control idle limit from ZORVANE_CONTROL_IDLE_SECS: the seconds and true when the variable holds an
// unsigned decimal (optional "+"), otherwise 600 s and false.
std::pair<std::chrono::seconds, bool> control_idle_limit_from_env();

}  // namespace zorvane::session
