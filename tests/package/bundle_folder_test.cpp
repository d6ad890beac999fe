// zorvane-app run from a real plain-folder bundle: the program beside a gstreamer/lib/gstreamer-1.0 folder of
// plug-ins with its own scanner. GStreamer loads the folder's plug-ins, its scanner runs with the folder's
// variables, and an outside program the window starts (pw-dump, for the mixer check) gets none of them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/bundle_env.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvane::runtime::kBundleVariables;
using zorvane::runtime::testing::read_file;
using zorvane::runtime::testing::TempDir;
using zorvane::runtime::testing::write_file;

// What the folder carries: the plug-ins of the element checks below and of the mixer check at window start.
constexpr const char* kPlugins[] = {"coreelements",  "app",      "audiomixer", "audiotestsrc", "audioconvert",
                                    "audioresample", "volume",   "level",      "audiofx",      "opus",
                                    "rtp",           "pipewire", "pulseaudio"};

// The variables as `env` lists them, one NAME=value a line.
std::map<std::string, std::string> parse_environment(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    auto line = text.substr(start, end - start);
    auto eq = line.find('=');
    if (eq != std::string::npos) vars.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return vars;
}

class BundleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plugin_dir());
    fs::create_directories(tmp.path() / "bin");
    for (const char* d : {"home", "data", "config", "state", "run"})
      fs::create_directories(tmp.path() / d);
    fs::permissions(tmp.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The running executable's own folder decides, so the program is a file of the bundle, not a link to one.
    std::error_code ec;
    fs::create_hard_link(ZORVANE_APP_BINARY, exe(), ec);
    if (ec) fs::copy_file(ZORVANE_APP_BINARY, exe());
    for (const char* name : kPlugins) {
      fs::create_symlink(fs::path(ZORVANE_GST_PLUGINS_DIR) / fmt::format("libgst{}.so", name),
                         plugin_dir() / fmt::format("libgst{}.so", name));
    }
    // The bundle's scanner notes the variables it was started with, then scans as the real one.
    write_file(plugin_dir() / "gst-plugin-scanner",
               fmt::format("#!/bin/sh\nenv > '{}'\nexec '{}/gst-plugin-scanner' \"$@\"\n",
                           (tmp.path() / "scanner-env.txt").string(), ZORVANE_GST_SCANNER_DIR),
               0755);
    env = {{"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"},
           {"HOME", (tmp.path() / "home").string()},
           {"XDG_DATA_HOME", (tmp.path() / "data").string()},
           {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
           {"XDG_STATE_HOME", (tmp.path() / "state").string()},
           {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
           // A registry of its own, so the scanner runs, and no system plug-ins: what loads is the folder's.
           {"GST_REGISTRY", (tmp.path() / "registry.bin").string()},
           {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
           {"NO_COLOR", "1"}};
  }

  fs::path bundle() const { return tmp.path() / "zorvane-app"; }
  fs::path exe() const { return bundle() / "zorvane-app"; }
  fs::path plugin_dir() const { return bundle() / "gstreamer" / "lib" / "gstreamer-1.0"; }

  // Starts `program` with `args` and this test's environment; standard output and error go to `log`.
  pid_t start(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> envs;
    for (const auto& [k, v] : env)
      envs.push_back(k + "=" + v);
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return zorvane::test::spawn_logged(std::move(argv_text), {log, {}, std::move(envs)});
  }

  // Runs to its end (at most 60 s); its output.
  std::string run(const fs::path& program, const std::vector<std::string>& args) {
    const fs::path log = tmp.path() / "run.log";
    pid_t pid = start(program, args, log);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "zorvane-app did not end";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);
    return read_file(log);
  }

  TempDir tmp;
  std::map<std::string, std::string> env;
};

bool has_line(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(BundleFolder, GStreamerLoadsTheFoldersPluginsThroughItsScanner) {
  const std::string out = run(exe(), {"--dry-run"});
  EXPECT_NE(out.find(fmt::format("plugins do pacote portátil dir={}", plugin_dir().string())), std::string::npos)
      << out;
  // The folder's plug-ins, and nothing of the system's.
  for (const char* present : {"queue", "tee", "appsink", "appsrc", "rtph264pay", "opusenc", "pulsesink"})
    EXPECT_TRUE(has_line(out, fmt::format("  {}: ok", present))) << present << "\n" << out;
  for (const char* absent : {"ximagesrc", "videoconvert", "rtpjitterbuffer", "h264parse"})
    EXPECT_TRUE(has_line(out, fmt::format("  {}: AUSENTE", absent))) << absent << "\n" << out;

  const auto scanner = parse_environment(read_file(tmp.path() / "scanner-env.txt"));
  ASSERT_FALSE(scanner.empty()) << "the folder's scanner never ran";
  EXPECT_EQ(scanner.at("GST_PLUGIN_PATH_1_0"), plugin_dir().string());
  EXPECT_EQ(scanner.at("GST_PLUGIN_SCANNER_1_0"), (plugin_dir() / "gst-plugin-scanner").string());
}

// The same program outside the folder finds no plug-ins at all: it was the folder that brought them.
TEST_F(BundleFolder, TheProgramOutsideTheFolderHasNone) {
  const std::string out = run(ZORVANE_APP_BINARY, {"--dry-run"});
  EXPECT_EQ(out.find("plugins do pacote portátil"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, "  queue: AUSENTE")) << out;
  EXPECT_FALSE(fs::exists(tmp.path() / "scanner-env.txt"));
}

TEST_F(BundleFolder, TheWindowsOutsideProgramsLoseTheBundleVariables) {
  zorvane::test::XvfbDesktop desktop(640, 480, {}, false);
  ASSERT_TRUE(desktop.ready());
  // The mixer check at window start runs pw-dump through the outside-program builder; this one notes its variables.
  write_file(tmp.path() / "bin" / "pw-dump",
             fmt::format("#!/bin/sh\nenv > '{0}/child-env.part'\nmv '{0}/child-env.part' '{0}/child-env.txt'\n"
                         "echo '[]'\n",
                         tmp.path().string()),
             0755);
  write_file(tmp.path() / "bin" / "xdg-mime", "#!/bin/sh\nexit 1\n", 0755);
  write_file(tmp.path() / "bin" / "update-desktop-database", "#!/bin/sh\nexit 0\n", 0755);
  env["DISPLAY"] = desktop.display();
  env["ZORVANE_HOTKEYS"] = "off";
  env["ZORVANE_UPDATE_URL"] = "https://127.0.0.1:9/update.json";
  env["ZORVANE_UNRELATED"] = "kept";
  // What an AppImage launcher leaves in the environment; the program must not hand it on either.
  env["GST_REGISTRY_REUSE_PLUGIN_SCANNER"] = "no";
  env["GST_PTP_HELPER_1_0"] = "/nonexistent/gst-ptp-helper";
  env["ARGV0"] = "zorvane-app";
  env["OWD"] = tmp.path().string();

  const fs::path log = tmp.path() / "window.log";
  pid_t pid = start(exe(), {}, log);
  const bool seen =
      zorvane::test::TestWindows::eventually([&] { return fs::exists(tmp.path() / "child-env.txt"); }, 60s);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(seen) << read_file(log);

  // GStreamer's own child, the folder's scanner, sees the program's environment whole.
  const auto app = parse_environment(read_file(tmp.path() / "scanner-env.txt"));
  const auto child = parse_environment(read_file(tmp.path() / "child-env.txt"));
  ASSERT_EQ(app.count("GST_PLUGIN_PATH_1_0"), 1u) << "the folder's scanner never ran";
  EXPECT_EQ(app.at("GST_PLUGIN_PATH_1_0"), plugin_dir().string());
  EXPECT_EQ(app.at("GST_PLUGIN_SCANNER"), (plugin_dir() / "gst-plugin-scanner").string());
  EXPECT_EQ(app.at("ARGV0"), "zorvane-app");
  for (const char* name : kBundleVariables)
    EXPECT_EQ(child.count(name), 0u) << name << " reached the outside program";
  // The program chose the drivers' folder only when the machine has one; then the child must not inherit it.
  if (app.count("LIBVA_DRIVERS_PATH") != 0) {
    EXPECT_EQ(child.count("LIBVA_DRIVERS_PATH"), 0u);
  }
  EXPECT_EQ(child.at("ZORVANE_UNRELATED"), "kept");
  EXPECT_EQ(child.at("DISPLAY"), desktop.display());
}

}  // namespace
