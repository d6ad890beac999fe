#pragma once
#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <optional>

#include "rtc/base/socket_addr.hpp"

namespace zorvane::client {

// The Asio endpoint of an address, flow information and scope included.
inline boost::asio::ip::udp::endpoint to_endpoint(const rtc::SocketAddr& addr) {
  sockaddr_storage ss{};
  socklen_t len = addr.to_sockaddr(ss);
  boost::asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), &ss, len);
  ep.resize(len);
  return ep;
}

// The address of an Asio endpoint; none for a family other than IPv4 and IPv6.
inline std::optional<rtc::SocketAddr> from_endpoint(const boost::asio::ip::udp::endpoint& ep) {
  return rtc::SocketAddr::from_sockaddr(ep.data(), static_cast<socklen_t>(ep.size()));
}

// Equal in family, IP, port and, for IPv6, flow information and scope: the match a STUN answer's source needs.
inline bool same_endpoint(const rtc::SocketAddr& a, const rtc::SocketAddr& b) {
  return a == b && a.flowinfo() == b.flowinfo();
}

}  // namespace zorvane::client
