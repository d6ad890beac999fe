#include "app/session/leg_network.hpp"

#include <gtest/gtest.h>

#include "app/session/test_run.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;

struct FilterCase {
  const char* name;
  std::string sdp;
  std::string filtered;
};

class RelayFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(RelayFilter, DropsOnlyRelayCandidateLines) {
  EXPECT_EQ(sdp_drop_relay_candidates(GetParam().sdp), GetParam().filtered);
}

INSTANTIATE_TEST_SUITE_P(
    Sdp, RelayFilter,
    ::testing::Values(
        FilterCase{"host_and_srflx_stay",
                   "a=candidate:1 1 udp 2130706431 10.0.0.1 5000 typ host\r\n"
                   "a=candidate:2 1 udp 1694498815 198.51.100.1 6000 typ srflx raddr 10.0.0.1 rport 5000\r\n",
                   "a=candidate:1 1 udp 2130706431 10.0.0.1 5000 typ host\r\n"
                   "a=candidate:2 1 udp 1694498815 198.51.100.1 6000 typ srflx raddr 10.0.0.1 rport 5000\r\n"},
        FilterCase{"relay_dropped",
                   "v=0\r\na=candidate:3 1 udp 16777215 203.0.113.9 7000 typ relay raddr 0.0.0.0 rport 0\r\nm=x\n",
                   "v=0\r\nm=x\n"},
        FilterCase{"typ_at_the_end_stays", "a=candidate:4 1 udp 1 10.0.0.1 1 typ\n",
                   "a=candidate:4 1 udp 1 10.0.0.1 1 typ\n"},
        FilterCase{"relay_as_foundation_stays", "a=candidate:relay 1 udp 1 10.0.0.1 1 typ host\n",
                   "a=candidate:relay 1 udp 1 10.0.0.1 1 typ host\n"},
        FilterCase{"other_attribute_with_typ_relay_stays", "a=x-note typ relay\n", "a=x-note typ relay\n"},
        FilterCase{"last_piece_without_newline", "v=0\na=candidate:5 1 udp 1 10.0.0.1 1 typ relay", "v=0\n"},
        FilterCase{"unicode_space_separates", "a=candidate:6 1 udp 1 10.0.0.1 1 typ\xC2\xA0relay\n", ""},
        FilterCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* name;
  std::string url;
  std::optional<std::pair<std::string, std::uint16_t>> stun;
  std::optional<std::pair<std::string, std::uint16_t>> turn;
};

class IceUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(IceUrls, NameTheirServer) {
  EXPECT_EQ(stun_url_target(GetParam().url), GetParam().stun);
  EXPECT_EQ(turn_url_target(GetParam().url), GetParam().turn);
}

using HostPort = std::pair<std::string, std::uint16_t>;

INSTANTIATE_TEST_SUITE_P(
    Urls, IceUrls,
    ::testing::Values(UrlCase{"stun_default_port", "stun:stun.example", HostPort{"stun.example", 3478}, {}},
                      UrlCase{"stun_port_and_query", "stun:10.0.0.1:19302?x=1", HostPort{"10.0.0.1", 19302}, {}},
                      UrlCase{"stun_bracketed_v6", "stun:[::1]:3479", HostPort{"::1", 3479}, {}},
                      UrlCase{"stun_tls_scheme_unused", "stuns:stun.example", {}, {}},
                      UrlCase{"stun_bad_port", "stun:host:99999", {}, {}}, UrlCase{"stun_too_short", "stun", {}, {}},
                      UrlCase{"turn_udp", "turn:relay.example?transport=udp", {}, HostPort{"relay.example", 3478}},
                      UrlCase{"turn_udp_among_params", "turn:[::1]:3480?a=b&transport=udp", {}, HostPort{"::1", 3480}},
                      UrlCase{"turn_without_query", "turn:relay.example", {}, {}},
                      UrlCase{"turn_tcp", "turn:relay.example?transport=tcp", {}, {}},
                      UrlCase{"turn_udp_as_prefix_only", "turn:relay.example?transport=udpx", {}, {}},
                      UrlCase{"turn_tls_scheme_unused", "turns:relay.example?transport=udp", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
  const char* name;
  const char* ip;
  bool usable;
};

class ProbeFilter : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ProbeFilter, KeepsOnlyRoutableAddresses) {
  const auto ip = asio::ip::make_address(GetParam().ip);
  EXPECT_EQ(ip.is_v4() ? usable_ipv4(ip) : usable_ipv6(ip), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeFilter,
    ::testing::Values(
        AddressCase{"v4_private", "192.168.1.5", true}, AddressCase{"v4_unspecified", "0.0.0.0", false},
        AddressCase{"v4_loopback", "127.0.0.1", false}, AddressCase{"v4_loopback_range", "127.1.2.3", false},
        AddressCase{"v6_global", "2001:db8::5", true}, AddressCase{"v6_unspecified", "::", false},
        AddressCase{"v6_loopback", "::1", false}, AddressCase{"v6_unique_local_fc", "fc00::1", false},
        AddressCase{"v6_unique_local_fd", "fd12::1", false}, AddressCase{"v6_link_local", "fe80::1", false},
        AddressCase{"v6_link_local_top", "febf::1", false}, AddressCase{"v6_site_local_kept", "fec0::1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UdpConnect, GivesTheLocalAddressTowardsTheTarget) {
  auto local = udp_connect(rtc::SocketAddr::v4({127, 0, 0, 1}, 9));
  ASSERT_TRUE(local.has_value()) << local.error().message();
  EXPECT_EQ(local->to_string(), "127.0.0.1");
}

TEST(LocalProbes, LoopbackAnswersAreNotUsable) {
  const ProbeTargets loopback{rtc::SocketAddr::v4({127, 0, 0, 1}, 53), *rtc::SocketAddr::parse("[::1]:53")};
  EXPECT_FALSE(local_ipv4_probe(loopback).has_value());
  EXPECT_FALSE(local_ipv6_probe(loopback).has_value());
}

TEST(LocalAddressFor, FallsBackToTheRouteTowardsTheTarget) {
  const ProbeTargets loopback{rtc::SocketAddr::v4({127, 0, 0, 1}, 53), *rtc::SocketAddr::parse("[::1]:53")};
  const std::vector<protocol::IceServer> servers{{{"stun:[::1]:3478"}, {}, {}}};
  auto chosen = run_to_end(local_address_for(rtc::SocketAddr::v4({127, 0, 0, 1}, 8787), servers, false, loopback));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->to_string(), "127.0.0.1");
}

TEST(Resolve, FirstAddressOfTheWantedFamily) {
  auto v4 = run_to_end(resolve_first_of_family("127.0.0.1", 3478, true));
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->to_string(), "127.0.0.1:3478");
  EXPECT_FALSE(run_to_end(resolve_first_of_family("127.0.0.1", 3478, false)).has_value());
  auto v6 = run_to_end(resolve_first_of_family("::1", 5, false));
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->to_string(), "[::1]:5");
}

TEST(FirstStunServer, SkipsUrlsWithoutAnAddressOfTheFamily) {
  const std::vector<protocol::IceServer> servers{
      {{"turn:127.0.0.9?transport=udp", "stun:[::1]:1"}, {}, {}},
      {{"stun:127.0.0.2:3479", "stun:127.0.0.3"}, {}, {}},
  };
  auto v4 = run_to_end(first_stun_server(servers, true));
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->to_string(), "127.0.0.2:3479");
  auto v6 = run_to_end(first_stun_server(servers, false));
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->to_string(), "[::1]:1");
  EXPECT_FALSE(run_to_end(first_stun_server({}, true)).has_value());
}

}  // namespace
}  // namespace zorvane::session
