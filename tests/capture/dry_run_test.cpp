// "zorvane-app --dry-run" as a child process on an Xvfb desktop: the capture-source, encoder and pipeline sections.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/capture_pipeline.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::capture {
namespace {

// Runs the program with the process's environment changed by `env` (an empty value removes the variable).
std::string dry_run(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      all.erase(k);
    } else {
      all[k] = v;
    }
  }
  std::vector<std::string> text;
  for (const auto& [k, v] : all)
    text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& t : text)
    envp.push_back(t.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  std::string binary = ZORVANE_APP_BINARY;
  std::string flag = "--dry-run";
  char* argv[] = {binary.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string seen;
  char buf[4096];
  for (;;) {
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return seen;
}

// The lines after `heading` up to the next line that does not start with two spaces.
std::vector<std::string> section(const std::string& report, const std::string& heading) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  if (report.starts_with(heading + "\n")) {
    pos = heading.size() + 1;
  } else if (auto at = report.find("\n" + heading + "\n"); at != std::string::npos) {
    pos = at + heading.size() + 2;
  } else {
    return lines;
  }
  while (pos < report.size() && report.compare(pos, 2, "  ") == 0) {
    auto end = report.find('\n', pos);
    lines.push_back(report.substr(pos + 2, end - pos - 2));
    pos = end + 1;
  }
  return lines;
}

class DryRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(
        2560, 1080, std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 1920, 1080}}, {"MON-B", {1920, 0, 640, 360}}},
        false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(desktop_->ready());
    state_ = std::filesystem::temp_directory_path() / ("zorvane-dry-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(state_);
  }
  void TearDown() override { std::filesystem::remove_all(state_); }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    more["XDG_STATE_HOME"] = state_.string();
    more["NO_COLOR"] = "1";
    return more;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::filesystem::path state_;
};

std::unique_ptr<test::XvfbDesktop> DryRun::desktop_;

TEST_F(DryRun, MonitorsEncodersAndTheSamplePipeline) {
  std::string report = dry_run(env({{"DISPLAY", desktop_->display()}}));
  EXPECT_EQ(section(report, "fontes:"), (std::vector<std::string>{"1: MON-A (1920x1080)", "2: MON-B (640x360)"}))
      << report;
  auto encoders = section(report, "codificadores:");
  auto offered = available_encoders(kOfferedCodecs);
  ASSERT_EQ(encoders.size(), offered.size()) << report;
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(encoders[0],
            fmt::format("{}: {} · 8 bits", codec_name(offered[0].first), encoder_label(offered[0].second)));
  EXPECT_NE(report.find(audio_send_available() ? "\náudio: ok\n" : "\náudio: indisponível (transmite só vídeo)\n"),
            std::string::npos);

  settings::Preset sample;
  sample.codec = offered[0].first;
  sample.layers = offered[0].second.hardware;
  std::string labels;
  for (const auto& layer : layer_ladder(sample, 1920, 1080))
    labels += (labels.empty() ? "" : " · ") + layer_label(layer);
  EXPECT_NE(report.find("\ncamadas (monitor 1, preset padrão): " + labels + "\n"), std::string::npos) << report;
  std::string pipeline = transmission_pipeline_description(source::Monitor{"MON-A", 0, 1920, 1080, 0, 0}, sample,
                                                           offered[0].second, 96, 111);
  EXPECT_NE(report.find("\npipeline (monitor 1, preset padrão, pt 96, áudio 111):\n  " + pipeline + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(pipeline.find("startx=0 starty=0 endx=1919 endy=1079"), std::string::npos);
}

TEST_F(DryRun, PortalChoiceOnWayland) {
  std::string report = dry_run(env({{"DISPLAY", desktop_->display()}, {"WAYLAND_DISPLAY", "wayland-0"}}));
  EXPECT_EQ(section(report, "fontes:"), (std::vector<std::string>{"Tela (escolher no sistema)"}));
  EXPECT_NE(report.find("\ncamadas (monitor 1, preset padrão): \n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  pipewiresrc name=src do-timestamp=true always-copy=true ! video/x-raw ! videorate"),
            std::string::npos)
      << report;
}

TEST_F(DryRun, NoDisplayNoSources) {
  std::string report = dry_run(env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ZORVANE_CAPTURE", ""}}));
  EXPECT_TRUE(report.starts_with("fontes:\nelementos obrigatórios:\n")) << report;
  EXPECT_TRUE(report.ends_with("\npipeline: sem monitor ou sem codificador\n")) << report;
}

}  // namespace
}  // namespace zorvane::capture
