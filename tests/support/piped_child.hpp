#pragma once
// A program the test talks to in JSON lines: its standard input and output are pipes (the output read without
// blocking), and it runs in a process group of its own, so whatever it starts (a browser, a pipeline) ends with it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zorvane::test {

class PipedChild {
 public:
  // Starts `argv` (argv[0] a path, not looked up). When dropped, its closed standard input asks it to end; it has
  // `grace` to do so before its group is ended.
  PipedChild(std::vector<std::string> argv, std::chrono::milliseconds grace) : grace_(grace) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild() {
    if (to_ >= 0) ::close(to_);
    bool ended = false;
    for (auto waited = std::chrono::milliseconds(0); pid_ > 0 && waited < grace_;
         waited += std::chrono::milliseconds(20)) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ended = true;
        break;
      }
      ::usleep(20000);
    }
    if (pid_ > 0) {
      // What it started may still run after it ended: the group goes too, asked first, then killed.
      ::kill(-pid_, SIGTERM);
      ::usleep(100000);
      ::kill(-pid_, SIGKILL);
      if (!ended) ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }

  bool running() const { return pid_ > 0; }
  // Its standard output, to poll on.
  int fd() const { return from_; }

  // Writes one line (a newline is added); false when it could not be written.
  bool write_line(const std::string& text) {
    const std::string line = text + "\n";
    return ::write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // The lines that have come in full since the last call, each parsed as JSON; a line that is not is dropped.
  std::vector<nlohmann::json> read_json_lines() {
    char buf[65536];
    for (;;) {
      auto n = ::read(from_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> out;
    for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
      auto j = nlohmann::json::parse(pending_.substr(0, nl), nullptr, false);
      pending_.erase(0, nl + 1);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }

  // Ends the whole group at once, as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::chrono::milliseconds grace_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace zorvane::test
