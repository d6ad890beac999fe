#include "app/session/connection.hpp"

#include <fmt/ostream.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app/runtime/logging.hpp"
#include "app/runtime/queue.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/session/state_writers.hpp"
#include "net/websocket.hpp"

namespace zorvane::session {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::size_t kInboxLimit = 64;
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kResolveLimit = std::chrono::seconds(10);
constexpr auto kCloseLimit = std::chrono::seconds(1);

SessionError ws_error(boost::system::error_code code, std::optional<unsigned> status = std::nullopt) {
  return error::Ws{WsError{code, status}};
}

}  // namespace

struct Connection::Impl {
  Impl(net::WebSocket websocket, std::unique_ptr<ssl::context> tls, asio::any_io_executor executor)
      : tls_context(std::move(tls)), ws(std::move(websocket)), inbox(std::move(executor)) {}
  std::unique_ptr<ssl::context> tls_context;  // before `ws`, which uses it until it goes
  net::WebSocket ws;
  tcp::endpoint remote;
  Inbox inbox;
  bool stopped = false;
  bool reading = false;

  void shutdown() {
    stopped = true;
    ws.shutdown();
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
  net::Message message;
  for (;;) {
    while (self->inbox.items.size() >= kInboxLimit && !self->stopped)
      co_await self->inbox.drained.wait();
    if (self->stopped) co_return;
    auto ec = co_await self->ws.read(message);
    if (self->stopped) co_return;
    if (!ec) {
      self->inbox.last_frame = clock->now();
      if (message.text) {
        self->push(ws_item::Text{std::move(message.data)}, false);
      } else {
        self->push(ws_item::Other{}, false);
      }
      continue;
    }
    if (net::closed_by_peer(ec)) {
      auto reason = self->ws.close_reason();
      self->push(ws_item::Close{reason.code, std::move(reason.reason)}, true);
    } else if (net::ended_without_close(ec)) {
      self->push(ws_item::End{}, true);
    } else {
      self->push(ws_item::Failed{WsError{ec, std::nullopt}}, true);
    }
    co_return;
  }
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
  auto ec = co_await self->ws.write_text(text);
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> Connection::ping() {
  auto self = impl_;
  auto ec = co_await self->ws.ping();
  if (ec) co_return std::unexpected(ws_error(ec));
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<void> Connection::close(const runtime::Clock& clock) {
  auto self = impl_;
  if (!self || self->stopped) co_return;
  auto op = [](std::shared_ptr<Impl> impl) -> asio::awaitable<boost::system::error_code> {
    co_return co_await impl->ws.close(net::kCloseNormal);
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
  auto executor = impl_->ws.get_executor();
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

  std::unique_ptr<ssl::context> tls_context;
  if (address.tls) {
    tls_context = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    tls_context->set_default_verify_paths(ec);
    if (tls.extra_root_certificate) {
      tls_context->load_verify_file(tls.extra_root_certificate->string(), ec);
      if (ec) co_return std::unexpected(ws_error(ec));
    }
  }
  auto* context = tls_context.get();
  auto impl = std::make_shared<Connection::Impl>(net::WebSocket(std::move(*connected), context), std::move(tls_context),
                                                 executor);
  impl->remote = reached;
  impl->inbox.last_frame = clock.now();
  impl->ws.on_control_frame([inbox = &impl->inbox, clock = &clock](net::ControlFrame kind) {
    inbox->last_frame = clock->now();
    if (kind == net::ControlFrame::Ping || kind == net::ControlFrame::Pong) inbox->ping_pong_seen = true;
  });

  auto handshake = [](std::shared_ptr<Connection::Impl> self,
                      const ServerAddress* addr) -> asio::awaitable<std::expected<void, SessionError>> {
    const net::ClientHandshake request{addr->host, addr->host_header, addr->target,
                                       fmt::format("zorvane/{}", kVersion)};
    std::optional<unsigned> declined_status;
    auto ec = co_await self->ws.handshake(request, declined_status);
    if (ec) co_return std::unexpected(ws_error(ec, declined_status));
    co_return std::expected<void, SessionError>{};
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
