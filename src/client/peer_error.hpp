#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::client {

namespace stun {
// Why a Binding query failed.
struct StunError {
  enum class Kind { Io, NoResponse } kind;
  // The send or receive error of `Io`.
  std::error_code io{};
  // The server that stayed silent, for `NoResponse`.
  rtc::SocketAddr server{};
};
}  // namespace stun

namespace turn {
// Why an allocation failed, or why an answer is not a relay.
struct TurnError {
  enum class Kind { NotTheAnswer, CredentialsRefused, Refused, Malformed, NoResponse, EndlessChallenge } kind;
  // The ERROR-CODE number of `Refused`.
  std::uint16_t code = 0;
  // The server of `NoResponse` and `EndlessChallenge`.
  rtc::SocketAddr server{};
};
}  // namespace turn

// The error of every peer operation: the lower layer's own error, formatted once, by the formatter below.
struct PeerError {
  struct Io {
    std::error_code code;
  };
  struct Rtc {
    zorvane::rtc::Error error;
  };
  struct Stun {
    stun::StunError error;
  };
  struct Turn {
    turn::TurnError error;
  };
  // A step taken out of turn or a state the peer cannot serve; the text says which.
  struct Unexpected {
    std::string text;
  };
  std::variant<Io, Rtc, Stun, Turn, Unexpected> v;

  static PeerError io(std::error_code ec) { return PeerError{Io{ec}}; }
  static PeerError engine(zorvane::rtc::Error e) { return PeerError{Rtc{std::move(e)}}; }
  static PeerError unexpected(std::string text) { return PeerError{Unexpected{std::move(text)}}; }
};

}  // namespace zorvane::client

template <>
struct fmt::formatter<zorvane::client::stun::StunError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::client::stun::StunError& e, format_context& ctx) const {
    switch (e.kind) {
      case zorvane::client::stun::StunError::Kind::Io:
        return fmt::format_to(ctx.out(), "io: {}", e.io.message());
      case zorvane::client::stun::StunError::Kind::NoResponse:
        return fmt::format_to(ctx.out(), "stun: no response from {}", e.server);
    }
    return ctx.out();
  }
};

template <>
struct fmt::formatter<zorvane::client::turn::TurnError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::client::turn::TurnError& e, format_context& ctx) const {
    using Kind = zorvane::client::turn::TurnError::Kind;
    switch (e.kind) {
      case Kind::NotTheAnswer:
        return fmt::format_to(ctx.out(), "turn: not the answer to the allocate");
      case Kind::CredentialsRefused:
        return fmt::format_to(ctx.out(), "turn: credentials refused");
      case Kind::Refused:
        return fmt::format_to(ctx.out(), "turn: allocate refused with error {}", e.code);
      case Kind::Malformed:
        return fmt::format_to(ctx.out(), "turn: malformed answer");
      case Kind::NoResponse:
        return fmt::format_to(ctx.out(), "turn: no response from {}", e.server);
      case Kind::EndlessChallenge:
        return fmt::format_to(ctx.out(), "turn: {} keeps asking for credentials", e.server);
    }
    return ctx.out();
  }
};

// STUN failures read "rtc: …", as the engine's own do.
template <>
struct fmt::formatter<zorvane::client::PeerError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::client::PeerError& e, format_context& ctx) const {
    using zorvane::client::PeerError;
    return std::visit(zorvane::overloaded{
                          [&](const PeerError::Io& v) { return fmt::format_to(ctx.out(), "io: {}", v.code.message()); },
                          [&](const PeerError::Rtc& v) { return fmt::format_to(ctx.out(), "rtc: {}", v.error); },
                          [&](const PeerError::Stun& v) { return fmt::format_to(ctx.out(), "rtc: {}", v.error); },
                          [&](const PeerError::Turn& v) { return fmt::format_to(ctx.out(), "{}", v.error); },
                          [&](const PeerError::Unexpected& v) { return fmt::format_to(ctx.out(), "{}", v.text); },
                      },
                      e.v);
  }
};
