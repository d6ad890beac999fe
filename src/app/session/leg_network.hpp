#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "protocol/records.hpp"
#include "rtc/base/socket_addr.hpp"

// Where a media leg binds its sockets, and the STUN and TURN servers of a route's ICE server list.
namespace zorvane::session {

inline constexpr std::uint16_t kStunDefaultPort = 3478;
inline constexpr std::chrono::seconds kResolveLimit{10};

// The public resolvers the address probes connect towards; connecting a UDP socket sends nothing.
struct ProbeTargets {
  rtc::SocketAddr ipv4 = rtc::SocketAddr::v4({1, 1, 1, 1}, 53);
  rtc::SocketAddr ipv6 = rtc::SocketAddr::v6({0x26, 0x06, 0x47, 0, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11}, 53);
};

// The local IP the system picks to reach `target`: a UDP socket of the target's family is connected to it
// (nothing is sent) and its local address read.
std::expected<boost::asio::ip::address, std::error_code> udp_connect(const rtc::SocketAddr& target);

// The host's outgoing IPv4 address, unless it is 0.0.0.0 or in 127/8; none on any error.
std::optional<boost::asio::ip::address> local_ipv4_probe(const ProbeTargets& targets = {});
// The host's outgoing IPv6 address, unless unspecified, loopback, unique-local (fc00::/7) or link-local
// (fe80::/10); none on any error.
std::optional<boost::asio::ip::address> local_ipv6_probe(const ProbeTargets& targets = {});

// Whether the probes would keep an address of that family.
bool usable_ipv4(const boost::asio::ip::address& address);
bool usable_ipv6(const boost::asio::ip::address& address);

// The first address of `host` of the wanted family, through the system resolver within 10 s; none on time-out,
// resolver error or no such address.
boost::asio::awaitable<std::optional<rtc::SocketAddr>> resolve_first_of_family(std::string host, std::uint16_t port,
                                                                               bool want_ipv4);

// The host and port of a "stun:" URL (query cut off, default port 3478); none for any other URL.
std::optional<std::pair<std::string, std::uint16_t>> stun_url_target(std::string_view url);
// The host and port of a "turn:" URL whose query has the parameter "transport=udp"; none otherwise.
std::optional<std::pair<std::string, std::uint16_t>> turn_url_target(std::string_view url);

// The first STUN URL of the list (servers in order, then their URLs) that resolves to the wanted family.
boost::asio::awaitable<std::optional<rtc::SocketAddr>> first_stun_server(
    const std::vector<protocol::IceServer>& servers, bool want_ipv4);

// The address a leg towards `target` binds on: a usable IPv6 address when a STUN server has one (unless
// `force_ipv4`), a usable IPv4 address for an IPv6 target under `force_ipv4`, else `udp_connect` (target).
boost::asio::awaitable<std::expected<boost::asio::ip::address, std::error_code>> local_address_for(
    rtc::SocketAddr target, const std::vector<protocol::IceServer>& servers, bool force_ipv4, ProbeTargets probes = {});

// An "a=candidate:" line whose token after "typ" is exactly "relay".
bool is_relay_candidate(std::string_view line);
// The SDP without its relay candidate lines; every other line and every line ending stays as it was.
std::string sdp_drop_relay_candidates(std::string_view sdp);

// Conversions between the engine's addresses and Asio's.
boost::asio::ip::address ip_of(const rtc::SocketAddr& addr);
rtc::SocketAddr socket_addr_of(const boost::asio::ip::address& ip, std::uint16_t port);

}  // namespace zorvane::session
