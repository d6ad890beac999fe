#include "app/runtime/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/runtime/private_files.hpp"
#include "app/runtime/test_env.hpp"
#include "app/runtime/thread.hpp"
#include "tests/support/log_capture.hpp"

namespace zorvane::runtime {
namespace {

TEST(LogEvent, FieldsFollowTheMessageAsKeyValue) {
  std::filesystem::path dir = "/home/ana/.local/state/zorvane-app/telemetry";
  int code = 13;
  EXPECT_EQ(
      format_event("telemetria em disco desativada", kv("err", "Permission denied"), kv("dir", dir)),
      "telemetria em disco desativada err=\"Permission denied\" dir=/home/ana/.local/state/zorvane-app/telemetry");
  EXPECT_EQ(format_event("modo de apresentação", kv("vsync", false), kv("code", code)),
            "modo de apresentação vsync=false code=13");
  EXPECT_EQ(format_event("x", kv("empty", ""), kv("quote", "a\"b\\c\nd")), "x empty=\"\" quote=\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(format_event("y", kv("name", "câmera")), "y name=câmera");
}

struct UrlCase {
  const char* name;
  const char* url;
  const char* logged;
};

class LoggableUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LoggableUrl, LeavesOutUserAndQuery) {
  EXPECT_EQ(loggable_url(GetParam().url), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Logging, LoggableUrl,
    ::testing::Values(UrlCase{"plain", "wss://sala.example/ws", "wss://sala.example/ws"},
                      UrlCase{"query", "zorvane://join?server=a&room=b&token=segredo", "zorvane://join"},
                      UrlCase{"user_info", "https://ana:senha@host.example:8443/x?y#z", "https://host.example:8443/x"},
                      UrlCase{"fragment", "http://h/p#token", "http://h/p"},
                      UrlCase{"at_in_path_kept", "https://h/a@b", "https://h/a@b"},
                      UrlCase{"no_scheme_user", "ana@host:3478", "host:3478"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logging, NoColorOnlyWhenSetAndNotEmpty) {
  testing::EnvGuard env;
  env.unset("NO_COLOR");
  EXPECT_TRUE(console_colour_enabled());
  env.set("NO_COLOR", "");
  EXPECT_TRUE(console_colour_enabled());
  env.set("NO_COLOR", "1");
  EXPECT_FALSE(console_colour_enabled());
}

struct LevelCase {
  const char* name;
  std::optional<std::string> spdlog_level;
  bool debug_on;
  bool info_on;
};

class LogLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevel, FilterComesFromSpdlogLevelWithInfoAsDefault) {
  testing::EnvGuard env;
  if (GetParam().spdlog_level) {
    env.set("SPDLOG_LEVEL", *GetParam().spdlog_level);
  } else {
    env.unset("SPDLOG_LEVEL");
  }
  init_logging();
  auto lg = logger(std::string("zorvane_app::level_probe_") + GetParam().name);
  EXPECT_EQ(lg->should_log(spdlog::level::debug), GetParam().debug_on);
  EXPECT_EQ(lg->should_log(spdlog::level::info), GetParam().info_on);
  EXPECT_TRUE(lg->should_log(spdlog::level::err));
}

INSTANTIATE_TEST_SUITE_P(
    Logging, LogLevel,
    ::testing::Values(LevelCase{"unset", std::nullopt, false, true}, LevelCase{"debug", "debug", true, true},
                      LevelCase{"warn", "warn", false, false}, LevelCase{"garbage", "loud", false, true},
                      LevelCase{"per_target", "zorvane_app::level_probe_per_target=debug", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logging, LogFileGetsEventsWithThreadNameAndTarget) {
  testing::EnvGuard env;
  env.unset("SPDLOG_LEVEL");
  testing::TempDir tmp;
  auto path = tmp.path() / "run.log";
  auto fd = open_private_file(path, OpenMode::Truncate);
  ASSERT_TRUE(fd);
  init_logging(std::move(*fd));
  auto lg = logger("zorvane_app::session");
  auto t = spawn("session", [&] { log_event(*lg, spdlog::level::warn, "sessão ocupada: comando descartado"); });
  ASSERT_TRUE(t);
  t->join();
  log_event("zorvane_app::telemetry_log", spdlog::level::info, "fora do filtro", kv("n", 1));
  log_event("zorvane_app::telemetry_log", spdlog::level::debug, "abaixo do filtro");
  init_logging();  // back to the console alone; the file is closed

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto lines = text.str();
  EXPECT_NE(lines.find("warning session zorvane_app::session: sessão ocupada: comando descartado\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("info main zorvane_app::telemetry_log: fora do filtro n=1\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("abaixo do filtro"), std::string::npos);
  EXPECT_EQ(lines.find("\x1b["), std::string::npos);  // no colours in the file
}

TEST(Logging, LoggerOfATargetIsMadeOnceAndShared) {
  auto a = logger("zorvane_app::ui::host_panel");
  auto b = logger("zorvane_app::ui::host_panel");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->name(), "zorvane_app::ui::host_panel");
  zorvane::test::LogCapture log(a, {.lines = 64, .pattern = "%l %n: %v"});
  log_event(*b, spdlog::level::info, "pedido de controle", kv("member", 7));
  auto got = log.lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "info zorvane_app::ui::host_panel: pedido de controle member=7");
}

}  // namespace
}  // namespace zorvane::runtime
