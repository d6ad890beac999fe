#include "client/peer_drive.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/overloaded.hpp"
#include "client/endpoint.hpp"
#include "client/peer_sdp.hpp"
#include "client/turn.hpp"

namespace zorvane::client {
namespace {

namespace asio = boost::asio;

// RFC 7983: a first byte below 4 is STUN.
bool is_stun(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] < 4;
}

// RFC 7983: a first byte from 128 to 191 is RTP or RTCP.
bool is_media(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] >= 128 && bytes[0] <= 191;
}

// The peer's own bookkeeping for an event; the session acts on every event after it.
void note_event(Peer& peer, const rtc::Event& event) {
  std::visit(overloaded{
                 [&](const rtc::Connected&) { peer.connected = true; },
                 [](const rtc::IceConnectionStateChange&) {},
                 [&](const rtc::MediaAdded& added) {
                   auto& mid = added.kind == rtc::MediaKind::Video ? peer.video_mid : peer.audio_mid;
                   if (!mid) mid = added.mid;
                 },
                 [](const rtc::MediaChanged&) {},
                 [&](const rtc::ChannelOpen& open) { note_channel_open(peer, open.id, open.label); },
                 [&](const rtc::ChannelClose& closed) { note_channel_closed(peer, closed.id); },
                 [](const rtc::ChannelData&) {},
                 [](const rtc::ChannelBufferedAmountLow&) {},
                 [&](const rtc::PeerStats& stats) {
                   peer.bytes_sent = stats.bytes_tx;
                   peer.bytes_received = stats.bytes_rx;
                 },
                 [](const rtc::MediaIngressStats&) {},
                 [](const rtc::MediaEgressStats&) {},
                 [](const rtc::EgressBitrateEstimate&) {},
                 [](const rtc::KeyframeRequest&) {},
                 [](const rtc::RtpPacket&) {},
             },
             event);
}

// Where a send left the pass: on, or ended by a failed send.
std::optional<DriveOutcome> failure_of(const SendOutcome& sent) {
  return std::visit(
      overloaded{
          [](const Sent&) -> std::optional<DriveOutcome> { return std::nullopt; },
          [](const DriveOutcome::SendFailed& f) -> std::optional<DriveOutcome> { return DriveOutcome{f}; },
      },
      sent);
}

// What one engine output means for the pass: a datagram queued (the pass goes on unless the engine closed), an
// event to hand out, or the wait until the engine's or the TURN client's next timer.
std::optional<DriveOutcome> take_output(Peer& peer, rtc::Output&& output) {
  return std::visit(overloaded{
                        [&](rtc::Transmit&& transmit) -> std::optional<DriveOutcome> {
                          peer.transmit_queue.push_back(std::move(transmit));
                          if (!peer.engine.is_alive()) return DriveOutcome{DriveOutcome::Closed{}};
                          return std::nullopt;
                        },
                        [&](rtc::Event&& event) -> std::optional<DriveOutcome> {
                          note_event(peer, event);
                          return DriveOutcome{DriveOutcome::Event{std::move(event)}};
                        },
                        [&](rtc::Wake&& wake) -> std::optional<DriveOutcome> {
                          rtc::Instant at = wake.at;
                          if (peer.turn)
                            if (auto deadline = turn::next_deadline(*peer.turn)) at = std::min(at, *deadline);
                          return DriveOutcome{DriveOutcome::WaitUntil{at}};
                        },
                    },
                    std::move(output));
}

std::optional<std::size_t> slot_of_label(std::string_view label) {
  for (std::size_t i = 0; i < kChannelLabels.size(); ++i)
    if (label == kChannelLabels[i]) return i;
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<rtc::SocketAddr>, PeerError> receive_datagram(Peer& peer, rtc::Instant now,
                                                                          const rtc::SocketAddr& source,
                                                                          std::vector<std::uint8_t> bytes,
                                                                          std::optional<rtc::Instant> arrival) {
  const rtc::Instant at = arrival.value_or(now);
  if (peer.turn && peer.turn->server == source) {
    using Received = std::expected<std::optional<rtc::SocketAddr>, PeerError>;
    return std::visit(overloaded{
                          [&](const turn::NotTurn&) -> Received {
                            return feed_datagram(peer, at, source, local_addr_for(peer, source), std::move(bytes));
                          },
                          [](const turn::Consumed&) -> Received { return std::nullopt; },
                          [&](turn::Relayed&& relayed) -> Received {
                            // Peer data before the allocation is known cannot be placed on a local address.
                            if (!peer.turn->relayed) return std::nullopt;
                            const rtc::SocketAddr destination = *peer.turn->relayed;
                            return feed_datagram(peer, at, relayed.peer, destination, std::move(relayed.bytes));
                          },
                      },
                      turn::handle_incoming(*peer.turn, bytes, now));
  }
  return feed_datagram(peer, at, source, local_addr_for(peer, source), std::move(bytes));
}

std::expected<std::optional<rtc::SocketAddr>, PeerError> feed_datagram(Peer& peer, rtc::Instant arrival,
                                                                       const rtc::SocketAddr& source,
                                                                       const rtc::SocketAddr& destination,
                                                                       std::vector<std::uint8_t> bytes) {
  const bool stun = is_stun(bytes);
  auto datagram = rtc::Datagram::parse(std::move(bytes));
  if (!datagram) return std::unexpected(PeerError::engine(datagram.error()));
  rtc::Receive receive{source, destination, std::move(*datagram)};
  if (!peer.engine.accepts(receive)) return std::nullopt;
  if (auto r = peer.engine.handle_receive(arrival, std::move(receive)); !r)
    return std::unexpected(PeerError::engine(r.error()));
  const rtc::SocketAddr canon = canonical_addr(source);
  if (!stun) {
    peer.remote_addr = canon;
    peer.relayed_locally = peer.turn && peer.turn->relayed == destination;
  }
  return canon;
}

std::expected<void, PeerError> handle_timeout(Peer& peer, rtc::Instant now) {
  if (peer.turn)
    for (auto& message : turn::on_timeout(*peer.turn, now))
      peer.turn_outbox.push_back(std::move(message));
  if (auto r = peer.engine.handle_timeout(now); !r) return std::unexpected(PeerError::engine(r.error()));
  return {};
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<SendOutcome, PeerError>> send_with_timeout(Peer& peer, rtc::SocketAddr destination,
                                                                         std::span<const std::uint8_t> bytes,
                                                                         rtc::Duration send_timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto& socket = socket_for(peer, destination);
  const auto endpoint = to_endpoint(destination);
  const auto buffer = asio::buffer(bytes.data(), bytes.size());
  // A UDP send almost always goes at once; only a full socket buffer needs the wait and its timer.
  boost::system::error_code ec;
  socket.send_to(buffer, endpoint, 0, ec);
  if (!ec) co_return Sent{};
  if (ec != asio::error::would_block && ec != asio::error::try_again)
    co_return DriveOutcome::SendFailed{destination, std::error_code(ec)};

  asio::steady_timer timer(socket.get_executor(), send_timeout);
  auto result = co_await (socket.async_send_to(buffer, endpoint, asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  using Outcome = std::expected<SendOutcome, PeerError>;
  co_return std::visit(overloaded{
                           [&](const std::tuple<boost::system::error_code, std::size_t>& sent) -> Outcome {
                             if (const auto& error = std::get<0>(sent))
                               return DriveOutcome::SendFailed{destination, std::error_code(error)};
                             return Sent{};
                           },
                           [](const std::tuple<boost::system::error_code>&) -> Outcome {
                             return std::unexpected(PeerError::unexpected("udp send timeout"));
                           },
                       },
                       result);
}

asio::awaitable<std::expected<DriveOutcome, PeerError>> drive_peer(Peer& peer, rtc::Instant now,
                                                                   rtc::Duration send_timeout) {
  const auto estimate = video_send_queue_state(peer);
  if (estimate) {
    const rtc::Duration age = now > estimate->oldest ? now - estimate->oldest : rtc::Duration::zero();
    peer.max_queue_delay = std::max(peer.max_queue_delay, age);
  }
  if (!peer.engine.is_alive()) co_return DriveOutcome{DriveOutcome::Closed{}};

  for (;;) {
    while (!peer.turn_outbox.empty()) {
      const std::vector<std::uint8_t> message = std::move(peer.turn_outbox.front());
      peer.turn_outbox.pop_front();
      if (!peer.turn) continue;
      auto sent = co_await send_with_timeout(peer, peer.turn->server, message, send_timeout);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      if (auto failed = failure_of(*sent)) co_return std::move(*failed);
    }

    // The limiter paces media only: a key frame's packets may wait, the data channels' records (remote input,
    // acknowledgements) and ICE checks go past them. Media keeps its own order behind the first held packet.
    std::optional<rtc::Instant> held;
    for (std::size_t i = 0; i < peer.transmit_queue.size();) {
      const bool media = is_media(peer.transmit_queue[i].contents);
      if (media && held) {
        ++i;
        continue;
      }
      if (media && peer.limiter.on()) {
        const auto size = peer.transmit_queue[i].contents.size();
        if (auto at = admit_datagram(peer.limiter, size, now, estimate)) {
          held = *at;
          ++i;
          continue;
        }
      }
      const rtc::Transmit datagram = std::move(peer.transmit_queue[i]);
      peer.transmit_queue.erase(peer.transmit_queue.begin() + static_cast<std::ptrdiff_t>(i));

      std::expected<SendOutcome, PeerError> sent = Sent{};
      const bool via_relay = peer.turn && peer.turn->relayed == datagram.source;
      if (!is_stun(datagram.contents)) peer.relayed_locally = via_relay;
      if (via_relay) {
        auto wrapped = turn::wrap_for_peer(*peer.turn, datagram.destination, datagram.contents, now);
        if (wrapped) sent = co_await send_with_timeout(peer, peer.turn->server, *wrapped, send_timeout);
      } else {
        sent = co_await send_with_timeout(peer, datagram.destination, datagram.contents, send_timeout);
      }
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      if (auto failed = failure_of(*sent)) co_return std::move(*failed);
    }

    // While media waits, the engine keeps its media queued and still hands out events and channel records.
    auto output = held ? peer.engine.poll_output_except_media() : peer.engine.poll_output();
    if (!output) co_return std::unexpected(PeerError::engine(output.error()));
    if (held) {
      if (auto* wake = std::get_if<rtc::Wake>(&*output)) {
        // The engine's pacer waking for the media the limiter holds would only spin the leg.
        rtc::Instant at = *held;
        if (wake->why != rtc::WakeReason::Pacer) at = std::min(at, wake->at);
        if (peer.turn)
          if (auto deadline = turn::next_deadline(*peer.turn)) at = std::min(at, *deadline);
        co_return DriveOutcome{DriveOutcome::WaitUntil{at}};
      }
    }
    if (auto done = take_output(peer, std::move(*output))) co_return std::move(*done);
  }
}
#pragma GCC diagnostic pop

void note_channel_open(Peer& peer, rtc::ChannelId id, std::string_view label) {
  const auto slot = slot_of_label(label);
  if (!slot) return;
  const bool held =
      std::any_of(peer.channels.begin(), peer.channels.end(), [id](const auto& c) { return c && c->id == id; });
  if (!held && !peer.channels[*slot]) peer.channels[*slot] = ChannelEntry{id, false};
  for (auto& c : peer.channels)
    if (c && c->id == id) c->open = true;
}

void note_channel_closed(Peer& peer, rtc::ChannelId id) {
  for (auto& c : peer.channels)
    if (c && c->id == id) c->open = false;
}

rtc::Duration take_send_queue_delay(Peer& peer, rtc::Instant now) {
  const auto state = video_send_queue_state(peer);
  const rtc::Duration age = state && now > state->oldest ? now - state->oldest : rtc::Duration::zero();
  const rtc::Duration out = std::max(age, peer.max_queue_delay);
  peer.max_queue_delay = rtc::Duration::zero();
  return out;
}

}  // namespace zorvane::client
