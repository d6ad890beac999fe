#include "app/runtime/atomic_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/runtime/test_env.hpp"

namespace zorvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::run_unprivileged;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, CreatesThenReplacesAndLeavesOnlyTheTarget) {
  TempDir tmp;
  fs::path target = tmp.path() / "app.ron";
  ASSERT_TRUE(write_file_atomic(target, "first", {.temp = tmp.path() / "app.ron.tmp"}));
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_file_atomic(target, "second", {.temp = tmp.path() / "app.ron.tmp"}));
  EXPECT_EQ(read_text(target), "second");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app.ron"});
}

TEST(AtomicFile, DefaultTemporaryNameIsBesideTheTarget) {
  TempDir tmp;
  write_text(tmp.path() / "data.bin.tmp", "left over");
  ASSERT_TRUE(write_file_atomic(tmp.path() / "data.bin", std::string("a\0b", 3)));
  EXPECT_EQ(read_text(tmp.path() / "data.bin"), std::string("a\0b", 3));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"data.bin"});
}

TEST(AtomicFile, StaleTemporaryFileIsReplaced) {
  TempDir tmp;
  write_text(tmp.path() / "app.ron.tmp", "a crashed writer's half");
  ::chmod((tmp.path() / "app.ron.tmp").c_str(), 0400);
  ASSERT_TRUE(write_file_atomic(tmp.path() / "app.ron", "whole", {.temp = tmp.path() / "app.ron.tmp"}));
  EXPECT_EQ(read_text(tmp.path() / "app.ron"), "whole");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app.ron"});
}

TEST(AtomicFile, NeverWritesThroughASymbolicLinkAtTheTemporaryPath) {
  TempDir tmp;
  fs::path victim = tmp.path() / "victim";
  write_text(victim, "untouched");
  fs::create_symlink(victim, tmp.path() / "app.ron.tmp");
  ASSERT_TRUE(write_file_atomic(tmp.path() / "app.ron", "new", {.temp = tmp.path() / "app.ron.tmp"}));
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_EQ(read_text(tmp.path() / "app.ron"), "new");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "app.ron"));
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"app.ron", "victim"}));
}

TEST(AtomicFile, ModeIsThatAsked) {
  TempDir tmp;
  fs::path target = tmp.path() / "token";
  ASSERT_TRUE(write_file_atomic(target, "s1.x", {.temp = {}, .mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, TemporaryFileInAnotherFolderIsRefused) {
  TempDir a;
  TempDir b;
  auto r = write_file_atomic(a.path() / "app.ron", "x", {.temp = b.path() / "app.ron.tmp"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::invalid_argument);
  EXPECT_TRUE(names_in(a.path()).empty());
  EXPECT_TRUE(names_in(b.path()).empty());
}

TEST(AtomicFile, MissingFolderFailsWithItsPath) {
  TempDir tmp;
  fs::path target = tmp.path() / "absent" / "app.ron";
  auto r = write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(r.error().path, tmp.path() / "absent");
  EXPECT_EQ(fmt::format("{}", r.error()), "No such file or directory");
}

TEST(AtomicFile, ReplacingAFolderFailsAndLeavesNoTemporaryFile) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "app.ron" / "inside");
  auto r = write_file_atomic(tmp.path() / "app.ron", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, tmp.path() / "app.ron");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app.ron"});
}

TEST(AtomicFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  TempDir tmp;
  fs::path target = tmp.path() / "app.ron";
  write_text(target, "old");
  ::chmod(tmp.path().c_str(), 0555);
  bool failed_as_expected = run_unprivileged([&] {
    auto r = write_file_atomic(target, "new");
    return !r && r.error().code == std::errc::permission_denied;
  });
  ::chmod(tmp.path().c_str(), 0700);
  EXPECT_TRUE(failed_as_expected);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app.ron"});
}

TEST(AtomicFile, ConcurrentWritersAllSucceedAndReadersSeeWholeFiles) {
  TempDir tmp;
  fs::path target = tmp.path() / "app.ron";
  ASSERT_TRUE(write_file_atomic(target, std::string(4096, 'a')));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (char c : {'b', 'c', 'd', 'e'}) {
    writers.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        if (!write_file_atomic(target, std::string(4096, c))) ++failures;
      }
    });
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_text(target);
      if (seen.size() != 4096 || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn;
    }
  });
  for (auto& w : writers)
    w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app.ron"});
}

}  // namespace
}  // namespace zorvane::runtime
