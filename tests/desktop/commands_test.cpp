// The program's own "--obs-info", "--presence-test" and "--notify-test": their lines and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/cli/invite_link.hpp"
#include "app/cli/open_url.hpp"
#include "app/runtime/bundle_env.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/test_env.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/discord_ipc_stub.hpp"
#include "tests/support/session_bus.hpp"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::testing::EnvGuard;
using runtime::testing::TempDir;

struct Outcome {
  std::vector<std::string> lines;
  std::string err;
  int status = -1;
};

Outcome run_program(std::vector<std::string> args) {
  runtime::Command c(ZORVANE_APP_BINARY, false);
  for (auto& a : args)
    c.arg(a);
  c.stdout_mode(runtime::Stdio::Pipe).stderr_mode(runtime::Stdio::Pipe).stdin_mode(runtime::Stdio::Null);
  auto child = c.spawn();
  Outcome o;
  if (!child) return o;
  auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    return text;
  };
  std::thread errors([&] { o.err = drain(child->stderr_pipe.get()); });
  std::string out = drain(child->stdout_pipe.get());
  errors.join();
  auto status = child->wait();
  if (status && WIFEXITED(*status)) o.status = WEXITSTATUS(*status);
  // The console log shares standard output with the report; its lines start with a time stamp.
  static const std::regex kLogLine(R"(^\d{4}-\d\d-\d\dT)");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, kLogLine)) o.lines.push_back(line);
  }
  return o;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "bin");
    env_.set("HOME", (root_.path() / "home").string());
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("XDG_DATA_HOME");
    env_.set("PATH", (root_.path() / "bin").string());
  }
  TempDir root_;
  EnvGuard env_;
};

TEST_F(Commands, ObsInfoWithoutObs) {
  auto o = run_program({"--obs-info"});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 2u) << o.err;
  EXPECT_EQ(o.lines[0],
            "OBS não encontrado: instale o pacote obs-studio da distribuição, o Flatpak com.obsproject.Studio ou o "
            "Snap obs-studio.");
  EXPECT_TRUE(o.lines[1] == "rodando: não" || o.lines[1] == "rodando: sim") << o.lines[1];
}

TEST_F(Commands, ObsInfoOfAnOldObsWithoutWhip) {
  const fs::path usr = root_.path() / "usr";
  fs::create_directories(usr / "bin");
  fs::create_directories(usr / "lib" / "obs-plugins");
  fs::create_directories(usr / "share" / "metainfo");
  std::ofstream(usr / "bin" / "obs") << "#!/bin/sh\n";
  ::chmod((usr / "bin" / "obs").c_str(), 0755);
  std::ofstream(usr / "share" / "metainfo" / "com.obsproject.Studio.metainfo.xml")
      << "<releases><release version=\"29.1.3\"/></releases>";
  env_.set("PATH", (usr / "bin").string());
  auto o = run_program({"--obs-info"});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 6u) << o.err;
  EXPECT_EQ(o.lines[0], "OBS: nativo 29.1.3");
  EXPECT_EQ(o.lines[1], "comando: " + (usr / "bin" / "obs").string());
  EXPECT_EQ(o.lines[2], "configuração: " + (root_.path() / "home" / ".config" / "obs-studio").string());
  EXPECT_EQ(o.lines[3], "WHIP (obs-webrtc): não");
  EXPECT_EQ(o.lines[4], "O OBS 29.1.3 não tem saída WHIP: atualize para o 30 ou mais novo.");
}

TEST_F(Commands, PresenceTestShowsAndClears) {
  TempDir runtime_dir;
  ::chmod(runtime_dir.path().c_str(), 0700);
  env_.set("XDG_RUNTIME_DIR", runtime_dir.path().string());
  test::DiscordIpcStub discord(runtime_dir.path() / "discord-ipc-0", runtime::system_clock());
  auto o = run_program({"--presence-test", "1"});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 4u) << o.err;
  EXPECT_TRUE(o.lines[0].starts_with("aplicativo: ")) << o.lines[0];
  EXPECT_EQ(o.lines[1], "presença: Transmitindo a tela · 2 assistindo · botão -> " +
                            cli::room_page_url(settings::default_server_url(), "c1"));
  EXPECT_EQ(o.lines[2], "mostrando por 1 s (Discord precisa estar aberto)…");
  EXPECT_EQ(o.lines[3], "presença limpa");
  auto commands = discord.commands();
  ASSERT_GE(commands.size(), 1u);
  EXPECT_EQ(commands[0].body["args"]["activity"]["state"], "2 assistindo");
}

TEST_F(Commands, NotifyTestShowsTheExampleClip) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.freedesktop.Notifications", {"--template", "notification_daemon"}));
  auto o = run_program({"--notify-test"});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 1u) << o.err;
  const fs::path clip = ui::default_clip_dir(runtime::desktop_env_from_environment()) / "exemplo-de-clipe.mp4";
  EXPECT_EQ(o.lines[0], "notificação: Clipe salvo · " + clip.string());
  EXPECT_FALSE(fs::exists(clip)) << "nothing is made on disk";
  auto calls = bus.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("<'exemplo-de-clipe.mp4'>"), std::string::npos) << calls[0];
}

}  // namespace
}  // namespace zorvane
