#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

// Datagrams off a non-blocking UDP socket, several to a system call, into buffers kept from one read to the next.
// Each datagram goes on as a vector of its own length: the engine keeps it as the packet's payload for as long as
// any viewer may resend it, so it must not hold a whole receive buffer.
namespace zorvane::roomserver::relay {

class DatagramReader {
 public:
  // A datagram longer than this is cut to it, as one read into a buffer of this size would.
  static constexpr std::size_t kMaxDatagram = 2048;
  static constexpr std::size_t kPerCall = 16;

  using Deliver =
      std::function<void(const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes, rtc::Instant arrival)>;

  DatagramReader();

  // Reads until the socket has nothing more or about `limit` datagrams were read, handing each to `deliver` with
  // the instant the kernel received it (SO_TIMESTAMPNS, when the socket has it on; otherwise the read's).
  // Returns how many were read.
  std::size_t read(int fd, std::size_t limit, const Deliver& deliver);

 private:
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(timespec))];
  };
  std::vector<std::uint8_t> buffers_;
  std::vector<sockaddr_storage> from_;
  std::vector<Control> control_;
  std::vector<iovec> iov_;
  std::vector<mmsghdr> headers_;
};

}  // namespace zorvane::roomserver::relay
