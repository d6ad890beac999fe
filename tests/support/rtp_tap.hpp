#pragma once
// Test support: a packet tap on the loopback interface that reads the clear RTP header of every SRTP datagram
// (SRTP encrypts only the payload), so a test can watch what a sender puts on the wire. It needs root; the test
// first moves into a network namespace of its own (`enter_private_network`), where the loopback carries only the
// test's own traffic.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvane::testing {

// Moves the calling thread (and every thread and process it starts afterwards) into a new network namespace
// with its loopback up. Call it before anything opens a socket or starts a thread. The error text, or empty.
inline std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return fmt::format("unshare(CLONE_NEWNET): {}", std::strerror(errno));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fmt::format("socket: {}", std::strerror(errno));
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    error = fmt::format("SIOCGIFFLAGS lo: {}", std::strerror(errno));
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) error = fmt::format("SIOCSIFFLAGS lo: {}", std::strerror(errno));
  }
  ::close(fd);
  return error;
}

// One RTP packet as it crossed the loopback.
struct TappedRtp {
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  std::uint8_t payload_type = 0;
  bool marker = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  // When the tap read it.
  std::chrono::steady_clock::time_point at{};
};

// The RTP header of a UDP payload, or none for STUN, DTLS, RTCP and anything else (RFC 7983, RFC 5761).
inline std::optional<TappedRtp> rtp_header_of(const std::uint8_t* udp_payload, std::size_t size) {
  if (size < 12 || udp_payload[0] < 128 || udp_payload[0] > 191) return std::nullopt;
  const std::uint8_t pt = udp_payload[1] & 0x7f;
  if (pt >= 64 && pt <= 95) return std::nullopt;
  TappedRtp rtp;
  rtp.payload_type = pt;
  rtp.marker = (udp_payload[1] & 0x80) != 0;
  rtp.sequence = static_cast<std::uint16_t>(udp_payload[2] << 8 | udp_payload[3]);
  rtp.timestamp = static_cast<std::uint32_t>(udp_payload[4]) << 24 | static_cast<std::uint32_t>(udp_payload[5]) << 16 |
                  static_cast<std::uint32_t>(udp_payload[6]) << 8 | udp_payload[7];
  rtp.ssrc = static_cast<std::uint32_t>(udp_payload[8]) << 24 | static_cast<std::uint32_t>(udp_payload[9]) << 16 |
             static_cast<std::uint32_t>(udp_payload[10]) << 8 | udp_payload[11];
  return rtp;
}

// The first fault of one stream's packets in wire order: more than one SSRC, a sequence number that is not the
// previous one + 1, or a timestamp that goes back (the packets of one frame share theirs). Empty when the stream is
// continuous.
inline std::string rtp_continuity_fault(const std::vector<TappedRtp>& flow) {
  for (std::size_t i = 1; i < flow.size(); ++i) {
    const auto& a = flow[i - 1];
    const auto& b = flow[i];
    if (b.ssrc != a.ssrc) return fmt::format("packet {}: SSRC {:#x} after {:#x}", i, b.ssrc, a.ssrc);
    if (b.sequence != static_cast<std::uint16_t>(a.sequence + 1))
      return fmt::format("packet {}: sequence {} after {}", i, b.sequence, a.sequence);
    // Serial-number arithmetic: a step is forward when it is below half the range.
    if (b.timestamp - a.timestamp >= 0x80000000U)
      return fmt::format("packet {}: timestamp {} after {}", i, b.timestamp, a.timestamp);
  }
  return {};
}

class RtpTap {
 public:
  // Opens a packet socket on "lo" and reads in its own thread until destroyed.
  RtpTap() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) {
      error_ = fmt::format("AF_PACKET: {}", std::strerror(errno));
      return;
    }
    // Room for a few seconds of video so that a busy machine does not make the tap itself lose packets.
    const int buffer = 32 << 20;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (addr.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error_ = fmt::format("bind lo: {}", std::strerror(errno));
      return;
    }
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }
  ~RtpTap() {
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  RtpTap(const RtpTap&) = delete;
  RtpTap& operator=(const RtpTap&) = delete;

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The RTP packets seen so far in wire order whose ports are both other than `excluded` (a server's, say).
  std::vector<TappedRtp> packets_avoiding(std::uint16_t excluded) const {
    std::lock_guard lock(mutex_);
    std::vector<TappedRtp> out;
    for (const auto& p : packets_) {
      if (p.src_port != excluded && p.dst_port != excluded) out.push_back(p);
    }
    return out;
  }

  // Packets the kernel dropped because the tap did not read them in time.
  std::uint32_t drops() const {
    tpacket_stats stats{};
    socklen_t len = sizeof stats;
    if (::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &len) == 0) drops_ += stats.tp_drops;
    return drops_;
  }

 private:
  void read(const std::stop_token& stop) {
    std::array<std::uint8_t, 65536> buf{};
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_ll from{};
      socklen_t from_len = sizeof from;
      const auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      // The loopback shows every packet twice, leaving and arriving; the arriving copy is kept.
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      record(buf.data(), static_cast<std::size_t>(n), ntohs(from.sll_protocol));
    }
  }

  void record(const std::uint8_t* ip, std::size_t size, std::uint16_t ethertype) {
    std::size_t header = 0;
    if (ethertype == ETH_P_IP && size >= 20 && (ip[0] >> 4) == 4 && ip[9] == IPPROTO_UDP) {
      header = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    } else if (ethertype == ETH_P_IPV6 && size >= 40 && ip[6] == IPPROTO_UDP) {
      header = 40;
    } else {
      return;
    }
    if (size < header + 8) return;
    const std::uint8_t* udp = ip + header;
    auto rtp = rtp_header_of(udp + 8, size - header - 8);
    if (!rtp) return;
    rtp->src_port = static_cast<std::uint16_t>(udp[0] << 8 | udp[1]);
    rtp->dst_port = static_cast<std::uint16_t>(udp[2] << 8 | udp[3]);
    rtp->at = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    packets_.push_back(*rtp);
  }

  int fd_ = -1;
  std::string error_;
  mutable std::uint32_t drops_ = 0;
  mutable std::mutex mutex_;
  std::vector<TappedRtp> packets_;
  std::jthread reader_;
};

}  // namespace zorvane::testing
