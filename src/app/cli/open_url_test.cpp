#include "app/cli/open_url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/runtime/test_env.hpp"

namespace zorvane::ui {
namespace {

namespace fs = std::filesystem;
using runtime::testing::EnvGuard;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;

// A stand-in xdg-open that writes its argument and whether it saw the bundle's APPDIR.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path script = tmp.path() / "bin" / "xdg-open";
    write_file(script,
               fmt::format("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"${{APPDIR-unset}}\" > '{}.part'\nmv '{}.part' '{}'\n",
                           out().string(), out().string(), out().string()));
    ::chmod(script.c_str(), 0755);
    env.set("PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin");
    env.set("APPDIR", "/tmp/bundle");
  }

  fs::path out() const { return tmp.path() / "opened.txt"; }

  // The stand-in runs on its own; wait for its line.
  std::string opened() {
    for (int i = 0; i < 1000 && !fs::exists(out()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(out());
  }

  TempDir tmp;
  EnvGuard env;
};

TEST_F(OpenUrl, StartsTheOpenerForHttpsWithoutBundleVariables) {
  ASSERT_TRUE(open_url(std::string_view("https://example.org/?room=c1")).has_value());
  EXPECT_EQ(opened(), "https://example.org/?room=c1|unset\n");
}

TEST_F(OpenUrl, StartsTheOpenerForAnAbsolutePath) {
  ASSERT_TRUE(open_url(fs::path("/home/u/Vídeos/Zorvane")).has_value());
  EXPECT_EQ(opened(), "/home/u/Vídeos/Zorvane|unset\n");
}

struct RefusedCase {
  const char* name;
  std::string url;
};

class OpenUrlRefuses : public OpenUrl, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(OpenUrlRefuses, StartsNothing) {
  auto r = open_url(std::string_view(GetParam().url));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::invalid_argument));
}

INSTANTIATE_TEST_SUITE_P(Urls, OpenUrlRefuses,
                         ::testing::Values(RefusedCase{"file", "file:///etc/passwd"},
                                           RefusedCase{"javascript", "javascript:alert(1)"},
                                           RefusedCase{"own_scheme", "zorvane://join?server=h"},
                                           RefusedCase{"option", "--help"},
                                           RefusedCase{"leading_space", " https://example.org"},
                                           RefusedCase{"inner_line_feed", "https://example.org/\nfile:///x"},
                                           RefusedCase{"not_a_url", "example.org"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenUrl, RefusesARelativePath) {
  EXPECT_FALSE(open_url(fs::path("relative/clip.mp4")).has_value());
  EXPECT_FALSE(open_url(fs::path("-x")).has_value());
}

class ClipDir : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.home = (tmp.path() / "home").string();
    desktop.config_home = (tmp.path() / "config").string();
  }
  TempDir tmp;
  runtime::DesktopEnv desktop;
};

TEST_F(ClipDir, VideosFolderOfTheUserDirs) {
  write_file(tmp.path() / "config" / "user-dirs.dirs",
             "# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n");
  EXPECT_EQ(default_clip_dir(desktop), tmp.path() / "home" / "Vídeos" / "Zorvane");
  write_file(tmp.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"/media/videos\"\n");
  EXPECT_EQ(default_clip_dir(desktop), fs::path("/media/videos/Zorvane"));
  EXPECT_FALSE(fs::exists("/media/videos/Zorvane"));
}

TEST_F(ClipDir, HomeWithoutVideosFolder) {
  EXPECT_EQ(default_clip_dir(desktop), tmp.path() / "home" / "Zorvane");
  write_file(tmp.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"relative\"\n");
  EXPECT_EQ(default_clip_dir(desktop), tmp.path() / "home" / "Zorvane");
  EXPECT_FALSE(fs::exists(tmp.path() / "home"));
}

}  // namespace
}  // namespace zorvane::ui
