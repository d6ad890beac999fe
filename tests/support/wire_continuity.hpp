#pragma once
// Test support: the loopback tap of a host-to-viewer test and its one check, that what the host sent straight to the
// viewer is one RTP stream without a gap. Only root can open the tap, and only in the test's own network namespace
// (`enter_private_network`, before any thread or socket) are the packets its own; elsewhere the check is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>

#include "tests/support/rtp_tap.hpp"

namespace zorvane::testing {

// The tap, when the test may open one.
inline std::unique_ptr<RtpTap> open_tap() {
  if (::geteuid() != 0) return nullptr;
  auto tap = std::make_unique<RtpTap>();
  EXPECT_TRUE(tap->ready()) << tap->error();
  return tap;
}

// What the host sent straight to the viewer (nothing through the server's port) is one RTP stream without a gap.
inline void expect_continuous(const RtpTap* tap, std::uint16_t server_port) {
  if (tap == nullptr) {
    std::cerr << "RTP tap skipped: it needs root\n";
    return;
  }
  const auto packets = tap->packets_avoiding(server_port);
  EXPECT_GT(packets.size(), 30u) << "the direct route carries the video";
  EXPECT_EQ(tap->drops(), 0u) << "the tap itself lost packets; the sequence check below means nothing";
  EXPECT_EQ(rtp_continuity_fault(packets), "");
}

}  // namespace zorvane::testing
