#include "relay/datagram_reader.hpp"

#include <cstring>

namespace zorvane::roomserver::relay {

DatagramReader::DatagramReader()
    : buffers_(kPerCall * kMaxDatagram), from_(kPerCall), control_(kPerCall), iov_(kPerCall), headers_(kPerCall) {}

std::size_t DatagramReader::read(int fd, std::size_t limit, const Deliver& deliver) {
  std::size_t total = 0;
  while (total < limit) {
    for (std::size_t i = 0; i < kPerCall; ++i) {
      iov_[i] = iovec{buffers_.data() + i * kMaxDatagram, kMaxDatagram};
      msghdr& msg = headers_[i].msg_hdr;
      msg = msghdr{};
      msg.msg_name = &from_[i];
      msg.msg_namelen = sizeof(sockaddr_storage);
      msg.msg_iov = &iov_[i];
      msg.msg_iovlen = 1;
      msg.msg_control = control_[i].bytes;
      msg.msg_controllen = sizeof control_[i].bytes;
      headers_[i].msg_len = 0;
    }
    const int n = ::recvmmsg(fd, headers_.data(), kPerCall, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    // One reading of both clocks for the lot: the kernel's stamps are wall time, the engine's instants steady.
    const rtc::Instant read_at = rtc::Clock::now();
    const auto wall_at = std::chrono::system_clock::now();
    for (int i = 0; i < n; ++i) {
      msghdr& msg = headers_[i].msg_hdr;
      auto source = rtc::SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from_[i]), msg.msg_namelen);
      if (!source) continue;
      rtc::Instant arrival = read_at;
      for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        const auto stamped =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
        const auto waited = wall_at - stamped;
        if (waited > std::chrono::system_clock::duration::zero())
          arrival -= std::chrono::duration_cast<rtc::Duration>(waited);
      }
      const std::uint8_t* first = buffers_.data() + static_cast<std::size_t>(i) * kMaxDatagram;
      deliver(*source, std::vector<std::uint8_t>(first, first + headers_[i].msg_len), arrival);
    }
    total += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < kPerCall) break;
  }
  return total;
}

}  // namespace zorvane::roomserver::relay
