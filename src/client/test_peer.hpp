#pragma once
// A ready peer for the client's tests, made and driven the way the session does it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/peer.hpp"
#include "client/peer_drive.hpp"
#include "client/rtc_config.hpp"

namespace zorvane::client::testing {

// Runs `new_peer` on `io` to its end, the engine starting now; throws with the error's text if it failed.
inline Peer make_peer(boost::asio::io_context& io, const std::string& ip = "127.0.0.1",
                      bool add_host_candidate = true) {
  namespace asio = boost::asio;
  std::optional<std::expected<Peer, PeerError>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out.emplace(
            co_await new_peer(build_rtc(true), asio::ip::make_address(ip), add_host_candidate, rtc::Clock::now()));
      },
      asio::detached);
  io.restart();
  io.run();
  if (!out || !*out) throw std::runtime_error(out ? fmt::format("{}", out->error()) : "new_peer did not finish");
  return std::move(**out);
}

// One drive pass outside the session's loop, at `now`: these tests' sockets and peers run in real time.
inline std::expected<DriveOutcome, PeerError> drive_once(boost::asio::io_context& io, Peer& peer,
                                                         rtc::Instant now = rtc::Clock::now()) {
  namespace asio = boost::asio;
  std::optional<std::expected<DriveOutcome, PeerError>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await drive_peer(peer, now, std::chrono::seconds(5))); },
      asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

}  // namespace zorvane::client::testing
