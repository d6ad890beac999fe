#pragma once
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Invitation links of the program's own URL scheme: zorvane://join?server=…&room=…&token=…
namespace zorvane::cli {

inline constexpr std::string_view kLinkScheme = "zorvane";

// A parsed invitation link.
struct InviteLink {
  std::string server;                // "ws://" or "wss://" and the host, no trailing slash
  std::string room;                  // exactly as in the link; passed the room identifier check
  std::optional<std::string> token;  // absent when the link has none or an empty one
  friend bool operator==(const InviteLink&, const InviteLink&) = default;
};

// Why a text is not a usable invitation link; the display text is what the user reads.
struct InviteLinkError {
  enum class Kind { Invalid, Scheme, Action, NoServer, Room } kind;
  std::string detail;  // Invalid: the reason; Action: the link's host; Room: the room check's text
  friend bool operator==(const InviteLinkError&, const InviteLinkError&) = default;
};

// The link's server, room and token, or the first fault found.
std::expected<InviteLink, InviteLinkError> invite_link_parse(std::string_view text);

// The link text for a server, room and optional token; checks nothing.
std::string invite_link_build(std::string_view server, std::string_view room, const std::optional<std::string>& token);

// The address of the room's web page on the server's host: "{http|https}://host/?room=room".
std::string room_page_url(std::string_view server, std::string_view room);

}  // namespace zorvane::cli

template <>
struct fmt::formatter<zorvane::cli::InviteLinkError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::cli::InviteLinkError& e, format_context& ctx) const {
    using K = zorvane::cli::InviteLinkError::Kind;
    switch (e.kind) {
      case K::Invalid:
        return fmt::format_to(ctx.out(), "link inválido: {}", e.detail);
      case K::Scheme:
        return fmt::format_to(ctx.out(), "esquema não é {}://", zorvane::cli::kLinkScheme);
      case K::Action:
        return fmt::format_to(ctx.out(), "ação desconhecida: {} (esperado join)", e.detail);
      case K::NoServer:
        return fmt::format_to(ctx.out(), "link sem servidor");
      case K::Room:
        return fmt::format_to(ctx.out(), "sala inválida: {}", e.detail);
    }
    return ctx.out();
  }
};
