#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/clock.hpp"
#include "app/session/address.hpp"
#include "app/session/frames.hpp"
#include "app/session/session_error.hpp"
#include "app/session/wait.hpp"

// The one WebSocket to the signalling server (plain, or TLS with the certificate and host name always checked).
namespace zorvane::session {

// How TLS is set up: the system's roots, plus one extra root certificate file when given (tests use their own
// authority this way; nothing turns verification off).
struct TlsSettings {
  std::optional<std::filesystem::path> extra_root_certificate;
};

// What the connection's reader has received and not yet handed to the session.
struct Inbox {
  explicit Inbox(asio::any_io_executor executor) : arrived(executor), drained(std::move(executor)) {}
  std::deque<WsItem> items;
  // The instant of the last frame of any kind, control frames included.
  runtime::MonoTime last_frame;
  bool ping_pong_seen = false;
  bool finished = false;  // the reader ended: the last item is the end of the stream or an error
  Event arrived;
  Event drained;
};

class Connection {
 public:
  struct Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // The server's address that the TCP connection reached.
  const asio::ip::tcp::endpoint& remote() const;

  // Sends one text frame; fails with Ws.
  asio::awaitable<std::expected<void, SessionError>> write_text(std::string text);
  // Sends an empty Ping frame; fails with Ws.
  asio::awaitable<std::expected<void, SessionError>> ping();
  // Starts the close handshake and gives up after a short while; failures are only logged.
  asio::awaitable<void> close(const runtime::Clock& clock);

  // Starts reading in the background into the inbox.
  void start_reading(const runtime::Clock& clock);
  Inbox& inbox();

 private:
  std::shared_ptr<Impl> impl_;
};

// Resolves, connects (IPv6 addresses first, 10 s each) and opens the WebSocket (TLS and opening handshake within
// 10 s). Logs each address that did not answer. Gives the connection with the address family it used.
asio::awaitable<std::expected<Connection, SessionError>> open_connection(const ServerAddress& address,
                                                                         const TlsSettings& tls,
                                                                         const runtime::Clock& clock);

// Resolves host and port on a helper thread within 10 s; a resolver that outlives the limit is abandoned.
asio::awaitable<std::expected<std::vector<asio::ip::tcp::endpoint>, SessionError>> resolve_server(
    const std::string& host, std::uint16_t port, const runtime::Clock& clock);

// IPv6 addresses first, then IPv4, each family in the resolver's order.
std::vector<asio::ip::tcp::endpoint> ipv6_first(std::vector<asio::ip::tcp::endpoint> endpoints);

}  // namespace zorvane::session
