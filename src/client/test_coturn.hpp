#pragma once
// A coturn server on loopback for tests: started with long-term credentials on free ports, stopped with the
// object. Test code only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/stun.hpp"

extern char** environ;

namespace zorvane::client::testing {

struct CoturnOptions {
  std::string user = "u";
  std::string password = "p";
  std::string realm = "test";
  std::vector<std::string> extra;  // e.g. "--stale-nonce=2", "--max-allocate-lifetime=120"
};

class Coturn {
 public:
  explicit Coturn(CoturnOptions options = {}) {
    const int relay_base = claim_relay_range();
    char dir_template[] = "/tmp/zorvane-coturn-XXXXXX";
    if (!::mkdtemp(dir_template)) {
      remove_dir();
      throw std::runtime_error("mkdtemp failed");
    }
    dir_ = dir_template;
    port_ = free_udp_port();
    std::vector<std::string> args{"turnserver",
                                  "-n",
                                  "--listening-ip=127.0.0.1",
                                  "--listening-port=" + std::to_string(port_),
                                  "--relay-ip=127.0.0.1",
                                  "--min-port=" + std::to_string(relay_base),
                                  "--max-port=" + std::to_string(relay_base + 99),
                                  "--allow-loopback-peers",
                                  "--no-cli",
                                  "--no-tls",
                                  "--no-dtls",
                                  "--no-tcp-relay",
                                  "--lt-cred-mech",
                                  "--user=" + options.user + ":" + options.password,
                                  "--realm=" + options.realm,
                                  "--pidfile=" + (dir_ / "turnserver.pid").string(),
                                  "--log-file=" + log_path().string(),
                                  "--simple-log",
                                  "--verbose"};
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "stdout").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = ::posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      remove_dir();
      throw std::runtime_error("turnserver could not be started (is coturn installed?)");
    }
    try {
      wait_until_answering();
    } catch (...) {
      stop();
      remove_dir();
      throw;
    }
  }

  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  ~Coturn() {
    stop();
    remove_dir();
  }

  rtc::SocketAddr address() const { return rtc::SocketAddr::v4({127, 0, 0, 1}, port_); }
  std::filesystem::path log_path() const { return dir_ / "turnserver.log"; }
  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

  void remove_dir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    if (range_lock_ >= 0) ::close(range_lock_);
    range_lock_ = -1;
  }

  // 100 relay ports below Linux's ephemeral range that no other server started by a test uses: each range is
  // held by a lock for the server's life, so tests run in parallel never share one.
  int claim_relay_range() {
    for (int base = 20000; base < 30000; base += 100) {
      const std::string path = "/tmp/zorvane-coturn-ports-" + std::to_string(base) + ".lock";
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        range_lock_ = fd;
        return base;
      }
      ::close(fd);
    }
    throw std::runtime_error("no free relay port range for turnserver");
  }

  static std::uint16_t free_udp_port() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return s.local_endpoint().port();
  }

  // Binding requests every 100 ms until the server answers, for at most 10 s.
  void wait_until_answering() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    s.non_blocking(true);
    const boost::asio::ip::udp::endpoint server(boost::asio::ip::make_address_v4("127.0.0.1"), port_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("turnserver exited at start");
      }
      auto request = stun::binding_request(stun::transaction_id());
      boost::system::error_code ec;
      s.send_to(boost::asio::buffer(request), server, 0, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::array<std::uint8_t, 512> buf{};
      boost::asio::ip::udp::endpoint from;
      if (s.receive_from(boost::asio::buffer(buf), from, 0, ec) > 0 && !ec) return;
    }
    throw std::runtime_error("turnserver did not answer within 10 s");
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int range_lock_ = -1;
};

}  // namespace zorvane::client::testing
