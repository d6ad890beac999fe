#include "app/session/address.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

struct SplitCase {
  const char* name;
  const char* text;
  std::optional<std::pair<std::string, std::uint16_t>> expected;
};

class SplitHostPort : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPort, GivesHostAndPort) {
  EXPECT_EQ(split_host_port(GetParam().text, 443), GetParam().expected);
}

using HP = std::pair<std::string, std::uint16_t>;
INSTANTIATE_TEST_SUITE_P(
    Session, SplitHostPort,
    ::testing::Values(SplitCase{"host_only", "example.org", HP{"example.org", 443}},
                      SplitCase{"host_port", "example.org:8080", HP{"example.org", 8080}},
                      SplitCase{"plus_port", "h:+9000", HP{"h", 9000}},
                      SplitCase{"bracketed", "[::1]:9000", HP{"::1", 9000}},
                      SplitCase{"bracketed_no_port", "[::1]", HP{"::1", 443}},
                      SplitCase{"bracketed_junk_after", "[::1]x", HP{"::1", 443}},
                      SplitCase{"bare_ipv6", "fe80::1", HP{"fe80::1", 443}},
                      SplitCase{"empty_host", ":80", std::nullopt}, SplitCase{"empty_port", "h:", std::nullopt},
                      SplitCase{"sign_only", "h:+", std::nullopt}, SplitCase{"not_decimal", "h:8a", std::nullopt},
                      SplitCase{"too_large", "h:65536", std::nullopt}, SplitCase{"largest", "h:65535", HP{"h", 65535}},
                      SplitCase{"unclosed_bracket", "[::1", std::nullopt},
                      SplitCase{"empty_brackets", "[]:80", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerAddress, TrailingSlashesLeaveOneSlashBeforeWs) {
  auto a = parse_server_address("ws://127.0.0.1:8787///");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->base, "ws://127.0.0.1:8787");
  EXPECT_EQ(a->target, "/ws");
  EXPECT_EQ(a->port, 8787);
  EXPECT_FALSE(a->tls);
}

TEST(ServerAddress, DefaultPortsFollowTheScheme) {
  EXPECT_EQ(parse_server_address("wss://example.org")->port, 443);
  EXPECT_EQ(parse_server_address("https://example.org")->port, 443);
  EXPECT_TRUE(parse_server_address("https://example.org")->tls);
  EXPECT_EQ(parse_server_address("ws://example.org")->port, 80);
  EXPECT_EQ(parse_server_address("http://example.org:8080")->port, 8080);
}

TEST(ServerAddress, BracketedIpv6ResolvesTheLiteral) {
  auto a = parse_server_address("wss://[::1]:9000/base/");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->host, "::1");
  EXPECT_EQ(a->port, 9000);
  EXPECT_EQ(a->target, "/base/ws");
  EXPECT_EQ(a->host_header, "[::1]:9000");
}

TEST(ServerAddress, UserInfoIsNeitherUsedNorShown) {
  auto a = parse_server_address("ws://user:secret@example.org:81");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->host, "example.org");
  EXPECT_EQ(a->port, 81);
  auto bad = parse_server_address("ftp://user:secret@example.org");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(fmt::format("{}", bad.error()).find("secret"), std::string::npos);
}

struct BadAddress {
  const char* name;
  const char* text;
};
class ServerAddressRefused : public ::testing::TestWithParam<BadAddress> {};

TEST_P(ServerAddressRefused, WithUrlBeforeAnyNetwork) {
  auto a = parse_server_address(GetParam().text);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(fmt::format("{}", a.error()), fmt::format("endereço inválido: {}", GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Session, ServerAddressRefused,
                         ::testing::Values(BadAddress{"no_scheme", "example.org:80"},
                                           BadAddress{"other_scheme", "ftp://example.org"},
                                           BadAddress{"upper_case_scheme", "WS://example.org"},
                                           BadAddress{"bad_port", "ws://example.org:99999"},
                                           BadAddress{"empty_host", "ws://:80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebBaseUrl, MapsTheSchemeAndKeepsTheHost) {
  EXPECT_EQ(web_base_url("ws://127.0.0.1:8787/"), "http://127.0.0.1:8787");
  EXPECT_EQ(web_base_url("http://h/x/y"), "http://h");
  EXPECT_EQ(web_base_url("wss://h:9/"), "https://h:9");
  EXPECT_EQ(web_base_url("h.example"), "https://h.example");
}

protocol::client::Join join_of(const command::Join& j, bool direct_routes = true) {
  auto room = protocol::is_valid_room_id(j.room);
  return std::get<protocol::client::Join>(join_message(j, *room, direct_routes));
}

TEST(JoinMessage, AsksForSfuOnlyWithoutDirectRoutes) {
  command::Join j{"ws://h", "sala", {}, {}, {}};
  EXPECT_EQ(join_of(j, true).route, protocol::RoutePreference::Auto);
  EXPECT_EQ(join_of(j, false).route, protocol::RoutePreference::Sfu);
}

TEST(JoinMessage, ClientAppOnlyWithADevice) {
  auto without = join_of(command::Join{"ws://h", "sala", {}, "Ana", {}});
  EXPECT_FALSE(without.client.has_value());
  EXPECT_EQ(without.name, "Ana");
  EXPECT_EQ(without.platform, "linux");
  EXPECT_EQ(without.version, "0.8.4");
  auto with = join_of(command::Join{"ws://h", "sala", "t", {}, "dev-12345678"});
  EXPECT_EQ(with.client, protocol::ClientKind::App);
  EXPECT_EQ(with.token, "t");
}

}  // namespace
}  // namespace zorvane::session
