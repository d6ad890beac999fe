#pragma once
// Test stand-ins for what sits on a room server's port while the server is down: a listener that takes each
// connection and closes it (as a reverse proxy without its server, or a server still starting, does), and a
// proxy in front of a server that either forwards or, switched off, closes what it takes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvane::test {

// A listening socket on 127.0.0.1:`port` (0: any free port), address reuse on, as servers open theirs.
inline int listen_on_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// What the listener does with a connection before it closes it.
enum class CloseKind : std::uint8_t {
  AtOnce,          // nothing: the client reads the end of the stream
  AfterRequest,    // reads the upgrade request to its blank line first
  AfterPartAnswer  // reads the request and answers the first line and half a header
};

class ClosingListener {
 public:
  ClosingListener(std::uint16_t port, CloseKind kind) : kind_(kind), fd_(listen_on_loopback(port)) {
    if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;
  ~ClosingListener() { stop(); }

  bool ready() const { return fd_ >= 0; }
  // Connections taken and closed so far.
  std::size_t closed() const { return closed_.load(); }
  // Frees the port.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (kind_ != CloseKind::AtOnce) read_request(c);
      if (kind_ == CloseKind::AfterPartAnswer) {
        constexpr std::string_view part = "HTTP/1.1 101 Switching Protocols\r\nUpgr";
        (void)::send(c, part.data(), part.size(), MSG_NOSIGNAL);
      }
      // A clean end: FIN, not a reset.
      ::shutdown(c, SHUT_WR);
      ::close(c);
      ++closed_;
    }
  }
  // Up to the blank line that ends the request, or 2 s.
  static void read_request(int c) {
    std::string seen;
    for (int i = 0; i < 100 && seen.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::array<char, 1024> buf{};
      const auto n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      seen.append(buf.data(), static_cast<std::size_t>(n));
    }
  }

  CloseKind kind_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

// A proxy on a port of its own in front of 127.0.0.1:`target`: forwarding, each connection is piped to the
// target; switched off, each new connection is taken and closed at once (the target's own connections stay).
class SwitchingProxy {
 public:
  explicit SwitchingProxy(std::uint16_t target) : target_(target), fd_(listen_on_loopback(0)) {
    if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  SwitchingProxy(const SwitchingProxy&) = delete;
  SwitchingProxy& operator=(const SwitchingProxy&) = delete;
  ~SwitchingProxy() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : pipes_)
      if (t.joinable()) t.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool ready() const { return fd_ >= 0; }
  std::uint16_t port() const { return fd_ >= 0 ? local_port(fd_) : 0; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()); }
  void forward(bool on) { forwarding_ = on; }
  // Connections taken and closed while switched off.
  std::size_t refused() const { return refused_.load(); }

 private:
  void loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const int up = forwarding_ ? connect_target() : -1;
      if (up < 0) {
        ::shutdown(c, SHUT_WR);
        ::close(c);
        if (!forwarding_) ++refused_;
        continue;
      }
      pipes_.emplace_back([this, c, up] { pipe(c, up); });
    }
  }
  int connect_target() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  // Copies both ways until either side ends, then ends both.
  void pipe(int a, int b) {
    std::array<char, 16384> buf{};
    while (!stopping_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const auto n = ::recv(p[i].fd, buf.data(), buf.size(), 0);
        if (n <= 0 || ::send(p[1 - i].fd, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) ended = true;
      }
      if (ended) break;
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    ::close(a);
    ::close(b);
  }

  std::uint16_t target_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> forwarding_{true};
  std::atomic<std::size_t> refused_{0};
  std::thread thread_;
  std::vector<std::thread> pipes_;  // touched by the accepting thread only, joined after it
};

}  // namespace zorvane::test
