#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

// One WebSocket over TCP, plain or TLS, for either side. Beast's stream and every operation on it are built in
// websocket.cpp alone, so the files that talk WebSocket compile none of it.
namespace zorvane::net {

namespace asio = boost::asio;
using boost::system::error_code;

// What the client sends to open the WebSocket.
struct ClientHandshake {
  // The name the server's certificate must carry, also sent as SNI unless it is an IP address (TLS only).
  std::string host;
  std::string host_header;  // the Host field
  std::string target;       // the request path
  std::string user_agent;
};

// An HTTP answer given to an upgrade request instead of the upgrade.
struct Refusal {
  unsigned status;
  std::string body;  // sent as UTF-8 plain text
};

// How the server side opens: everything before the WebSocket frames.
struct ServerAccept {
  std::string path;  // the only target upgraded; anything else gets `not_found_body` and the connection ends
  std::string not_found_body;
  // The TLS handshake and the HTTP request must arrive within this.
  std::chrono::seconds request_limit;
  std::size_t max_message_bytes;
  // Asked once an upgrade request on `path` has arrived; a refusal is answered instead and the connection ends.
  std::function<std::optional<Refusal>()> refuse;
};

// How a server-side opening ended.
enum class AcceptOutcome {
  Opened,
  TlsFailed,      // the TLS handshake failed
  RequestFailed,  // no readable HTTP request within the limit
  NotFound,       // answered `not_found_body` to something else than an upgrade on `path`
  Refused,        // answered the refusal `refuse` gave
  UpgradeFailed,  // the WebSocket opening failed
};

struct Accepted {
  AcceptOutcome outcome;
  error_code error;
};

struct Message {
  std::string data;
  bool text = false;
};

// The close frame a peer sent; no code when it sent none.
struct CloseReason {
  std::optional<std::uint16_t> code;
  std::string reason;
};

enum class ControlFrame { Ping, Pong, Close };

// The close code of an orderly end.
inline constexpr std::uint16_t kCloseNormal = 1000;

class WebSocket {
 public:
  struct Impl;

  // Over a connected (client) or accepted (server) socket; TLS when `tls` is given, which must outlive it. The
  // side is the one whose opening is called: `handshake` or `accept`.
  WebSocket(asio::ip::tcp::socket socket, asio::ssl::context* tls);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // Client: the TLS handshake (peer and host name verified) when TLS, then the opening handshake. A server that
  // declines the upgrade leaves its HTTP status in `declined_status`.
  asio::awaitable<error_code> handshake(const ClientHandshake& request, std::optional<unsigned>& declined_status);
  // Server: the TLS handshake when TLS, the HTTP request, then the opening handshake with the suggested server
  // timeouts (idle peers are pinged and dropped).
  asio::awaitable<Accepted> accept(const ServerAccept& options);

  // Called for every Ping, Pong and Close frame received while reading.
  void on_control_frame(std::function<void(ControlFrame)> callback);

  // The next message. Ping frames are answered meanwhile.
  asio::awaitable<error_code> read(Message& out);
  // The peer's close frame, once `read` failed with `closed_by_peer`.
  CloseReason close_reason() const;

  asio::awaitable<error_code> write_text(std::string_view text);
  asio::awaitable<error_code> ping();
  // The closing handshake; a close frame without a code when `code` is empty.
  asio::awaitable<error_code> close(std::optional<std::uint16_t> code);

  // Ends the TCP connection at once; pending operations fail.
  void shutdown();

  // This side's address of the TCP connection.
  asio::ip::tcp::endpoint local_endpoint(error_code& error) const;

  asio::any_io_executor get_executor();

 private:
  std::unique_ptr<Impl> impl_;
};

// True when `read` ended because the peer sent a close frame.
bool closed_by_peer(const error_code& error);
// True when the connection ended without a close frame (end of stream, TLS truncated).
bool ended_without_close(const error_code& error);

}  // namespace zorvane::net
