#include "app/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvane::cli {

void PrintTo(const WatchArgs& a, std::ostream* os) {
  *os << a.server << " " << a.room << " member=" << (a.member ? std::to_string(*a.member) : "-")
      << " token=" << a.token.value_or("<none>") << " s=" << a.seconds << " " << a.mute << a.control_mode
      << a.ask_control;
}

namespace {

using Args = std::vector<std::string>;

struct LogFileCase {
  const char* name;
  Args args;
  bool skipped;
};

class LogFileRule : public ::testing::TestWithParam<LogFileCase> {};

TEST_P(LogFileRule, SkippedOnlyForOptions) {
  EXPECT_EQ(skips_log_file(GetParam().args), GetParam().skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Args, LogFileRule,
    ::testing::Values(LogFileCase{"no_arguments", {}, false}, LogFileCase{"version", {"--version"}, true},
                      LogFileCase{"unknown_option", {"--help"}, true}, LogFileCase{"two_dashes", {"--"}, true},
                      LogFileCase{"one_dash", {"-"}, false}, LogFileCase{"updated", {"--updated", "--version"}, false},
                      LogFileCase{"link", {"zorvane://join"}, false},
                      LogFileCase{"option_second", {"x", "--version"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LogArgsCase {
  const char* name;
  Args args;
  std::string logged;
};

class ArgsForLog : public ::testing::TestWithParam<LogArgsCase> {};

TEST_P(ArgsForLog, HidesTokens) {
  EXPECT_EQ(args_for_log(GetParam().args), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Args, ArgsForLog,
    ::testing::Values(LogArgsCase{"empty", {}, "[]"}, LogArgsCase{"plain", {"a", "b c"}, R"(["a", "b c"])"},
                      LogArgsCase{"escapes", {"q\"b\\s\n\t\x01"}, R"(["q\"b\\s\n\t\u{1}"])"},
                      LogArgsCase{"link_token",
                                  {"zorvane://join?server=h&token=s3cret&room=r#f"},
                                  R"(["zorvane://join?server=h&token=***&room=r#f"])"},
                      LogArgsCase{"encoded_token_key",
                                  {"zorvane://join?tok%65n=s3cret&token"},
                                  R"(["zorvane://join?tok%65n=***&token"])"},
                      LogArgsCase{"updated_then_link",
                                  {"--updated", "zorvane://join?token=a&token=b"},
                                  R"(["--updated", "zorvane://join?token=***&token=***"])"},
                      LogArgsCase{"watch_token",
                                  {"--watch", "ws://h", "r", "1", "20", "s3cret", "mudo"},
                                  R"(["--watch", "ws://h", "r", "1", "20", "***", "mudo"])"},
                      LogArgsCase{"updated_watch_token",
                                  {"--updated", "--watch", "ws://h", "r", "1", "20", "s3cret"},
                                  R"(["--updated", "--watch", "ws://h", "r", "1", "20", "***"])"},
                      LogArgsCase{"publish_token",
                                  {"--publish", "ws://h", "r", "10", "s3cret", "h264"},
                                  R"(["--publish", "ws://h", "r", "10", "***", "h264"])"},
                      LogArgsCase{"short_watch", {"--watch", "ws://h"}, R"(["--watch", "ws://h"])"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WatchCase {
  const char* name;
  Args rest;
  WatchArgs want;
};

WatchArgs watch(std::string server, std::string room) {
  WatchArgs a;
  a.server = std::move(server);
  a.room = std::move(room);
  return a;
}

class WatchArguments : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchArguments, TakeTheirDefaults) {
  EXPECT_EQ(parse_watch_args(GetParam().rest), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Args, WatchArguments,
    ::testing::Values(WatchCase{"none", {}, watch(settings::default_server_url(), "demo")},
                      WatchCase{"all",
                                {"ws://h", "r1", "42", "30", "tok", "mudo", "controle", "controlar"},
                                [] {
                                  auto a = watch("ws://h", "r1");
                                  a.member = 42;
                                  a.seconds = 30;
                                  a.token = "tok";
                                  a.mute = a.control_mode = a.ask_control = true;
                                  return a;
                                }()},
                      WatchCase{"non_numeric_member_and_seconds", {"s", "r", "x1", "15s"}, watch("s", "r")},
                      WatchCase{"dash_is_no_token",
                                {"s", "r", "1", "5", "-"},
                                [] {
                                  auto a = watch("s", "r");
                                  a.member = 1;
                                  a.seconds = 5;
                                  return a;
                                }()},
                      WatchCase{"empty_token_kept",
                                {"s", "r", "", "", ""},
                                [] {
                                  auto a = watch("s", "r");
                                  a.token = "";
                                  return a;
                                }()},
                      WatchCase{
                          "flags_exact", {"s", "r", "", "", "-", "MUDO", "controlar", "controle"}, watch("s", "r")}),
    [](const auto& info) { return std::string(info.param.name); });

struct PublishErrorCase {
  const char* name;
  Args rest;
  std::string message;
};

class PublishArgumentErrors : public ::testing::TestWithParam<PublishErrorCase> {};

TEST_P(PublishArgumentErrors, GiveTheirMessage) {
  auto got = parse_publish_args(GetParam().rest);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Args, PublishArgumentErrors,
    ::testing::Values(
        PublishErrorCase{
            "codec", {"s", "r", "10", "-", "H263"}, "codec desconhecido: h263 (use h264, h265, vp9 ou av1)\n"},
        PublishErrorCase{
            "empty_codec", {"s", "r", "10", "-", ""}, "codec desconhecido:  (use h264, h265, vp9 ou av1)\n"},
        PublishErrorCase{"audio", {"s", "r", "10", "-", "-", "Som"}, "áudio desconhecido: som (use audio ou mudo)\n"},
        PublishErrorCase{"layers",
                         {"s", "r", "10", "-", "-", "audio", "", "Duas"},
                         "camadas desconhecido: duas (use camadas ou simples)\n"},
        PublishErrorCase{"fps_over_normal_limit",
                         {"s", "r", "10", "-", "-", "audio", "", "camadas", "200"},
                         "fps inválido: 200 (use 1 a 120)\n"},
        PublishErrorCase{
            "fps_zero", {"s", "r", "10", "-", "-", "audio", "", "camadas", "0"}, "fps inválido: 0 (use 1 a 120)\n"},
        PublishErrorCase{"fps_text_kept_as_given",
                         {"s", "r", "10", "-", "-", "audio", "", "camadas", "Sessenta"},
                         "fps inválido: Sessenta (use 1 a 120)\n"},
        PublishErrorCase{"fps_over_control_limit",
                         {"s", "r", "10", "-", "-", "audio", "", "camadas", "241", "controle"},
                         "fps inválido: 241 (use 1 a 240)\n"},
        PublishErrorCase{"mode_read_before_fps",
                         {"s", "r", "10", "-", "-", "audio", "", "camadas", "999", "Turbo"},
                         "modo desconhecido: turbo (use normal ou controle)\n"},
        PublishErrorCase{"layers_before_mode",
                         {"s", "r", "10", "-", "-", "audio", "", "x", "", "y"},
                         "camadas desconhecido: x (use camadas ou simples)\n"},
        PublishErrorCase{"colour",
                         {"s", "r", "10", "-", "-", "audio", "", "camadas", "30", "normal", "Cinza"},
                         "cor desconhecida: cinza (use sdr ou hdr)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublishArguments, Defaults) {
  auto got = parse_publish_args({});
  ASSERT_TRUE(got.has_value());
  PublishArgs want;
  want.server = settings::default_server_url();
  want.room = "demo";
  EXPECT_EQ(*got, want);
}

TEST(PublishArguments, AllGiven) {
  Args rest = {"ws://h", "r1", "60", "tok", "H265", "MUDO", "8000", "Simples", "200", "CONTROLE", "HDR"};
  auto got = parse_publish_args(rest);
  ASSERT_TRUE(got.has_value()) << got.error();
  PublishArgs want;
  want.server = "ws://h";
  want.room = "r1";
  want.seconds = 60;
  want.token = "tok";
  want.codec = settings::VideoCodec::H265;
  want.audio = false;
  want.kbps = 8000;
  want.layers = false;
  want.fps = 200;
  want.control_mode = true;
  want.hdr = true;
  EXPECT_EQ(*got, want);
}

TEST(PublishArguments, AbsentValues) {
  auto got = parse_publish_args(Args{"s", "r", "dez", "", "-", "audio", "muito", "camadas", "", "normal", "sdr"});
  // An empty frame rate is not a number in 1..=120.
  ASSERT_FALSE(got.has_value());
  got = parse_publish_args(Args{"s", "r", "dez", "-", "-", "audio", "4294967296"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->seconds, 15u);
  EXPECT_EQ(got->token, std::nullopt);
  EXPECT_EQ(got->codec, std::nullopt);
  EXPECT_EQ(got->kbps, std::nullopt) << "beyond 32 bits counts as absent";
}

}  // namespace
}  // namespace zorvane::cli
