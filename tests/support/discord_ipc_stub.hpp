#pragma once
// A stand-in for the Discord desktop client's IPC socket: it listens on a path, answers the handshake with READY,
// answers each command by echoing its nonce and records what it got, with the test clock's time of arrival.
// Modes: refuse every command with an ERROR event, close the connection after N commands, answer slowly.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/clock.hpp"

namespace zorvane::test {

class DiscordIpcStub {
 public:
  struct Command {
    nlohmann::json body;
    runtime::MonoTime at;
  };
  struct Mode {
    bool refuse = false;
    std::optional<int> close_after;  // commands answered on one connection before it is closed
    std::chrono::milliseconds reply_delay{0};
  };

  DiscordIpcStub(std::filesystem::path path, const runtime::Clock& clock)
      : DiscordIpcStub(std::move(path), clock, Mode{false, std::nullopt, std::chrono::milliseconds(0)}) {}
  DiscordIpcStub(std::filesystem::path path, const runtime::Clock& clock, Mode mode)
      : path_(std::move(path)), clock_(clock), mode_(mode) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  DiscordIpcStub(const DiscordIpcStub&) = delete;
  DiscordIpcStub& operator=(const DiscordIpcStub&) = delete;
  ~DiscordIpcStub() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (int fd = current_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

  std::vector<Command> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<nlohmann::json> handshakes() {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  int connections() const { return connections_; }
  bool closed_by_client() const { return closed_by_client_; }

 private:
  static bool read_exact(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    for (std::size_t at = 0; at < size;) {
      ssize_t n = ::recv(fd, p + at, size - at, 0);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  static void write_frame(int fd, std::uint32_t op, const std::string& payload) {
    std::string frame(8, '\0');
    auto len = static_cast<std::uint32_t>(payload.size());
    std::memcpy(frame.data(), &op, 4);  // little-endian host
    std::memcpy(frame.data() + 4, &len, 4);
    frame += payload;
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  void serve() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      current_ = fd;
      if (stopping_) ::shutdown(fd, SHUT_RDWR);
      ++connections_;
      int answered = 0;
      for (;;) {
        std::uint32_t head[2];
        if (!read_exact(fd, head, sizeof head)) break;
        std::string payload(head[1], '\0');
        if (!read_exact(fd, payload.data(), payload.size())) break;
        auto body = nlohmann::json::parse(payload, nullptr, false);
        if (head[0] == 0) {
          {
            std::lock_guard lock(mutex_);
            handshakes_.push_back(body);
          }
          write_frame(fd, 1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
          continue;
        }
        if (head[0] == 2) {
          closed_by_client_ = true;
          break;
        }
        {
          std::lock_guard lock(mutex_);
          commands_.push_back({body, clock_.now()});
        }
        if (mode_.reply_delay.count() > 0) std::this_thread::sleep_for(mode_.reply_delay);
        nlohmann::json reply = {{"cmd", body.value("cmd", "")}, {"nonce", body.value("nonce", "")}};
        if (mode_.refuse) {
          reply["evt"] = "ERROR";
          reply["data"] = {{"code", 4000}, {"message", "refused"}};
        } else {
          reply["evt"] = nullptr;
          reply["data"] = body["args"]["activity"];
        }
        write_frame(fd, 1, reply.dump());
        if (mode_.close_after && ++answered >= *mode_.close_after) break;
      }
      current_ = -1;
      ::close(fd);
    }
  }

  std::filesystem::path path_;
  const runtime::Clock& clock_;
  Mode mode_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> current_{-1};
  std::atomic<bool> closed_by_client_{false};
  std::mutex mutex_;
  std::vector<Command> commands_;
  std::vector<nlohmann::json> handshakes_;
};

}  // namespace zorvane::test
