#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/clock.hpp"
#include "client/peer.hpp"
#include "protocol/ids.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

// The socket readers of a media leg: each datagram, with the instant the kernel received it on the session's
// clock, goes to the room loop through one queue.
namespace zorvane::session {

inline constexpr std::size_t kDatagramQueueCapacity = 1024;
inline constexpr std::size_t kDatagramBufferBytes = 2048;

// Which leg a socket belongs to.
namespace leg_kind {
struct Publish {
  friend bool operator==(const Publish&, const Publish&) = default;
};
// A host's direct viewer leg, by the epoch of its route.
struct Direct {
  std::uint64_t epoch = 0;
  friend bool operator==(const Direct&, const Direct&) = default;
};
struct Watch {
  protocol::SessionId stream = 0;
  friend bool operator==(const Watch&, const Watch&) = default;
};
}  // namespace leg_kind
using LegKind = std::variant<leg_kind::Publish, leg_kind::Direct, leg_kind::Watch>;

// "Publish", "Direct(7)", "Watch(3)".
std::string debug_form(const LegKind& kind);

struct ReceivedDatagram {
  LegKind key;
  // The readers it came from: a datagram of readers a leg no longer holds is stale.
  std::uint64_t readers = 0;
  std::vector<std::uint8_t> bytes;
  rtc::SocketAddr source;
  // When the kernel took it off the wire, on the session's clock (which drives the engines).
  rtc::Instant arrival;
};

// The received-datagram queue: readers wait for room instead of dropping.
using DatagramQueue = boost::asio::experimental::channel<void(boost::system::error_code, ReceivedDatagram)>;

// The readers of one leg's sockets; they stop, and let their sockets go, when this is dropped or stopped.
class SocketReaders {
 public:
  SocketReaders() = default;
  SocketReaders(SocketReaders&& other) noexcept = default;
  SocketReaders& operator=(SocketReaders&& other) noexcept;
  SocketReaders(const SocketReaders&) = delete;
  SocketReaders& operator=(const SocketReaders&) = delete;
  ~SocketReaders() { stop(); }

  // Ends every reader: a waiting receive is cancelled, a datagram in hand is dropped.
  void stop();
  // Zero when no readers run.
  std::uint64_t id() const { return id_; }
  bool running() const { return state_ != nullptr; }

  struct State {
    bool stopped = false;
    std::vector<std::weak_ptr<boost::asio::ip::udp::socket>> sockets;
    // One per reader: ends a send that waits for room in the queue, which no socket cancel reaches.
    std::vector<std::unique_ptr<boost::asio::cancellation_signal>> sends;
  };

 private:
  friend SocketReaders spawn_socket_readers(const boost::asio::any_io_executor& executor, const runtime::Clock& clock,
                                            LegKind key, const client::Peer& peer,
                                            std::shared_ptr<DatagramQueue> queue);
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

// One reader per socket of the peer, spawned on `executor`, stamping arrivals on `clock` (which must outlive them).
SocketReaders spawn_socket_readers(const boost::asio::any_io_executor& executor, const runtime::Clock& clock,
                                   LegKind key, const client::Peer& peer, std::shared_ptr<DatagramQueue> queue);

// The receive loop of one socket: kernel arrival stamps on, 2048-byte datagrams (longer ones cut), receive
// errors logged ("recv_from") and retried after 50 ms; ends when stopped or when the queue closes. `send_cancel`
// is the reader's slot of `state->sends`.
boost::asio::awaitable<void> datagram_receive_task(const runtime::Clock& clock, LegKind key, std::uint64_t readers,
                                                   client::SharedSocket socket, std::shared_ptr<DatagramQueue> queue,
                                                   std::shared_ptr<const SocketReaders::State> state,
                                                   boost::asio::cancellation_slot send_cancel);

}  // namespace zorvane::session
