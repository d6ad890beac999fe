#include "app/cli/invite_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::cli {

void PrintTo(const InviteLink& l, std::ostream* os) {
  *os << l.server << " " << l.room << " " << (l.token ? *l.token : "<none>");
}

namespace {

struct ParseCase {
  const char* name;
  std::string link;
  InviteLink want;
};

class InviteLinkParses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InviteLinkParses, GivesServerRoomAndToken) {
  auto got = invite_link_parse(GetParam().link);
  ASSERT_TRUE(got.has_value()) << fmt::format("{}", got.error());
  EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Links, InviteLinkParses,
    ::testing::Values(
        ParseCase{"bare_host_with_port",
                  "zorvane://join?server=example.org%3A8443&room=r1",
                  {"wss://example.org:8443", "r1", std::nullopt}},
        ParseCase{"http_with_slash",
                  "zorvane://join?server=http%3A%2F%2Fexample.org%2F&room=r1",
                  {"ws://example.org", "r1", std::nullopt}},
        ParseCase{"https_with_three_slashes",
                  "zorvane://join?server=https://example.org///&room=r1",
                  {"wss://example.org", "r1", std::nullopt}},
        ParseCase{"ws_loopback",
                  "zorvane://join?server=ws://127.0.0.1:8787&room=demo",
                  {"ws://127.0.0.1:8787", "demo", std::nullopt}},
        ParseCase{"surrounding_space_and_line_feed",
                  " \n zorvane://join?server=h&room=r1\r\n ",
                  {"wss://h", "r1", std::nullopt}},
        ParseCase{"scheme_in_capitals", "ZORVANE://join?server=h&room=r1", {"wss://h", "r1", std::nullopt}},
        ParseCase{"server_value_trimmed", "zorvane://join?server=+h+&room=r1", {"wss://h", "r1", std::nullopt}},
        ParseCase{"path_and_fragment_ignored",
                  "zorvane://join/x/y?server=h&room=r1#room=zz",
                  {"wss://h", "r1", std::nullopt}},
        ParseCase{"token_kept_unchanged",
                  "zorvane://join?server=h&room=r1&token=v2.12.QW5h.x.y.sig",
                  {"wss://h", "r1", "v2.12.QW5h.x.y.sig"}},
        ParseCase{"token_plus_is_space", "zorvane://join?server=h&room=r1&token=a+b%2B", {"wss://h", "r1", "a b+"}},
        ParseCase{"empty_token_is_none", "zorvane://join?server=h&room=r1&token=", {"wss://h", "r1", std::nullopt}},
        ParseCase{"empty_token_removes_earlier",
                  "zorvane://join?token=t&server=h&room=r1&token=",
                  {"wss://h", "r1", std::nullopt}},
        ParseCase{"last_room_wins", "zorvane://join?server=h&room=r1&room=r2", {"wss://h", "r2", std::nullopt}},
        ParseCase{"last_server_wins", "zorvane://join?server=a&server=ws://b&room=r1", {"ws://b", "r1", std::nullopt}},
        ParseCase{"other_keys_and_case_ignored",
                  "zorvane://join?Server=x&server=h&ROOM=bad&room=r1&x=1",
                  {"wss://h", "r1", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string link;
  std::string text;
};

class InviteLinkFails : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(InviteLinkFails, WithItsText) {
  auto got = invite_link_parse(GetParam().link);
  ASSERT_FALSE(got.has_value()) << got->server;
  EXPECT_EQ(fmt::format("{}", got.error()), GetParam().text);
}

const std::string kRoomText = "sala inválida: room_id must be 1..=64 chars of [A-Za-z0-9_-]";

INSTANTIATE_TEST_SUITE_P(
    Links, InviteLinkFails,
    ::testing::Values(
        ErrorCase{"not_a_url", "sala r1", "link inválido: relative URL without a base"},
        ErrorCase{"empty", "  ", "link inválido: relative URL without a base"},
        ErrorCase{"bad_port", "zorvane://join:99999?server=h&room=r1", "link inválido: invalid port number"},
        ErrorCase{"inner_space_in_host", "zorvane://jo in?server=h&room=r1", "link inválido: invalid domain character"},
        ErrorCase{"unclosed_ipv6", "zorvane://[::1?server=h", "link inválido: invalid IPv6 address"},
        ErrorCase{"https_without_host", "https://", "link inválido: empty host"},
        ErrorCase{"other_scheme", "https://example.org/?server=h&room=r1", "esquema não é zorvane://"},
        ErrorCase{"capital_join", "zorvane://Join?server=h&room=r1", "ação desconhecida: Join (esperado join)"},
        ErrorCase{"upper_join", "zorvane://JOIN?server=h&room=r1", "ação desconhecida: JOIN (esperado join)"},
        ErrorCase{"no_host", "zorvane:join?server=h&room=r1", "ação desconhecida:  (esperado join)"},
        ErrorCase{"wss_in_capitals", "zorvane://join?server=WSS://h&room=r1",
                  "link inválido: esquema do servidor: WSS"},
        ErrorCase{"empty_server_scheme", "zorvane://join?server=://h&room=r1", "link inválido: esquema do servidor: "},
        ErrorCase{"server_with_path", "zorvane://join?server=wss://h/sala&room=r1",
                  "link inválido: servidor: wss://h/sala"},
        ErrorCase{"bare_wss", "zorvane://join?server=wss://&room=r1", "link inválido: servidor: wss://"},
        ErrorCase{"server_with_inner_space", "zorvane://join?server=%20a%20b%20&room=r1",
                  "link inválido: servidor: a b"},
        ErrorCase{"server_only_spaces", "zorvane://join?server=+++&room=r1", "link sem servidor"},
        ErrorCase{"no_query", "zorvane://join", "link sem servidor"},
        ErrorCase{"no_server_no_room", "zorvane://join?x=1", "link sem servidor"},
        ErrorCase{"room_of_65", "zorvane://join?server=h&room=" + std::string(65, 'a'), kRoomText},
        ErrorCase{"missing_room", "zorvane://join?server=h", kRoomText},
        ErrorCase{"room_with_space", "zorvane://join?server=h&room=+r1", kRoomText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InviteLinkBuild, PlainServerKeepsItsSchemeAndNoTokenKey) {
  EXPECT_EQ(invite_link_build("ws://127.0.0.1:8787/", "r1", std::nullopt),
            "zorvane://join?server=ws%3A%2F%2F127.0.0.1%3A8787&room=r1");
  EXPECT_EQ(invite_link_build("http://h", "r1", std::string()), "zorvane://join?server=ws%3A%2F%2Fh&room=r1");
}

TEST(InviteLinkBuild, SecureServerIsTheBareHost) {
  EXPECT_EQ(invite_link_build("https://example.org/", "r1", std::nullopt), "zorvane://join?server=example.org&room=r1");
  EXPECT_EQ(invite_link_build("wss://example.org:443", "r1", std::nullopt),
            "zorvane://join?server=example.org%3A443&room=r1");
  EXPECT_EQ(invite_link_build("ftp://h", "r1", std::nullopt), "zorvane://join?server=h&room=r1");
}

TEST(InviteLinkBuild, EncodesAllButUnreserved) {
  EXPECT_EQ(invite_link_build("h", "a-b_c.d~", std::string("x y+/:é")),
            "zorvane://join?server=h&room=a-b_c.d~&token=x%20y%2B%2F%3A%C3%A9");
}

struct RoundTripCase {
  const char* name;
  std::string server;
  std::optional<std::string> token;
  std::string want_server;
};

class InviteLinkRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(InviteLinkRoundTrip, ReadsBackWhatWasBuilt) {
  const auto& c = GetParam();
  auto got = invite_link_parse(invite_link_build(c.server, "Sala_1-x", c.token));
  ASSERT_TRUE(got.has_value()) << fmt::format("{}", got.error());
  EXPECT_EQ(got->server, c.want_server);
  EXPECT_EQ(got->room, "Sala_1-x");
  EXPECT_EQ(got->token, c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Links, InviteLinkRoundTrip,
    ::testing::Values(RoundTripCase{"ws", "ws://127.0.0.1:8787", std::nullopt, "ws://127.0.0.1:8787"},
                      RoundTripCase{"http", "http://h/", std::string("t"), "ws://h"},
                      RoundTripCase{"wss", "wss://h:9", std::string("v3.1.2.3.4.5.6"), "wss://h:9"},
                      RoundTripCase{"https", "https://h//", std::nullopt, "wss://h"},
                      RoundTripCase{"bare", "h.example", std::string("a&b=c+d é%"), "wss://h.example"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoomPageUrl, PlainServerGivesHttp) {
  EXPECT_EQ(room_page_url("ws://127.0.0.1:8787", "c1"), "http://127.0.0.1:8787/?room=c1");
  EXPECT_EQ(room_page_url("http://h//", "c1"), "http://h/?room=c1");
}

TEST(RoomPageUrl, SecureOrBareServerGivesHttps) {
  EXPECT_EQ(room_page_url("example.org", "c1"), "https://example.org/?room=c1");
  EXPECT_EQ(room_page_url("wss://example.org/", "c1"), "https://example.org/?room=c1");
  EXPECT_EQ(room_page_url("WS://h", "c 1"), "https://h/?room=c 1");
}

}  // namespace
}  // namespace zorvane::cli
