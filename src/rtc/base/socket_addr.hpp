#pragma once
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvane::rtc {

// An IPv4 or IPv6 address with a port; IPv6 flow information and scope id are kept as given.
class SocketAddr {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  SocketAddr() = default;
  static SocketAddr v4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
  static SocketAddr v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t flowinfo = 0,
                       std::uint32_t scope_id = 0);
  // "1.2.3.4:5", "[::1]:5"; none when the text is not an address with a port.
  static std::optional<SocketAddr> parse(std::string_view text);
  // An IP literal without a port ("1.2.3.4", "::1", "[::1]").
  static std::optional<SocketAddr> parse_ip(std::string_view ip, std::uint16_t port);
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* sa, socklen_t len);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  bool is_v6() const { return family_ == Family::V6; }
  std::uint16_t port() const { return port_; }
  void set_port(std::uint16_t p) { port_ = p; }
  std::uint32_t flowinfo() const { return flowinfo_; }
  std::uint32_t scope_id() const { return scope_id_; }
  // Four bytes for IPv4, sixteen for IPv6.
  std::span<const std::uint8_t> ip_bytes() const;
  bool is_unspecified() const;
  bool is_loopback() const;
  bool is_v4_mapped() const;
  // An IPv4-mapped IPv6 address as IPv4; every other address unchanged.
  SocketAddr canonical() const;

  std::string ip_string() const;
  std::string to_string() const;
  // A sockaddr_in or sockaddr_in6 for the socket calls of a driver.
  socklen_t to_sockaddr(sockaddr_storage& out) const;

  // Equality ignores flow information; ordering exists for use as a map key.
  friend bool operator==(const SocketAddr& a, const SocketAddr& b) {
    return a.family_ == b.family_ && a.port_ == b.port_ && a.ip_ == b.ip_ && a.scope_id_ == b.scope_id_;
  }
  friend auto operator<=>(const SocketAddr& a, const SocketAddr& b) {
    if (auto c = a.family_ <=> b.family_; c != 0) return c;
    if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
    if (auto c = a.port_ <=> b.port_; c != 0) return c;
    return a.scope_id_ <=> b.scope_id_;
  }

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> ip_{};
  std::uint16_t port_ = 0;
  std::uint32_t flowinfo_ = 0;
  std::uint32_t scope_id_ = 0;
};

}  // namespace zorvane::rtc

template <>
struct fmt::formatter<zorvane::rtc::SocketAddr> : fmt::formatter<std::string_view> {
  auto format(const zorvane::rtc::SocketAddr& a, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
  }
};
