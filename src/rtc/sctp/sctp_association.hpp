#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/sctp/dcep.hpp"

struct socket;

namespace zorvane::rtc {

struct SctpPorts {
  std::uint16_t local = 5000;
  std::uint16_t remote = 5000;  // the other side's a=sctp-port
};

// What an association reports, in the order usrsctp produced it.
struct SctpMessage {
  std::uint16_t stream = 0;
  std::uint32_t ppid = 0;
  bool unordered = false;
  std::vector<std::uint8_t> bytes;
};
struct SctpUp {
  std::uint16_t inbound_streams = 0;
  std::uint16_t outbound_streams = 0;
};
// Lost, aborted, shut down or never established: nothing more will flow.
struct SctpDown {};
struct SctpStreamReset {
  std::vector<std::uint16_t> streams;
  bool incoming = false;  // the other side reset these streams towards us
  bool outgoing = false;  // our reset of these streams completed
  bool failed = false;    // our request was denied or failed
};
// Every byte sent so far is acknowledged.
struct SctpSenderDry {};
using SctpInbound = std::variant<SctpMessage, SctpUp, SctpDown, SctpStreamReset, SctpSenderDry>;

struct SctpSendOptions {
  bool unordered = false;
  DataChannelReliability reliability = DataChannelReliability::Reliable;
  std::uint32_t reliability_value = 0;  // retransmissions or milliseconds
};

enum class SctpSendResult : std::uint8_t { Sent, NoRoom, Failed };

// One SCTP association over DTLS: a usrsctp AF_CONN socket whose packets leave as bytes for the DTLS
// endpoint and whose input is the DTLS application data. Every call takes the stack's mutex; usrsctp's
// callbacks only queue, so nothing re-enters the owner.
class SctpAssociation {
 public:
  static Result<std::unique_ptr<SctpAssociation>> create(SctpPorts ports = {});
  ~SctpAssociation();
  SctpAssociation(const SctpAssociation&) = delete;
  SctpAssociation& operator=(const SctpAssociation&) = delete;

  // Both sides connect (simultaneous open); SctpUp follows once the handshake is through.
  Result<void> connect();
  // One SCTP packet as DTLS delivered it.
  void handle_packet(std::span<const std::uint8_t> bytes);
  // The next SCTP packet for DTLS, checksum filled in.
  std::optional<std::vector<std::uint8_t>> poll_packet();
  // Everything reported since the last call, oldest first.
  std::deque<SctpInbound> take_inbound();

  // One whole message; NoRoom when usrsctp's send buffer cannot take it all.
  SctpSendResult send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> bytes,
                      const SctpSendOptions& options);
  // Resets our outgoing side of the streams (RFC 6525); false while another request is in flight or the
  // association is not up: ask again after the next reset event.
  bool reset_streams(std::span<const std::uint16_t> streams);
  // Bytes of sent messages usrsctp still holds, as it reported after the latest acknowledgement; none when it
  // reported nothing since the last call.
  std::optional<std::size_t> take_queued_report();
  // Whether a packet, an inbound report or a queued-bytes report waits to be taken. Read without the stack's
  // mutex, so an owner with nothing to take skips it; a report queued meanwhile is seen on the next look.
  bool has_queued() const { return queued_.load(std::memory_order_acquire); }

  bool closed() const { return closed_; }
  // Aborts the association (an ABORT may still be polled) and forgets it in the stack's registry.
  void close();
  std::uintptr_t handle() const { return handle_; }

  // Stream counts asked for in INIT: plenty for data channels, far from usrsctp's per-stream cost at 65535.
  static constexpr std::uint16_t kStreams = 1024;
  // The largest SCTP packet: 1200 bytes of IPv6 path minus IPv6 (40), UDP (8) and DTLS 1.2 AES-GCM record
  // overhead (13 + 8 + 16).
  static constexpr std::size_t kPathMtu = 1200 - 40 - 8 - 37;
  // What usrsctp is told is less: it overshoots the MTU it is given.
  static constexpr std::size_t kPathMtuMargin = 16;
  // Received messages above this size are dropped (the size a=max-message-size should announce).
  static constexpr std::size_t kMaxReceiveMessage = 262144;

 private:
  friend class SctpStack;
  friend struct SctpCallbacks;
  SctpAssociation() = default;

  void on_output(const void* data, std::size_t length);
  void on_receive(const void* data, std::size_t length, std::uint16_t stream, std::uint32_t ppid_net,
                  std::uint16_t rcv_flags, int flags);
  void on_notification(const void* data, std::size_t length);
  // Queues SctpDown once, whichever way the association ended.
  void report_down();
  // After a callback queued something, and after a take, under the stack's mutex.
  void note_queued();

  struct socket* sock_ = nullptr;
  std::uintptr_t handle_ = 0;
  SctpPorts ports_;
  bool closed_ = false;
  bool down_reported_ = false;
  std::uint32_t send_buffer_ = 0;
  std::optional<std::uint32_t> send_free_;
  std::deque<std::vector<std::uint8_t>> out_;
  std::deque<SctpInbound> in_;
  std::atomic<bool> queued_{false};
  // A message usrsctp hands over in parts (only past its partial delivery point).
  std::vector<std::uint8_t> partial_;
  bool partial_too_big_ = false;
};

}  // namespace zorvane::rtc
