#pragma once
// One pass over every leg of the own transmission: the media relay's leg and each direct viewer's, driven until
// each has nothing more to say, and what they said turned into state, notices and answers.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>

#include "app/session/context.hpp"

namespace zorvane::session {

// The next instant the legs need to run (none: no leg asked), or the media relay leg's error.
asio::awaitable<std::expected<std::optional<MonoTime>, SessionError>> poll_publish_legs(SessionContext& ctx);

// A remote bitrate estimate in bit/s, rounded up (negative or NaN: 0; too large: the largest u64).
std::uint64_t estimate_bits(double bits_per_second);

}  // namespace zorvane::session
