#pragma once
// Whether this process runs in a private network namespace: the tests that start peers no one here wrote (a
// browser) run only there, so no packet of theirs can reach a real network.
#include <net/if.h>

#include <string>

namespace zorvane::test {

// True when the process sees no network interface but loopback (inside `unshare -n`).
inline bool isolated_network() {
  bool only_lo = true;
  if (auto* ifs = if_nameindex()) {
    for (auto* i = ifs; i->if_index != 0; ++i)
      if (std::string(i->if_name) != "lo") only_lo = false;
    if_freenameindex(ifs);
  }
  return only_lo;
}

}  // namespace zorvane::test
