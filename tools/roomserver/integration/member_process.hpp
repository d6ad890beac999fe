#pragma once
// Room members as child processes for the relay's tests (relay_peer, or a browser's driver), and waiting on several
// of them at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zorvane::roomserver::itest {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A room member as a child process: commands to its stdin as JSON lines, its events read from its stdout as they
// come. It runs in a process group of its own, so whatever it starts (a browser) ends with it.
class MemberProcess {
 public:
  // A relay_peer member.
  MemberProcess(const std::string& role, std::uint16_t port, std::vector<std::string> extra = {})
      : MemberProcess(relay_peer_argv(role, port, std::move(extra))) {}

  explicit MemberProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
    if (pid_ <= 0) throw std::runtime_error("posix_spawn");
  }
  MemberProcess(const MemberProcess&) = delete;
  MemberProcess& operator=(const MemberProcess&) = delete;
  ~MemberProcess() {
    // A closed stdin asks the member to leave; a browser's driver takes a few seconds to end it.
    if (to_ >= 0) ::close(to_);
    for (int i = 0; pid_ > 0 && i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        break;
      }
      ::usleep(20000);
    }
    kill();
    ::close(from_);
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  void command(const json& j) {
    const auto line = j.dump() + "\n";
    if (::write(to_, line.data(), line.size()) < 0) ADD_FAILURE() << "command not written";
  }

  // Reads events until `done` holds over what was read, or `limit` passes; false then.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      read_some(50);
    }
    return true;
  }
  // Reads for `d`, whatever comes.
  void pump(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end)
      read_some(20);
  }

  std::vector<json> events;

  std::vector<json> of(std::string_view ev) const {
    std::vector<json> out;
    for (const auto& e : events)
      if (e.value("ev", "") == ev) out.push_back(e);
    return out;
  }
  // The server messages of a type, as the member read them.
  std::vector<json> server(std::string_view type) const {
    std::vector<json> out;
    for (const auto& e : events)
      if (e.value("ev", "") == "server" && e.value("type", "") == type) out.push_back(e["msg"]);
    return out;
  }
  std::optional<std::uint64_t> session() const {
    for (const auto& e : events)
      if (e.value("ev", "") == "joined") return e["session"].get<std::uint64_t>();
    return std::nullopt;
  }
  std::size_t frames_of(int width, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].value("ev", "") == "frame" && events[i]["width"] == width) ++n;
    return n;
  }

 private:
  static std::vector<std::string> relay_peer_argv(const std::string& role, std::uint16_t port,
                                                  std::vector<std::string> extra) {
    std::vector<std::string> argv{ZORVANE_RELAY_PEER_PATH, role, "--server", "ws://127.0.0.1:" + std::to_string(port),
                                  "--print-rtp",           "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  void read_some(int ms) {
    pollfd p{from_, POLLIN, 0};
    ::poll(&p, 1, ms);
    char buf[65536];
    for (;;) {
      auto n = ::read(from_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
      auto j = json::parse(pending_.substr(0, nl), nullptr, false);
      pending_.erase(0, nl + 1);
      if (!j.is_discarded()) events.push_back(std::move(j));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

// Reads several members at once: each gets its share of the waiting. The limit is generous: on a loaded machine
// the encoders and decoders of several members run slower than real time for a while.
inline bool all_until(std::initializer_list<MemberProcess*> members, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = 90s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    for (auto* m : members)
      m->pump(10ms);
  }
  return true;
}

inline void pump_all(std::initializer_list<MemberProcess*> members, std::chrono::milliseconds d) {
  all_until(
      members, [] { return false; }, d);
}

// The rung the server said a relayed viewer is on, by its latest `stream_layer`.
inline std::optional<std::string> current_layer(const MemberProcess& viewer) {
  auto layers = viewer.server("stream_layer");
  if (layers.empty() || !layers.back().contains("current")) return std::nullopt;
  return layers.back()["current"].get<std::string>();
}

// What the host's rungs were asked to resend: each rung's count is cumulative, so the sum of the latest of each.
inline std::uint64_t host_nacks(const MemberProcess& host) {
  std::map<std::string, std::uint64_t> latest;
  for (const auto& e : host.of("egress"))
    if (e["video"] == true) latest[e["rid"].get<std::string>()] = e["nacks"].get<std::uint64_t>();
  std::uint64_t sum = 0;
  for (const auto& [rid, n] : latest)
    sum += n;
  return sum;
}

}  // namespace zorvane::roomserver::itest
