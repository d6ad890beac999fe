#include "app/diag/logfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::logfile {
namespace {
namespace fs = std::filesystem;
using runtime::testing::EnvGuard;
using runtime::testing::TempDir;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

struct RotationCase {
  const char* name;
  int old_files;
  int deleted;
};

class LogRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(LogRotation, KeepsThe19NewestOlderFilesAndForeignNames) {
  TempDir tmp;
  fs::path dir = tmp.path() / "zorvane-app" / "logs";
  fs::create_directories(dir);
  std::vector<std::string> old;
  for (int i = 0; i < GetParam().old_files; ++i) {
    old.push_back(fmt::format("zorvane-app-202401{:02}-120000-{}.log", i + 1, 100 + i));
    std::ofstream(dir / old.back()) << "x\n";
  }
  const std::vector<std::string> foreign = {"zorvane-app.log", "zorvane-app-20230101-000000-1.txt", "outro.log",
                                            "Zorvane-app-20200101-000000-1.log"};
  for (const auto& f : foreign)
    std::ofstream(dir / f) << "y\n";

  auto now = runtime::WallTime{std::chrono::seconds{1'718'000'000}};  // 2024-06-10 06:13:20 UTC
  auto opened = open_log_file_in(dir, now, 4242);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->path, dir / "zorvane-app-20240610-061320-4242.log");

  auto names = names_in(dir);
  for (int i = 0; i < GetParam().old_files; ++i) {
    EXPECT_EQ(names.count(old[i]), i < GetParam().deleted ? 0u : 1u) << old[i];
  }
  for (const auto& f : foreign)
    EXPECT_EQ(names.count(f), 1u) << f;
  EXPECT_EQ(names.size(), GetParam().old_files - GetParam().deleted + foreign.size() + 1);

  struct stat st {};
  ASSERT_EQ(::stat(opened->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Logfile, LogRotation,
                         ::testing::Values(RotationCase{"twenty_five", 25, 6}, RotationCase{"nineteen", 19, 0},
                                           RotationCase{"twenty", 20, 1}, RotationCase{"none", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Logfile, NewFoldersAreReadableByTheOwnerOnly) {
  TempDir tmp;
  fs::path dir = tmp.path() / "state" / "zorvane-app" / "logs";
  ASSERT_TRUE(open_log_file_in(dir, runtime::WallTime{}, 1));
  for (const fs::path& p : {tmp.path() / "state", tmp.path() / "state" / "zorvane-app", dir}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(fs::exists(dir / "zorvane-app-19700101-000000-1.log"));
}

TEST(Logfile, FolderThatCannotBeMadeGivesNoFile) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_FALSE(open_log_file_in(tmp.path() / "file" / "logs", runtime::WallTime{}, 1));
}

struct DirCase {
  const char* name;
  std::optional<std::string> state;
  std::optional<std::string> data;
  std::string expected;  // "@" is the temporary root
};

class LogDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(LogDir, FollowsTheUsersFolders) {
  TempDir tmp;
  EnvGuard env;
  env.set("HOME", (tmp.path() / "home").string());
  auto at = [&](const std::string& s) { return s.starts_with("@") ? (tmp.path().string() + s.substr(1)) : s; };
  if (GetParam().state)
    env.set("XDG_STATE_HOME", at(*GetParam().state));
  else
    env.unset("XDG_STATE_HOME");
  if (GetParam().data)
    env.set("XDG_DATA_HOME", at(*GetParam().data));
  else
    env.unset("XDG_DATA_HOME");
  EXPECT_EQ(log_dir(), fs::path(at(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Logfile, LogDir,
    ::testing::Values(DirCase{"absolute_state", "@/st", std::nullopt, "@/st/zorvane-app/logs"},
                      DirCase{"relative_state_ignored", "rel/state", "@/data", "@/home/.local/state/zorvane-app/logs"},
                      DirCase{"nothing_set", std::nullopt, std::nullopt, "@/home/.local/state/zorvane-app/logs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logfile, NameTest) {
  EXPECT_TRUE(is_log_file_name("zorvane-app-20240101-000000-1.log"));
  EXPECT_TRUE(is_log_file_name("zorvane-app-.log"));
  EXPECT_FALSE(is_log_file_name("zorvane-app-20240101.log.gz"));
  EXPECT_FALSE(is_log_file_name("zorvane-app-\xff.log"));
}

// The hook logs through the console, which death tests read on standard error.
void crash_in_thread(const char* name) {
  ::dup2(2, 1);
  runtime::init_logging();
  install_panic_hook();
  auto t = runtime::spawn(name, [] { throw std::runtime_error("estouro do buffer"); });
  if (t) t->join();
  std::exit(0);
}

TEST(LogfileDeathTest, CrashInANamedThreadIsLoggedBeforeTheDefaultReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(crash_in_thread("x"), ::testing::KilledBySignal(SIGABRT),
              "zorvane_app::logfile: pânico: o app vai encerrar thread=x panic=\"std::runtime_error: estouro do "
              "buffer\".*terminate called after throwing an instance of 'std::runtime_error'");
}

TEST(LogfileDeathTest, CrashInAnUnnamedThreadNamesItQuestionMark) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(crash_in_thread(""), ::testing::KilledBySignal(SIGABRT), "pânico: o app vai encerrar thread=\\? panic=");
}

}  // namespace
}  // namespace zorvane::logfile
