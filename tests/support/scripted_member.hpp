#pragma once
// A room member spoken for by the test itself: it sends the room protocol's messages and reads the server's,
// with no session thread and no media behind it.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

namespace zorvane::test {

class ScriptedMember {
 public:
  // Connects to the room server's "/ws" on loopback; a read waits at most `read_limit` for a message.
  explicit ScriptedMember(std::uint16_t port, std::chrono::seconds read_limit = std::chrono::seconds(10)) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // Bounded reads, so a missing answer fails the test instead of hanging it.
    timeval limit{.tv_sec = static_cast<time_t>(read_limit.count()), .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.handshake("127.0.0.1", "/ws");
  }

  void send(const protocol::ClientMessage& message) {
    const auto text = protocol::serialize_client_message(message);
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }

  // The next message of kind T, skipping others; none after `limit` or when the connection ends.
  template <class T>
  std::optional<T> until(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return std::nullopt;
      auto message = protocol::deserialize_server_message(boost::beast::buffers_to_string(buffer.data()));
      if (!message) return std::nullopt;
      if (auto* m = std::get_if<T>(&*message)) return std::move(*m);
    }
    return std::nullopt;
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace zorvane::test
