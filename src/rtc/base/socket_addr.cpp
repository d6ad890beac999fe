#include "rtc/base/socket_addr.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <span>

namespace zorvane::rtc {

SocketAddr SocketAddr::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  SocketAddr a;
  a.family_ = Family::V4;
  std::memcpy(a.ip_.data(), ip.data(), 4);
  a.port_ = port;
  return a;
}

SocketAddr SocketAddr::v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t flowinfo,
                          std::uint32_t scope_id) {
  SocketAddr a;
  a.family_ = Family::V6;
  a.ip_ = ip;
  a.port_ = port;
  a.flowinfo_ = flowinfo;
  a.scope_id_ = scope_id;
  return a;
}

std::optional<SocketAddr> SocketAddr::parse_ip(std::string_view ip, std::uint16_t port) {
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  if (ip.empty() || ip.size() > 63) return std::nullopt;
  std::string text(ip);
  std::uint32_t scope = 0;
  if (auto pct = text.find('%'); pct != std::string::npos) {
    auto zone = text.substr(pct + 1);
    text.resize(pct);
    auto [p, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), scope);
    if (ec != std::errc{} || p != zone.data() + zone.size()) return std::nullopt;
  }
  std::array<std::uint8_t, 4> v4b{};
  if (text.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), v4b.data()) != 1 || scope != 0) return std::nullopt;
    return v4(v4b, port);
  }
  std::array<std::uint8_t, 16> v6b{};
  if (inet_pton(AF_INET6, text.c_str(), v6b.data()) != 1) return std::nullopt;
  return v6(v6b, port, 0, scope);
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  auto port_text = text.substr(colon + 1);
  if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) return std::nullopt;
  unsigned port = 0;
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || p != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  return parse_ip(host, static_cast<std::uint16_t>(port));
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* sa, socklen_t len) {
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<std::uint8_t, 4> ip{};
    std::memcpy(ip.data(), &in->sin_addr, 4);
    return v4(ip, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<std::uint8_t, 16> ip{};
    std::memcpy(ip.data(), &in6->sin6_addr, 16);
    return v6(ip, ntohs(in6->sin6_port), ntohl(in6->sin6_flowinfo), in6->sin6_scope_id);
  }
  return std::nullopt;
}

std::span<const std::uint8_t> SocketAddr::ip_bytes() const {
  return {ip_.data(), is_v4() ? std::size_t{4} : std::size_t{16}};
}

bool SocketAddr::is_unspecified() const {
  for (auto b : ip_bytes())
    if (b != 0) return false;
  return true;
}

bool SocketAddr::is_loopback() const {
  if (is_v4()) return ip_[0] == 127;
  if (is_v4_mapped()) return ip_[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip_[i] != 0) return false;
  return ip_[15] == 1;
}

bool SocketAddr::is_v4_mapped() const {
  if (!is_v6()) return false;
  for (int i = 0; i < 10; ++i)
    if (ip_[i] != 0) return false;
  return ip_[10] == 0xff && ip_[11] == 0xff;
}

SocketAddr SocketAddr::canonical() const {
  if (!is_v4_mapped()) return *this;
  return v4({ip_[12], ip_[13], ip_[14], ip_[15]}, port_);
}

std::string SocketAddr::ip_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, ip_.data(), buf, sizeof buf);
  std::string s(buf);
  if (is_v6() && scope_id_ != 0) s += "%" + std::to_string(scope_id_);
  return s;
}

std::string SocketAddr::to_string() const {
  if (is_v4()) return ip_string() + ":" + std::to_string(port_);
  return "[" + ip_string() + "]:" + std::to_string(port_);
}

socklen_t SocketAddr::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, ip_.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port_);
  in6->sin6_flowinfo = htonl(flowinfo_);
  in6->sin6_scope_id = scope_id_;
  std::memcpy(&in6->sin6_addr, ip_.data(), 16);
  return sizeof(sockaddr_in6);
}

}  // namespace zorvane::rtc
