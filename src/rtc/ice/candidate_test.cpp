#include "rtc/ice/candidate.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

struct ParseCase {
  const char* name;
  const char* line;
  const char* error;  // empty when it parses
  const char* printed;
  bool usable;
};

class CandidateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CandidateParse, ParsesOrGivesText) {
  auto c = Candidate::parse(GetParam().line);
  if (*GetParam().error) {
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, GetParam().error);
    return;
  }
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->to_sdp_string(), GetParam().printed);
  EXPECT_EQ(c->usable(), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(
    Ice, CandidateParse,
    ::testing::Values(
        ParseCase{"host", "candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host", "",
                  "candidate:1 1 udp 2122252543 127.0.0.1 50000 typ host", true},
        ParseCase{"with_a_prefix_and_cr", "a=candidate:1 1 udp 2122252543 127.0.0.1 50000 typ host\r", "",
                  "candidate:1 1 udp 2122252543 127.0.0.1 50000 typ host", true},
        ParseCase{"srflx_with_related",
                  "candidate:2 1 udp 1686052607 203.0.113.5 6000 typ srflx raddr 10.0.0.2 rport 5000", "",
                  "candidate:2 1 udp 1686052607 203.0.113.5 6000 typ srflx raddr 10.0.0.2 rport 5000", true},
        ParseCase{"relay_v6", "candidate:3 1 udp 41885439 2001:db8::5 3478 typ relay raddr :: rport 0", "",
                  "candidate:3 1 udp 41885439 2001:db8::5 3478 typ relay raddr :: rport 0", true},
        ParseCase{"chromium_extensions",
                  "candidate:842163049 1 udp 1677729535 127.0.0.1 41715 typ srflx raddr 0.0.0.0 rport 0 generation 0 "
                  "ufrag sk2l network-cost 999",
                  "", "candidate:842163049 1 udp 1677729535 127.0.0.1 41715 typ srflx raddr 0.0.0.0 rport 0 ufrag sk2l",
                  true},
        ParseCase{"mdns_name_parses_but_unusable",
                  "candidate:1 1 udp 2113937151 4f5a2b8e-1f6c-4d2e-9a0b-3c6d7e8f9a0b.local 54321 typ host", "",
                  "candidate:1 1 udp 2113937151 4f5a2b8e-1f6c-4d2e-9a0b-3c6d7e8f9a0b.local 54321 typ host", false},
        ParseCase{"tcp_parses_but_unusable", "candidate:5 1 TCP 1518280447 127.0.0.1 9 typ host tcptype active", "",
                  "candidate:5 1 tcp 1518280447 127.0.0.1 9 typ host", false},
        ParseCase{"rtcp_component_unusable", "candidate:1 2 udp 2122252542 127.0.0.1 50001 typ host", "",
                  "candidate:1 2 udp 2122252542 127.0.0.1 50001 typ host", false},
        ParseCase{"empty", "", "candidate: missing \"candidate:\"", "", false},
        ParseCase{"too_few_fields", "candidate:1 1 udp 5 127.0.0.1 9 typ", "candidate: missing fields", "", false},
        ParseCase{"bad_port", "candidate:1 1 udp 5 127.0.0.1 70000 typ host", "candidate: bad port", "", false},
        ParseCase{"bad_type", "candidate:1 1 udp 5 127.0.0.1 9 typ nat", "candidate: bad type", "", false},
        ParseCase{"bad_priority", "candidate:1 1 udp x 127.0.0.1 9 typ host", "candidate: bad priority", "", false},
        ParseCase{"no_typ", "candidate:1 1 udp 5 127.0.0.1 9 type host", "candidate: missing \"typ\"", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Candidate, ConstructorsRefuseUnusableAddresses) {
  EXPECT_EQ(Candidate::host(*SocketAddr::parse("0.0.0.0:5000"), "udp").error().text,
            "unusable candidate address 0.0.0.0:5000");
  EXPECT_EQ(Candidate::host(*SocketAddr::parse("127.0.0.1:0"), "udp").error().text,
            "candidate address 127.0.0.1:0 has no port");
  EXPECT_EQ(Candidate::host(*SocketAddr::parse("127.0.0.1:9"), "tcp").error().text,
            "unsupported candidate protocol tcp");
  auto relay = Candidate::relayed(*SocketAddr::parse("203.0.113.9:49152"), *SocketAddr::parse("10.0.0.1:4000"), "udp");
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->local_source().to_string(), "203.0.113.9:49152");
  auto srflx =
      Candidate::server_reflexive(*SocketAddr::parse("203.0.113.5:6000"), *SocketAddr::parse("10.0.0.2:5000"), "udp");
  ASSERT_TRUE(srflx);
  EXPECT_EQ(srflx->local_source().to_string(), "10.0.0.2:5000");
}

TEST(Candidate, PrioritiesOrderHostOverReflexiveOverRelay) {
  auto h = *Candidate::host(*SocketAddr::parse("10.0.0.1:1"), "udp");
  auto s = *Candidate::server_reflexive(*SocketAddr::parse("203.0.113.1:1"), *SocketAddr::parse("10.0.0.1:1"), "udp");
  auto r = *Candidate::relayed(*SocketAddr::parse("203.0.113.2:1"), *SocketAddr::parse("10.0.0.1:1"), "udp");
  EXPECT_EQ(h.priority(), 2130706431u);  // (126 << 24) | (65535 << 8) | 255
  EXPECT_GT(h.priority(), s.priority());
  EXPECT_GT(s.priority(), r.priority());
  EXPECT_NE(h.foundation(), s.foundation());
}

}  // namespace
}  // namespace zorvane::rtc
