#pragma once
// The local room server run as a child process on loopback, for tests that talk to it over the network.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace zorvane::test {

class RoomServerProcess {
 public:
  // Starts `binary --listen HOST:0 args...` (an IPv4 host, loopback unless told) and waits (10 s at most) for the
  // line that names its port.
  RoomServerProcess(const std::string& binary, std::vector<std::string> args, std::string host = "127.0.0.1")
      : host_(std::move(host)) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text{binary, "--listen", host_ + ":0"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (pid_ <= 0) return;
    const std::regex listening("ouvindo em (wss?)://" + std::regex_replace(host_, std::regex(R"(\.)"), R"(\.)") +
                               R"(:(\d+)/ws)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, listening)) {
        scheme_ = m[1];
        port_ = static_cast<std::uint16_t>(std::stoi(m[2]));
        break;
      }
    }
  }
  RoomServerProcess(const RoomServerProcess&) = delete;
  RoomServerProcess& operator=(const RoomServerProcess&) = delete;
  ~RoomServerProcess() { stop(); }

  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The address the program types: "ws://127.0.0.1:PORT".
  std::string url() const { return scheme_ + "://" + host_ + ":" + std::to_string(port_); }

  // Ends the server and waits for it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ != -1) {
      ::close(out_);
      out_ = -1;
    }
  }
  // Ends the server at once, as a crash or an OOM kill would: nobody is told the room is closing.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    stop();
  }
  // Freezes and thaws the server: its sockets stay open but nothing is answered.
  void pause() const {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

 private:
  std::string host_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
  std::string scheme_ = "ws";
};

// The lines of a `--record` file.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace zorvane::test
