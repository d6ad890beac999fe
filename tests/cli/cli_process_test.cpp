// zorvane-app run as a child process in a temporary home: the exact lines of its sub-commands, the start log,
// URL-scheme registration and the hand-over to a running instance.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/cli/invite_link.hpp"
#include "app/cli/link_commands.hpp"
#include "app/cli/single_instance.hpp"
#include "app/runtime/test_env.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/storage.hpp"
#include "tests/support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvane;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class AppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "data", "config", "state", "runtime", "bin"})
      fs::create_directories(tmp.path() / d);
    write_file(bin() / "xdg-mime", "#!/bin/sh\nexit 1\n", 0755);
    write_file(bin() / "update-desktop-database", "#!/bin/sh\nexit 0\n", 0755);
    env = {{"PATH", bin().string() + ":/usr/bin:/bin"},
           {"HOME", (tmp.path() / "home").string()},
           {"XDG_DATA_HOME", data().string()},
           {"XDG_CONFIG_HOME", config().string()},
           {"XDG_STATE_HOME", (tmp.path() / "state").string()},
           {"XDG_RUNTIME_DIR", runtime_dir().string()},
           {"GST_REGISTRY", ZORVANE_TEST_GST_REGISTRY},
           {"NO_COLOR", "1"}};
  }

  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path data() const { return tmp.path() / "data"; }
  fs::path config() const { return tmp.path() / "config"; }
  fs::path runtime_dir() const { return tmp.path() / "runtime"; }
  fs::path log_dir() const { return tmp.path() / "state" / "zorvane-app" / "logs"; }

  std::vector<fs::path> log_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(log_dir(), ec))
      files.push_back(e.path());
    return files;
  }

  std::string only_log() const {
    auto files = log_files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : read_file(files[0]);
  }

  Outcome run(const std::vector<std::string>& args) {
    fs::path out = tmp.path() / "stdout.txt", err = tmp.path() / "stderr.txt";
    std::vector<std::string> envs;
    for (const auto& [k, v] : env)
      envs.push_back(k + "=" + v);
    std::vector<std::string> argv{ZORVANE_APP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = test::spawn_logged(std::move(argv), {out, err, std::move(envs)});
    if (pid <= 0) {
      ADD_FAILURE() << "zorvane-app did not start";
      return {};
    }
    Outcome r;
    int status = 0;
    // A hung child fails the test instead of hanging the suite.
    for (int i = 0; i < 6000; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (i == 5999) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "zorvane-app did not end";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  TempDir tmp;
  std::map<std::string, std::string> env;
  const std::string exe = fs::canonical(ZORVANE_APP_BINARY).string();
};

TEST_F(AppProcess, VersionWithoutLogFile) {
  Outcome r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zorvane-app 0.8.4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(log_files().empty());
}

TEST_F(AppProcess, UpdatedThenVersionLogsTheRestart) {
  Outcome r = run({"--updated", "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("zorvane-app 0.8.4\n")) << r.out;
  std::string log = only_log();
  EXPECT_NE(log.find("zorvane-app iniciado"), std::string::npos) << log;
  EXPECT_NE(log.find("version=0.8.4"), std::string::npos) << log;
  EXPECT_NE(log.find("reaberto pelo instalador depois da atualização"), std::string::npos) << log;
}

TEST_F(AppProcess, DryRunListsTheDecoderEachCodecWouldGet) {
  env["ZORVANE_DECODER"] = "SOFTWARE";
  Outcome r = run({"--dry-run"});
  EXPECT_EQ(r.status, 0);
  auto start = r.out.find("decodificadores:\n");
  auto end = r.out.find("telas: (nenhuma)\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  ASSERT_NE(end, std::string::npos) << r.out;
  std::string section = r.out.substr(start, end - start);
  EXPECT_TRUE(section.starts_with("decodificadores:\n  H.264: avdec_h264 (software) · 8 bits\n")) << section;
  EXPECT_NE(section.find("  VP8: vp8dec (software) · 8 bits\n"), std::string::npos) << section;
  EXPECT_EQ(section.find("hardware"), std::string::npos) << section;
}

// The headless viewer against a port where nothing listens: the session's error is echoed, the room never joined.
TEST_F(AppProcess, WatchWithoutAServerSaysItNeverJoined) {
  Outcome r = run({"--watch", "ws://127.0.0.1:1", "r1", "x", "5", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "não entrou na sala\n");
  EXPECT_NE(r.out.find("\nerro: conexão: Connection refused\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("resumo:"), std::string::npos) << r.out;
  EXPECT_TRUE(log_files().empty());
}

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

class SubcommandLines : public AppProcess, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SubcommandLines, ExactTextAndStatusZero) {
  Outcome r = run(GetParam().args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_TRUE(log_files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SubcommandLines,
    ::testing::Values(LineCase{"publish_bad_codec",
                               {"--publish", "s", "r", "10", "-", "H263"},
                               "codec desconhecido: h263 (use h264, h265, vp9 ou av1)\n"},
                      LineCase{"publish_fps_over_limit",
                               {"--publish", "s", "r", "10", "-", "h264", "audio", "", "camadas", "200"},
                               "fps inválido: 200 (use 1 a 120)\n"},
                      LineCase{"publish_control_mode_fps",
                               {"--publish", "s", "r", "10", "-", "H264", "audio", "", "camadas", "200", "controle"},
                               // The arguments hold; without a display there is no monitor to transmit.
                               "nenhum monitor encontrado\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct GuiCase {
  const char* name;
  std::vector<std::string> args;
  bool log_file;
};

class GuiStart : public AppProcess, public ::testing::WithParamInterface<GuiCase> {};

TEST_P(GuiStart, OtherArgumentsStartTheWindow) {
  // Without a display the window cannot open: the windowing layer's error, status 1.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Outcome r = run(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(log_files().size(), GetParam().log_file ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cli, GuiStart,
                         ::testing::Values(GuiCase{"no_arguments", {}, true}, GuiCase{"help", {"--help"}, false},
                                           GuiCase{"capitalised", {"--Version"}, false},
                                           GuiCase{"with_value", {"--version=1"}, false},
                                           GuiCase{"option_second", {"x", "--version"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppProcess, FirstStartRegistersTheSchemeAndLogsTheStart) {
  Outcome r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(read_file(data() / "applications" / "zorvane-app.desktop").find(fmt::format("Exec=\"{}\" %u", exe)),
            std::string::npos);
  std::string log = only_log();
  EXPECT_NE(log.find("zorvane-app iniciado version=0.8.4"), std::string::npos) << log;
  EXPECT_NE(log.find("args=[]"), std::string::npos) << log;
}

TEST_F(AppProcess, NoRegistrationWhenTheUserTurnedLinksOff) {
  settings::Settings saved;
  saved.open_links_in_app = false;
  ASSERT_TRUE(settings::save_settings_file(data() / "zorvane-app", saved));
  run({});
  EXPECT_FALSE(fs::exists(data() / "applications" / "zorvane-app.desktop"));
}

TEST_F(AppProcess, LinkRegistrationRoundTrip) {
  std::string example = fmt::format(
      "exemplo: {}\n",
      cli::invite_link_build("https://" + cli::server_host(settings::default_server_url()), "c1", std::nullopt));
  Outcome r = run({"--check-link"});
  EXPECT_EQ(r.out, fmt::format("esquema zorvane://: não registrado ({})\n", exe) + example);
  EXPECT_EQ(r.err, "");

  for (int i = 0; i < 2; ++i) {
    r = run({"--register-link"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fmt::format("esquema zorvane:// registrado para {}\n", exe));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(config() / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/zorvane=zorvane-app.desktop;\n");
  EXPECT_EQ(run({"--check-link"}).out, fmt::format("esquema zorvane://: registrado ({})\n", exe) + example);

  r = run({"--unregister-link"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "esquema zorvane:// removido\n");
  EXPECT_EQ(run({"--check-link"}).out, fmt::format("esquema zorvane://: não registrado ({})\n", exe) + example);
  EXPECT_EQ(run({"--unregister-link"}).out, "esquema zorvane:// removido\n");
  EXPECT_TRUE(log_files().empty());
}

TEST_F(AppProcess, CheckLinkReportsForTheAppimageFile) {
  fs::path appimage = tmp.path() / "Zorvane-x86_64.AppImage";
  write_file(appimage, "x", 0755);
  env["APPIMAGE"] = appimage.string();
  ASSERT_EQ(run({"--register-link"}).out, fmt::format("esquema zorvane:// registrado para {}\n", appimage.string()));
  EXPECT_TRUE(
      run({"--check-link"}).out.starts_with(fmt::format("esquema zorvane://: registrado ({})\n", appimage.string())));
  env.erase("APPIMAGE");
  EXPECT_TRUE(run({"--check-link"}).out.starts_with(fmt::format("esquema zorvane://: não registrado ({})\n", exe)));
}

TEST_F(AppProcess, RegistrationFailureGoesToStandardError) {
  fs::path not_a_folder = tmp.path() / "file";
  write_file(not_a_folder, "x");
  env["XDG_DATA_HOME"] = not_a_folder.string();
  Outcome r = run({"--register-link"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("falhou: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// The running instance is this test process; the child is the second start.
class SecondStart : public AppProcess {
 protected:
  void SetUp() override {
    AppProcess::SetUp();
    auto outcome = cli::single_instance_on(cli::socket_name_for(runtime_dir().c_str()), std::nullopt, pending);
    ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
    ASSERT_TRUE(std::holds_alternative<cli::Listening>(*outcome));
    std::get<cli::Listening>(*outcome).thread.detach();
  }
  std::shared_ptr<cli::PendingLink> pending = std::make_shared<cli::PendingLink>();
};

TEST_F(SecondStart, HandsTheLinkOverAndEnds) {
  std::string link = "zorvane://join?server=ws%3A%2F%2F127.0.0.1%3A8787&room=r1&token=s3cret";
  Outcome r = run({link});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("app já aberto: link ou pedido para mostrar a janela entregue a ele"), std::string::npos)
      << r.out;
  EXPECT_EQ(pending->link.take(), link);
  std::string log = only_log();
  EXPECT_NE(log.find("zorvane-app iniciado"), std::string::npos);
  EXPECT_NE(log.find("token=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the token reached the log file";
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "the token reached the console";
}

TEST_F(SecondStart, WithoutArgumentsAsksToShow) {
  Outcome r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pending->link.take(), "show");
}

TEST_F(SecondStart, UpdatedThenLink) {
  Outcome r = run({"--updated", "zorvane://join?server=h&room=r2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pending->link.take(), "zorvane://join?server=h&room=r2");
}

TEST_F(SecondStart, ALinkTooLongToHandOverEndsWithAnError) {
  std::string link = "zorvane://join?server=h&room=r4&token=s3cret&x=";
  link.resize(9000, 'a');
  Outcome r = run({link});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: link longo demais para o app aberto: 9000 bytes (máximo 8191)\n")
      << "it must neither hand over nor open a second window";
  EXPECT_EQ(pending->link.take(), std::nullopt);
  EXPECT_EQ(only_log().find("s3cret"), std::string::npos);
}

TEST_F(SecondStart, OtherRuntimeFolderIsAnotherInstance) {
  env["XDG_RUNTIME_DIR"] = (tmp.path() / "other-runtime").string();
  Outcome r = run({"zorvane://join?server=h&room=r3"});
  EXPECT_EQ(r.status, 1) << "it became a first instance of its own";
  EXPECT_EQ(pending->link.take(), std::nullopt);
}

}  // namespace
