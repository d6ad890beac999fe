#pragma once
#include <string_view>

namespace zorvane::runtime {

// True when the environment variable `name` is set to exactly `expected` (no trimming, case-sensitive); read
// afresh on every call.
bool env_is_exactly(const char* name, std::string_view expected);

// The automation switches of the direct-route tests. Each is read from its variable on first use and then kept
// for the life of the process.
bool test_p2p_drop();      // ZORVANE_TEST_P2P_DROP is "1"
bool test_p2p_relay();     // ZORVANE_TEST_P2P_RELAY is "1"
bool test_p2p_no_relay();  // ZORVANE_TEST_P2P_NO_RELAY is "1"
bool test_direct_layer();  // ZORVANE_TEST_DIRECT_LAYER is "light"

}  // namespace zorvane::runtime
