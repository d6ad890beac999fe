// OBS Studio detection, launch and profile against a temporary tree: a home folder, fake obs, flatpak and snap
// programs on PATH that record how they were started, plug-in trees, and real processes named "obs".
#include "app/desktop/obs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/obs_profile.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::obs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::testing::EnvGuard;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;

template <class F>
bool obs_eventually(F done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return done();
}

// A process whose name (and, with `argv0`, first argument) is "obs", ended with the rig.
class ObsProcess {
 public:
  ObsProcess(const fs::path& dir, std::optional<std::string> argv0) {
    fs::path copy = dir / "obs";
    if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (argv0) {
        ::execl("/bin/sleep", argv0->c_str(), "600", nullptr);
      } else {
        ::execl(copy.c_str(), "obs", "600", nullptr);
      }
      ::_exit(127);
    }
  }
  ~ObsProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Obs : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_.path() / "home";
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("XDG_DATA_HOME");
    env_.set("PATH", (root_.path() / "usr" / "bin").string());
    roots_.desktop.home = home_.string();
    roots_.snap = root_.path() / "snap";
    roots_.flatpak_system = root_.path() / "var-lib-flatpak";
    roots_.usr_bin_snap = root_.path() / "no-snap";
    roots_.proc = "/proc";
  }

  // A fake program that writes its arguments, working folder, stdio targets and pid beside itself.
  void fake_program(const std::string& name) {
    const fs::path record = root_.path() / (name + ".record");
    write_file(root_.path() / "usr" / "bin" / name,
               "#!/bin/sh\nPATH=/usr/bin:/bin\nout=$(readlink /proc/$$/fd/1)\n{ printf 'arg=%s\\n' \"$@\"; printf "
               "'cwd=%s\\n' \"$(pwd)\"; "
               "printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"; printf 'stdout=%s\\n' \"$out\"; "
               "printf 'marker=%s\\n' \"$ZORVANE_TEST_MARKER\"; printf 'pid=%s\\n' $$; } > \"" +
                   record.string() + ".tmp\"; mv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n",
               0755);
  }
  void native(std::optional<bool> webrtc, std::string version = "31.0.2") {
    fake_program("obs");
    const fs::path usr = root_.path() / "usr";
    if (webrtc) {
      fs::create_directories(usr / "lib" / "obs-plugins");
      if (*webrtc) write_file(usr / "lib" / "obs-plugins" / "obs-webrtc.so", "");
    }
    write_file(usr / "share" / "metainfo" / "com.obsproject.Studio.metainfo.xml",
               "<component><releases><release version=\"" + version + "\" date=\"x\"/></releases></component>");
  }
  void flatpak(bool webrtc) {
    fake_program("flatpak");
    const fs::path files =
        home_ / ".local" / "share" / "flatpak" / "app" / "com.obsproject.Studio" / "current" / "active" / "files";
    fs::create_directories(files / "lib" / "obs-plugins");
    if (webrtc) write_file(files / "lib" / "obs-plugins" / "obs-webrtc.so", "");
  }

  TempDir root_;
  fs::path home_;
  EnvGuard env_;
  ObsRoots roots_;
};

TEST_F(Obs, DetectionChoosesTheRunningKindThenWhipThenTheFirst) {
  struct Row {
    std::optional<bool> native_webrtc;  // none: no native OBS
    std::optional<bool> flatpak_webrtc;
    std::optional<ObsInstallKind> running;
    std::optional<ObsInstallKind> chosen;
    WebrtcPluginState state;
  };
  using K = ObsInstallKind;
  using W = WebrtcPluginState;
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, W::Unknown},
      {true, true, std::nullopt, K::Native, W::Present},
      {false, true, std::nullopt, K::Flatpak, W::Present},
      {false, false, std::nullopt, K::Native, W::Absent},
      {true, true, K::Flatpak, K::Flatpak, W::Present},
      {false, true, K::Native, K::Native, W::Absent},
      {std::nullopt, false, std::nullopt, K::Flatpak, W::Absent},
  };
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(i++);
    fs::remove_all(root_.path() / "usr");
    fs::remove_all(home_ / ".local");
    if (row.native_webrtc) native(*row.native_webrtc);
    if (row.flatpak_webrtc) flatpak(*row.flatpak_webrtc);
    std::optional<ObsProcess> running;
    if (row.running == K::Flatpak) running.emplace(root_.path(), "/app/bin/obs");
    if (row.running == K::Native) running.emplace(root_.path(), std::nullopt);
    if (running) {
      ASSERT_TRUE(obs_eventually([&] { return linux::running_obs(roots_) == row.running; }));
    }
    auto install = linux::find_install(roots_);
    ASSERT_EQ(install.has_value(), row.chosen.has_value());
    if (!install) {
      EXPECT_EQ(linux::describe_install(install),
                "OBS não encontrado: instale o pacote obs-studio da distribuição, o Flatpak com.obsproject.Studio ou "
                "o Snap obs-studio.");
      continue;
    }
    EXPECT_EQ(install->kind, *row.chosen);
    EXPECT_EQ(install->webrtc, row.state);
    if (install->kind == K::Native) {
      EXPECT_EQ(install->program, root_.path() / "usr" / "bin" / "obs");
      EXPECT_TRUE(install->args.empty());
      EXPECT_EQ(install->config_dir, home_ / ".config" / "obs-studio");
      EXPECT_EQ(install_label(*install), "nativo 31.0.2");
    } else {
      EXPECT_EQ(install->program, root_.path() / "usr" / "bin" / "flatpak");
      EXPECT_EQ(install->args, (std::vector<std::string>{"run", "com.obsproject.Studio"}));
      EXPECT_EQ(install->config_dir, home_ / ".var" / "app" / "com.obsproject.Studio" / "config" / "obs-studio");
    }
  }
}

TEST_F(Obs, ProcRules) {
  const fs::path proc = root_.path() / "proc";
  auto process = [&](std::string pid, std::string comm, std::string cmdline) {
    write_file(proc / pid / "comm", comm + "\n");
    write_file(proc / pid / "cmdline", cmdline);
  };
  ObsRoots fake = roots_;
  fake.proc = proc;
  fs::create_directories(proc);
  EXPECT_EQ(linux::running_obs(fake), std::nullopt);
  process("self", "obs", std::string("/usr/bin/obs\0", 13));
  process(std::to_string(::getpid()), "obs", std::string("/usr/bin/obs\0", 13));
  process("20", "obs-ffmpeg-mux", std::string("/usr/bin/obs-ffmpeg-mux\0", 24));
  EXPECT_EQ(linux::running_obs(fake), std::nullopt) << "own pid, non-numeric names and other programs are skipped";
  process("30", "sleep", std::string("/snap/obs-studio/1/usr/bin/obs\0--x\0", 35));
  EXPECT_EQ(linux::running_obs(fake), ObsInstallKind::Snap) << "argv0's last part is enough";
  fs::remove_all(proc / "30");
  process("31", "obs", std::string("/app/bin/obs\0", 13));
  EXPECT_EQ(linux::running_obs(fake), ObsInstallKind::Flatpak);
  fs::remove_all(proc / "31");
  process("32", "obs", "");
  EXPECT_EQ(linux::running_obs(fake), ObsInstallKind::Native);
}

TEST_F(Obs, EmptyAndRelativePathEntriesAreSkipped) {
  fs::create_directories(root_.path() / "work");
  write_file(root_.path() / "work" / "obs", "#!/bin/sh\n", 0755);
  fs::current_path(root_.path() / "work");
  env_.set("PATH", ":.:work::" + (root_.path() / "usr" / "bin").string() + ":");
  EXPECT_EQ(linux::path_folders(), (std::vector<fs::path>{root_.path() / "usr" / "bin"}));
  EXPECT_FALSE(linux::find_install(roots_)) << "a planted obs in the current folder must not be found";
  fs::current_path("/");
}

TEST_F(Obs, LaunchStartsTheProfileWithNullStdioInHomeAndReapsIt) {
  native(true);
  env_.set("ZORVANE_TEST_MARKER", "kept");
  auto install = linux::find_install(roots_);
  ASSERT_TRUE(install);
  ASSERT_TRUE(linux::launch(*install, roots_.desktop.home));
  const fs::path record = root_.path() / "obs.record";
  ASSERT_TRUE(obs_eventually([&] { return fs::exists(record); }));
  std::string text = read_file(record);
  EXPECT_NE(text.find("arg=--profile\narg=Zorvane\narg=--startstreaming\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cwd=" + home_.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdout=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("marker=kept\n"), std::string::npos) << text;
  auto at = text.find("pid=");
  ASSERT_NE(at, std::string::npos);
  std::string pid = text.substr(at + 4, text.find('\n', at) - at - 4);
  EXPECT_TRUE(obs_eventually([&] { return !fs::exists("/proc/" + pid); })) << "the finished OBS stays a zombie";
}

TEST_F(Obs, FlatpakLaunchRunsTheApplication) {
  flatpak(true);
  auto install = linux::find_install(roots_);
  ASSERT_TRUE(install);
  ASSERT_TRUE(linux::launch(*install, roots_.desktop.home));
  const fs::path record = root_.path() / "flatpak.record";
  ASSERT_TRUE(obs_eventually([&] { return fs::exists(record); }));
  EXPECT_NE(
      read_file(record).find("arg=run\narg=com.obsproject.Studio\narg=--profile\narg=Zorvane\narg=--startstreaming\n"),
      std::string::npos)
      << read_file(record);
}

TEST_F(Obs, ProfileFilesAndTheTokenStayPrivate) {
  native(true);
  LogCapture log(runtime::logger("zorvane_app::obs::linux"), {.level = spdlog::level::trace});
  LogCapture log2(runtime::logger("zorvane_app::obs"), {.level = spdlog::level::trace});
  ObsProfile profile;
  profile.base_width = profile.output_width = 1920;
  profile.base_height = profile.output_height = 1080;
  const WhipGrant grant{"https://example.invalid/whip/r1", "s3cr3t-token-value"};
  auto written = write_profile(grant, profile, roots_);
  ASSERT_TRUE(written) << fmt::format("{}", written.error());
  const fs::path dir = home_ / ".config" / "obs-studio" / "basic" / "profiles" / "Zorvane";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "service.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto service = nlohmann::json::parse(read_file(dir / "service.json"));
  EXPECT_EQ(service.dump().find("s3cr3t-token-value") != std::string::npos, true);
  EXPECT_TRUE(fs::exists(dir / "basic.ini"));
  EXPECT_TRUE(fs::exists(dir / "streamEncoder.json"));
  EXPECT_FALSE(fs::exists(dir / "service.json.tmp"));
  ASSERT_TRUE(obs_eventually([&] { return fs::exists(root_.path() / "obs.record"); }));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  for (const auto& line : log2.lines())
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(Obs, ProfileIsRefusedWhileObsRunsOrWithoutWhip) {
  native(false);
  const WhipGrant grant{"https://example.invalid/whip/r1", "t"};
  auto absent = write_profile(grant, ObsProfile{}, roots_);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ObsError::Kind::Other);
  fs::remove_all(root_.path() / "usr");
  native(true);
  ObsProcess running(root_.path(), std::nullopt);
  ASSERT_TRUE(obs_eventually([&] { return linux::running_obs(roots_).has_value(); }));
  auto refused = write_profile(grant, ObsProfile{}, roots_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ObsError::Kind::Running);
  EXPECT_FALSE(fs::exists(home_ / ".config" / "obs-studio" / "basic")) << "nothing written";
}

}  // namespace
}  // namespace zorvane::obs
