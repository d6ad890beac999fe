#include "app/cli/url.hpp"

#include <gtest/gtest.h>

namespace zorvane::cli::url {
namespace {

struct HostCase {
  const char* name;
  std::string text;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> query;
};

class UrlReads : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlReads, SchemeHostAndQuery) {
  auto got = parse(GetParam().text);
  ASSERT_TRUE(got.has_value()) << fmt::format("{}", got.error());
  EXPECT_EQ(got->scheme, GetParam().scheme);
  EXPECT_EQ(got->host, GetParam().host);
  EXPECT_EQ(got->query, GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlReads,
    ::testing::Values(HostCase{"opaque_host_keeps_case", "Zorvane://JoIn?a=b", "zorvane", "JoIn", "a=b"},
                      HostCase{"opaque_host_percent_encodes", "zorvane://j\xC3\xA9/p", "zorvane", "j%C3%A9",
                               std::nullopt},
                      HostCase{"empty_opaque_host", "zorvane://?q", "zorvane", "", "q"},
                      HostCase{"no_authority", "zorvane:join?q", "zorvane", std::nullopt, "q"},
                      HostCase{"tabs_and_newlines_removed", "zorvane://jo\tin?a\n=b", "zorvane", "join", "a=b"},
                      HostCase{"userinfo_and_port", "zorvane://u:p@join:80/x?q#f?g", "zorvane", "join", "q"},
                      HostCase{"special_host_lowered", "HTTP://ExAmple.ORG/", "http", "example.org", std::nullopt},
                      HostCase{"special_slashes_ignored", "https:\\\\\\h?x", "https", "h", "x"},
                      HostCase{"ipv4_hex_and_short", "http://0x7f.1/", "http", "127.0.0.1", std::nullopt},
                      HostCase{"ipv4_octal", "http://0300.0250.1.1", "http", "192.168.1.1", std::nullopt},
                      HostCase{"ipv6_compressed", "zorvane://[0:0:0:0:0:0:0:1]:9", "zorvane", "[::1]", std::nullopt},
                      HostCase{"ipv6_with_ipv4", "http://[::ffff:1.2.3.4]/", "http", "[::ffff:102:304]", std::nullopt},
                      HostCase{"idna",
                               "http://b\xC3\xBC"
                               "cher.de",
                               "http", "xn--bcher-kva.de", std::nullopt},
                      HostCase{"file_localhost", "file://localhost/etc", "file", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  std::string text;
  std::string message;
};

class UrlRefuses : public ::testing::TestWithParam<FailCase> {};

TEST_P(UrlRefuses, WithTheReadersMessage) {
  auto got = parse(GetParam().text);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(fmt::format("{}", got.error()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlRefuses,
    ::testing::Values(FailCase{"no_scheme", "join?server=h", "relative URL without a base"},
                      FailCase{"digit_first", "1zorvane://join", "relative URL without a base"},
                      FailCase{"special_empty_host", "http:///", "empty host"},
                      FailCase{"empty_after_userinfo", "zorvane://u@/x", "empty host"},
                      FailCase{"port_without_host", "zorvane://:80", "empty host"},
                      FailCase{"port_not_a_number", "zorvane://join:8a", "invalid port number"},
                      FailCase{"port_too_big", "http://h:65536", "invalid port number"},
                      FailCase{"ipv4_part_too_big", "http://1.256.1.1", "invalid IPv4 address"},
                      FailCase{"ipv4_five_parts", "http://1.2.3.4.5", "invalid IPv4 address"},
                      FailCase{"ipv6_too_long", "zorvane://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
                      FailCase{"ipv6_two_compressions", "http://[1::2::3]", "invalid IPv6 address"},
                      FailCase{"opaque_forbidden", "zorvane://a<b", "invalid domain character"},
                      FailCase{"domain_percent_space", "http://a%20b", "invalid domain character"},
                      FailCase{"domain_not_utf8", "http://a%FFb", "invalid international domain name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormUrlencoded, DecodesPairsInOrder) {
  auto pairs = parse_form_urlencoded("a=1&&b=%zz&c=%C3%A9+x&d&=e&f=%FF&a=2");
  std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b", "%zz"},          {"c", "é x"}, {"d", ""},
                                                           {"", "e"},  {"f", "\xEF\xBF\xBD"}, {"a", "2"}};
  EXPECT_EQ(pairs, want);
}

TEST(PercentEncode, KeepsOnlyUnreserved) {
  EXPECT_EQ(percent_encode("aZ09-._~ :/+%é"), "aZ09-._~%20%3A%2F%2B%25%C3%A9");
}

}  // namespace
}  // namespace zorvane::cli::url
