#include "server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>

#include "frame_record.hpp"
#include "net/websocket.hpp"
#include "relay/relay.hpp"
#include "room.hpp"

namespace zorvane::roomserver {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// SDPs are a few kilobytes; nothing the program sends comes near this.
constexpr std::size_t kMaxFrameBytes = 1 << 20;
// A client that stops reading is dropped rather than buffered without end: its outbox holds at most this many
// frames and bytes (frames reach kMaxFrameBytes, so a frame count alone would let one client hold gigabytes).
constexpr std::size_t kMaxQueuedFrames = 4096;
constexpr std::size_t kMaxQueuedBytes = 4 << 20;
// When accepting fails for want of descriptors or memory, it is tried again after a pause that doubles up to a
// second, and logged once per episode, instead of spinning and logging at once.
constexpr auto kAcceptFirstPause = std::chrono::milliseconds(100);
constexpr auto kAcceptLongestPause = std::chrono::seconds(1);
constexpr auto kHttpReadLimit = std::chrono::seconds(30);

// What the scenario knob sends in place of a message.
constexpr std::string_view kBadFrame = "quadro inválido";

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void queue(std::string text) = 0;
  // A close frame once what is queued has gone: with `code`, or none to send a close frame without a code.
  virtual void close_when_sent(std::optional<std::uint16_t> code = net::kCloseNormal) = 0;
  // The server's address of this connection, as the member reached it.
  virtual std::optional<asio::ip::address> local_address() const = 0;
  // Ends the TCP connection at once, without a close frame.
  virtual void drop() = 0;
  std::vector<std::unique_ptr<asio::steady_timer>> timers;
};

}  // namespace

class Server::Impl final : public Transport {
 public:
  Impl(asio::io_context& io, const Options& options)
      : io_(io),
        options_(options),
        acceptor_(io),
        signals_(io, SIGINT, SIGTERM),
        relay_(options.direct_only ? nullptr
                                   : std::make_unique<relay::Relay>(
                                         io, options, [this](ConnectionId c) { return local_address_of(c); })),
        room_(options, *this, tokens_, relay_.get()) {
    if (relay_) relay_->set_listener(room_);
  }

  std::expected<tcp::endpoint, std::string> listen() {
    if (options_.record_file) {
      auto record = FrameRecord::open(*options_.record_file);
      if (!record) return std::unexpected(record.error());
      record_.emplace(std::move(*record));
    }
    if (options_.cert_file) {
      try {
        tls_.emplace(ssl::context::tls_server);
        tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        tls_->use_certificate_chain_file(*options_.cert_file);
        tls_->use_private_key_file(*options_.key_file, ssl::context::pem);
      } catch (const boost::system::system_error& e) {
        return std::unexpected(fmt::format("certificado ou chave inválidos: {}", e.what()));
      }
    }
    error_code ec;
    auto address = asio::ip::make_address(options_.listen_host, ec);
    if (ec) return std::unexpected(fmt::format("endereço inválido: {}", options_.listen_host));
    tcp::endpoint endpoint(address, options_.listen_port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(fmt::format("não foi possível ouvir em {}: {}", options_.listen_host, ec.message()));
    const auto bound = acceptor_.local_endpoint();
    if (relay_) {
      if (auto r = relay_->bind(address, bound.port()); !r) return std::unexpected(r.error());
      for (const auto& e : relay_->endpoints())
        spdlog::info("servidor de mídia na porta UDP {} ({})", e.port(), e.address().is_v4() ? "IPv4" : "IPv6");
    }
    return bound;
  }

  void start() {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    signals_.async_wait([this](const error_code& ec, int) {
      if (!ec) shut_down();
    });
  }

  // ---- Transport ----

  void send(ConnectionId to, std::string text) override {
    if (auto it = connections_.find(to); it != connections_.end()) it->second->queue(std::move(text));
  }

  void close(ConnectionId who) override {
    if (auto it = connections_.find(who); it != connections_.end()) it->second->close_when_sent();
  }

  void join_received(ConnectionId who) override {
    auto it = connections_.find(who);
    if (it == connections_.end()) return;
    auto& c = *it->second;
    auto after = [&](std::optional<std::chrono::seconds> delay, auto action) {
      if (!delay) return;
      auto timer = std::make_unique<asio::steady_timer>(io_, *delay);
      timer->async_wait([this, who, action](const error_code& ec) {
        if (!ec && connections_.contains(who)) action(who);
      });
      c.timers.push_back(std::move(timer));
    };
    after(options_.kick_after, [this](ConnectionId id) {
      spdlog::info("cenário: expulsando a conexão {}", id);
      room_.kick(id, "expulso pelo servidor", false);
    });
    after(options_.drop_after, [this](ConnectionId id) {
      spdlog::info("cenário: derrubando a conexão {}", id);
      connections_.at(id)->drop();
    });
    after(options_.bad_frame_after, [this](ConnectionId id) {
      spdlog::info("cenário: quadro inválido para a conexão {}", id);
      connections_.at(id)->queue(std::string(kBadFrame));
    });
    after(options_.room_updated_after, [this](ConnectionId id) {
      spdlog::info("cenário: room_updated para a conexão {}", id);
      room_.send_room_updated(id);
    });
    if (options_.close_after) {
      const auto code = options_.close_after->code;
      after(std::optional(options_.close_after->after), [this, code](ConnectionId id) {
        spdlog::info("cenário: fechando a conexão {}", id);
        connections_.at(id)->close_when_sent(code);
      });
    }
  }

  // The HTTP status an upgrade request gets instead of the upgrade, when the scenario refuses it.
  std::optional<std::uint16_t> refuse_upgrade() {
    if (!options_.refuse_upgrade || upgrades_ == 0 || refused_ >= options_.refuse_upgrade->count) {
      upgrades_ += 1;
      return std::nullopt;
    }
    refused_ += 1;
    spdlog::info("cenário: upgrade recusado com HTTP {}", options_.refuse_upgrade->status);
    return options_.refuse_upgrade->status;
  }

  std::optional<asio::ip::address> local_address_of(ConnectionId id) const {
    auto it = connections_.find(id);
    if (it == connections_.end()) return std::nullopt;
    return it->second->local_address();
  }

  // ---- called by the connections ----

  void opened(ConnectionId id, std::shared_ptr<ConnectionBase> connection) {
    connections_.emplace(id, std::move(connection));
    room_.on_open(id);
  }

  void text(ConnectionId id, std::string_view frame) {
    if (record_) record_->write(id, room_.session_of(id), frame);
    room_.on_text(id, frame);
  }

  void binary(ConnectionId id) { room_.on_binary(id); }

  void closed(ConnectionId id) {
    room_.on_closed(id);
    connections_.erase(id);
    if (shutting_down_ && connections_.empty()) io_.stop();
  }

  ssl::context* tls() { return tls_ ? &*tls_ : nullptr; }
  ConnectionId next_id() { return next_connection_++; }

 private:
  awaitable<void> accept_loop();

  void shut_down() {
    spdlog::info("encerrando: fechando todas as salas");
    shutting_down_ = true;
    error_code ec;
    acceptor_.close(ec);
    room_.shut_down();
    if (relay_) relay_->stop();
    if (connections_.empty()) {
      io_.stop();
      return;
    }
    // A client that never answers the close frame does not hold the server up.
    grace_.emplace(io_, std::chrono::seconds(2));
    grace_->async_wait([this](const error_code&) { io_.stop(); });
  }

  asio::io_context& io_;
  const Options& options_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  RandomTokens tokens_;
  std::unique_ptr<relay::Relay> relay_;
  RoomServer room_;
  std::optional<ssl::context> tls_;
  std::optional<FrameRecord> record_;
  std::map<ConnectionId, std::shared_ptr<ConnectionBase>> connections_;
  ConnectionId next_connection_ = 1;
  std::uint64_t upgrades_ = 0;
  std::uint32_t refused_ = 0;
  bool shutting_down_ = false;
  std::optional<asio::steady_timer> grace_;
};

namespace {

class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, ConnectionId id, tcp::socket socket)
      : server_(server), id_(id), ws_(std::move(socket), server.tls()), wake_(ws_.get_executor()) {
    wake_.expires_at(asio::steady_timer::time_point::max());
  }

  void queue(std::string text) override {
    if (done_ || closing_) return;
    if (outbox_.size() >= kMaxQueuedFrames || outbox_bytes_ + text.size() > kMaxQueuedBytes) {
      spdlog::warn("conexão {} não lê o que recebe: derrubada", id_);
      drop();
      return;
    }
    outbox_bytes_ += text.size();
    outbox_.push_back(std::move(text));
    wake_.cancel();
  }

  void close_when_sent(std::optional<std::uint16_t> code) override {
    closing_ = true;
    close_code_ = code;
    wake_.cancel();
  }

  std::optional<asio::ip::address> local_address() const override {
    error_code ec;
    auto endpoint = ws_.local_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint.address();
  }

  void drop() override {
    done_ = true;
    ws_.shutdown();
    wake_.cancel();
  }

  awaitable<void> run() {
    auto self = shared_from_this();
    const net::ServerAccept opening{"/ws", "WebSocket em /ws\n", kHttpReadLimit, kMaxFrameBytes,
                                    [this]() -> std::optional<net::Refusal> {
                                      auto status = server_.refuse_upgrade();
                                      if (!status) return std::nullopt;
                                      return net::Refusal{*status, "recusado pelo cenário de teste\n"};
                                    }};
    auto accepted = co_await ws_.accept(opening);
    if (accepted.outcome == net::AcceptOutcome::TlsFailed)
      spdlog::debug("conexão {}: TLS falhou: {}", id_, accepted.error.message());
    if (accepted.outcome != net::AcceptOutcome::Opened) co_return;
    server_.opened(id_, self);
    asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
    // Reading also answers the client's Ping frames with Pong.
    error_code ec;
    net::Message frame;
    for (;;) {
      ec = co_await ws_.read(frame);
      if (ec) break;
      if (frame.text) {
        server_.text(id_, frame.data);
      } else {
        server_.binary(id_);
      }
    }
    spdlog::debug("conexão {} terminou: {}", id_, ec.message());
    done_ = true;
    wake_.cancel();
    server_.closed(id_);
  }

 private:
  awaitable<void> write_loop() {
    auto self = shared_from_this();
    error_code ec;
    for (;;) {
      while (outbox_.empty() && !closing_ && !done_) {
        co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
        wake_.expires_at(asio::steady_timer::time_point::max());
      }
      if (done_) co_return;
      if (!outbox_.empty()) {
        std::string text = std::move(outbox_.front());
        outbox_.pop_front();
        outbox_bytes_ -= text.size();
        if (co_await ws_.write_text(text)) co_return;
        continue;
      }
      co_await ws_.close(close_code_);
      co_return;
    }
  }

  Server::Impl& server_;
  ConnectionId id_;
  net::WebSocket ws_;
  asio::steady_timer wake_;
  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  std::optional<std::uint16_t> close_code_;
  bool closing_ = false;
  bool done_ = false;
};

}  // namespace

awaitable<void> Server::Impl::accept_loop() {
  asio::steady_timer pause_timer(io_);
  std::chrono::milliseconds pause{0};
  std::uint64_t failures = 0;
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      // A client that gave up before being accepted says nothing about the server.
      if (ec == asio::error::connection_aborted) continue;
      if (failures++ == 0) spdlog::warn("accept falhou: {}; tentando de novo com pausas", ec.message());
      pause =
          pause.count() == 0 ? kAcceptFirstPause : std::min<std::chrono::milliseconds>(pause * 2, kAcceptLongestPause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (!acceptor_.is_open()) co_return;
      continue;
    }
    if (failures > 0) {
      spdlog::info("accept voltou a funcionar depois de {} falhas", failures);
      failures = 0;
      pause = std::chrono::milliseconds{0};
    }
    auto c = std::make_shared<Connection>(*this, next_id(), std::move(socket));
    asio::co_spawn(io_, c->run(), asio::detached);
  }
}

Server::Server(asio::io_context& io, const Options& options) : impl_(std::make_unique<Impl>(io, options)) {}
Server::~Server() = default;

std::expected<tcp::endpoint, std::string> Server::listen() {
  return impl_->listen();
}

void Server::start() {
  impl_->start();
}

}  // namespace zorvane::roomserver
