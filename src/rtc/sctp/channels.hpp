#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/sctp/dcep.hpp"
#include "rtc/sctp/sctp_association.hpp"

namespace zorvane::rtc {

// The engine's handle of a data channel.
using ChannelId = std::uint64_t;

struct DataChannelParams {
  std::string label;
  std::string protocol;
  bool ordered = true;
  DataChannelReliability reliability = DataChannelReliability::Reliable;
  std::uint32_t reliability_value = 0;  // retransmissions or milliseconds
  std::uint16_t priority = dcep_priority::kNormal;
};

// What the data channels report; the engine turns these into its own events.
namespace sctp {
// Our channel once its OPEN is sent, or the other side's once its OPEN arrived.
struct ChannelOpen {
  ChannelId id;
  std::string label;
};
// Follows an open: the channel was closed by either side, or the association ended.
struct ChannelClose {
  ChannelId id;
};
struct ChannelData {
  ChannelId id;
  bool binary;
  std::vector<std::uint8_t> bytes;
};
// The channel's buffered amount fell to zero after being above it.
struct ChannelBufferedAmountLow {
  ChannelId id;
};
using ChannelEvent = std::variant<ChannelOpen, ChannelData, ChannelClose, ChannelBufferedAmountLow>;
}  // namespace sctp

// The data channels of one connection over one SCTP association (RFC 8831/8832): handles that exist before the
// DTLS role is known, stream ids by the role's parity (client even, server odd), the open handshake, and a
// send budget shared by all channels of the connection.
class Channels {
 public:
  Channels() = default;
  ~Channels();
  Channels(Channels&&) noexcept = default;
  Channels& operator=(Channels&&) noexcept = default;

  // A channel we open; its handle is valid at once, its stream id comes with the DTLS role.
  ChannelId create(DataChannelParams params);
  // Starts SCTP once DTLS is connected; channels created so far open when the association is up.
  Result<void> start(DtlsRole role, Instant now, SctpPorts ports = {});
  bool started() const { return association_ != nullptr; }
  // SCTP left something to take: a packet, a report, or an acknowledgement's count (possibly from another
  // owner's tick, which runs every association's timers).
  bool has_work() const { return association_ && association_->has_queued(); }

  // An SCTP packet from DTLS application data; packets that come before start() are kept for it.
  void handle_packet(Instant now, std::span<const std::uint8_t> bytes);
  void handle_timeout(Instant now);
  // Every tick interval while the association lives: usrsctp has no next-deadline call.
  std::optional<Instant> next_timeout() const;
  // The next SCTP packet to write as DTLS application data.
  std::optional<std::vector<std::uint8_t>> poll_transmit();
  std::optional<sctp::ChannelEvent> poll_event();

  // The largest message the other side takes, from its a=max-message-size (RFC 8841): 65536 when it
  // announced none, no limit when it announced 0. Until set, only the budget limits a message.
  void set_remote_max_message_size(std::optional<std::uint32_t> announced);

  // Whole message or nothing: false when the channel is not open, the message is larger than the other side
  // takes or than the free part of the connection's budget; an error when SCTP refused it otherwise.
  Result<bool> write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes);
  bool is_open(ChannelId id) const;
  // Bytes written on the channel that the other side has not acknowledged yet.
  std::size_t buffered_amount(ChannelId id) const;
  // The same over every channel: what the budget is measured against.
  std::size_t buffered_amount() const { return buffered_total_; }
  const DataChannelParams* params(ChannelId id) const;
  std::optional<std::uint16_t> stream_id(ChannelId id) const;

  // Closes one channel by resetting its stream (RFC 8831 section 6.7).
  void close(ChannelId id);
  // Aborts the association; every open channel closes.
  void close();

  static constexpr std::size_t kBufferBudget = 131072;
  // What a=max-message-size means when the other side leaves it out.
  static constexpr std::size_t kDefaultRemoteMaxMessage = 65536;

 private:
  enum class State : std::uint8_t { Pending, Open, Closing, Closed };
  struct Channel {
    DataChannelParams params;
    std::optional<std::uint16_t> stream;
    State state = State::Pending;
    bool acked = false;  // unordered sends wait for the other side's ACK (RFC 8832 section 6)
    bool reset_requested = false;
    bool outgoing_reset = false;
    bool incoming_reset = false;
    bool open_reported = false;
    bool close_reported = false;
    std::size_t buffered = 0;
  };
  struct InFlight {
    ChannelId id;
    std::size_t bytes;
    bool user;  // a channel message, not DCEP
  };

  Channel* find(ChannelId id);
  const Channel* find(ChannelId id) const;
  std::optional<std::uint16_t> free_stream() const;
  // Gives a channel without one the lowest free stream id of our parity, if any is left.
  void assign_stream(ChannelId id, Channel& c);
  void process();
  void on_up(const SctpUp& up);
  void on_down();
  void on_reset(const SctpStreamReset& reset);
  void on_message(SctpMessage&& message);
  void on_open(std::uint16_t stream, DcepOpen&& open);
  void open_pending();
  void flush_resets();
  void account_queued(std::size_t queued);
  void report_close(ChannelId id, Channel& c);
  // Drops a closed channel and frees its stream id.
  void forget(ChannelId id);
  bool send_control(std::uint16_t stream, const DcepMessage& message, ChannelId id);

  std::unique_ptr<SctpAssociation> association_;
  std::optional<DtlsRole> role_;
  bool up_ = false;
  bool down_ = false;
  std::uint16_t stream_limit_ = SctpAssociation::kStreams;
  std::optional<std::size_t> remote_max_message_;  // none: no limit
  std::optional<Instant> now_;
  ChannelId next_id_ = 1;
  std::map<ChannelId, Channel> channels_;
  std::map<std::uint16_t, ChannelId> by_stream_;
  std::deque<InFlight> in_flight_;
  std::size_t in_flight_total_ = 0;  // everything handed to SCTP, DCEP included
  std::size_t buffered_total_ = 0;   // channel messages only
  std::vector<std::uint16_t> pending_resets_;
  std::deque<std::vector<std::uint8_t>> early_;
  std::deque<sctp::ChannelEvent> events_;
};

}  // namespace zorvane::rtc
