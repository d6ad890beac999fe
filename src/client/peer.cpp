#include "client/peer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>

#include "client/endpoint.hpp"
#include "client/stun_query.hpp"
#include "client/turn_allocation.hpp"
#include "rtc/engine/config.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::client {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

stun::LocalSocket primary_of(Peer& peer) {
  return {peer.socket.get(), peer.local_addr};
}

std::optional<stun::LocalSocket> second_of(Peer& peer) {
  if (!peer.second_socket) return std::nullopt;
  return stun::LocalSocket{peer.second_socket->socket.get(), peer.second_socket->local_addr};
}

}  // namespace

Peer::Peer(rtc::Engine engine, SharedSocket socket, rtc::SocketAddr local_addr)
    : PeerFields(std::move(engine), std::move(socket), local_addr) {}

Peer::Peer(Peer&& other) noexcept : PeerFields(std::move(other)) {
  // A moved optional stays engaged; the allocation now belongs to this peer alone.
  other.turn.reset();
}

Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    release_turn_allocation(*this);
    PeerFields::operator=(std::move(other));
    other.turn.reset();
  }
  return *this;
}

Peer::~Peer() {
  release_turn_allocation(*this);
}

std::expected<udp::socket, std::error_code> bind_udp_socket(const asio::any_io_executor& executor,
                                                            const rtc::SocketAddr& address) {
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(last_os_error());
  auto fail = [fd](std::error_code ec) {
    ::close(fd);
    return std::unexpected(ec);
  };
  const int size = kSocketBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return fail(last_os_error());
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return fail(last_os_error());
  sockaddr_storage ss{};
  const socklen_t len = address.to_sockaddr(ss);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) return fail(last_os_error());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(last_os_error());

  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(address.is_v4() ? udp::v4() : udp::v6(), fd, ec);
  if (ec) return fail(ec);
  // Asio's own flag too, so a send that would block reports it instead of waiting.
  socket.non_blocking(true, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return socket;
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<Peer, PeerError>> new_peer(rtc::Config config, asio::ip::address bind_ip,
                                                         bool add_host_candidate, rtc::Instant now) {
  const auto executor = co_await asio::this_coro::executor;
  const rtc::SocketAddr bind_addr = bind_ip.is_v4() ? rtc::SocketAddr::v4(bind_ip.to_v4().to_bytes(), 0)
                                                    : rtc::SocketAddr::v6(bind_ip.to_v6().to_bytes(), 0, 0, 0);
  auto bound = bind_udp_socket(executor, bind_addr);
  if (!bound) co_return std::unexpected(PeerError::io(bound.error()));
  auto socket = std::make_shared<udp::socket>(std::move(*bound));

  boost::system::error_code ec;
  const auto endpoint = socket->local_endpoint(ec);
  if (ec) co_return std::unexpected(PeerError::io(ec));
  const auto local = from_endpoint(endpoint);
  if (!local) co_return std::unexpected(PeerError::io(std::make_error_code(std::errc::address_family_not_supported)));

  rtc::Engine engine = config.build(now);
  if (add_host_candidate) {
    auto host = rtc::Candidate::host(*local, "udp");
    if (!host) co_return std::unexpected(PeerError::engine(host.error()));
    engine.add_local_candidate(std::move(*host));
  }
  co_return Peer(std::move(engine), std::move(socket), *local);
}
#pragma GCC diagnostic pop

void set_send_limiter(Peer& peer, const SendLimit& setting, rtc::Instant now) {
  peer.limiter = new_send_limiter(setting, now);
}

std::vector<rtc::StreamTx*> video_send_streams(Peer& peer) {
  std::vector<rtc::StreamTx*> out;
  if (!peer.video_mid) return out;
  const rtc::Media* media = peer.engine.media(*peer.video_mid);
  if (media && !media->rids().empty()) {
    for (const auto& rid : media->rids())
      if (auto* tx = peer.engine.stream_tx(*peer.video_mid, rid)) out.push_back(tx);
  } else if (auto* tx = peer.engine.stream_tx(*peer.video_mid, std::nullopt)) {
    out.push_back(tx);
  }
  return out;
}

std::optional<QueueEstimate> video_send_queue_state(Peer& peer) {
  if (!peer.limiter.on() || !peer.video_mid) return std::nullopt;
  std::optional<QueueEstimate> out;
  for (const rtc::StreamTx* tx : video_send_streams(peer)) {
    const auto q = tx->queue();
    if (!q.oldest_unsent) continue;
    if (!out) {
      out = QueueEstimate{q.queued_bytes, *q.oldest_unsent};
    } else {
      out->queued_bytes += q.queued_bytes;
      out->oldest = std::min(out->oldest, *q.oldest_unsent);
    }
  }
  return out;
}

std::vector<rtc::SocketAddr> local_addrs(const Peer& peer) {
  std::vector<rtc::SocketAddr> out{peer.local_addr};
  if (peer.second_socket) out.push_back(peer.second_socket->local_addr);
  return out;
}

std::vector<SharedSocket> socket_handles(const Peer& peer) {
  std::vector<SharedSocket> out{peer.socket};
  if (peer.second_socket) out.push_back(peer.second_socket->socket);
  return out;
}

udp::socket& socket_for(const Peer& peer, const rtc::SocketAddr& other) {
  if (peer.second_socket && peer.second_socket->local_addr.family() == other.family())
    return *peer.second_socket->socket;
  return *peer.socket;
}

const rtc::SocketAddr& local_addr_for(const Peer& peer, const rtc::SocketAddr& other) {
  if (peer.second_socket && peer.second_socket->local_addr.family() == other.family())
    return peer.second_socket->local_addr;
  return peer.local_addr;
}

void release_turn_allocation(Peer& peer) {
  if (!peer.turn || !peer.socket) return;
  auto message = turn::release(*peer.turn);
  if (!message) return;
  boost::system::error_code ignored;
  socket_for(peer, peer.turn->server)
      .send_to(asio::buffer(message->data(), message->size()), to_endpoint(peer.turn->server), 0, ignored);
}

std::string peer_error_display(const PeerError& error) {
  return fmt::format("{}", error);
}

namespace stun {
asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> query_mapped_address(Peer& peer, rtc::SocketAddr server) {
  return query_mapped_address(peer.engine, primary_of(peer), second_of(peer), server);
}
}  // namespace stun

namespace turn {
asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate_relay(Peer& peer, rtc::SocketAddr server,
                                                                          std::string username,
                                                                          std::string credential) {
  return allocate_relay(peer.engine, peer.turn, primary_of(peer), second_of(peer), server, std::move(username),
                        std::move(credential));
}
}  // namespace turn

}  // namespace zorvane::client
