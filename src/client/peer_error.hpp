#pragma once
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "rtc/base/error.hpp"

namespace zorvane::client {

// The error of every peer operation; the text shown is the variant's prefix and the detail.
struct PeerError {
  enum class Kind { Io, Rtc, Unexpected } kind;
  std::string detail;
  // The operating-system error of an `Io` error.
  std::error_code code{};

  static PeerError io(std::error_code ec) { return PeerError{Kind::Io, ec.message(), ec}; }
  static PeerError rtc(std::string text) { return PeerError{Kind::Rtc, std::move(text)}; }
  static PeerError unexpected(std::string text) { return PeerError{Kind::Unexpected, std::move(text)}; }
};

// Every engine error a peer meets is reported with the engine's own text.
inline PeerError map_engine_error(const rtc::Error& e) {
  return PeerError::rtc(e.text);
}

}  // namespace zorvane::client

template <>
struct fmt::formatter<zorvane::client::PeerError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::client::PeerError& e, format_context& ctx) const {
    switch (e.kind) {
      case zorvane::client::PeerError::Kind::Io:
        return fmt::format_to(ctx.out(), "io: {}", e.detail);
      case zorvane::client::PeerError::Kind::Rtc:
        return fmt::format_to(ctx.out(), "rtc: {}", e.detail);
      case zorvane::client::PeerError::Kind::Unexpected:
        return fmt::format_to(ctx.out(), "{}", e.detail);
    }
    return ctx.out();
  }
};
