#include "app/update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/runtime/test_env.hpp"

namespace zorvane::update {
namespace {

namespace fs = std::filesystem;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;
using namespace std::chrono_literals;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return done();
}

TEST(Replace, InPlaceIsOneRenameWithTheProgramsMode) {
  TempDir dir;
  write_file(dir.path() / "app.AppImage", "old");
  write_file(dir.path() / "new.AppImage", "new");
  ::chmod((dir.path() / "new.AppImage").c_str(), 0600);
  auto outcome = appimage_replace(dir.path() / "new.AppImage", dir.path() / "app.AppImage");
  ASSERT_TRUE(outcome) << fmt::format("{}", outcome.error());
  EXPECT_EQ(outcome->kind, ReplaceOutcome::Kind::Replaced);
  EXPECT_EQ(outcome->path, dir.path() / "app.AppImage");
  EXPECT_EQ(read_file(dir.path() / "app.AppImage"), "new");
  EXPECT_EQ(mode_of(dir.path() / "app.AppImage"), 0755u);
  EXPECT_FALSE(fs::exists(dir.path() / "new.AppImage"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no leftovers";
}

TEST(Replace, AcrossFileSystemsTheDownloadIsCopied) {
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  TempDir running;
  write_file(running.path() / "app.AppImage", "old");
  std::string pattern = "/dev/shm/zorvane-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path download = fs::path(pattern) / "new.AppImage";
  write_file(download, "copied");
  auto outcome = appimage_replace(download, running.path() / "app.AppImage");
  fs::remove_all(pattern);
  ASSERT_TRUE(outcome) << fmt::format("{}", outcome.error());
  EXPECT_EQ(outcome->kind, ReplaceOutcome::Kind::Replaced);
  EXPECT_EQ(read_file(running.path() / "app.AppImage"), "copied");
  EXPECT_EQ(mode_of(running.path() / "app.AppImage"), 0755u);
  EXPECT_FALSE(fs::exists(download));
}

TEST(Replace, WithoutARunningAppImageTheDownloadStaysExecutable) {
  TempDir dir;
  write_file(dir.path() / "new.AppImage", "new");
  auto outcome = appimage_replace(dir.path() / "new.AppImage", std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ReplaceOutcome::Kind::Kept);
  EXPECT_EQ(outcome->path, dir.path() / "new.AppImage");
  EXPECT_EQ(mode_of(outcome->path), 0755u);
}

// A folder the user cannot write to keeps the old AppImage; run under an unprivileged uid, since root writes anyway.
TEST(Replace, AReadOnlyFolderKeepsTheDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir.path() / "ro");
  fs::create_directory(dir.path() / "dl");
  write_file(dir.path() / "ro" / "app.AppImage", "old");
  write_file(dir.path() / "dl" / "new.AppImage", "new");
  ASSERT_EQ(::chown((dir.path() / "dl").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir.path() / "dl" / "new.AppImage").c_str(), 65534, 65534), 0);
  ::chmod((dir.path() / "ro").c_str(), 0555);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto outcome = appimage_replace(dir.path() / "dl" / "new.AppImage", dir.path() / "ro" / "app.AppImage");
    ::_exit(!outcome ? 4 : outcome->kind == ReplaceOutcome::Kind::Kept ? 0 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir.path() / "ro" / "app.AppImage"), "old");
  EXPECT_EQ(mode_of(dir.path() / "dl" / "new.AppImage"), 0755u);
  EXPECT_FALSE(dir_is_writable(dir.path() / "nowhere" / "x"));
}

// A stand-in AppImage that writes its arguments, one a line, beside itself.
fs::path recording_appimage(const fs::path& dir, std::string_view name) {
  fs::path p = dir / name;
  write_file(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(Relaunch, AnEndedProcessRestartsAtOnceWithTheNameIntact) {
  TempDir dir;
  fs::path appimage = recording_appimage(dir.path(), "a b'c\"$HOME.AppImage");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  auto child = relaunch_after_exit(appimage, gone).spawn();
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(read_file(dir.path() / "argv.txt"), "--updated\n");
}

TEST(Relaunch, ALiveProcessIsWaitedFor) {
  TempDir dir;
  fs::path appimage = recording_appimage(dir.path(), "app.AppImage");
  pid_t old = ::fork();
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  auto child = relaunch_after_exit(appimage, old).spawn();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(fs::exists(dir.path() / "argv.txt")) << "started while the old process lives";
  ::kill(old, SIGTERM);
  ::waitpid(old, nullptr, 0);
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(read_file(dir.path() / "argv.txt"), "--updated\n");
}

TEST(Relaunch, PidAndPathAreSeparateArguments) {
  auto command = relaunch_after_exit("/x/$(id).AppImage", 42);
  EXPECT_EQ(command.program(), "/bin/sh");
  ASSERT_GE(command.args().size(), 5u);
  const auto& a = command.args();
  EXPECT_EQ(a[a.size() - 3], "42");
  EXPECT_EQ(a[a.size() - 2], "/x/$(id).AppImage");
  EXPECT_EQ(a.back(), "--updated");
}

}  // namespace
}  // namespace zorvane::update
