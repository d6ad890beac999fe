// The fuzz build configured from scratch, as scripts/fuzz configures it: libFuzzer only finds new inputs through
// the coverage of the code it runs, so every library the targets link must be instrumented, not the harness alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a command with its output sent to `log`; gives its exit status.
int run(std::vector<std::string> args, const fs::path& log) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_word(const std::string& command, const std::string& word) {
  for (std::size_t at = command.find(word); at != std::string::npos; at = command.find(word, at + 1)) {
    const auto end = at + word.size();
    if ((at == 0 || command[at - 1] == ' ') && (end == command.size() || command[end] == ' ')) return true;
  }
  return false;
}

TEST(FuzzBuild, EveryLibraryCarriesTheCoverageInstrumentation) {
  const fs::path source = ZORVANE_SOURCE_DIR;
  const fs::path build = fs::path(::testing::TempDir()) / ("fuzz-build-" + std::to_string(::getpid()));
  fs::remove_all(build);
  const auto log = fs::path(::testing::TempDir()) / ("fuzz-build-" + std::to_string(::getpid()) + ".log");
  ASSERT_EQ(run({ZORVANE_CMAKE, "-S", source.string(), "-B", build.string(), "-G", "Ninja",
                 "-DCMAKE_C_COMPILER=clang-16", "-DCMAKE_CXX_COMPILER=clang++-16", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DZORVANE_SANITIZE=address,undefined", "-DZORVANE_FUZZ=ON", "-DZORVANE_TESTS=OFF"},
                log),
            0)
      << "configuring failed; see " << log;

  std::ifstream in(build / "compile_commands.json");
  const auto commands = nlohmann::json::parse(in);
  std::set<std::string> libraries;  // the first folder under src/ of each instrumented library source
  std::size_t harnesses = 0;
  for (const auto& entry : commands) {
    auto file = fs::path(entry.at("file").get<std::string>()).lexically_relative(source);
    // A library built in unity batches compiles files the build writes under the library's own build folder.
    if (file.empty() || *file.begin() == "..")
      file = fs::path(entry.at("file").get<std::string>()).lexically_relative(build);
    const auto command = entry.at("command").get<std::string>();
    const auto top = *file.begin();
    if (top == "src") {
      EXPECT_TRUE(has_word(command, "-fsanitize=fuzzer-no-link")) << file << " is not instrumented: " << command;
      libraries.insert(std::next(file.begin())->string());
    } else if (top == "tests" && file.parent_path() == "tests/fuzz") {
      EXPECT_TRUE(has_word(command, "-fsanitize=fuzzer")) << file << ": " << command;
      ++harnesses;
    }
  }
  for (const char* library : {"protocol", "rtc", "client", "app"})
    EXPECT_TRUE(libraries.contains(library)) << "no source of src/" << library << " in the fuzz build";
  EXPECT_GT(harnesses, 0u);
  fs::remove_all(build);
}

}  // namespace
