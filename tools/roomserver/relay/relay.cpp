#include "relay/relay.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "client/endpoint.hpp"

namespace zorvane::roomserver::relay {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

// An IPv4 address that reached an IPv6 socket, written as IPv4.
asio::ip::address plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

rtc::SocketAddr to_socket_addr(const asio::ip::address& a, std::uint16_t port) {
  if (a.is_v4()) return rtc::SocketAddr::v4(a.to_v4().to_bytes(), port);
  return rtc::SocketAddr::v6(a.to_v6().to_bytes(), port, 0, a.to_v6().scope_id());
}

}  // namespace

struct Relay::Socket {
  explicit Socket(asio::io_context& io) : socket(io) {}
  udp::socket socket;
  rtc::SocketAddr local;
  bool v4 = true;
};

Relay::Relay(asio::io_context& io, const Options& options, LocalAddress local_address)
    : io_(io),
      options_(options),
      local_address_(std::move(local_address)),
      core_(CoreSettings{.max_uplink_kbps = options.max_uplink_kbps,
                         .connect_limit = std::chrono::seconds(15),
                         .disconnected_limit = std::chrono::seconds(10),
                         .certificate = nullptr},
            [this](const rtc::Transmit& t) { send(t); }),
      timer_(io),
      lost_timer_(io) {}

Relay::~Relay() {
  stop();
}

std::expected<void, std::string> Relay::bind(const asio::ip::address& listen, std::uint16_t signalling_port) {
  const std::uint16_t port = options_.media_port.value_or(signalling_port);
  std::vector<asio::ip::address> addresses{listen};
  // A listener on every address also takes the other family's media, when the machine has it.
  if (listen.is_unspecified())
    addresses.push_back(listen.is_v4() ? asio::ip::address(asio::ip::address_v6::any())
                                       : asio::ip::address(asio::ip::address_v4::any()));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& address = addresses[i];
    auto s = std::make_unique<Socket>(io_);
    error_code ec;
    const udp::endpoint endpoint(address, port);
    s->socket.open(endpoint.protocol(), ec);
    if (!ec && address.is_v6()) s->socket.set_option(asio::ip::v6_only(true), ec);
    if (!ec) {
      const int fd = s->socket.native_handle();
      const int size = kSocketBufferBytes;
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      // Arrival instants from the kernel: a late read must not bunch them for the estimates.
      ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
      s->socket.bind(endpoint, ec);
    }
    if (!ec) s->socket.non_blocking(true, ec);
    if (ec) {
      if (i == 0)
        return std::unexpected(fmt::format("não foi possível abrir a porta UDP {} da mídia: {}", port, ec.message()));
      continue;  // the other family is a bonus
    }
    const auto bound = s->socket.local_endpoint(ec);
    s->local = to_socket_addr(bound.address(), bound.port());
    s->v4 = address.is_v4();
    sockets_.push_back(std::move(s));
    read(*sockets_.back());
  }
  return {};
}

std::vector<udp::endpoint> Relay::endpoints() const {
  std::vector<udp::endpoint> out;
  for (const auto& s : sockets_) {
    error_code ec;
    out.push_back(s->socket.local_endpoint(ec));
  }
  return out;
}

void Relay::stop() {
  if (stopped_) return;
  stopped_ = true;
  core_.close_all();
  error_code ec;
  for (auto& s : sockets_)
    s->socket.close(ec);
  timer_.cancel();
  lost_timer_.cancel();
}

std::optional<rtc::SocketAddr> Relay::candidate_for(ConnectionId via) const {
  std::optional<asio::ip::address> address;
  if (options_.media_address) {
    error_code ec;
    address = asio::ip::make_address(*options_.media_address, ec);
    if (ec) address.reset();
  } else {
    address = local_address_(via);
  }
  if (!address) return std::nullopt;
  const auto ip = plain(*address);
  for (const auto& s : sockets_)
    if (s->v4 == ip.is_v4()) return to_socket_addr(ip, s->local.port());
  return std::nullopt;
}

// ---- MediaRelay ----

std::expected<std::string, OfferRefusal> Relay::open_publishing(SessionId stream, ConnectionId via,
                                                                std::string_view offer,
                                                                const std::vector<protocol::Layer>& layers,
                                                                bool low_latency) {
  auto candidate = candidate_for(via);
  if (!candidate) return std::unexpected(OfferRefusal::Unreadable);
  auto answer = core_.open_publishing(stream, offer, layers, low_latency, *candidate, rtc::Clock::now());
  after_core();
  return answer;
}

std::expected<ViewerAnswer, OfferRefusal> Relay::open_viewer(SessionId stream, SessionId viewer, ConnectionId via,
                                                             std::string_view offer,
                                                             std::optional<std::uint32_t> max_height) {
  auto candidate = candidate_for(via);
  if (!candidate) return std::unexpected(OfferRefusal::Unreadable);
  auto answer = core_.open_viewer(stream, viewer, offer, max_height, *candidate, rtc::Clock::now());
  after_core();
  return answer;
}

void Relay::close_publishing(SessionId stream) {
  core_.close_publishing(stream);
  after_core();
}

void Relay::close_viewer(SessionId stream, SessionId viewer) {
  core_.close_viewer(stream, viewer);
  after_core();
}

std::optional<std::size_t> Relay::set_max_height(SessionId stream, SessionId viewer,
                                                 std::optional<std::uint32_t> max_height) {
  auto rung = core_.set_max_height(stream, viewer, max_height, rtc::Clock::now());
  after_core();
  return rung;
}

std::vector<std::pair<SessionId, std::size_t>> Relay::set_layers(SessionId stream,
                                                                 const std::vector<protocol::Layer>& layers) {
  auto rungs = core_.set_layers(stream, layers, rtc::Clock::now());
  after_core();
  return rungs;
}

bool Relay::rekey(SessionId stream, SessionId viewer) {
  const bool done = core_.rekey(stream, viewer, rtc::Clock::now());
  after_core();
  return done;
}

std::optional<protocol::SafeCodecSpec> Relay::stream_codec(SessionId stream) const {
  return core_.stream_codec(stream);
}

// ---- sockets and timers ----

void Relay::send(const rtc::Transmit& t) {
  for (auto& s : sockets_) {
    if (s->v4 != t.destination.is_v4()) continue;
    error_code ec;
    s->socket.send_to(asio::buffer(t.contents), client::to_endpoint(t.destination), 0, ec);
    // A full socket buffer loses the datagram, as a congested link would; the estimates see it as loss.
    if (ec && send_failures_++ % 1000 == 0) spdlog::debug("envio de mídia falhou: {}", ec.message());
    return;
  }
}

void Relay::read(Socket& socket) {
  socket.socket.async_wait(udp::socket::wait_read, [this, &socket](const error_code& ec) {
    if (ec || stopped_) return;
    // A bounded batch a wake-up, so one busy socket cannot starve the other and the timers.
    reader_.read(socket.socket.native_handle(), 256,
                 [this](const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes, rtc::Instant arrival) {
                   core_.receive(source, std::move(bytes), arrival);
                 });
    after_core();
    read(socket);
  });
}

void Relay::after_core() {
  for (auto& report : core_.take_reports()) {
    if (auto* connected = std::get_if<PublishingConnected>(&report)) {
      // The scenario of a lost media node counts from the first host that reached the relay.
      if (options_.relay_lost_after && !lost_scheduled_) {
        lost_scheduled_ = true;
        lost_timer_.expires_after(*options_.relay_lost_after);
        lost_timer_.async_wait([this](const error_code& ec) {
          if (ec || stopped_) return;
          spdlog::info("cenário: o servidor de mídia cai, todas as conexões de mídia fecham");
          // A node that dies sends nothing: the members learn it from the room first.
          core_.drop_all();
          (void)core_.take_reports();
          if (listener_) listener_->relay_lost();
          after_core();
        });
      }
      (void)connected;
      continue;
    }
    pending_.push_back(std::move(report));
  }
  if (!pending_.empty() && !delivery_posted_) {
    // Never into the room from inside a call the room made.
    delivery_posted_ = true;
    asio::post(io_, [this] { deliver_reports(); });
  }
  if (stopped_) return;
  const auto wake = core_.next_wake();
  if (wake == armed_) return;
  armed_ = wake;
  if (!wake) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(*wake);
  timer_.async_wait([this](const error_code& ec) {
    if (ec || stopped_) return;
    armed_.reset();
    core_.timeout(rtc::Clock::now());
    after_core();
  });
}

void Relay::deliver_reports() {
  delivery_posted_ = false;
  auto reports = std::exchange(pending_, {});
  if (!listener_) return;
  for (const auto& report : reports) {
    if (auto* rung = std::get_if<RungChanged>(&report)) {
      listener_->rung_changed(rung->stream, rung->viewer, rung->rung);
    } else if (auto* lost = std::get_if<LegLost>(&report)) {
      listener_->leg_lost(lost->stream, lost->member);
    }
  }
}

}  // namespace zorvane::roomserver::relay
