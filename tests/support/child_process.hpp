#pragma once
// A child process whose standard output the test reads line by line; terminated and reaped with its owner.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zorvane::test {

class ReadableChild {
 public:
  explicit ReadableChild(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ReadableChild(const ReadableChild&) = delete;
  ReadableChild& operator=(const ReadableChild&) = delete;
  ~ReadableChild() {
    stop();
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The next line, waiting at most `limit`.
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
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

}  // namespace zorvane::test
