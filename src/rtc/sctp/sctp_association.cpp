#include "rtc/sctp/sctp_association.hpp"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "rtc/sctp/sctp_stack.hpp"

namespace zorvane::rtc {

// usrsctp's per-socket callbacks. With no timer thread they run inside our own calls into usrsctp (input,
// send, timers, close), under the stack's mutex; they only queue.
struct SctpCallbacks {
  static int receive(struct socket* /*sock*/, union sctp_sockstore /*addr*/, void* data, std::size_t length,
                     struct sctp_rcvinfo info, int flags, void* ulp_info) {
    auto& stack = SctpStack::instance();
    std::lock_guard lock(stack.mutex());
    auto* a = stack.find(reinterpret_cast<std::uintptr_t>(ulp_info));
    if (a) {
      if (data == nullptr) {
        // The socket reached end of file: the association is gone.
        a->on_notification(nullptr, 0);
      } else if (flags & MSG_NOTIFICATION) {
        a->on_notification(data, length);
      } else {
        a->on_receive(data, length, info.rcv_sid, info.rcv_ppid, info.rcv_flags, flags);
      }
      a->note_queued();
    }
    std::free(data);
    return 1;
  }

  static int send_space(struct socket* /*sock*/, std::uint32_t sb_free, void* ulp_info) {
    auto& stack = SctpStack::instance();
    std::lock_guard lock(stack.mutex());
    if (auto* a = stack.find(reinterpret_cast<std::uintptr_t>(ulp_info))) {
      a->send_free_ = sb_free;
      a->note_queued();
    }
    return 0;
  }
};

namespace {

template <class T>
bool set_option(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, static_cast<socklen_t>(sizeof(T))) == 0;
}

sockaddr_conn conn_address(std::uintptr_t handle, std::uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = reinterpret_cast<void*>(handle);
  return a;
}

}  // namespace

Result<std::unique_ptr<SctpAssociation>> SctpAssociation::create(SctpPorts ports) {
  auto& stack = SctpStack::instance();
  std::lock_guard lock(stack.mutex());
  std::unique_ptr<SctpAssociation> a(new SctpAssociation());
  a->ports_ = ports;
  a->handle_ = stack.add(a.get());
  auto* ulp = reinterpret_cast<void*>(a->handle_);
  usrsctp_register_address(ulp);
  // A threshold of 0 reports the free send space after every acknowledgement.
  a->sock_ =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &SctpCallbacks::receive, &SctpCallbacks::send_space, 0, ulp);
  if (a->sock_ == nullptr) {
    a->close();
    return fail(Error::Kind::State, fmt::format("sctp: socket: {}", std::strerror(errno)));
  }

  bool ok = usrsctp_set_non_blocking(a->sock_, 1) == 0;
  // Closing aborts at once instead of lingering on a transport that is going away too.
  ok = ok && set_option(a->sock_, SOL_SOCKET, SO_LINGER, linger{1, 0});
  ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
                        sctp_assoc_value{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ});
  ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, int{1});
  ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_NODELAY, int{1});
  ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_FRAGMENT_INTERLEAVE, int{0});
  ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_INITMSG, sctp_initmsg{kStreams, kStreams, 0, 0});
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    ok = ok && set_option(a->sock_, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  int send_buffer = 0;
  socklen_t len = sizeof(send_buffer);
  ok = ok && usrsctp_getsockopt(a->sock_, SOL_SOCKET, SO_SNDBUF, &send_buffer, &len) == 0 && send_buffer > 0;
  a->send_buffer_ = static_cast<std::uint32_t>(send_buffer);
  auto local = conn_address(a->handle_, ports.local);
  ok = ok && usrsctp_bind(a->sock_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  if (!ok) {
    const int err = errno;
    a->close();
    return fail(Error::Kind::State, fmt::format("sctp: socket setup: {}", std::strerror(err)));
  }
  return a;
}

SctpAssociation::~SctpAssociation() {
  close();
}

Result<void> SctpAssociation::connect() {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (closed_) return fail(Error::Kind::State, "sctp: association closed");
  auto remote = conn_address(handle_, ports_.remote);
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) < 0 && errno != EINPROGRESS)
    return fail(Error::Kind::State, fmt::format("sctp: connect: {}", std::strerror(errno)));
  // The path MTU only takes once the association exists; DTLS records cannot grow past it, so no discovery.
  sctp_paddrparams params{};
  std::memcpy(&params.spp_address, &remote, sizeof(remote));
  params.spp_flags = SPP_PMTUD_DISABLE;
  // usrsctp's AF_CONN packets came out up to 9 bytes longer than the path MTU it was given (1115 gave 1124):
  // the margin keeps every packet within kPathMtu, so its DTLS record still fits a 1200-byte datagram.
  params.spp_pathmtu = static_cast<std::uint32_t>(kPathMtu - kPathMtuMargin);
  if (!set_option(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params))
    return fail(Error::Kind::State, fmt::format("sctp: path mtu: {}", std::strerror(errno)));
  return {};
}

void SctpAssociation::handle_packet(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (closed_ || bytes.empty()) return;
  usrsctp_conninput(reinterpret_cast<void*>(handle_), bytes.data(), bytes.size(), 0);
}

std::optional<std::vector<std::uint8_t>> SctpAssociation::poll_packet() {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (out_.empty()) return std::nullopt;
  auto p = std::move(out_.front());
  out_.pop_front();
  note_queued();
  return p;
}

std::deque<SctpInbound> SctpAssociation::take_inbound() {
  std::lock_guard lock(SctpStack::instance().mutex());
  std::deque<SctpInbound> taken;
  taken.swap(in_);
  note_queued();
  return taken;
}

SctpSendResult SctpAssociation::send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> bytes,
                                     const SctpSendOptions& options) {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (closed_ || bytes.empty()) return SctpSendResult::Failed;
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
  if (options.reliability != DataChannelReliability::Reliable) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy =
        options.reliability == DataChannelReliability::MaxRetransmits ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = options.reliability_value;
  }
  const auto n = usrsctp_sendv(sock_, bytes.data(), bytes.size(), nullptr, 0, &spa, sizeof(spa), SCTP_SENDV_SPA, 0);
  if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) return SctpSendResult::Sent;
  if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return SctpSendResult::NoRoom;
  return SctpSendResult::Failed;
}

bool SctpAssociation::reset_streams(std::span<const std::uint16_t> streams) {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (closed_ || streams.empty() || streams.size() > 0xffff) return false;
  std::vector<std::uint8_t> buffer(sizeof(sctp_reset_streams) + streams.size() * sizeof(std::uint16_t));
  auto* request = reinterpret_cast<sctp_reset_streams*>(buffer.data());
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = static_cast<std::uint16_t>(streams.size());
  std::memcpy(buffer.data() + sizeof(sctp_reset_streams), streams.data(), streams.size() * sizeof(std::uint16_t));
  return usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(),
                            static_cast<socklen_t>(buffer.size())) == 0;
}

std::optional<std::size_t> SctpAssociation::take_queued_report() {
  std::lock_guard lock(SctpStack::instance().mutex());
  if (!send_free_) return std::nullopt;
  const std::uint32_t free_bytes = *send_free_;
  send_free_.reset();
  note_queued();
  return free_bytes >= send_buffer_ ? 0 : send_buffer_ - free_bytes;
}

void SctpAssociation::close() {
  auto& stack = SctpStack::instance();
  std::lock_guard lock(stack.mutex());
  if (closed_) return;
  if (sock_ != nullptr) {
    // Still registered here, so the ABORT this sends is queued for the owner.
    usrsctp_close(sock_);
    sock_ = nullptr;
  }
  usrsctp_deregister_address(reinterpret_cast<void*>(handle_));
  stack.remove(handle_);
  closed_ = true;
  report_down();
}

void SctpAssociation::report_down() {
  if (down_reported_) return;
  down_reported_ = true;
  in_.push_back(SctpDown{});
  note_queued();
}

void SctpAssociation::note_queued() {
  queued_.store(!out_.empty() || !in_.empty() || send_free_.has_value(), std::memory_order_release);
}

void SctpAssociation::on_output(const void* data, std::size_t length) {
  if (length < sizeof(sctp_common_header)) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> packet(p, p + length);
  // With checksum offload on, usrsctp leaves the field zero; the value it computes is already in wire order.
  std::memset(packet.data() + 8, 0, 4);
  const std::uint32_t crc = usrsctp_crc32c(packet.data(), packet.size());
  std::memcpy(packet.data() + 8, &crc, 4);
  out_.push_back(std::move(packet));
  note_queued();
}

void SctpAssociation::on_receive(const void* data, std::size_t length, std::uint16_t stream, std::uint32_t ppid_net,
                                 std::uint16_t rcv_flags, int flags) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const bool complete = (flags & MSG_EOR) != 0;
  if (!complete || !partial_.empty() || partial_too_big_) {
    if (partial_.size() + length > kMaxReceiveMessage) {
      partial_.clear();
      partial_too_big_ = true;
    }
    if (!partial_too_big_) partial_.insert(partial_.end(), p, p + length);
    if (!complete) return;
    if (partial_too_big_) {
      partial_too_big_ = false;
      return;
    }
    in_.push_back(SctpMessage{stream, ntohl(ppid_net), (rcv_flags & SCTP_UNORDERED) != 0, std::move(partial_)});
    partial_.clear();
    return;
  }
  if (length > kMaxReceiveMessage) return;
  in_.push_back(SctpMessage{stream, ntohl(ppid_net), (rcv_flags & SCTP_UNORDERED) != 0,
                            std::vector<std::uint8_t>(p, p + length)});
}

void SctpAssociation::on_notification(const void* data, std::size_t length) {
  if (data == nullptr) return report_down();
  if (length < sizeof(sctp_notification::sn_header)) return;
  sctp_notification n{};
  std::memcpy(&n, data, std::min(length, sizeof(n)));
  switch (n.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      if (length < sizeof(sctp_assoc_change)) return;
      const auto& c = n.sn_assoc_change;
      if (c.sac_state == SCTP_COMM_UP)
        in_.push_back(SctpUp{c.sac_inbound_streams, c.sac_outbound_streams});
      else if (c.sac_state == SCTP_COMM_LOST || c.sac_state == SCTP_SHUTDOWN_COMP || c.sac_state == SCTP_CANT_STR_ASSOC)
        report_down();
      return;
    }
    case SCTP_SENDER_DRY_EVENT:
      in_.push_back(SctpSenderDry{});
      return;
    case SCTP_STREAM_RESET_EVENT: {
      if (length < sizeof(sctp_stream_reset_event)) return;
      const auto& r = n.sn_strreset_event;
      SctpStreamReset event;
      event.incoming = (r.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0;
      event.outgoing = (r.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN) != 0;
      event.failed = (r.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) != 0;
      const std::size_t declared = std::min<std::size_t>(r.strreset_length, length);
      const std::size_t count = declared > sizeof(sctp_stream_reset_event)
                                    ? (declared - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t)
                                    : 0;
      const auto* list = static_cast<const std::uint8_t*>(data) + sizeof(sctp_stream_reset_event);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t sid;
        std::memcpy(&sid, list + i * sizeof(sid), sizeof(sid));
        event.streams.push_back(sid);
      }
      in_.push_back(std::move(event));
      return;
    }
    default:
      return;
  }
}

}  // namespace zorvane::rtc
