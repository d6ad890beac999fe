#pragma once
// Drives our engine on a real UDP socket on 127.0.0.1 against a peer process speaking JSON lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rtc/engine/engine.hpp"

extern char** environ;

namespace zorvane::rtc::interop {

// True when the process sees no network interface but loopback (inside `unshare -n`).
inline bool isolated() {
  bool only_lo = true;
  if (auto* ifs = if_nameindex()) {
    for (auto* i = ifs; i->if_index != 0; ++i)
      if (std::string(i->if_name) != "lo") only_lo = false;
    if_freenameindex(ifs);
  }
  return only_lo;
}

class UdpSocket {
 public:
  UdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    auto len = SocketAddr::parse("127.0.0.1:0")->to_sockaddr(ss);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    socklen_t l = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &l);
    local_ = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), l);
  }
  ~UdpSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  const SocketAddr& local() const { return local_; }
  void send(const Transmit& t) {
    sockaddr_storage ss{};
    auto len = t.destination.to_sockaddr(ss);
    ::sendto(fd_, t.contents.data(), t.contents.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  }
  std::optional<std::pair<SocketAddr, std::vector<std::uint8_t>>> receive() {
    std::vector<std::uint8_t> buf(2048);
    sockaddr_storage ss{};
    socklen_t l = sizeof ss;
    auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&ss), &l);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return std::pair{*SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), l), std::move(buf)};
  }

 private:
  int fd_ = -1;
  SocketAddr local_;
};

// A child process with its stdin and stdout as pipes; killed (its whole group) when dropped.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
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
  ~PeerProcess() {
    // Closing stdin asks the peer to clean up after itself; its process group is killed after that.
    if (to_ >= 0) ::close(to_);
    for (int i = 0; pid_ > 0 && i < 150; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      ::usleep(20000);
    }
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::usleep(100000);
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, WNOHANG);
    }
    if (from_ >= 0) ::close(from_);
  }
  bool running() const { return pid_ > 0; }
  int fd() const { return from_; }
  void send(const nlohmann::json& j) {
    auto line = j.dump() + "\n";
    auto n = ::write(to_, line.data(), line.size());
    (void)n;
  }
  std::vector<nlohmann::json> receive() {
    char buf[65536];
    for (;;) {
      auto n = ::read(from_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> out;
    for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
      auto line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

// Our engine on a socket, driven in real time together with a peer process.
class Driver {
 public:
  explicit Driver(Config config) : engine_(config.build(Clock::now())) {
    engine_.add_local_candidate(*Candidate::host(sock_.local(), "udp"));
  }
  Engine& engine() { return engine_; }
  const SocketAddr& local() const { return sock_.local(); }
  std::vector<std::string> errors;

  // Runs until `done` holds, `limit` passes, or the peer exits; false unless `done` held.
  bool run(PeerProcess& peer, const std::function<void(const nlohmann::json&)>& on_peer,
           const std::function<void(Event&)>& on_event, const std::function<bool()>& done, Duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      Instant wake = Clock::now() + std::chrono::milliseconds(50);
      for (;;) {
        auto out = engine_.poll_output();
        if (!out) {
          errors.push_back(out.error().text);
          continue;
        }
        if (auto* t = std::get_if<Transmit>(&*out)) {
          sock_.send(*t);
          continue;
        }
        if (auto* ev = std::get_if<Event>(&*out)) {
          on_event(*ev);
          continue;
        }
        wake = std::min(wake, std::get<Instant>(*out));
        break;
      }
      if (done()) return true;
      pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {peer.fd(), POLLIN, 0}};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 50)));
      while (auto d = sock_.receive()) {
        auto dg = Datagram::parse(std::move(d->second));
        if (!dg) continue;
        Receive r{d->first, sock_.local(), std::move(*dg)};
        if (!engine_.accepts(r)) continue;
        if (auto h = engine_.handle_receive(Clock::now(), std::move(r)); !h) errors.push_back(h.error().text);
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        for (auto& j : peer.receive())
          on_peer(j);
        if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) return done();
      }
      if (auto h = engine_.handle_timeout(Clock::now()); !h) errors.push_back(h.error().text);
    }
    return done();
  }

 private:
  UdpSocket sock_;
  Engine engine_;
};

}  // namespace zorvane::rtc::interop
