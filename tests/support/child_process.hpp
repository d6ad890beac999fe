#pragma once
// A program the test starts: its own arguments, its standard output discarded or read line by line; terminated
// and reaped with its owner. Also: a program started with its streams in files, and a log's tail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zorvane::test {

// Where a child's standard output goes. `Read`: to the test, through `line`; its standard error stays the test's.
// `Discard`: both to /dev/null.
enum class ChildOutput { Discard, Read };

class ChildProcess {
 public:
  ChildProcess() = default;
  // `keep_fd` stays open in the child (under its own number), for a program that reports through it.
  explicit ChildProcess(std::vector<std::string> args, ChildOutput output = ChildOutput::Discard, int keep_fd = -1) {
    int out[2] = {-1, -1};
    if (output == ChildOutput::Read && ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int devnull = -1;
    if (output == ChildOutput::Read) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else if ((devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0) {
      posix_spawn_file_actions_adddup2(&actions, devnull, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
    }
    // dup2 onto itself clears close-on-exec.
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (devnull >= 0) ::close(devnull);
    if (out[1] >= 0) ::close(out[1]);
    out_ = out[0];
  }
  ChildProcess(ChildProcess&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), seen_(std::move(o.seen_)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      release();
      pid_ = std::exchange(o.pid_, -1);
      out_ = std::exchange(o.out_, -1);
      seen_ = std::move(o.seen_);
    }
    return *this;
  }
  ~ChildProcess() { release(); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Runs to its end; the exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The next line of a `Read` child's output, waiting at most `limit`; none once it has closed its output.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto at = seen_.find('\n'); at != std::string::npos) {
        std::string l = seen_.substr(0, at);
        seen_.erase(0, at + 1);
        return l;
      }
      if (std::chrono::steady_clock::now() >= deadline || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  void release() {
    stop();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

inline int run_command(std::vector<std::string> args) {
  return ChildProcess(std::move(args)).wait();
}

// Where a started program's streams go: its standard output to `out` and its standard error to `err` (both
// to `out` when `err` is empty), each made empty first; its standard input is /dev/null. `env` is its whole
// environment ("NAME=value"), the test's own when unset.
struct LoggedStreams {
  std::filesystem::path out;
  std::filesystem::path err{};
  std::optional<std::vector<std::string>> env{};
};

// Starts `args` (args[0] a path, not looked up) with its streams in files; its pid, or -1. The caller reaps it.
inline pid_t spawn_logged(std::vector<std::string> args, const LoggedStreams& streams) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = streams.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (streams.err.empty()) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), streams.env ? envp.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline pid_t spawn_logged(std::vector<std::string> args, const std::filesystem::path& log) {
  return spawn_logged(std::move(args), LoggedStreams{log});
}

// The last `bytes` of a log file, for a failure message.
inline std::string tail_of(const std::filesystem::path& log, std::size_t bytes = 6000) {
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  const auto text = all.str();
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace zorvane::test
