#include "app/cli/invite_link.hpp"

#include "app/cli/text.hpp"
#include "app/cli/url.hpp"
#include "protocol/ids.hpp"

namespace zorvane::cli {

namespace {

InviteLinkError error(InviteLinkError::Kind kind, std::string detail = {}) {
  return {kind, std::move(detail)};
}

// The text after the first "://" (or all of it) without trailing slashes, and what stood before "://".
struct ServerParts {
  std::optional<std::string_view> scheme;
  std::string_view host;
};

ServerParts split_server(std::string_view server) {
  ServerParts parts;
  parts.host = server;
  if (auto sep = server.find("://"); sep != std::string_view::npos) {
    parts.scheme = server.substr(0, sep);
    parts.host = server.substr(sep + 3);
  }
  while (!parts.host.empty() && parts.host.back() == '/')
    parts.host.remove_suffix(1);
  return parts;
}

// The value as the error shows it: a control character (a terminal escape, a NUL) is written as an escape
// instead of reaching the screen or the log as itself.
std::string shown(std::string_view value) {
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool is_plain_scheme(const std::optional<std::string_view>& scheme) {
  return scheme && (*scheme == "ws" || *scheme == "http");
}

}  // namespace

std::expected<InviteLink, InviteLinkError> invite_link_parse(std::string_view text) {
  using K = InviteLinkError::Kind;
  auto url = url::parse(trim_white_space(text));
  if (!url) return std::unexpected(error(K::Invalid, fmt::format("{}", url.error())));
  if (url->scheme != kLinkScheme) return std::unexpected(error(K::Scheme));
  if (url->host.value_or("") != "join") return std::unexpected(error(K::Action, url->host.value_or("")));

  std::optional<std::string> server, room, token;
  if (url->query) {
    for (auto& [key, value] : url::parse_form_urlencoded(*url->query)) {
      if (key == "server") {
        server = std::move(value);
      } else if (key == "room") {
        room = std::move(value);
      } else if (key == "token") {
        token = value.empty() ? std::nullopt : std::optional(std::move(value));
      }
    }
  }

  const std::string server_text = server.value_or("");
  std::string_view trimmed = trim_white_space(server_text);
  if (trimmed.empty()) return std::unexpected(error(K::NoServer));
  ServerParts parts = split_server(trimmed);
  std::string_view ws_scheme = "wss";
  if (parts.scheme) {
    if (*parts.scheme == "ws" || *parts.scheme == "http") {
      ws_scheme = "ws";
    } else if (*parts.scheme != "wss" && *parts.scheme != "https") {
      return std::unexpected(error(K::Invalid, fmt::format("esquema do servidor: {}", *parts.scheme)));
    }
  }
  if (parts.host.empty() || parts.host.find('/') != std::string_view::npos || contains_white_space(parts.host) ||
      !url::is_host_and_port(parts.host)) {
    return std::unexpected(error(K::Invalid, fmt::format("servidor: {}", shown(trimmed))));
  }

  std::string room_text = room.value_or("");
  if (auto checked = protocol::is_valid_room_id(room_text); !checked) {
    return std::unexpected(error(K::Room, fmt::format("{}", checked.error())));
  }
  return InviteLink{fmt::format("{}://{}", ws_scheme, parts.host), std::move(room_text), std::move(token)};
}

std::string invite_link_build(std::string_view server, std::string_view room, const std::optional<std::string>& token) {
  ServerParts parts = split_server(server);
  std::string value = is_plain_scheme(parts.scheme) ? fmt::format("ws://{}", parts.host) : std::string(parts.host);
  std::string link =
      fmt::format("{}://join?server={}&room={}", kLinkScheme, url::percent_encode(value), url::percent_encode(room));
  if (token && !token->empty()) link += "&token=" + url::percent_encode(*token);
  return link;
}

std::string room_page_url(std::string_view server, std::string_view room) {
  ServerParts parts = split_server(server);
  return fmt::format("{}://{}/?room={}", is_plain_scheme(parts.scheme) ? "http" : "https", parts.host, room);
}

}  // namespace zorvane::cli
