#pragma once
// The real zorvane-roomserver as a child process on loopback, and a scripted WebSocket client whose every frame
// goes through the program's own reader, protocol::deserialize_server_message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

extern char** environ;

namespace zorvane::roomserver::itest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace protocol;
namespace cm = protocol::client;
namespace sm = protocol::server;
using boost::system::error_code;

// The kinds read during the current test.
inline std::set<std::size_t>& kinds_seen() {
  static std::set<std::size_t> seen;
  return seen;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> flags = {}) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("roomserver-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args = {ZORVANE_ROOMSERVER_PATH, "--listen", "127.0.0.1:0", "--record",
                                     record_path().string()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto out = (dir_ / "out.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::setenv("NO_COLOR", "1", 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("posix_spawn falhou");
    }
    posix_spawn_file_actions_destroy(&actions);
    // The server names its port on its first line; bounded so a broken build fails instead of hanging.
    const std::string marker = "://127.0.0.1:";
    for (int i = 0; i < 1000; ++i) {
      const auto text = read_file(dir_ / "out.txt");
      if (auto at = text.find(marker); at != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("o servidor terminou ao iniciar: " + text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("o servidor não disse sua porta");
  }

  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // The output and the record stay behind only for a failed test, to be read.
    std::error_code ec;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  // Asks the server to shut down, as Ctrl-C would.
  void terminate() { ::kill(pid_, SIGTERM); }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path record_path() const { return dir_ / "record.jsonl"; }
  // What the server wrote to its standard output and error so far.
  std::string output() const { return read_file(dir_ / "out.txt"); }

  std::vector<nlohmann::json> record() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

template <class T>
constexpr std::size_t index_of() {
  std::size_t index = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::is_same_v<T, std::variant_alternative_t<I, ServerMessage>> ? (index = I, true) : false) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<ServerMessage>>{});
  return index;
}

class Client {
 public:
  // `receive_buffer` fixes the socket's receive buffer, so a client that stops reading holds back little.
  explicit Client(std::uint16_t port, std::optional<int> receive_buffer = {}) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer) {
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    }
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // A bound on every read, so a missing answer fails the test instead of hanging it.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.handshake("127.0.0.1", "/ws");
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
  }

  void send(const ClientMessage& message) { send_text(serialize_client_message(message)); }
  void send_text(std::string_view text) {
    ws_.text(true);
    ws_.write(asio::buffer(text.data(), text.size()));
  }
  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes.data(), bytes.size()));
  }
  void ping() { ws_.ping({}); }

  std::string recv_text() {
    beast::flat_buffer buffer;
    error_code ec;
    ws_.read(buffer, ec);
    if (ec) throw std::runtime_error("leitura falhou: " + ec.message());
    if (!ws_.got_text()) throw std::runtime_error("quadro binário do servidor");
    return beast::buffers_to_string(buffer.data());
  }

  ServerMessage recv() {
    const auto text = recv_text();
    auto message = deserialize_server_message(text);
    if (!message) throw std::runtime_error("quadro ilegível: " + message.error().message + ": " + text);
    kinds_seen().insert(message->index());
    last_text = text;
    return std::move(*message);
  }

  template <class T>
  T expect() {
    auto message = recv();
    if (auto* m = std::get_if<T>(&message)) return std::move(*m);
    throw std::runtime_error(std::string("esperado ") + std::string(kServerMessageTypes[index_of<T>()]) + ", veio " +
                             last_text);
  }

  // Reads past other kinds up to the first of T.
  template <class T>
  T until() {
    for (;;) {
      auto message = recv();
      if (auto* m = std::get_if<T>(&message)) return std::move(*m);
    }
  }

  sm::Error expect_error(ErrorCode code) {
    auto e = expect<sm::Error>();
    if (e.code != code) throw std::runtime_error("código inesperado: " + last_text);
    return e;
  }

  // Reads until the connection ends; the error tells how it ended.
  error_code read_to_end() {
    for (;;) {
      beast::flat_buffer buffer;
      error_code ec;
      ws_.read(buffer, ec);
      if (ec) return ec;
    }
  }

  websocket::close_reason close_reason() const { return ws_.reason(); }

  // Ends the connection both ways; safe from another thread, and a read or write waiting on it then fails.
  void cut_off() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

  int pongs = 0;
  std::string last_text;

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// Asio waits for a socket with poll() and so ignores SO_RCVTIMEO: past the limit this cuts the clients off, and a
// test waiting for something that never comes fails instead of hanging.
class Deadline {
 public:
  Deadline(std::vector<Client*> clients, std::chrono::seconds limit)
      : watchdog_([this, clients = std::move(clients), limit] {
          std::unique_lock lock(mutex_);
          if (done_cv_.wait_for(lock, limit, [this] { return done_; })) return;
          for (auto* c : clients)
            c->cut_off();
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watchdog_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

inline cm::Join join_message(std::string room, std::optional<std::string> name = {},
                             std::optional<std::string> device = {}, std::optional<std::string> token = {},
                             RoutePreference route = RoutePreference::Auto) {
  return cm::Join{.room_id = *is_valid_room_id(std::move(room)),
                  .route = route,
                  .token = std::move(token),
                  .name = std::move(name),
                  .device = device,
                  .client = device ? std::optional(ClientKind::App) : std::nullopt,
                  .platform = "linux",
                  .version = "0.8.4"};
}

}  // namespace zorvane::roomserver::itest
