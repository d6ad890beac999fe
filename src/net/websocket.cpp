#include "net/websocket.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <variant>

namespace zorvane::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Bare sockets below the WebSocket: Beast's timed tcp_stream would double the code built here, and the one limit
// that needs a clock (the server's opening) is a timer of its own.
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

struct WebSocket::Impl {
  std::variant<PlainWs, TlsWs> ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;

  template <class... Args>
  explicit Impl(Args&&... args) : ws(std::forward<Args>(args)...) {}

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), ws);
  }
};

namespace {

template <class Ws>
asio::awaitable<error_code> open_as_client(Ws& ws, const ClientHandshake& request,
                                           std::optional<unsigned>& declined_status) {
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& tls = ws.next_layer();
    if (!is_ip_literal(request.host)) {
      if (SSL_set_tlsext_host_name(tls.native_handle(), request.host.c_str()) != 1)
        co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(request.host));
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, kAwait);
    if (ec) co_return ec;
  }
  websocket::response_type response;
  ws.set_option(websocket::stream_base::decorator(
      [agent = request.user_agent](websocket::request_type& req) { req.set(http::field::user_agent, agent); }));
  auto [ec] = co_await ws.async_handshake(response, request.host_header, request.target, kAwait);
  if (ec && response.result_int() != 0 && ec == websocket::error::upgrade_declined)
    declined_status = response.result_int();
  co_return ec;
}

// A plain-text HTTP response instead of the upgrade.
template <class Ws>
asio::awaitable<error_code> answer(Ws& ws, unsigned version, http::status status, const std::string& body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = body;
  response.prepare_payload();
  auto [ec, n] = co_await http::async_write(ws.next_layer(), response, kAwait);
  co_return ec;
}

// The TLS handshake and the HTTP request; Opened means the request asks for the upgrade on the path.
template <class Ws>
asio::awaitable<Accepted> read_request(Ws& ws, WebSocket::Impl& impl, const ServerAccept& options, bool& in_tls) {
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    in_tls = true;
    auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kAwait);
    if (ec) co_return Accepted{AcceptOutcome::TlsFailed, ec};
    in_tls = false;
  }
  auto& request = impl.request;
  if (auto [ec, n] = co_await http::async_read(ws.next_layer(), impl.buffer, request, kAwait); ec)
    co_return Accepted{AcceptOutcome::RequestFailed, ec};
  if (request.target() != options.path || !websocket::is_upgrade(request)) {
    auto ec = co_await answer(ws, request.version(), http::status::not_found, options.not_found_body);
    co_return Accepted{AcceptOutcome::NotFound, ec};
  }
  if (options.refuse) {
    if (auto refusal = options.refuse()) {
      auto ec = co_await answer(ws, request.version(), static_cast<http::status>(refusal->status), refusal->body);
      co_return Accepted{AcceptOutcome::Refused, ec};
    }
  }
  co_return Accepted{AcceptOutcome::Opened, {}};
}

asio::awaitable<void> sleep_for(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(kAwait);
  (void)ec;
}

template <class Ws>
asio::awaitable<Accepted> open_as_server(Ws& ws, WebSocket::Impl& impl, const ServerAccept& options) {
  using namespace asio::experimental::awaitable_operators;
  bool in_tls = false;
  auto first = co_await (read_request(ws, impl, options, in_tls) || sleep_for(options.request_limit));
  if (first.index() == 1) {
    // Told apart as a timed-out stream would have been.
    const error_code timeout = beast::error::timeout;
    co_return Accepted{in_tls ? AcceptOutcome::TlsFailed : AcceptOutcome::RequestFailed, timeout};
  }
  if (auto request = std::get<0>(first); request.outcome != AcceptOutcome::Opened) co_return request;
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(options.max_message_bytes);
  auto [ec] = co_await ws.async_accept(impl.request, kAwait);
  impl.request = {};
  if (ec) co_return Accepted{AcceptOutcome::UpgradeFailed, ec};
  co_return Accepted{AcceptOutcome::Opened, {}};
}

asio::awaitable<error_code> read_message(WebSocket::Impl& impl, Message& out) {
  impl.buffer.clear();
  auto [ec, n] = co_await impl.visit([&](auto& ws) { return ws.async_read(impl.buffer, kAwait); });
  if (ec) co_return ec;
  out.text = impl.visit([](auto& ws) { return ws.got_text(); });
  out.data = beast::buffers_to_string(impl.buffer.data());
  co_return error_code{};
}

asio::awaitable<error_code> write_text(WebSocket::Impl& impl, std::string_view text) {
  auto [ec, n] = co_await impl.visit([&](auto& ws) {
    ws.text(true);
    return ws.async_write(asio::buffer(text), kAwait);
  });
  co_return ec;
}

asio::awaitable<error_code> ping(WebSocket::Impl& impl) {
  auto [ec] = co_await impl.visit([](auto& ws) { return ws.async_ping({}, kAwait); });
  co_return ec;
}

asio::awaitable<error_code> close(WebSocket::Impl& impl, std::optional<std::uint16_t> code) {
  // A reason without a code makes Beast send a close frame with an empty payload.
  websocket::close_reason reason;
  if (code) reason = websocket::close_reason(*code);
  auto [ec] = co_await impl.visit([&](auto& ws) { return ws.async_close(reason, kAwait); });
  co_return ec;
}

std::unique_ptr<WebSocket::Impl> make_impl(tcp::socket socket, ssl::context* tls) {
  if (tls) return std::make_unique<WebSocket::Impl>(std::in_place_type<TlsWs>, std::move(socket), *tls);
  return std::make_unique<WebSocket::Impl>(std::in_place_type<PlainWs>, std::move(socket));
}

}  // namespace

WebSocket::WebSocket(tcp::socket socket, ssl::context* tls) : impl_(make_impl(std::move(socket), tls)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

asio::awaitable<error_code> WebSocket::handshake(const ClientHandshake& request,
                                                 std::optional<unsigned>& declined_status) {
  return impl_->visit([&](auto& ws) { return open_as_client(ws, request, declined_status); });
}

asio::awaitable<Accepted> WebSocket::accept(const ServerAccept& options) {
  return impl_->visit([&](auto& ws) { return open_as_server(ws, *impl_, options); });
}

void WebSocket::on_control_frame(std::function<void(ControlFrame)> callback) {
  impl_->visit([&](auto& ws) {
    ws.control_callback([callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
      switch (kind) {
        case websocket::frame_type::ping:
          return callback(ControlFrame::Ping);
        case websocket::frame_type::pong:
          return callback(ControlFrame::Pong);
        case websocket::frame_type::close:
          return callback(ControlFrame::Close);
      }
    });
  });
}

asio::awaitable<error_code> WebSocket::read(Message& out) {
  return read_message(*impl_, out);
}

CloseReason WebSocket::close_reason() const {
  const auto& reason =
      std::visit([](const auto& ws) -> const websocket::close_reason& { return ws.reason(); }, impl_->ws);
  CloseReason out;
  if (reason.code != websocket::close_code::none) out.code = reason.code;
  out.reason = std::string(reason.reason.data(), reason.reason.size());
  return out;
}

asio::awaitable<error_code> WebSocket::write_text(std::string_view text) {
  return net::write_text(*impl_, text);
}

asio::awaitable<error_code> WebSocket::ping() {
  return net::ping(*impl_);
}

asio::awaitable<error_code> WebSocket::close(std::optional<std::uint16_t> code) {
  return net::close(*impl_, code);
}

void WebSocket::shutdown() {
  error_code ignored;
  auto& socket = impl_->visit([](auto& ws) -> tcp::socket& { return beast::get_lowest_layer(ws); });
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

tcp::endpoint WebSocket::local_endpoint(error_code& error) const {
  return std::visit([&](const auto& ws) { return beast::get_lowest_layer(ws).local_endpoint(error); }, impl_->ws);
}

asio::any_io_executor WebSocket::get_executor() {
  return impl_->visit([](auto& ws) { return ws.get_executor(); });
}

bool closed_by_peer(const error_code& error) {
  return error == websocket::error::closed;
}

bool ended_without_close(const error_code& error) {
  return error == asio::error::eof || error == http::error::end_of_stream || error == ssl::error::stream_truncated;
}

}  // namespace zorvane::net
