#include "options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zorvane::roomserver {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) {
  return parse_options(args);
}

TEST(Options, DefaultsListenOnLoopbackWithNothingHandedOut) {
  auto o = parse({});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->listen_host, "127.0.0.1");
  EXPECT_EQ(o->listen_port, 8787);
  EXPECT_TRUE(o->ice_servers.empty());
  EXPECT_FALSE(o->cert_file || o->key_file || o->record_file || o->error_on_join);
}

struct Accepted {
  const char* name;
  std::vector<std::string_view> args;
  std::function<void(const Options&)> check;
};

class OptionsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(OptionsAccepted, Parse) {
  auto o = parse(GetParam().args);
  ASSERT_TRUE(o.has_value()) << o.error();
  GetParam().check(*o);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsAccepted,
    ::testing::Values(
        Accepted{"lan",
                 {"--listen", "0.0.0.0:9000"},
                 [](const Options& o) {
                   EXPECT_EQ(o.listen_host, "0.0.0.0");
                   EXPECT_EQ(o.listen_port, 9000);
                 }},
        Accepted{"ipv6",
                 {"--listen", "[::1]:0"},
                 [](const Options& o) {
                   EXPECT_EQ(o.listen_host, "::1");
                   EXPECT_EQ(o.listen_port, 0);
                 }},
        Accepted{
            "publication_update_scenarios",
            {"--hold-publication-updates", "--reject-publication-updates", "não agora", "--ignore-enable-live-updates"},
            [](const Options& o) {
              EXPECT_TRUE(o.ignore_update_publication);
              EXPECT_EQ(o.reject_publication_updates, std::optional<std::string>("não agora"));
              EXPECT_TRUE(o.ignore_enable_live_updates);
            }},
        Accepted{"tls",
                 {"--cert", "c.pem", "--key", "k.pem"},
                 [](const Options& o) {
                   EXPECT_EQ(o.cert_file, "c.pem");
                   EXPECT_EQ(o.key_file, "k.pem");
                 }},
        Accepted{"ice_servers",
                 {"--ice-server", "stun:127.0.0.1:3478", "--ice-server", "turn:127.0.0.1:3478,turns:h:5349",
                  "--ice-username", "u", "--ice-credential", "p"},
                 [](const Options& o) {
                   ASSERT_EQ(o.ice_servers.size(), 2u);
                   EXPECT_EQ(o.ice_servers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
                   EXPECT_FALSE(o.ice_servers[0].username || o.ice_servers[0].credential);
                   EXPECT_EQ(o.ice_servers[1].urls, (std::vector<std::string>{"turn:127.0.0.1:3478", "turns:h:5349"}));
                   EXPECT_EQ(o.ice_servers[1].username, "u");
                   EXPECT_EQ(o.ice_servers[1].credential, "p");
                 }},
        Accepted{"scenarios",
                 {"--direct-only", "--silent-join", "--pre-joined-noise", "--error-on-join", "room_closed",
                  "--kick-after", "3", "--drop-after", "4", "--bad-frame-after", "5", "--no-remote-control",
                  "--whip-disabled", "--mixed-routes", "--record", "r.jsonl"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.direct_only && o.silent_join && o.pre_joined_noise && o.no_remote_control &&
                               o.whip_disabled && o.mixed_routes);
                   EXPECT_EQ(o.error_on_join, protocol::ErrorCode::RoomClosed);
                   EXPECT_EQ(o.kick_after, std::chrono::seconds(3));
                   EXPECT_EQ(o.drop_after, std::chrono::seconds(4));
                   EXPECT_EQ(o.bad_frame_after, std::chrono::seconds(5));
                   EXPECT_EQ(o.record_file, "r.jsonl");
                 }},
        Accepted{"route_pending",
                 {"--route-pending-after-direct", "2"},
                 [](const Options& o) { EXPECT_EQ(o.route_pending_after_direct, std::optional<std::uint32_t>(2)); }},
        Accepted{"help", {"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::vector<std::string_view> args;
  const char* error;
};

class OptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(OptionsRefused, WithPortugueseText) {
  auto o = parse(GetParam().args);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsRefused,
    ::testing::Values(
        Refused{"unknown", {"--fast"}, "opção desconhecida: --fast (veja --help)"},
        Refused{"listen_without_port", {"--listen", "127.0.0.1"}, "--listen: endereço inválido: 127.0.0.1"},
        Refused{"port_too_big", {"--listen", "127.0.0.1:65536"}, "--listen: endereço inválido: 127.0.0.1:65536"},
        Refused{"missing_value", {"--kick-after"}, "--kick-after precisa de um valor"},
        Refused{"missing_reason", {"--reject-publication-updates"}, "--reject-publication-updates precisa de um valor"},
        Refused{"bad_seconds", {"--drop-after", "1.5"}, "--drop-after: segundos inválidos: 1.5"},
        Refused{"bad_code", {"--error-on-join", "RoomClosed"}, "--error-on-join: código desconhecido: RoomClosed"},
        Refused{"no_routes", {"--route-pending-after-direct", "0"}, "--route-pending-after-direct: valor inválido"},
        Refused{"cert_alone", {"--cert", "c.pem"}, "--cert e --key vão juntos"},
        Refused{"credential_first", {"--ice-credential", "p"}, "--ice-credential vem depois de um --ice-server"},
        Refused{"username_alone",
                {"--ice-server", "turn:h", "--ice-username", "u"},
                "--ice-username e --ice-credential vão juntos"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::roomserver
