#include "app/session/leg_readers.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "base/overloaded.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;
using runtime::kv;

constexpr auto kRetryAfterError = std::chrono::milliseconds(50);

std::atomic<std::uint64_t> next_readers_id{1};

enum class Read { Got, Empty, Failed };

// One datagram without waiting, with the kernel's receive stamp turned into an instant of the session's clock.
Read read_one(const runtime::Clock& clock, int fd, std::span<std::uint8_t> buffer, std::size_t& size,
              rtc::SocketAddr& source, rtc::Instant& arrival, std::error_code& error) {
  sockaddr_storage from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const auto n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Read::Empty;
    error = std::error_code(errno, std::system_category());
    return Read::Failed;
  }
  auto parsed = rtc::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from), msg.msg_namelen);
  if (!parsed) return Read::Empty;
  source = *parsed;
  size = static_cast<std::size_t>(n);
  arrival = clock.now();
  for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts{};
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    const auto stamped =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    // How long it waited in the socket buffer, on the machine's wall clock as the kernel stamps it; a wall clock
    // that stepped gives nothing sensible, so only a positive wait below ten seconds moves the instant back.
    const auto waited = std::chrono::system_clock::now() - stamped;
    if (waited > std::chrono::system_clock::duration::zero() && waited < std::chrono::seconds(10))
      arrival -= std::chrono::duration_cast<rtc::Clock::duration>(waited);
  }
  return Read::Got;
}

}  // namespace

std::string debug_form(const LegKind& kind) {
  return std::visit(overloaded{
                        [](const leg_kind::Publish&) { return std::string("Publish"); },
                        [](const leg_kind::Direct& d) { return fmt::format("Direct({})", d.epoch); },
                        [](const leg_kind::Watch& w) { return fmt::format("Watch({})", w.stream); },
                    },
                    kind);
}

SocketReaders& SocketReaders::operator=(SocketReaders&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void SocketReaders::stop() {
  if (!state_) return;
  state_->stopped = true;
  for (auto& weak : state_->sockets) {
    if (auto socket = weak.lock()) {
      boost::system::error_code ignored;
      socket->cancel(ignored);
    }
  }
  for (auto& send : state_->sends)
    send->emit(asio::cancellation_type::terminal);
  state_.reset();
}

SocketReaders spawn_socket_readers(const asio::any_io_executor& executor, const runtime::Clock& clock, LegKind key,
                                   const client::Peer& peer, std::shared_ptr<DatagramQueue> queue) {
  SocketReaders readers;
  readers.state_ = std::make_shared<SocketReaders::State>();
  readers.id_ = next_readers_id.fetch_add(1);
  for (auto& socket : client::socket_handles(peer)) {
    readers.state_->sockets.push_back(socket);
    auto& send = *readers.state_->sends.emplace_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(executor, datagram_receive_task(clock, key, readers.id_, socket, queue, readers.state_, send.slot()),
                   asio::detached);
  }
  return readers;
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> datagram_receive_task(const runtime::Clock& clock, LegKind key, std::uint64_t readers,
                                            client::SharedSocket socket, std::shared_ptr<DatagramQueue> queue,
                                            std::shared_ptr<const SocketReaders::State> state,
                                            asio::cancellation_slot send_cancel) {
  const int on = 1;
  ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  std::vector<std::uint8_t> buffer(kDatagramBufferBytes, 0);
  while (!state->stopped) {
    std::size_t size = 0;
    rtc::SocketAddr source;
    rtc::Instant arrival;
    std::error_code error;
    switch (read_one(clock, socket->native_handle(), buffer, size, source, arrival, error)) {
      case Read::Empty: {
        auto [ec] = co_await socket->async_wait(asio::ip::udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted && state->stopped) co_return;
        continue;
      }
      case Read::Failed: {
        runtime::log_event(kLogTarget, spdlog::level::warn, "recv_from", kv("err", error.message()),
                           kv("key", debug_form(key)));
        asio::steady_timer pause(socket->get_executor(), kRetryAfterError);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      case Read::Got:
        break;
    }
    ReceivedDatagram datagram{
        key, readers, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)),
        source, arrival};
    auto [ec] =
        co_await queue->async_send(boost::system::error_code{}, std::move(datagram),
                                   asio::bind_cancellation_slot(send_cancel, asio::as_tuple(asio::use_awaitable)));
    // The channel leaves its cancel handler in the slot: a later stop must not reach a send that has finished.
    send_cancel.clear();
    if (ec) co_return;
  }
}
#pragma GCC diagnostic pop

}  // namespace zorvane::session
