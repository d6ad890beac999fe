#include "app/runtime/switches.hpp"

#include <cstdlib>

namespace zorvane::runtime {

bool env_is_exactly(const char* name, std::string_view expected) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == expected;
}

// Function-local statics: the first reader computes the value, concurrent first readers wait for it.
bool test_p2p_drop() {
  static const bool on = env_is_exactly("ZORVANE_TEST_P2P_DROP", "1");
  return on;
}

bool test_p2p_relay() {
  static const bool on = env_is_exactly("ZORVANE_TEST_P2P_RELAY", "1");
  return on;
}

bool test_p2p_no_relay() {
  static const bool on = env_is_exactly("ZORVANE_TEST_P2P_NO_RELAY", "1");
  return on;
}

bool test_direct_layer() {
  static const bool on = env_is_exactly("ZORVANE_TEST_DIRECT_LAYER", "light");
  return on;
}

}  // namespace zorvane::runtime
