#include "app/session/connection.hpp"

#include <fmt/ostream.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <variant>

#include "app/runtime/logging.hpp"
#include "app/runtime/queue.hpp"
#include "app/runtime/thread.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

constexpr std::size_t kInboxLimit = 64;
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kResolveLimit = std::chrono::seconds(10);
constexpr auto kCloseLimit = std::chrono::seconds(1);

SessionError ws_error(boost::system::error_code code, std::optional<unsigned> status = std::nullopt) {
  return error::Ws{WsError{code, status}};
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

struct Connection::Impl {
  explicit Impl(asio::any_io_executor executor) : inbox(std::move(executor)) {}
  std::unique_ptr<ssl::context> tls_context;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  tcp::endpoint remote;
  Inbox inbox;
  bool stopped = false;
  bool reading = false;

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& p) -> decltype(auto) { return f(*p); }, ws);
  }

  tcp::socket& socket() {
    return std::visit([](auto& p) -> tcp::socket& { return beast::get_lowest_layer(*p); }, ws);
  }

  void shutdown() {
    stopped = true;
    boost::system::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    inbox.drained.notify();
  }

  void push(WsItem item, bool last) {
    inbox.items.push_back(std::move(item));
    if (last) inbox.finished = true;
    inbox.arrived.notify();
  }
};

namespace {

asio::awaitable<void> read_loop(std::shared_ptr<Connection::Impl> self, const runtime::Clock* clock) {
  beast::flat_buffer buffer;
  for (;;) {
    while (self->inbox.items.size() >= kInboxLimit && !self->stopped)
      co_await self->inbox.drained.wait();
    if (self->stopped) co_return;
    buffer.clear();
    auto [ec, n] =
        co_await self->visit([&](auto& ws) { return ws.async_read(buffer, asio::as_tuple(asio::use_awaitable)); });
    (void)n;
    if (self->stopped) co_return;
    if (!ec) {
      self->inbox.last_frame = clock->now();
      const bool text = self->visit([](auto& ws) { return ws.got_text(); });
      if (text) {
        self->push(ws_item::Text{beast::buffers_to_string(buffer.data())}, false);
      } else {
        self->push(ws_item::Other{}, false);
      }
      continue;
    }
    if (ec == websocket::error::closed) {
      auto reason = self->visit([](auto& ws) { return ws.reason(); });
      ws_item::Close close;
      if (reason.code != websocket::close_code::none) close.code = reason.code;
      close.reason = std::string(reason.reason.data(), reason.reason.size());
      self->push(std::move(close), true);
    } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
               ec == ssl::error::stream_truncated) {
      self->push(ws_item::End{}, true);
    } else {
      self->push(ws_item::Failed{WsError{ec, std::nullopt}}, true);
    }
    co_return;
  }
}

template <class Ws>
void install_frame_watch(Ws& ws, Connection::Impl* impl, const runtime::Clock* clock) {
  ws.control_callback([impl, clock](websocket::frame_type kind, beast::string_view) {
    impl->inbox.last_frame = clock->now();
    if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) impl->inbox.ping_pong_seen = true;
  });
}

template <class Ws>
asio::awaitable<std::expected<void, SessionError>> websocket_handshake(Ws& ws, const ServerAddress& address) {
  websocket::response_type response;
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, fmt::format("zorvane/{}", kVersion));
  }));
  auto [ec] =
      co_await ws.async_handshake(response, address.host_header, address.target, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    std::optional<unsigned> status;
    if (response.result_int() != 0 && ec == websocket::error::upgrade_declined) status = response.result_int();
    co_return std::unexpected(ws_error(ec, status));
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> open_tls(TlsWs& ws, const ServerAddress& address) {
  auto& tls = ws.next_layer();
  if (!is_ip_literal(address.host)) {
    if (SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()) != 1) {
      co_return std::unexpected(
          ws_error(boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category())));
    }
  }
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(address.host));
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return co_await websocket_handshake(ws, address);
}

}  // namespace

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Connection::~Connection() {
  if (impl_) impl_->shutdown();
}

const tcp::endpoint& Connection::remote() const {
  return impl_->remote;
}
Inbox& Connection::inbox() {
  return impl_->inbox;
}

asio::awaitable<std::expected<void, SessionError>> Connection::write_text(std::string text) {
  auto self = impl_;
  auto [ec, n] = co_await self->visit([&](auto& ws) {
    ws.text(true);
    return ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  });
  (void)n;
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> Connection::ping() {
  auto self = impl_;
  auto [ec] = co_await self->visit([&](auto& ws) { return ws.async_ping({}, asio::as_tuple(asio::use_awaitable)); });
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<void> Connection::close(const runtime::Clock& clock) {
  auto self = impl_;
  if (!self || self->stopped) co_return;
  auto op = [](std::shared_ptr<Impl> impl) -> asio::awaitable<boost::system::error_code> {
    auto [ec] = co_await impl->visit(
        [&](auto& ws) { return ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable)); });
    co_return ec;
  };
  auto result = co_await within(clock, clock.now() + kCloseLimit, op(self));
  if (!result || *result) {
    runtime::log_event(kLogTarget, spdlog::level::debug, "fechamento do websocket sem resposta",
                       runtime::kv("err", result ? result->message() : std::string("tempo esgotado")));
  }
}

void Connection::start_reading(const runtime::Clock& clock) {
  if (impl_->reading) return;
  impl_->reading = true;
  auto executor = impl_->socket().get_executor();
  asio::co_spawn(executor, read_loop(impl_, &clock), asio::detached);
}

std::vector<tcp::endpoint> ipv6_first(std::vector<tcp::endpoint> endpoints) {
  std::stable_partition(endpoints.begin(), endpoints.end(), [](const auto& e) { return e.address().is_v6(); });
  return endpoints;
}

asio::awaitable<std::expected<std::vector<tcp::endpoint>, SessionError>> resolve_server(const std::string& host,
                                                                                        std::uint16_t port,
                                                                                        const runtime::Clock& clock) {
  using Outcome = std::expected<std::vector<tcp::endpoint>, boost::system::error_code>;
  auto [tx, rx] = runtime::bounded<Outcome>(1);
  auto started = runtime::spawn_detached("resolver", [host, port, tx = std::move(tx)]() mutable {
    asio::io_context io(1);
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) {
      (void)tx.try_send(std::unexpected(ec));
      return;
    }
    std::vector<tcp::endpoint> out;
    for (const auto& r : results)
      out.push_back(r.endpoint());
    (void)tx.try_send(std::move(out));
  });
  if (!started) co_return std::unexpected(error::Io{boost::system::error_code(started.error().code)});
  auto received = co_await within(clock, clock.now() + kResolveLimit, rx.async_receive());
  if (!received) co_return std::unexpected(error::Timeout{kStepResolve});
  if (!*received) co_return std::unexpected(error::Io{make_error_code(boost::system::errc::operation_canceled)});
  auto outcome = std::move(**received);
  if (!outcome) co_return std::unexpected(error::Io{outcome.error()});
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<Connection, SessionError>> open_connection(const ServerAddress& address,
                                                                         const TlsSettings& tls,
                                                                         const runtime::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto resolved = co_await resolve_server(address.host, address.port, clock);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  if (resolved->empty()) co_return std::unexpected(error::Url{address.host, true});
  auto endpoints = ipv6_first(std::move(*resolved));

  std::optional<tcp::socket> connected;
  tcp::endpoint reached;
  SessionError last = error::Timeout{kStepConnect};
  for (const auto& endpoint : endpoints) {
    auto socket = std::make_shared<tcp::socket>(executor);
    auto attempt = [](std::shared_ptr<tcp::socket> s, tcp::endpoint e) -> asio::awaitable<boost::system::error_code> {
      auto [ec] = co_await s->async_connect(e, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    };
    auto result = co_await within(clock, clock.now() + kConnectLimit, attempt(socket, endpoint));
    if (!result) {
      last = error::Timeout{kStepConnect};
      continue;
    }
    if (*result) {
      runtime::log_event(kLogTarget, spdlog::level::info, "servidor não respondeu neste endereço",
                         runtime::kv("server", fmt::format("{}", fmt::streamed(endpoint))),
                         runtime::kv("err", result->message()));
      last = error::Io{*result};
      continue;
    }
    connected.emplace(std::move(*socket));
    reached = endpoint;
    break;
  }
  if (!connected) co_return std::unexpected(std::move(last));

  auto impl = std::make_shared<Connection::Impl>(executor);
  impl->remote = reached;
  impl->inbox.last_frame = clock.now();
  if (address.tls) {
    impl->tls_context = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    impl->tls_context->set_default_verify_paths(ec);
    if (tls.extra_root_certificate) {
      impl->tls_context->load_verify_file(tls.extra_root_certificate->string(), ec);
      if (ec) co_return std::unexpected(ws_error(ec));
    }
    impl->ws = std::make_unique<TlsWs>(std::move(*connected), *impl->tls_context);
  } else {
    impl->ws = std::make_unique<PlainWs>(std::move(*connected));
  }
  impl->visit([&](auto& ws) { install_frame_watch(ws, impl.get(), &clock); });

  auto handshake = [](std::shared_ptr<Connection::Impl> self,
                      const ServerAddress* addr) -> asio::awaitable<std::expected<void, SessionError>> {
    if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&self->ws)) co_return co_await open_tls(**t, *addr);
    co_return co_await websocket_handshake(*std::get<std::unique_ptr<PlainWs>>(self->ws), *addr);
  };
  auto opened = co_await within(clock, clock.now() + kConnectLimit, handshake(impl, &address));
  if (!opened) {
    impl->shutdown();
    co_return std::unexpected(error::Timeout{kStepConnect});
  }
  if (!*opened) {
    impl->shutdown();
    co_return std::unexpected(std::move(opened->error()));
  }
  co_return Connection(std::move(impl));
}

}  // namespace zorvane::session
