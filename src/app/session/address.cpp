#include "app/session/address.hpp"

#include <cstdlib>
#include <limits>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::session {
namespace {

using protocol::LeadingPlus;
using protocol::parse_decimal;

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/'))
    text.remove_suffix(1);
  return text;
}

// The host-and-port part of an address: after "://" (or all of it), up to the first "/", without user-info.
std::string_view authority_of(std::string_view text) {
  if (auto sep = text.find("://"); sep != std::string_view::npos) text.remove_prefix(sep + 3);
  text = text.substr(0, text.find('/'));
  if (auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  return text;
}

std::string url_error_text(std::string_view server) {
  return runtime::loggable_url(server);
}

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text,
                                                                     std::uint16_t default_port) {
  std::string_view host;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
  } else {
    auto first = text.find(':');
    if (first == std::string_view::npos || text.find(':', first + 1) != std::string_view::npos) {
      host = text;
    } else {
      host = text.substr(0, first);
      port = text.substr(first + 1);
    }
  }
  if (host.empty()) return std::nullopt;
  if (!port) return std::pair{std::string(host), default_port};
  auto number = parse_decimal(*port, std::numeric_limits<std::uint16_t>::max(), LeadingPlus::Allowed);
  if (!number) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(*number)};
}

std::expected<ServerAddress, SessionError> parse_server_address(std::string_view server) {
  ServerAddress out;
  out.base = std::string(trim_trailing_slashes(server));
  auto sep = server.find("://");
  if (sep == std::string_view::npos) return std::unexpected(error::Url{url_error_text(server)});
  const auto scheme = server.substr(0, sep);
  if (scheme == "wss" || scheme == "https") {
    out.tls = true;
  } else if (scheme != "ws" && scheme != "http") {
    return std::unexpected(error::Url{url_error_text(server)});
  }
  auto hp = split_host_port(authority_of(server), out.tls ? 443 : 80);
  if (!hp) return std::unexpected(error::Url{url_error_text(server)});
  out.host = std::move(hp->first);
  out.port = hp->second;
  std::string_view rest = std::string_view(out.base).substr(sep + 3);
  auto slash = rest.find('/');
  out.target = fmt::format("{}/ws", slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
  const bool v6 = out.host.find(':') != std::string::npos;
  out.host_header = v6 ? fmt::format("[{}]:{}", out.host, out.port) : fmt::format("{}:{}", out.host, out.port);
  return out;
}

std::string web_base_url(std::string_view server) {
  std::string_view scheme;
  if (auto sep = server.find("://"); sep != std::string_view::npos) scheme = server.substr(0, sep);
  const bool plain = scheme == "ws" || scheme == "http";
  return fmt::format("{}://{}", plain ? "http" : "https", authority_of(trim_trailing_slashes(server)));
}

protocol::ClientMessage join_message(const command::Join& join, const protocol::RoomId& room, bool direct_routes) {
  protocol::client::Join out{.room_id = room};
  out.route = direct_routes ? protocol::RoutePreference::Auto : protocol::RoutePreference::Sfu;
  out.token = join.token;
  out.name = join.name;
  out.device = join.device;
  if (join.device) out.client = protocol::ClientKind::App;
  out.platform = std::string(kPlatform);
  out.version = std::string(kVersion);
  return out;
}

}  // namespace zorvane::session
