#include "app/session/leg_network.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/session/address.hpp"
#include "client/endpoint.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// The text after `scheme` up to the first '?', and what follows the '?' (none without one).
struct UrlParts {
  std::string_view authority;
  std::optional<std::string_view> query;
};

std::optional<UrlParts> url_parts(std::string_view url, std::string_view scheme) {
  if (url.size() < 5 || !url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  const auto q = url.find('?');
  if (q == std::string_view::npos) return UrlParts{url, std::nullopt};
  return UrlParts{url.substr(0, q), url.substr(q + 1)};
}

bool has_udp_transport(std::string_view query) {
  for (;;) {
    const auto amp = query.find('&');
    if (query.substr(0, amp) == "transport=udp") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

bool is_unicode_space(std::string_view text, std::size_t at, std::size_t& width) {
  const auto c = static_cast<unsigned char>(text[at]);
  width = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // The multi-byte white space of Unicode: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
  // U+205F, U+3000.
  auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
    width = 2;
    return true;
  }
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) {
    width = 3;
    return true;
  }
  if (c == 0xE2 && byte(1) == 0x80 &&
      ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
    width = 3;
    return true;
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) {
    width = 3;
    return true;
  }
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
    width = 3;
    return true;
  }
  return false;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width = 1;
    if (is_unicode_space(text, i, width)) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<asio::ip::address> probe(const rtc::SocketAddr& target) {
  auto got = udp_connect(target);
  if (!got) return std::nullopt;
  return *got;
}

}  // namespace

asio::ip::address ip_of(const rtc::SocketAddr& addr) {
  const auto bytes = addr.ip_bytes();
  if (addr.is_v4()) {
    asio::ip::address_v4::bytes_type b{};
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return asio::ip::address_v4(b);
  }
  asio::ip::address_v6::bytes_type b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return asio::ip::address_v6(b, addr.scope_id());
}

rtc::SocketAddr socket_addr_of(const asio::ip::address& ip, std::uint16_t port) {
  if (ip.is_v4()) return rtc::SocketAddr::v4(ip.to_v4().to_bytes(), port);
  const auto v6 = ip.to_v6();
  return rtc::SocketAddr::v6(v6.to_bytes(), port, 0, static_cast<std::uint32_t>(v6.scope_id()));
}

std::expected<asio::ip::address, std::error_code> udp_connect(const rtc::SocketAddr& target) {
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(target.is_v4() ? udp::v4() : udp::v6(), ec);
  if (ec) return std::unexpected(std::error_code(ec));
  socket.bind(udp::endpoint(target.is_v4() ? udp::v4() : udp::v6(), 0), ec);
  if (ec) return std::unexpected(std::error_code(ec));
  socket.connect(client::to_endpoint(target), ec);
  if (ec) return std::unexpected(std::error_code(ec));
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return local.address();
}

bool usable_ipv4(const asio::ip::address& address) {
  if (!address.is_v4()) return false;
  const auto b = address.to_v4().to_bytes();
  return !address.to_v4().is_unspecified() && b[0] != 127;
}

bool usable_ipv6(const asio::ip::address& address) {
  if (!address.is_v6()) return false;
  const auto v6 = address.to_v6();
  const auto b = v6.to_bytes();
  if (v6.is_unspecified() || v6.is_loopback()) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;
  return !(b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::optional<asio::ip::address> local_ipv4_probe(const ProbeTargets& targets) {
  auto got = probe(targets.ipv4);
  if (!got || !usable_ipv4(*got)) return std::nullopt;
  return got;
}

std::optional<asio::ip::address> local_ipv6_probe(const ProbeTargets& targets) {
  auto got = probe(targets.ipv6);
  if (!got || !usable_ipv6(*got)) return std::nullopt;
  return got;
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<rtc::SocketAddr>> resolve_first_of_family(std::string host, std::uint16_t port,
                                                                        bool want_ipv4) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  udp::resolver resolver(executor);
  asio::steady_timer limit(executor, kResolveLimit);
  auto outcome = co_await (resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable)) ||
                           limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() != 0) co_return std::nullopt;
  auto [ec, results] = std::get<0>(std::move(outcome));
  if (ec) co_return std::nullopt;
  for (const auto& entry : results) {
    const auto address = entry.endpoint().address();
    if (address.is_v4() == want_ipv4) co_return socket_addr_of(address, entry.endpoint().port());
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<rtc::SocketAddr>> first_stun_server(const std::vector<protocol::IceServer>& servers,
                                                                  bool want_ipv4) {
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto target = stun_url_target(url);
      if (!target) continue;
      auto found = co_await resolve_first_of_family(target->first, target->second, want_ipv4);
      if (found) co_return found;
    }
  }
  co_return std::nullopt;
}

asio::awaitable<std::expected<asio::ip::address, std::error_code>> local_address_for(
    rtc::SocketAddr target, const std::vector<protocol::IceServer>& servers, bool force_ipv4, ProbeTargets probes) {
  if (!force_ipv4 && co_await first_stun_server(servers, false)) {
    if (auto v6 = local_ipv6_probe(probes)) co_return *v6;
  }
  if (force_ipv4 && target.is_v6()) {
    if (auto v4 = local_ipv4_probe(probes)) co_return *v4;
  }
  co_return udp_connect(target);
}
#pragma GCC diagnostic pop

std::optional<std::pair<std::string, std::uint16_t>> stun_url_target(std::string_view url) {
  auto parts = url_parts(url, "stun:");
  if (!parts) return std::nullopt;
  return split_host_port(parts->authority, kStunDefaultPort);
}

std::optional<std::pair<std::string, std::uint16_t>> turn_url_target(std::string_view url) {
  auto parts = url_parts(url, "turn:");
  if (!parts || !parts->query || !has_udp_transport(*parts->query)) return std::nullopt;
  return split_host_port(parts->authority, kStunDefaultPort);
}

bool is_relay_candidate(std::string_view line) {
  const auto pieces = split_white_space(line);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != "typ") continue;
    return i + 1 < pieces.size() && pieces[i + 1] == "relay";
  }
  return false;
}

std::string sdp_drop_relay_candidates(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size());
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    const auto line = nl == std::string_view::npos ? sdp : sdp.substr(0, nl + 1);
    sdp.remove_prefix(line.size());
    if (line.starts_with("a=candidate:") && is_relay_candidate(line)) continue;
    out += line;
  }
  return out;
}

}  // namespace zorvane::session
