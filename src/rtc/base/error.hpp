#pragma once
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace zorvane::rtc {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

// The engine's one error type; `text` is short and stable because the peer shows it as "rtc: {text}".
struct Error {
  enum class Kind { Parse, Stun, Ice, Sdp, Negotiation, Dtls, Srtp, Rtp, State } kind;
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error::Kind kind, std::string text) {
  return std::unexpected(Error{kind, std::move(text)});
}

}  // namespace zorvane::rtc

template <>
struct fmt::formatter<zorvane::rtc::Error> : fmt::formatter<std::string_view> {
  auto format(const zorvane::rtc::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
